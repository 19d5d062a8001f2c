#include "board/board.h"

#include <elf.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

#include "board/rom_image.h"
#include "chip/hw_memmap.h"
#include "chip/hw_nvic.h"
#include "chip/hw_uart.h"

namespace emu {
namespace {

constexpr unsigned kPortA = 0;
constexpr unsigned kPortB = 1;
constexpr unsigned kPortF = 5;
constexpr unsigned kPinU0Rx = 0;  // PA0
constexpr unsigned kPinU0Tx = 1;  // PA1
constexpr unsigned kPinScl = 2;   // PB2
constexpr unsigned kPinSda = 3;   // PB3
constexpr unsigned kPinMarker = 0;  // PF0
constexpr uint8_t kFunctionUart0 = 1;
constexpr uint8_t kFunctionI2c0 = 2;

// Legacy APB apertures of ports A..H and J, in port order.
constexpr std::array<uint32_t, 9> kGpioApbBases{
    hw::GPIO_PORTA_BASE, hw::GPIO_PORTB_BASE, hw::GPIO_PORTC_BASE, hw::GPIO_PORTD_BASE, hw::GPIO_PORTE_BASE,
    hw::GPIO_PORTF_BASE, hw::GPIO_PORTG_BASE, hw::GPIO_PORTH_BASE, hw::GPIO_PORTJ_BASE};

constexpr std::array<unsigned, Board::kUartCount> kUartIrqs{
    hw::scs::IRQ_UART0, hw::scs::IRQ_UART1, hw::scs::IRQ_UART2, hw::scs::IRQ_UART3,
    hw::scs::IRQ_UART4, hw::scs::IRQ_UART5, hw::scs::IRQ_UART6, hw::scs::IRQ_UART7};

constexpr uint8_t kErasedFlash = 0xFF;

struct Region {
    const char* name;
    uint32_t base;
    uint32_t size;
    bool contains(uint64_t addr, uint64_t length) const {
        return addr >= base && addr + length <= static_cast<uint64_t>(base) + size;
    }
};
constexpr Region kFlash{"flash", hw::FLASH_BASE, hw::FLASH_SIZE};
constexpr Region kSram{"SRAM", hw::SRAM_BASE, hw::SRAM_SIZE};
constexpr Region kRom{"ROM", hw::ROM_BASE, hw::ROM_SIZE};

std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08" PRIx32, v);
    return buf;
}

bool InFlashOrSram(uint64_t addr, uint64_t length) {
    return kFlash.contains(addr, length) || kSram.contains(addr, length);
}

std::string ExceptionName(uint32_t exc) {
    switch (exc) {
    case 0: return "thread mode";
    case hw::scs::EXC_NMI: return "NMI";
    case hw::scs::EXC_HARDFAULT: return "HardFault";
    case hw::scs::EXC_MEMMANAGE: return "MemManage";
    case hw::scs::EXC_BUSFAULT: return "BusFault";
    case hw::scs::EXC_USAGEFAULT: return "UsageFault";
    case hw::scs::EXC_SVCALL: return "SVCall";
    case hw::scs::EXC_DEBUGMON: return "DebugMon";
    case hw::scs::EXC_PENDSV: return "PendSV";
    case hw::scs::EXC_SYSTICK: return "SysTick";
    default: break;
    }
    if (exc >= hw::scs::EXC_DEVICE_FIRST) return "IRQ " + std::to_string(exc - hw::scs::EXC_DEVICE_FIRST);
    return "reserved";
}

I2cBus::Line LineOfPin(unsigned pin) { return pin == kPinScl ? I2cBus::Line::Scl : I2cBus::Line::Sda; }

}  // namespace

const char* SignalName(Signal s) {
    switch (s) {
    case Signal::PF0: return "PF0";
    case Signal::I2c0Scl: return "I2C0_SCL";
    case Signal::I2c0Sda: return "I2C0_SDA";
    case Signal::Uart0Tx: return "UART0_TX";
    }
    return "?";
}

