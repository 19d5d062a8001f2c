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
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "chip/hw_memmap.h"
#include "board/frame_receiver.h"
#include "board/i2c_bus.h"
#include "board/serial_line.h"
#include "core/cpu.h"
#include "core/scheduler.h"
#include "elf/elf_file.h"
#include "periph/gpio.h"
#include "periph/i2c.h"
#include "periph/i2c_eeprom.h"
#include "periph/i2c_sensor.h"
#include "periph/sysctl.h"
#include "periph/timer.h"
#include "periph/uart.h"
#include "periph/watchdog.h"

namespace emu {

// Signals that a trace can record.
enum class Signal { PF0, I2c0Scl, I2c0Sda, Uart0Tx };
inline constexpr std::array<Signal, 4> kAllSignals{Signal::PF0, Signal::I2c0Scl, Signal::I2c0Sda,
                                                   Signal::Uart0Tx};
const char* SignalName(Signal s);  // "PF0", "I2C0_SCL", "I2C0_SDA", "UART0_TX"

// A pin and the function its mux selects.
struct MuxedPin {
    unsigned port;
    unsigned pin;
    uint8_t function;
};

class Board {
public:

    using UartSink = std::function<void(uint8_t byte, Picos t)>;
    // A frame as UART0 drove it onto PA1.
    struct SentFrame {
        uint8_t byte;
        Picos start;
        Picos bitTime;
        UartFrame format;
        std::vector<bool> bits;
    };
    using SentFrameListener = std::function<void(const SentFrame& frame)>;
    using SignalListener = std::function<void(Signal s, bool level, Picos t)>;
    // Any line a trace may record: a GPIO pin's output level, a UART's
    // transmit line (its frames' bits) or its receive line (what types into
    // it, at the typing's settings).
    struct Line {
        enum class Kind { Pin, UartTx, UartRx };
        Kind kind = Kind::Pin;
        unsigned unit = 0;  // the GPIO port (A=0 ... Q=14) or the UART
        unsigned pin = 0;   // Kind::Pin
    };
    using LineListener = std::function<void(const Line& line, bool level, Picos t)>;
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

    // What a system reset request does (AIRCR.SYSRESETREQ, a watchdog's
    // second time-out): Restart, as the chip does, or Stop the run with
    // StopKind::SysResetRequest.
    enum class OnReset { Restart, Stop };
    void setOnReset(OnReset mode) { m_onReset = mode; }
    // A system reset: the core and every peripheral back to reset values,
    // SRAM kept, MSP and PC fetched again from flash, RESC keeping its bits
    // and gaining cause (hw::sysctl::RESC_*). Board time goes on.
    void systemReset(uint32_t cause);
    // A reset request from a model (a watchdog): taken at the core's next
    // instruction boundary as a software request would be, with cause in
    // RESC. Safe from scheduled events and register callbacks.
    void requestSystemReset(uint32_t cause);
    // System resets made since load (restarts, not power-on resets).
    uint64_t systemResets() const { return m_systemResets; }

    // Runs the core up to board time t. At a stop (not a breakpoint) the
    // peripherals run on until every UART has sent what it holds, so now()
    // may lie past stopTime().
    RunResult runUntil(Picos t, RunEnd end = RunEnd::Exact);
    RunResult runFor(Picos duration) { return runUntil(now() + duration); }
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
    Picos now() const { return m_sched.now(); }

    // One line that names a stop: kind, handler (by symbol), exception
    // number, CFSR/HFSR, fault address and stacked PC.
    std::string describeStop(const StopReport& stop) const;

