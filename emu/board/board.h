// The board: a TM4C1294NCPDT with its 25 MHz crystal, the I2C0 bus with its
// pull-up resistors, and the console's serial line to the host.
//
// It owns the core and the peripheral models, maps them at their register
// apertures, wires clocks, resets and interrupt lines, and loads an image.
// The ROM stand-in is built into the emulator and loaded at 0x01000000, so a
// user names only the firmware image.
//
// What the host sees of the board: bytes that UART0 sends (setUartSink),
// bytes typed into a UART's receive line (typeInto), an external device that
// holds an I2C0 line low (holdLine), and the recorded signals (PF0, the two
// I2C0 lines, UART0_TX). Tests reach everything else through the accessors.
//
// Pins decide what leaves the chip. UART0's transmit line reaches the host
// only while PA1 is muxed to UART0, and its receive line reaches the UART
// only while PA0 is; bytes on an unconnected line are lost, as on silicon.
// The I2C0 controller sees and drives SCL and SDA only while PB2 and PB3 are
// muxed to I2C0; otherwise its inputs float high, so the bus monitor MBMON
// reads 1 for that line whatever the bus does.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/cpu.h"
#include "core/scheduler.h"
#include "elf/elf_file.h"
#include "periph/gpio.h"
#include "periph/i2c.h"
#include "periph/i2c_bus.h"
#include "periph/sysctl.h"
#include "periph/uart.h"
#include "board/serial_line.h"
#include "elf/result.h"

namespace emu {

// Signals that a trace can record.
enum class Signal { PF0, I2c0Scl, I2c0Sda, Uart0Tx };
inline constexpr std::array<Signal, 4> kAllSignals{Signal::PF0, Signal::I2c0Scl, Signal::I2c0Sda,
                                                   Signal::Uart0Tx};
const char* SignalName(Signal s);  // "PF0", "I2C0_SCL", "I2C0_SDA", "UART0_TX"

class Board {
public:
    static constexpr unsigned kUartCount = 8;
    static constexpr unsigned kGpioPortCount = 15;
    // The far end of a serial line paces bytes at this rate while the
    // board's UART has no baud rate yet: 115200 baud, 8N1.
    static constexpr Picos kDefaultFrameTime = 10 * kPicosPerSecond / 115200;

    using UartSink = std::function<void(uint8_t byte, Picos t)>;
    // A frame as UART0 drove it onto PA1.
    struct UartFrame {
        uint8_t byte;
        Picos start;
        Picos bitTime;
        FrameFormat format;
        std::vector<bool> bits;
    };
    using UartFrameListener = std::function<void(const UartFrame& frame)>;
    using SignalListener = std::function<void(Signal s, bool level, Picos t)>;
    // Messages about the board for the user (guest errors, lost bytes).
    using MessageLog = std::function<void(const std::string& line)>;

    Board();
    ~Board();
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    // Validates the image, copies its loadable segments into flash and SRAM,
    // arms the delay fast-forward on its SysCtlDelay, and resets the board.
    Status load(const std::string& elfPath);
    Status load(ElfFile image);
    // The loaded image; null before a successful load().
    const ElfFile* image() const { return m_image.get(); }

    // Power-on reset of the chip: models and core; MSP and PC from words 0
    // and 1 of flash. Board time goes on.
    void reset();

    // Runs the core up to board time t. At a stop (not a breakpoint) the
    // peripherals run on until every UART has sent what it holds, so now()
    // may lie past stopTime().
    RunResult runUntil(Picos t);
    // Board time at which the last run's core stopped (or reached t).
    Picos stopTime() const { return m_stopTime; }

    // The stack check on the image's main stack (its .stack section; none
    // without one): the first time SP goes below it, a message names the
    // PC, its function and the depth (Report, the default); Stop makes that
    // a stop. Set before or after load().
    void setStackCheck(Cpu::StackCheck mode);
    // After an overflow: how deep SP went in the end, if deeper than the
    // first report said.
    std::optional<std::string> stackOverflowSummary() const;
    RunResult runFor(Picos duration) { return runUntil(now() + duration); }
    Picos now() const { return m_sched.now(); }

    // One line that names a stop: kind, handler (by symbol), exception
    // number, CFSR/HFSR, fault address and stacked PC.
    std::string describeStop(const StopReport& stop) const;

    // --- host I/O -------------------------------------------------------------
    // Every byte that leaves UART n's transmit pin, at its stop bit's end.
    void setUartSink(unsigned uart, UartSink sink);
    // Types bytes into UART n's receive line from board time `from` on, one
    // frame after another (each byte arrives when its stop bit ends). Bytes
    // queue behind earlier typing on the same line.
    void typeInto(unsigned uart, std::string_view bytes, Picos from);
    // Every frame that leaves UART0's transmit pin, before its byte reaches
    // the sink.
    void setUart0FrameListener(UartFrameListener fn) { m_frameListener = std::move(fn); }
    // The settings of the terminal at the far end of UART0's line: typed
    // bytes go out at its rate, and where the UART's receive settings
    // differ, the UART reads the terminal's bit stream with its own (with
    // framing and parity errors). Unset: typing follows the UART's
    // settings.
    void setUart0Terminal(FrameFormat format, Picos bitTime);
    // The line settings UART n uses now.
    FrameFormat uartFormat(unsigned uart) const;
    // Bytes that arrived on a UART's receive line and were lost (pin not
    // muxed, receiver off, FIFO full).
    uint64_t lostRxBytes(unsigned uart) const;
    // An external device holds an I2C0 line low from t0 to t1.
    void holdLine(I2cBus::Line line, Picos t0, Picos t1);