Board::Board() : m_cpu(std::make_unique<Cpu>(m_sched)) {
    const auto guestLog = [this](std::string block) {
        return [this, block = std::move(block)](const char* what, uint32_t offset) {
            guestError(block, what, offset);
        };
    };
    m_sysctl = std::make_unique<SysCtl>(m_sched, m_cpu->irqLine(hw::scs::IRQ_SYSCTL), guestLog("SYSCTL"));
    for (unsigned p = 0; p < kGpioPortCount; ++p)
        m_gpio[p] = std::make_unique<GpioPort>(m_sched, p, guestLog("GPIO port " + std::to_string(p)));
    for (unsigned n = 0; n < kUartCount; ++n) {
        m_uart[n] = std::make_unique<Uart>(
            m_sched, [this] { return m_sysctl->systemClockHz(); }, m_cpu->irqLine(kUartIrqs[n]),
            guestLog("UART" + std::to_string(n)));
    }
    m_i2c0 = std::make_unique<I2cMaster>(m_sched, m_i2c0Side, m_cpu->irqLine(hw::scs::IRQ_I2C0), guestLog("I2C0"));
    mapPeripherals();
    wireSysCtl();
    wireSignals();
    loadRom();
    reset();
}

Board::~Board() = default;

// --- loading ----------------------------------------------------------------

void Board::loadRom() {
    Result<ElfFile> rom = ElfFile::parse(std::vector<uint8_t>(RomImage().begin(), RomImage().end()), "ROM image");
    if (!rom) {
        m_romError = rom.error();
        return;
    }
    for (const ElfSegment& seg : rom->segments()) {
        if (!kRom.contains(seg.paddr, seg.bytes.size())) {
            m_romError = "ROM image: segment at " + Hex(seg.paddr) + " lies outside the ROM";
            return;
        }
        m_cpu->writeMemory(seg.paddr, seg.bytes);
    }
    m_rom = std::make_unique<ElfFile>(std::move(*rom));
}

Status Board::load(const std::string& elfPath) {
    Result<ElfFile> image = ElfFile::read(elfPath);
    if (!image) return Error{image.error()};
    return load(std::move(*image));
}

Status Board::validate(const ElfFile& image) {
    const auto fault = [&image](const std::string& what) { return Error{image.name() + ": " + what}; };
    for (const ElfSegment& seg : image.segments()) {
        if (seg.memsz == 0) continue;
        if (!InFlashOrSram(seg.paddr, seg.bytes.size()) || !InFlashOrSram(seg.vaddr, seg.memsz)) {
            return fault("segment at " + Hex(seg.vaddr) + " (" + std::to_string(seg.memsz) +
                         " bytes, loaded at " + Hex(seg.paddr) + ") lies outside flash (" + Hex(kFlash.base) +
                         "-" + Hex(kFlash.base + kFlash.size - 1) + ") and SRAM (" + Hex(kSram.base) + "-" +
                         Hex(kSram.base + kSram.size - 1) + ")");
        }
    }
    const uint32_t entry = image.entry() & ~1u;
    const bool entryInImage = std::any_of(image.segments().begin(), image.segments().end(), [entry](const ElfSegment& s) {
        return entry >= s.vaddr && entry - s.vaddr < s.bytes.size();
    });
    if (!entryInImage) return fault("entry point " + Hex(image.entry()) + " lies outside the image");
    if (!image.readBytes(hw::FLASH_BASE, 8)) return fault("no vector table at address 0 (stack pointer, reset vector)");
    return Done{};
}