    // --- host I/O -------------------------------------------------------------
    // Every byte that leaves UART n's transmit pin, at its stop bit's end.
    void setUartSink(unsigned uart, UartSink sink);
    // Types bytes into UART n's receive line from board time `from` on, one
    // frame after another (each byte arrives when its stop bit ends). Bytes
    // queue behind earlier typing on the same line, up to the line's
    // backlog (SerialLine::kBacklog); bytes beyond it are dropped and counted.
    void typeInto(unsigned uart, std::string_view bytes, Picos from);
    // Bytes typed into UART n's line and not yet sent, and how many it
    // dropped because its backlog was full.
    size_t typedPending(unsigned uart) const;
    uint64_t droppedTypedBytes(unsigned uart) const;
    // Every frame that leaves UART n's transmit pin, before its byte reaches
    // the sink.
    void setUartFrameListener(unsigned uart, SentFrameListener fn) { m_frameListeners.at(uart) = std::move(fn); }
    void setUart0FrameListener(SentFrameListener fn) { setUartFrameListener(0, std::move(fn)); }
    // The settings of the terminal at the far end of UART0's line: typed
    // bytes go out at its rate, and where the UART's receive settings
    // differ, the UART reads the terminal's bit stream with its own (with
    // framing and parity errors). Unset: typing follows the UART's
    // settings.
    void setUartTerminal(unsigned uart, UartFrame format, Picos bitTime) {
        m_terminals.at(uart) = std::make_pair(format, bitTime);
    }
    void setUart0Terminal(UartFrame format, Picos bitTime) { setUartTerminal(0, format, bitTime); }
    // Bytes that arrived on a UART's receive line and were lost (pin not
    // muxed, receiver off, FIFO full).
    uint64_t lostRxBytes(unsigned uart) const;
    // From board time t on (at once if t has passed), something outside
    // the chip drives GPIO pin `pin` of port `port` to level, or lets go
    // of it (nullopt). Not for PB2/PB3, which are the I2C0 bus (holdLine).
    void drivePin(unsigned port, unsigned pin, std::optional<bool> level, Picos t);
    // An external device holds an I2C0 line low from t0 to t1.
    void holdLine(I2cBus::Line line, Picos t0, Picos t1);

    // --- signals ----------------------------------------------------------------
    void setSignalListener(SignalListener fn) { m_signalListener = std::move(fn); }
    // Every change of every line of Line; a UART frame's bits are reported
    // when its stop bit ends (see signalLatency()).
    void setLineListener(LineListener fn) { m_lineListener = std::move(fn); }
    // A line's level now (a UART line idles high).
    bool lineLevel(const Line& line) const;
    bool signalLevel(Signal s) const;
    // Changes are reported at most this late (UART0_TX bits are known when
    // the byte's stop bit ends); a trace that writes in time order holds
    // back changes younger than this.
    Picos signalLatency() const;

    void setMessageLog(MessageLog fn) { m_log = std::move(fn); }
    // Guest errors of the core and every model: the first of each kind and
    // place goes to the message log as it happens ("guest error: ..."); the
    // counts are for the end of the run.
    const GuestErrorChannel& guestErrors() const { return m_cpu->guestErrors(); }

    // --- debugger access ----------------------------------------------------------
    // Memory as a debugger sees it: flash, ROM, SRAM as they are; the SCS and
    // peripheral registers from their models without the side effects of a
    // core read (a receive FIFO is not popped, no guest error is logged). A
    // block that is not clocked or is held in reset cannot be read, as on
    // silicon (a bus error), but does not fault the core. Returns how many
    // bytes were read: up to the first address that cannot be.
    size_t debugRead(uint32_t addr, std::span<uint8_t> out);
    // Writes as a debugger: flash and ROM change (loading an image), the
    // SCS and peripheral registers take a write as from the core. False,
    // with nothing written, if any byte cannot be written.
    bool debugWrite(uint32_t addr, std::span<const uint8_t> bytes);

    // --- parts, for tests and tools ---------------------------------------------
    Cpu& cpu() { return *m_cpu; }
    const Cpu& cpu() const { return *m_cpu; }
    Scheduler& scheduler() { return m_sched; }
    SysCtl& sysctl() { return *m_sysctl; }
    GpioPort& gpio(unsigned port) { return *m_gpio.at(port); }
    Uart& uart(unsigned n) { return *m_uart.at(n); }
    GpTimer& timer(unsigned n) { return *m_timers.at(n); }
    Watchdog& watchdog(unsigned n) { return *m_watchdogs.at(n); }
    I2cMaster& i2c0() { return *m_i2c[0]; }
    I2cMaster& i2c(unsigned n) { return *m_i2c.at(n); }

    // --- devices on the I2C0 bus ------------------------------------------------
    // A 24xx-style EEPROM or a register-file sensor at a 7-bit address, on
    // the board's I2C0 lines. The board owns them.
    I2cEeprom& attachEeprom(uint8_t address);
    I2cSensor& attachSensor(uint8_t address);
    // At board time t the EEPROM is stranded in the middle of a read, a 0
    // bit on SDA (as when its master was reset mid-transfer): it holds SDA
    // low until SCL's pulses finish its byte.
    void strandInRead(I2cEeprom& eeprom, Picos t);
    // The bus lines as they are on the board.
    I2cBus& i2cBus() { return m_bus; }

private:
    // A peripheral aperture as the debugger reaches it (word registers).
    struct DebugWindow {
        uint32_t base;
        std::function<std::optional<uint32_t>(uint32_t offset)> peek;
        std::function<bool(uint32_t offset, uint32_t value, unsigned size)> poke;
    };
    void loadRom();
    static Status validate(const ElfFile& image);
    std::vector<IrqLine> gpioIrqLines(unsigned port);
    void mapPeripherals();
    void mapGpio();
    void mapUarts();
    void mapGated(uint32_t base, PeriphClass cls, unsigned instance, Peripheral& model);
    void wireSysCtl();
    void wireSignals();
    void resetModel(PeriphClass cls, unsigned instance);
    void resetAllButSysCtl();
    static std::string resetCauseText(uint32_t cause);
    void reportSystemReset(uint32_t cause) const;