    // --- signals ----------------------------------------------------------------
    void setSignalListener(SignalListener fn) { m_signalListener = std::move(fn); }
    bool signalLevel(Signal s) const;
    // Changes are reported at most this late (UART0_TX bits are known when
    // the byte's stop bit ends); a trace that writes in time order holds
    // back changes younger than this.
    Picos signalLatency() const;

    void setMessageLog(MessageLog fn) { m_log = std::move(fn); }

    // --- parts, for tests and tools ---------------------------------------------
    Cpu& cpu() { return *m_cpu; }
    Scheduler& scheduler() { return m_sched; }
    SysCtl& sysctl() { return *m_sysctl; }
    GpioPort& gpio(unsigned port) { return *m_gpio.at(port); }
    Uart& uart(unsigned n) { return *m_uart.at(n); }
    I2cMaster& i2c0() { return *m_i2c0; }
    // The bus lines as they are on the board.
    I2cBus& i2cBus() { return m_bus; }

private:
    struct TypedByte {
        uint8_t byte;
        Picos due;  // not sent before this time
    };
    struct RxLine {
        std::deque<TypedByte> pending;  // bytes not yet on the line
        Picos freeAt = 0;               // when the line can start the next frame
        bool sending = false;
        bool losing = false;  // the last byte was lost (report once per run of losses)
        uint64_t lost = 0;
    };

    void loadRom();
    static Status validate(const ElfFile& image);
    static uint32_t SizeMask(unsigned size);
    void mapPeripherals();
    void mapGpio();
    void mapUarts();
    void mapGated(uint32_t base, PeriphClass cls, unsigned instance, Peripheral& model);
    void wireSysCtl();
    void wireSignals();
    void resetModel(PeriphClass cls, unsigned instance);
    void drainTransmitters();
    struct StackBounds {
        uint32_t bottom;
        uint32_t top;
    };
    static std::optional<StackBounds> StackOf(const ElfFile& image);
    void armStackCheck();

    bool pinMuxed(unsigned port, unsigned pin, uint8_t function) const;
    void onUartTx(unsigned uart, uint8_t byte, Picos tStart, Picos tBit);
    void recordUartFrame(uint8_t byte, Picos tStart, Picos tBit);
    void sendNextByte(unsigned uart);
    void deliverByte(unsigned uart, uint8_t byte, uint32_t errors = 0);
    void deliverTyped(uint8_t byte);
    void syncI2cPins();
    bool currentLevel(Signal s) const;
    void signal(Signal s, bool level, Picos t);
    std::string symbolize(uint32_t addr) const;
    void message(const std::string& line) const;
    void guestError(const std::string& block, const char* what, uint32_t offset);

    Scheduler m_sched;
    std::unique_ptr<Cpu> m_cpu;
    std::unique_ptr<SysCtl> m_sysctl;
    std::array<std::unique_ptr<GpioPort>, kGpioPortCount> m_gpio;
    std::array<std::unique_ptr<Uart>, kUartCount> m_uart;
    I2cBus m_bus{m_sched};       // the lines on the board
    I2cBus m_i2c0Side{m_sched};  // what the I2C0 controller's pins see
    std::unique_ptr<I2cMaster> m_i2c0;
    std::array<uint32_t, 1024> m_flashCtrl{};  // plain register page

    std::unique_ptr<ElfFile> m_rom;
    std::string m_romError;
    std::unique_ptr<ElfFile> m_image;
    std::array<UartSink, kUartCount> m_sinks;
    std::array<RxLine, kUartCount> m_rx;
    std::array<unsigned, 2> m_holds{};  // external holds per I2C line
    bool m_syncingI2c = false;
    std::array<bool, kAllSignals.size()> m_levels{};
    std::array<bool, kAllSignals.size()> m_signalsStarted{};
    Picos m_longestFrame = 0;
    Picos m_stopTime = 0;
    UartFrameListener m_frameListener;
    std::optional<std::pair<FrameFormat, Picos>> m_terminal;
    std::optional<StackBounds> m_stack;
    Cpu::StackCheck m_stackCheck = Cpu::StackCheck::Report;
    std::optional<uint32_t> m_firstOverflowSp;
    std::set<std::string> m_guestErrorsSeen;
    SignalListener m_signalListener;
    MessageLog m_log;
};

}  // namespace emu