Status Board::load(ElfFile image) {
    if (!m_romError.empty()) return Error{m_romError};
    if (Status s = validate(image); !s) return s;

    // Unprogrammed flash reads as erased; SRAM starts cleared.
    m_cpu->writeMemory(kFlash.base, std::vector<uint8_t>(kFlash.size, kErasedFlash));
    m_cpu->writeMemory(kSram.base, std::vector<uint8_t>(kSram.size, 0));
    for (const ElfSegment& seg : image.segments()) {
        if (!seg.bytes.empty()) m_cpu->writeMemory(seg.paddr, seg.bytes);
    }
    if (std::optional<ElfSymbol> delay = image.symbol("SysCtlDelay"); delay && delay->type == STT_FUNC)
        m_cpu->setDelayLoop(delay->address(), delay->size);
    m_image = std::make_unique<ElfFile>(std::move(image));
    reset();
    return Done{};
}

void Board::reset() {
    m_sysctl->reset();
    for (auto& port : m_gpio) port->reset();
    for (auto& uart : m_uart) uart->reset();
    m_i2c0->reset();
    m_cpu->setCoreClockHz(m_sysctl->systemClockHz());
    m_cpu->reset();
    syncI2cPins();
    for (Signal s : kAllSignals) signal(s, currentLevel(s), now());
}

RunResult Board::runUntil(Picos t) { return m_cpu->runUntil(t); }

// --- memory map ---------------------------------------------------------------

void Board::mapPeripherals() {
    m_cpu->mapPeripheral(
        hw::SYSCTL_BASE, hw::PERIPH_APERTURE, [this](uint32_t off, unsigned size) { return m_sysctl->read(off, size); },
        [this](uint32_t off, uint32_t v, unsigned size) { m_sysctl->write(off, v, size); });
    // The flash controller: plain storage, so that set-up code that writes
    // its timing or protection registers reads back what it wrote.
    m_cpu->mapPeripheral(
        hw::FLASH_CTRL_BASE, hw::PERIPH_APERTURE,
        [this](uint32_t off, unsigned size) { return m_flashCtrl[off / 4] >> (8 * (off % 4)) & SizeMask(size); },
        [this](uint32_t off, uint32_t v, unsigned size) {
            const uint32_t shift = 8 * (off % 4);
            uint32_t& word = m_flashCtrl[off / 4];
            word = (word & ~(SizeMask(size) << shift)) | ((v & SizeMask(size)) << shift);
        });
    mapGpio();
    mapUarts();
    mapGated(hw::I2C0_BASE, PeriphClass::I2c, 0, *m_i2c0);
}

uint32_t Board::SizeMask(unsigned size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1u; }

// Both apertures of a port reach the same model. A write may change a pad
// (pull-up, pin mux), which the I2C0 pins follow at once.
void Board::mapGpio() {
    for (unsigned p = 0; p < kGpioPortCount; ++p) {
        mapGated(hw::GPIO_AHB_BASE + p * hw::PERIPH_APERTURE, PeriphClass::Gpio, p, *m_gpio[p]);
        if (p < kGpioApbBases.size()) mapGated(kGpioApbBases[p], PeriphClass::Gpio, p, *m_gpio[p]);
    }
}

void Board::mapUarts() {
    for (unsigned n = 0; n < kUartCount; ++n) mapGated(hw::UART0_BASE + n * hw::PERIPH_APERTURE, PeriphClass::Uart, n, *m_uart[n]);
}

// A block that is not clocked or is held in reset answers with a bus error,
// as on silicon: reads return 0, writes are dropped.
void Board::mapGated(uint32_t base, PeriphClass cls, unsigned instance, Peripheral& model) {
    m_cpu->mapPeripheral(
        base, hw::PERIPH_APERTURE,
        [this, base, cls, instance, &model](uint32_t off, unsigned size) -> uint32_t {
            if (!m_sysctl->isAccessible(cls, instance)) {
                m_cpu->raiseBusFault(base + off, true);
                return 0;
            }
            return model.read(off, size);
        },
        [this, base, cls, instance, &model](uint32_t off, uint32_t v, unsigned size) {
            if (!m_sysctl->isAccessible(cls, instance)) {
                m_cpu->raiseBusFault(base + off, true);
                return;
            }
            model.write(off, v, size);
            if (cls == PeriphClass::Gpio && instance == kPortB) syncI2cPins();
        });
}