    bool pinMuxed(const MuxedPin& pin) const;
    void ccpPinChanged(unsigned port, unsigned pin, bool level);
    void driveCcpPins(unsigned timer, unsigned half, bool level);
    void onUartTx(unsigned uart, uint8_t byte, Picos tStart, Picos tBit);
    void recordUartFrame(unsigned uart, uint8_t byte, Picos tStart, Picos tBit);
    const char* receiveByte(unsigned uart, uint8_t byte);
    const char* receiveTyped(unsigned uart, uint8_t byte);
    void traceReceived(unsigned uart, uint8_t byte);
    Picos typingFrameTime(unsigned uart) const;
    void drainTransmitters();
    struct StackBounds {
        uint32_t bottom;
        uint32_t top;
    };
    static std::optional<StackBounds> StackOf(const ElfFile& image);
    void armStackCheck();
    void reportRxLoss(unsigned uart, const char* why, Picos t) const;
    void syncI2cPins();
    void syncI2cPinsOnce();
    template <typename Device, typename... Args>
    Device& attachI2cDevice(uint8_t address, Args&... args);
    bool currentLevel(Signal s) const;
    void signal(Signal s, bool level, Picos t);
    void message(const std::string& line) const;
    const DebugWindow* debugWindow(uint32_t addr) const;
    std::optional<uint32_t> debugReadWord(uint32_t addr);

    Scheduler m_sched;
    std::unique_ptr<Cpu> m_cpu;
    std::unique_ptr<SysCtl> m_sysctl;
    std::array<std::unique_ptr<GpioPort>, hw::GPIO_PORT_COUNT> m_gpio;
    std::array<std::unique_ptr<Uart>, hw::UART_COUNT> m_uart;
    I2cBus m_bus{m_sched};       // the lines on the board
    I2cBus m_i2c0Side{m_sched};  // what the I2C0 controller's pins see
    std::array<std::unique_ptr<GpTimer>, hw::TIMER_COUNT> m_timers;
    std::array<std::unique_ptr<Watchdog>, hw::WATCHDOG_COUNT> m_watchdogs;
    std::array<bool, hw::WATCHDOG_COUNT> m_watchdogIrq{};  // the two share one NVIC line
    std::array<std::unique_ptr<I2cMaster>, hw::I2C_COUNT> m_i2c;
    // The lines of I2C1..9, whose pins are not modelled: pulled up, no device.
    std::array<std::unique_ptr<I2cBus>, hw::I2C_COUNT - 1> m_otherI2cBuses;
    std::vector<std::unique_ptr<I2cTarget>> m_i2cDevices;
    unsigned m_gpioBusDriver = 0;  // PB2/PB3 as GPIO outputs on the I2C0 lines
    bool m_syncAgain = false;
    std::array<uint32_t, 1024> m_flashCtrl{};  // plain register page

    std::unique_ptr<ElfFile> m_rom;
    std::string m_romError;
    std::unique_ptr<ElfFile> m_image;
    std::array<UartSink, hw::UART_COUNT> m_sinks;
    std::array<std::unique_ptr<SerialLine>, hw::UART_COUNT> m_rx;
    std::array<unsigned, 2> m_holds{};  // external holds per I2C line
    bool m_syncingI2c = false;
    std::array<bool, kAllSignals.size()> m_levels{};
    std::array<bool, kAllSignals.size()> m_signalsStarted{};
    Picos m_longestFrame = 0;
    std::vector<DebugWindow> m_debugWindows;
    SignalListener m_signalListener;
    LineListener m_lineListener;
    MessageLog m_log;
    Picos m_stopTime = 0;
    OnReset m_onReset = OnReset::Restart;
    uint32_t m_resetCause = 0;  // of the request in flight; 0: the core's own (SW)
    uint64_t m_systemResets = 0;
    std::optional<StackBounds> m_stack;
    Cpu::StackCheck m_stackCheck = Cpu::StackCheck::Report;
    std::optional<uint32_t> m_firstOverflowSp;
    std::array<SentFrameListener, hw::UART_COUNT> m_frameListeners;
    std::array<std::optional<std::pair<UartFrame, Picos>>, hw::UART_COUNT> m_terminals;
};

}  // namespace emu