void Board::wireSysCtl() {
    m_sysctl->setClockListener([this](uint32_t hz) { m_cpu->setCoreClockHz(hz); });
    m_sysctl->setResetListener([this](PeriphClass cls, unsigned instance) { resetModel(cls, instance); });
}

void Board::resetModel(PeriphClass cls, unsigned instance) {
    switch (cls) {
    case PeriphClass::Gpio:
        if (instance < kGpioPortCount) m_gpio[instance]->reset();
        if (instance == kPortB) syncI2cPins();
        break;
    case PeriphClass::Uart:
        if (instance < kUartCount) m_uart[instance]->reset();
        break;
    case PeriphClass::I2c:
        if (instance == 0) m_i2c0->reset();
        break;
    }
}

// --- pins and signals -----------------------------------------------------------

bool Board::pinMuxed(unsigned port, unsigned pin, uint8_t function) const {
    const PadState pad = m_gpio[port]->pad(pin);
    return pad.digital && pad.alternate && pad.function == function;
}

void Board::wireSignals() {
    m_gpio[kPortF]->setPinListener([this](unsigned pin, bool level, Picos t) {
        if (pin == kPinMarker) signal(Signal::PF0, level, t);
    });
    m_bus.setLineListener([this](I2cBus::Line line, bool level, Picos t) {
        signal(line == I2cBus::Line::Scl ? Signal::I2c0Scl : Signal::I2c0Sda, level, t);
        syncI2cPins();
    });
    m_i2c0Side.setLineListener([this](I2cBus::Line, bool, Picos) { syncI2cPins(); });
    for (unsigned n = 0; n < kUartCount; ++n) {
        m_uart[n]->setTxListener(
            [this, n](uint8_t byte, Picos tStart, Picos tBit) { onUartTx(n, byte, tStart, tBit); });
    }
}

// Joins the I2C0 controller to the board's lines through PB2 (SCL) and PB3
// (SDA). The pads' weak pull-ups act on the board's lines whatever the mux;
// the controller's drivers and inputs are connected only while the pin is
// muxed to I2C0. The controller's view of a line is the board's line less
// the controller's own drive. GPIO inputs PB2/PB3 read the board's lines.
void Board::syncI2cPins() {
    if (m_syncingI2c) return;  // a line change made here comes back through the listeners
    m_syncingI2c = true;
    for (int pass = 0; pass < 2; ++pass) {
        for (const unsigned pin : {kPinScl, kPinSda}) {
            const I2cBus::Line line = LineOfPin(pin);
            const bool muxed = pinMuxed(kPortB, pin, kFunctionI2c0);
            const bool controllerLow = m_i2c0Side.isDrivenLow(I2cBus::Source::Controller, line);
            m_bus.setPadPullUp(line, m_gpio[kPortB]->pad(pin).pullUp);
            m_bus.driveLow(I2cBus::Source::Controller, line, muxed && controllerLow);
            const bool othersLow = controllerLow && muxed ? m_bus.isDrivenLow(I2cBus::Source::External, line)
                                                          : !m_bus.level(line);
            m_i2c0Side.driveLow(I2cBus::Source::External, line, muxed && othersLow);
            m_gpio[kPortB]->setInput(pin, m_bus.level(line));
        }
    }
    m_syncingI2c = false;
}

bool Board::currentLevel(Signal s) const {
    switch (s) {
    case Signal::PF0: return m_gpio[kPortF]->pinLevel(kPinMarker);
    case Signal::I2c0Scl: return m_bus.level(I2cBus::Line::Scl);
    case Signal::I2c0Sda: return m_bus.level(I2cBus::Line::Sda);
    case Signal::Uart0Tx: return true;  // idle line between frames
    }
    return false;
}

bool Board::signalLevel(Signal s) const { return m_levels[static_cast<size_t>(s)]; }

void Board::signal(Signal s, bool level, Picos t) {
    bool& current = m_levels[static_cast<size_t>(s)];
    if (current == level && m_signalsStarted[static_cast<size_t>(s)]) return;
    current = level;
    m_signalsStarted[static_cast<size_t>(s)] = true;
    if (m_signalListener) m_signalListener(s, level, t);
}

Picos Board::signalLatency() const {
    // A frame is at most 12 bits long (start, 8 data, parity, 2 stop).
    const Picos current = 12 * m_uart[0]->bitTime();
    return std::max({m_longestFrame, current, kDefaultFrameTime});
}

// --- UART lines -------------------------------------------------------------------

void Board::setUartSink(unsigned uart, UartSink sink) { m_sinks.at(uart) = std::move(sink); }

void Board::onUartTx(unsigned uart, uint8_t byte, Picos tStart, Picos tBit) {
    // UART0 leaves the chip on PA1; the pins of the other UARTs are not
    // modelled, their lines are always connected.
    if (uart == 0 && !pinMuxed(kPortA, kPinU0Tx, kFunctionUart0)) return;
    if (uart == 0) recordUartFrame(byte, tStart, tBit);
    if (m_sinks[uart]) m_sinks[uart](byte, now());
}

// The frame's bit levels, from the line settings in force: start bit, data
// bits LSB first, optional parity, stop bits.
void Board::recordUartFrame(uint8_t byte, Picos tStart, Picos tBit) {
    const uint32_t lcrh = m_uart[0]->read(hw::uart::LCRH, 4);
    const unsigned dataBits = 5 + ((lcrh & hw::uart::LCRH_WLEN_MASK) >> hw::uart::LCRH_WLEN_SHIFT);
    std::vector<bool> bits{false};
    unsigned ones = 0;
    for (unsigned i = 0; i < dataBits; ++i) {
        const bool b = ((byte >> i) & 1u) != 0;
        ones += b ? 1 : 0;
        bits.push_back(b);
    }
    if ((lcrh & hw::uart::LCRH_PEN) != 0) {
        const bool even = (lcrh & hw::uart::LCRH_EPS) != 0;
        if ((lcrh & hw::uart::LCRH_SPS) != 0) bits.push_back(!even);  // stick parity
        else bits.push_back(even ? (ones % 2) != 0 : (ones % 2) == 0);
    }
    bits.push_back(true);
    if ((lcrh & hw::uart::LCRH_STP2) != 0) bits.push_back(true);
    for (size_t i = 0; i < bits.size(); ++i) signal(Signal::Uart0Tx, bits[i], tStart + i * tBit);
    m_longestFrame = std::max(m_longestFrame, now() - std::min(now(), tStart));
}

void Board::typeInto(unsigned uart, std::string_view bytes, Picos from) {
    RxLine& line = m_rx.at(uart);
    for (const char c : bytes) line.pending.push_back({static_cast<uint8_t>(c), from});
    if (!line.sending && !line.pending.empty()) {
        line.sending = true;
        sendNextByte(uart);
    }
}

// Starts the next frame once the line is free and its byte is due; the byte
// arrives one frame time later, at the line's rate as the UART is set now.
void Board::sendNextByte(unsigned uart) {
    RxLine& line = m_rx[uart];
    if (line.pending.empty()) {
        line.sending = false;
        return;
    }
    const Picos start = std::max({now(), line.freeAt, line.pending.front().due});
    if (start > now()) {
        m_sched.at(start, [this, uart] { sendNextByte(uart); });
        return;
    }
    Picos frame = m_uart[uart]->frameTime();
    if (frame == 0) frame = kDefaultFrameTime;
    line.freeAt = start + frame;
    m_sched.at(line.freeAt, [this, uart] {
        RxLine& l = m_rx[uart];
        const uint8_t byte = l.pending.front().byte;
        l.pending.pop_front();
        deliverByte(uart, byte);
        sendNextByte(uart);
    });
}

void Board::deliverByte(unsigned uart, uint8_t byte) {
    RxLine& line = m_rx[uart];
    const bool connected = uart != 0 || pinMuxed(kPortA, kPinU0Rx, kFunctionUart0);
    if (connected && m_uart[uart]->receive(byte)) {
        line.losing = false;
        return;
    }
    ++line.lost;
    if (!line.losing) {
        char buf[160];
        std::snprintf(buf, sizeof buf, "UART%u receive: bytes lost from t=%.6f s (%s)", uart,
                      static_cast<double>(now()) / static_cast<double>(kPicosPerSecond),
                      connected ? "receiver disabled or FIFO full" : "PA0 not muxed to UART0");
        message(buf);
    }
    line.losing = true;
}

uint64_t Board::lostRxBytes(unsigned uart) const { return m_rx.at(uart).lost; }

// --- I2C0 lines -------------------------------------------------------------------

void Board::holdLine(I2cBus::Line line, Picos t0, Picos t1) {
    if (t1 <= t0 || t1 <= now()) return;
    const auto index = static_cast<size_t>(line);
    const auto apply = [this, line, index] {
        m_bus.driveLow(I2cBus::Source::External, line, m_holds[index] > 0);
        syncI2cPins();
    };
    const auto begin = [this, index, apply] {
        ++m_holds[index];
        apply();
    };
    // A hold that starts now takes the line at once rather than through an
    // event due at the current time.
    if (t0 <= now()) begin();
    else m_sched.at(t0, begin);
    m_sched.at(t1, [this, index, apply] {
        --m_holds[index];
        apply();
    });
}

// --- reports --------------------------------------------------------------------------

std::string Board::symbolize(uint32_t addr) const {
    for (const ElfFile* file : {m_image.get(), m_rom.get()}) {
        if (file == nullptr) continue;
        if (std::optional<ElfSymbol> sym = file->symbolAt(addr & ~1u)) {
            const uint32_t offset = (addr & ~1u) - sym->address();
            if (offset == 0) return sym->name;
            char buf[16];
            std::snprintf(buf, sizeof buf, "+0x%" PRIx32, offset);
            return sym->name + buf;
        }
    }
    return {};
}

std::string Board::describeStop(const StopReport& stop) const {
    const auto at = [this](uint32_t addr) {
        const std::string name = symbolize(addr);
        return name.empty() ? Hex(addr) : Hex(addr) + " (" + name + ")";
    };
    std::string where;
    switch (stop.kind) {
    case StopKind::HandlerLoop: {
        const std::string name = symbolize(stop.handlerAddress);
        where = "stopped in handler " + (name.empty() ? Hex(stop.handlerAddress) : name);
        break;
    }
    case StopKind::ThreadLoop: where = "stopped in a thread-mode loop at " + at(stop.handlerAddress); break;
    case StopKind::Lockup: where = "locked up at " + at(stop.handlerAddress); break;
    case StopKind::SysResetRequest: where = "system reset requested at " + at(stop.handlerAddress); break;
    case StopKind::Breakpoint: where = "breakpoint at " + at(stop.handlerAddress); break;
    case StopKind::EmulatorError: return "emulator error: " + stop.message;
    }
    where += ", exception " + std::to_string(stop.exception) + " (" + ExceptionName(stop.exception) + ")";
    where += ", CFSR " + Hex(stop.cfsr) + ", HFSR " + Hex(stop.hfsr);
    where += ", fault address " + (stop.faultAddressValid ? Hex(stop.faultAddress) : std::string("none"));
    if (stop.exception != 0) where += ", stacked PC " + at(stop.stackedPc);
    if (!stop.busError.empty()) where += ", " + stop.busError;
    return where;
}

void Board::message(const std::string& line) const {
    if (m_log) m_log(line);
}

void Board::guestError(const std::string& block, const char* what, uint32_t offset) {
    std::string line = block + ": " + what + " at offset " + Hex(offset);
    if (!m_guestErrorsSeen.insert(line).second) return;  // each one once
    message("guest error: " + line);
}

}  // namespace emu
