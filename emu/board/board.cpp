#include "board/board.h"

#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/access.h"
#include "base/hex.h"
#include "board/rom_image.h"
#include "board/stop_report.h"
#include "chip/gpio.h"
#include "chip/hw_gpio.h"
#include "chip/hw_memmap.h"
#include "chip/hw_nvic.h"
#include "chip/hw_sysctl.h"
#include "chip/hw_uart.h"

namespace emu {
namespace {

// A pin and the function its mux selects, decoded from the chip layer's
// pin-mux codes (the codes the firmware passes to GPIOPinConfigure).
constexpr MuxedPin Decode(uint32_t code) {
    return {(code >> GPIO_PINMUX_PORT_SHIFT) & GPIO_PINMUX_PORT_MASK,
            ((code >> GPIO_PINMUX_SHIFT_SHIFT) & GPIO_PINMUX_SHIFT_MASK) / hw::gpio::PCTL_BITS_PER_PIN,
            static_cast<uint8_t>(code & GPIO_PINMUX_FUNCTION_MASK)};
}
constexpr MuxedPin kU0Rx = Decode(GPIO_PA0_U0RX);
constexpr MuxedPin kU0Tx = Decode(GPIO_PA1_U0TX);
constexpr MuxedPin kI2c0Scl = Decode(GPIO_PB2_I2C0SCL);
constexpr MuxedPin kI2c0Sda = Decode(GPIO_PB3_I2C0SDA);
static_assert(kI2c0Scl.port == kI2c0Sda.port, "SCL and SDA on one port");
constexpr unsigned kI2c0Port = kI2c0Scl.port;
constexpr std::array<std::pair<MuxedPin, I2cBus::Line>, 2> kI2c0Pins{
    {{kI2c0Scl, I2cBus::Line::Scl}, {kI2c0Sda, I2cBus::Line::Sda}}};
// A timer half's capture/compare pin.
struct CcpPin {
    MuxedPin pin;
    unsigned timer;
    unsigned half;  // 0 = A (TnCCP0), 1 = B (TnCCP1)
};
constexpr CcpPin Ccp(uint32_t code, unsigned timer, unsigned half) { return {Decode(code), timer, half}; }
constexpr std::array<CcpPin, 32> kCcpPins{{
    Ccp(GPIO_PA0_T0CCP0, 0, 0),
    Ccp(GPIO_PA1_T0CCP1, 0, 1),
    Ccp(GPIO_PA2_T1CCP0, 1, 0),
    Ccp(GPIO_PA3_T1CCP1, 1, 1),
    Ccp(GPIO_PA4_T2CCP0, 2, 0),
    Ccp(GPIO_PA5_T2CCP1, 2, 1),
    Ccp(GPIO_PA6_T3CCP0, 3, 0),
    Ccp(GPIO_PA7_T3CCP1, 3, 1),
    Ccp(GPIO_PB0_T4CCP0, 4, 0),
    Ccp(GPIO_PB1_T4CCP1, 4, 1),
    Ccp(GPIO_PB2_T5CCP0, 5, 0),
    Ccp(GPIO_PB3_T5CCP1, 5, 1),
    Ccp(GPIO_PD0_T0CCP0, 0, 0),
    Ccp(GPIO_PD1_T0CCP1, 0, 1),
    Ccp(GPIO_PD2_T1CCP0, 1, 0),
    Ccp(GPIO_PD3_T1CCP1, 1, 1),
    Ccp(GPIO_PD4_T3CCP0, 3, 0),
    Ccp(GPIO_PD5_T3CCP1, 3, 1),
    Ccp(GPIO_PD6_T4CCP0, 4, 0),
    Ccp(GPIO_PD7_T4CCP1, 4, 1),
    Ccp(GPIO_PL4_T0CCP0, 0, 0),
    Ccp(GPIO_PL5_T0CCP1, 0, 1),
    Ccp(GPIO_PL6_T1CCP0, 1, 0),
    Ccp(GPIO_PL7_T1CCP1, 1, 1),
    Ccp(GPIO_PM0_T2CCP0, 2, 0),
    Ccp(GPIO_PM1_T2CCP1, 2, 1),
    Ccp(GPIO_PM2_T3CCP0, 3, 0),
    Ccp(GPIO_PM3_T3CCP1, 3, 1),
    Ccp(GPIO_PM4_T4CCP0, 4, 0),
    Ccp(GPIO_PM5_T4CCP1, 4, 1),
    Ccp(GPIO_PM6_T5CCP0, 5, 0),
    Ccp(GPIO_PM7_T5CCP1, 5, 1)}};
constexpr unsigned kPortF = 5;
constexpr unsigned kPinMarker = 0;  // PF0

// Legacy APB apertures of ports A..H and J, in port order.
constexpr std::array<uint32_t, 9> kGpioApbBases{
    hw::GPIO_PORTA_BASE, hw::GPIO_PORTB_BASE, hw::GPIO_PORTC_BASE, hw::GPIO_PORTD_BASE, hw::GPIO_PORTE_BASE,
    hw::GPIO_PORTF_BASE, hw::GPIO_PORTG_BASE, hw::GPIO_PORTH_BASE, hw::GPIO_PORTJ_BASE};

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

bool InFlashOrSram(uint64_t addr, uint64_t length) {
    return kFlash.contains(addr, length) || kSram.contains(addr, length);
}

// Board time for messages, to the nanosecond.
std::string TimeText(Picos t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "t=%llu.%09llu s", static_cast<unsigned long long>(t / kPicosPerSecond),
                  static_cast<unsigned long long>(t % kPicosPerSecond / 1000));
    return buf;
}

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
    // A firmware that waits in an endless loop for its interrupts idles
    // there; one where nothing can run any more has stopped.
    m_cpu->setThreadLoopMode(Cpu::ThreadLoopMode::StopIfNothingCanRun);
    GuestErrorChannel& errors = m_cpu->guestErrors();
    errors.setSink([this](const std::string& line) { message("guest error: " + line); });
    const auto guestLog = [&errors](std::string block) { return errors.logFor(std::move(block)); };
    m_sysctl = std::make_unique<SysCtl>(m_sched, m_cpu->irqLine(hw::scs::IRQ_SYSCTL), guestLog("SYSCTL"));
    for (unsigned p = 0; p < hw::GPIO_PORT_COUNT; ++p)
        m_gpio[p] = std::make_unique<GpioPort>(m_sched, p, guestLog("GPIO port " + std::to_string(p)), gpioIrqLines(p));
    for (unsigned n = 0; n < hw::UART_COUNT; ++n) {
        m_uart[n] = std::make_unique<Uart>(
            m_sched, [this] { return m_sysctl->systemClockHz(); }, m_cpu->irqLine(hw::scs::UART_IRQS[n]),
            guestLog("UART" + std::to_string(n)));
        m_rx[n] = std::make_unique<SerialLine>(
            m_sched, [this, n] { return typingFrameTime(n); },
            [this, n](uint8_t byte) { return receiveByte(n, byte); },
            [this, n](const char* why, Picos t) { reportRxLoss(n, why, t); });
    }
    const auto clockHz = [this] { return m_sysctl->systemClockHz(); };
    for (unsigned n = 0; n < hw::I2C_COUNT; ++n) {
        I2cBus* lines = &m_i2c0Side;
        if (n > 0) {
            m_otherI2cBuses[n - 1] = std::make_unique<I2cBus>(m_sched);
            lines = m_otherI2cBuses[n - 1].get();
        }
        m_i2c[n] = std::make_unique<I2cMaster>(m_sched, clockHz, *lines, m_cpu->irqLine(hw::scs::I2C_IRQS[n]),
                                               guestLog("I2C" + std::to_string(n)));
        if (n > 0) lines->setLineListener([this, n](I2cBus::Line, bool, Picos) { m_i2c[n]->linesChanged(); });
    }
    m_gpioBusDriver = m_bus.addDriver();
    for (unsigned n = 0; n < hw::WATCHDOG_COUNT; ++n) {
        const uint32_t cause = n == 0 ? hw::sysctl::RESC_WDT0 : hw::sysctl::RESC_WDT1;
        m_watchdogs[n] = std::make_unique<Watchdog>(
            m_sched, n, clockHz,
            [this, n](bool level) {
                m_watchdogIrq[n] = level;
                m_cpu->setIrqLevel(hw::scs::IRQ_WATCHDOG, m_watchdogIrq[0] || m_watchdogIrq[1]);
            },
            [this] { m_cpu->setNmiPending(); }, [this, cause] { requestSystemReset(cause); },
            guestLog("WDT" + std::to_string(n)));
    }
    // A thread-mode loop with nothing to interrupt it still ends with a
    // running watchdog's NMI or reset: the core idles there.
    m_cpu->setOutsideWake([this] {
        return std::any_of(m_watchdogs.begin(), m_watchdogs.end(), [](const auto& w) { return w->wakes(); });
    });
    for (unsigned n = 0; n < hw::TIMER_COUNT; ++n) {
        m_timers[n] = std::make_unique<GpTimer>(m_sched, clockHz, m_cpu->irqLine(hw::scs::TIMER_A_IRQS[n]),
                                                m_cpu->irqLine(hw::scs::TIMER_B_IRQS[n]),
                                                guestLog("Timer" + std::to_string(n)));
    }
    for (unsigned n = 0; n < hw::TIMER_COUNT; ++n) {
        m_timers[n]->setCcpListener([this, n](unsigned half, bool level) { driveCcpPins(n, half, level); });
    }
    mapPeripherals();
    wireSysCtl();
    wireSignals();
    loadRom();
    reset();
}

Board::~Board() = default;

// A port's interrupt line; ports P and Q have one per pin.
std::vector<IrqLine> Board::gpioIrqLines(unsigned port) {
    const unsigned lines = port == hw::scs::GPIO_PORT_P || port == hw::scs::GPIO_PORT_Q ? GpioPort::kPins : 1;
    std::vector<IrqLine> irqs;
    irqs.reserve(lines);
    for (unsigned i = 0; i < lines; ++i) irqs.push_back(m_cpu->irqLine(hw::scs::GPIO_IRQS[port] + i));
    return irqs;
}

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

    // Unprogrammed flash reads as erased; SRAM starts cleared. The segments
    // are laid out here and each region is written to the core once: a
    // write per segment costs the core's bookkeeping each time, which an
    // image of many segments would pay many times over.
    std::vector<uint8_t> flash(kFlash.size, kErasedFlash);
    std::vector<uint8_t> sram(kSram.size, 0);
    for (const ElfSegment& seg : image.segments()) {
        if (seg.bytes.empty()) continue;  // validate(): each lies wholly in flash or in SRAM
        const bool inFlash = kFlash.contains(seg.paddr, seg.bytes.size());
        std::vector<uint8_t>& region = inFlash ? flash : sram;
        const uint32_t offset = seg.paddr - (inFlash ? kFlash.base : kSram.base);
        std::copy(seg.bytes.begin(), seg.bytes.end(), region.begin() + offset);
    }
    m_cpu->writeMemory(kFlash.base, flash);
    m_cpu->writeMemory(kSram.base, sram);
    if (std::optional<ElfSymbol> delay = image.symbol("SysCtlDelay"); delay && delay->type == STT_FUNC)
        m_cpu->setDelayLoop(delay->address(), delay->size);
    // abort spins in a branch to itself with interrupts still on: a stop.
    if (std::optional<ElfSymbol> abort = image.symbol("abort"); abort && abort->type == STT_FUNC)
        m_cpu->addStopLoop(abort->address());
    m_image = std::make_unique<ElfFile>(std::move(image));
    m_stack = StackOf(*m_image);
    armStackCheck();
    reset();
    return Done{};
}

void Board::reset() {
    m_sysctl->reset();
    resetAllButSysCtl();
    m_systemResets = 0;
}

void Board::systemReset(uint32_t cause) {
    m_sysctl->systemReset(cause);
    resetAllButSysCtl();
    ++m_systemResets;
}

void Board::resetAllButSysCtl() {
    m_resetCause = 0;
    for (auto& port : m_gpio) port->reset();
    for (auto& uart : m_uart) uart->reset();
    for (auto& master : m_i2c) master->reset();
    for (auto& timer : m_timers) timer->reset();
    for (auto& watchdog : m_watchdogs) watchdog->reset();
    m_cpu->setCoreClockHz(m_sysctl->systemClockHz());
    m_cpu->reset();
    syncI2cPins();
    for (Signal s : kAllSignals) signal(s, currentLevel(s), now());
}

// The core takes the request as it takes a software one: the write to
// AIRCR (PRIGROUP kept) ends its run at the next instruction boundary.
void Board::requestSystemReset(uint32_t cause) {
    if (m_resetCause == 0) m_resetCause = cause;
    const uint32_t prigroup = m_cpu->peekScs(hw::scs::AIRCR) & hw::scs::AIRCR_PRIGROUP_MASK;
    m_cpu->pokeScs(hw::scs::AIRCR, hw::scs::AIRCR_VECTKEY | prigroup | hw::scs::AIRCR_SYSRESETREQ);
}

std::string Board::resetCauseText(uint32_t cause) {
    if (cause & hw::sysctl::RESC_WDT0) return "watchdog 0 time-out";
    if (cause & hw::sysctl::RESC_WDT1) return "watchdog 1 time-out";
    return "AIRCR.SYSRESETREQ";
}

// One line per reset, up to a limit: a firmware caught in a reset loop would
// flood the log otherwise. systemResets() keeps counting.
void Board::reportSystemReset(uint32_t cause) const {
    constexpr uint64_t kResetsReported = 10;
    if (m_systemResets < kResetsReported) {
        message("system reset at " + TimeText(now()) + " (" + resetCauseText(cause) + ")");
    } else if (m_systemResets == kResetsReported) {
        message("system reset at " + TimeText(now()) + " (" + resetCauseText(cause) +
                "); further system resets are not reported");
    }
}

RunResult Board::runUntil(Picos t, RunEnd end) {
    RunResult result = m_cpu->runUntil(t, end);
    while (result.outcome == RunOutcome::Stopped && result.stop.kind == StopKind::SysResetRequest) {
        const uint32_t cause = m_resetCause != 0 ? m_resetCause : hw::sysctl::RESC_SW;
        if (m_onReset == OnReset::Stop) {
            result.stop.message = resetCauseText(cause) + ": system reset requested";
            m_resetCause = 0;
            break;
        }
        reportSystemReset(cause);
        systemReset(cause);
        result = m_cpu->runUntil(t, end);
    }
    m_stopTime = now();
    if (result.outcome == RunOutcome::Stopped && result.stop.kind != StopKind::Breakpoint) drainTransmitters();
    return result;
}

// The core has stopped for good, but on the chip the peripherals run on:
// the bytes in a UART's FIFO and shift register still go out on the line
// (often the last line a crashing firmware printed). Board time runs on,
// without the core, until every transmitter is idle; a UART that is
// disabled with bytes in its FIFO is idle.
void Board::drainTransmitters() {
    const auto sending = [this] {
        return std::any_of(m_uart.begin(), m_uart.end(), [](const std::unique_ptr<Uart>& u) { return u->txBusy(); });
    };
    while (sending() && m_sched.nextEventTime() != kNever) m_sched.advanceTo(m_sched.nextEventTime());
}

// --- stack check ----------------------------------------------------------------

// The main stack as the image lays it out: its .stack section, with
// __STACK_TOP as the top where the image names it.
std::optional<Board::StackBounds> Board::StackOf(const ElfFile& image) {
    const std::optional<ElfSection> stack = image.section(".stack");
    if (!stack || stack->size == 0) return std::nullopt;
    const std::optional<ElfSymbol> top = image.symbol("__STACK_TOP");
    return StackBounds{stack->addr, top ? top->value : stack->addr + stack->size};
}

void Board::setStackCheck(Cpu::StackCheck mode) {
    m_stackCheck = mode;
    armStackCheck();
}

void Board::armStackCheck() {
    m_firstOverflowSp.reset();
    if (!m_stack) {
        m_cpu->setStackCheck(0, 0, Cpu::StackCheck::Off, {});
        return;
    }
    m_cpu->setStackCheck(m_stack->bottom, m_stack->top, m_stackCheck, [this](uint32_t sp, uint32_t pc) {
        m_firstOverflowSp = sp;
        const std::string name = SymbolAt({m_image.get(), m_rom.get()}, pc);
        message("stack overflow at " + TimeText(now()) + ": SP " + Hex(sp) + " is " + std::to_string(m_stack->bottom - sp) +
                " bytes below the stack (" + Hex(m_stack->bottom) + "-" + Hex(m_stack->top) + ") after " + Hex(pc) +
                (name.empty() ? std::string() : " (" + name + ")"));
    });
}

std::optional<std::string> Board::stackOverflowSummary() const {
    if (!m_firstOverflowSp || !m_stack) return std::nullopt;
    const uint32_t lowest = m_cpu->lowestStackPointer();
    if (lowest >= *m_firstOverflowSp) return std::nullopt;
    return "stack overflow went down to SP " + Hex(lowest) + ", " + std::to_string(m_stack->bottom - lowest) +
           " bytes below the stack";
}

// --- memory map ---------------------------------------------------------------

void Board::mapPeripherals() {
    m_cpu->mapPeripheral(
        hw::SYSCTL_BASE, hw::PERIPH_APERTURE, [this](uint32_t off, unsigned size) { return m_sysctl->read(off, size); },
        [this](uint32_t off, uint32_t v, unsigned size) { m_sysctl->write(off, v, size); },
        [this](uint32_t off) { return m_sysctl->readIsPure(off); });
    m_debugWindows.push_back(DebugWindow{
        hw::SYSCTL_BASE, [this](uint32_t off) -> std::optional<uint32_t> { return m_sysctl->read(off, 4); },
        [this](uint32_t off, uint32_t v, unsigned size) {
            m_sysctl->write(off, v, size);
            return true;
        }});
    // The flash controller: plain storage, so that set-up code that writes
    // its timing or protection registers reads back what it wrote.
    const auto writeFlashCtrl = [this](uint32_t off, uint32_t v, unsigned size) {
        const uint32_t shift = 8 * (off % 4);
        uint32_t& word = m_flashCtrl[off / 4];
        word = (word & ~(access::SizeMask(size) << shift)) | ((v & access::SizeMask(size)) << shift);
    };
    m_cpu->mapPeripheral(
        hw::FLASH_CTRL_BASE, hw::PERIPH_APERTURE,
        [this](uint32_t off, unsigned size) { return m_flashCtrl[off / 4] >> (8 * (off % 4)) & access::SizeMask(size); },
        writeFlashCtrl, [](uint32_t) { return true; });
    m_debugWindows.push_back(DebugWindow{
        hw::FLASH_CTRL_BASE, [this](uint32_t off) -> std::optional<uint32_t> { return m_flashCtrl[off / 4]; },
        [writeFlashCtrl](uint32_t off, uint32_t v, unsigned size) {
            writeFlashCtrl(off, v, size);
            return true;
        }});
    mapGpio();
    mapUarts();
    for (unsigned n = 0; n < hw::I2C_COUNT; ++n) mapGated(hw::I2C_BASES[n], PeriphClass::I2c, n, *m_i2c[n]);
    for (unsigned n = 0; n < hw::TIMER_COUNT; ++n) mapGated(hw::TIMER_BASES[n], PeriphClass::Timer, n, *m_timers[n]);
    for (unsigned n = 0; n < hw::WATCHDOG_COUNT; ++n)
        mapGated(hw::WATCHDOG_BASES[n], PeriphClass::Watchdog, n, *m_watchdogs[n]);
}

// Both apertures of a port reach the same model. A write may change a pad
// (pull-up, pin mux), which the I2C0 pins follow at once.
void Board::mapGpio() {
    for (unsigned p = 0; p < hw::GPIO_PORT_COUNT; ++p) {
        mapGated(hw::GPIO_AHB_BASE + p * hw::PERIPH_APERTURE, PeriphClass::Gpio, p, *m_gpio[p]);
        if (p < kGpioApbBases.size()) mapGated(kGpioApbBases[p], PeriphClass::Gpio, p, *m_gpio[p]);
    }
}

void Board::mapUarts() {
    for (unsigned n = 0; n < hw::UART_COUNT; ++n) mapGated(hw::UART0_BASE + n * hw::PERIPH_APERTURE, PeriphClass::Uart, n, *m_uart[n]);
}

// A block that is not clocked or is held in reset answers with a bus error,
// as on silicon: reads return 0, writes are dropped. A read is pure where
// the block answers and its model says so.
void Board::mapGated(uint32_t base, PeriphClass cls, unsigned instance, Peripheral& model) {
    const auto write = [this, cls, instance, &model](uint32_t off, uint32_t v, unsigned size) {
        model.write(off, v, size);
        if (cls == PeriphClass::Gpio && instance == kI2c0Port) syncI2cPins();
    };
    m_cpu->mapPeripheral(
        base, hw::PERIPH_APERTURE,
        [this, base, cls, instance, &model](uint32_t off, unsigned size) -> uint32_t {
            if (!m_sysctl->isAccessible(cls, instance)) {
                m_cpu->raiseBusFault(base + off, true);
                return 0;
            }
            return model.read(off, size);
        },
        [this, base, cls, instance, write](uint32_t off, uint32_t v, unsigned size) {
            if (!m_sysctl->isAccessible(cls, instance)) {
                m_cpu->raiseBusFault(base + off, true);
                return;
            }
            write(off, v, size);
        },
        [this, cls, instance, &model](uint32_t off) {
            return m_sysctl->isAccessible(cls, instance) && model.readIsPure(off);
        });
    // The debugger's view: the model's state; a UART's DR shows the head of
    // the receive FIFO without popping it. A gated block cannot be reached.
    m_debugWindows.push_back(DebugWindow{
        base,
        [this, cls, instance, &model](uint32_t off) -> std::optional<uint32_t> {
            if (!m_sysctl->isAccessible(cls, instance)) return std::nullopt;
            if (cls == PeriphClass::Uart && off == hw::uart::DR) return m_uart[instance]->peekData();
            return model.read(off, 4);
        },
        [this, cls, instance, write](uint32_t off, uint32_t v, unsigned size) {
            if (!m_sysctl->isAccessible(cls, instance)) return false;
            write(off, v, size);
            return true;
        }});
}

void Board::wireSysCtl() {
    m_sysctl->setClockListener([this](uint32_t hz) {
        m_cpu->setCoreClockHz(hz);
        for (auto& timer : m_timers) timer->clockChanged();
        for (auto& watchdog : m_watchdogs) watchdog->clockChanged();
    });
    m_sysctl->setResetListener([this](PeriphClass cls, unsigned instance) { resetModel(cls, instance); });
}

void Board::resetModel(PeriphClass cls, unsigned instance) {
    switch (cls) {
    case PeriphClass::Gpio:
        if (instance < hw::GPIO_PORT_COUNT) m_gpio[instance]->reset();
        if (instance == kI2c0Port) syncI2cPins();
        break;
    case PeriphClass::Uart:
        if (instance < hw::UART_COUNT) m_uart[instance]->reset();
        break;
    case PeriphClass::I2c:
        if (instance < hw::I2C_COUNT) m_i2c[instance]->reset();
        break;
    case PeriphClass::Timer:
        if (instance < hw::TIMER_COUNT) m_timers[instance]->reset();
        break;
    case PeriphClass::Watchdog:
        if (instance < hw::WATCHDOG_COUNT) m_watchdogs[instance]->reset();
        break;
    }
}

// --- pins and signals -----------------------------------------------------------

bool Board::pinMuxed(const MuxedPin& pin) const {
    const PadState pad = m_gpio[pin.port]->pad(pin.pin);
    return pad.digital && pad.alternate && pad.function == pin.function;
}

void Board::wireSignals() {
    for (unsigned p = 0; p < hw::GPIO_PORT_COUNT; ++p) {
        m_gpio[p]->setPinListener([this, p](unsigned pin, bool level, Picos t) {
            if (p == kPortF && pin == kPinMarker) signal(Signal::PF0, level, t);
            ccpPinChanged(p, pin, level);
            if (m_lineListener) m_lineListener(Line{Line::Kind::Pin, p, pin}, level, t);
        });
    }
    m_bus.setLineListener([this](I2cBus::Line line, bool level, Picos t) {
        signal(line == I2cBus::Line::Scl ? Signal::I2c0Scl : Signal::I2c0Sda, level, t);
        syncI2cPins();
    });
    m_i2c0Side.setLineListener([this](I2cBus::Line, bool, Picos) {
        syncI2cPins();
        m_i2c[0]->linesChanged();
    });
    for (unsigned n = 0; n < hw::UART_COUNT; ++n) {
        m_uart[n]->setTxListener(
            [this, n](uint8_t byte, Picos tStart, Picos tBit) { onUartTx(n, byte, tStart, tBit); });
    }
}

// A level change on a pin muxed to a timer's CCP input: the half's capture.
void Board::ccpPinChanged(unsigned port, unsigned pin, bool level) {
    for (const CcpPin& ccp : kCcpPins) {
        if (ccp.pin.port == port && ccp.pin.pin == pin && pinMuxed(ccp.pin)) m_timers[ccp.timer]->ccpEdge(ccp.half, level);
    }
}

// A timer half's PWM output, on each of its pins that is muxed to it.
void Board::driveCcpPins(unsigned timer, unsigned half, bool level) {
    for (const CcpPin& ccp : kCcpPins) {
        if (ccp.timer == timer && ccp.half == half) m_gpio[ccp.pin.port]->drivePeripheral(ccp.pin.pin, ccp.pin.function, level);
    }
}

// Joins the I2C0 controller to the board's lines through PB2 (SCL) and PB3
// (SDA). The pads' weak pull-ups act on the board's lines whatever the mux;
// the controller's drivers and inputs are connected only while the pin is
// muxed to I2C0; a pin that is a GPIO output driving 0 pulls its line low
// (a 1 lets it go: the line is wired AND, so a device holding it low wins).
// The controller's view of a line is the board's line less the
// controller's own drive. GPIO inputs PB2/PB3 read the board's lines. A
// line change made here comes back through the listeners: the join runs
// again until nothing moves.
void Board::syncI2cPins() {
    if (m_syncingI2c) {
        m_syncAgain = true;
        return;
    }
    m_syncingI2c = true;
    constexpr int kMaxRounds = 8;
    for (int round = 0; round < kMaxRounds; ++round) {
        m_syncAgain = false;
        syncI2cPinsOnce();
        syncI2cPinsOnce();
        if (!m_syncAgain) break;
    }
    m_syncingI2c = false;
}

void Board::syncI2cPinsOnce() {
    for (const auto& [pin, line] : kI2c0Pins) {
        const bool muxed = pinMuxed(pin);
        const PadState pad = m_gpio[kI2c0Port]->pad(pin.pin);
        const bool controllerLow = m_i2c0Side.isDrivenLow(I2cBus::Source::Controller, line);
        m_bus.setPadPullUp(line, pad.pullUp);
        m_bus.driveLow(I2cBus::Source::Controller, line, muxed && controllerLow);
        m_bus.driveLow(m_gpioBusDriver, line, m_gpio[kI2c0Port]->drivesLow(pin.pin));
        const bool othersLow = controllerLow && muxed ? !m_bus.levelWithout(I2cBus::Source::Controller, line)
                                                      : !m_bus.level(line);
        m_i2c0Side.driveLow(I2cBus::Source::External, line, muxed && othersLow);
        m_gpio[kI2c0Port]->setInput(pin.pin, m_bus.level(line));
    }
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
    const Picos current = UartFrame::kMaxBits * m_uart[0]->bitTime();
    return std::max({m_longestFrame, current, SerialLine::kDefaultFrameTime});
}

// --- UART lines -------------------------------------------------------------------

void Board::setUartSink(unsigned uart, UartSink sink) { m_sinks.at(uart) = std::move(sink); }

void Board::onUartTx(unsigned uart, uint8_t byte, Picos tStart, Picos tBit) {
    // UART0 leaves the chip on PA1; the pins of the other UARTs are not
    // modelled, their lines are always connected.
    if (uart == 0 && !pinMuxed(kU0Tx)) return;
    recordUartFrame(uart, byte, tStart, tBit);
    if (m_sinks[uart]) m_sinks[uart](byte, now());
}

// The frame's bit levels, from the line settings in force.
void Board::recordUartFrame(unsigned uart, uint8_t byte, Picos tStart, Picos tBit) {
    const UartFrame format = m_uart[uart]->frame();
    const std::vector<bool> bits = format.levels(byte);
    if (uart == 0)
        for (size_t i = 0; i < bits.size(); ++i) signal(Signal::Uart0Tx, bits[i], tStart + i * tBit);
    m_longestFrame = std::max(m_longestFrame, now() - std::min(now(), tStart));
    if (m_lineListener)
        for (size_t i = 0; i < bits.size(); ++i) m_lineListener(Line{Line::Kind::UartTx, uart, 0}, bits[i], tStart + i * tBit);
    if (m_frameListeners[uart]) m_frameListeners[uart](SentFrame{byte, tStart, tBit, format, bits});
}

void Board::typeInto(unsigned uart, std::string_view bytes, Picos from) { m_rx.at(uart)->type(bytes, from); }
size_t Board::typedPending(unsigned uart) const { return m_rx.at(uart)->pending(); }
uint64_t Board::droppedTypedBytes(unsigned uart) const { return m_rx.at(uart)->dropped(); }

// A byte at the end of UART n's receive line. UART0's line reaches the
// UART only while PA0 is muxed to it; the other UARTs' pins are not modelled.
const char* Board::receiveByte(unsigned uart, uint8_t byte) {
    if (m_lineListener) traceReceived(uart, byte);
    if (uart == 0 && !pinMuxed(kU0Rx)) return "PA0 not muxed to UART0";
    if (m_terminals[uart]) return receiveTyped(uart, byte);
    return m_uart[uart]->receive(byte) ? nullptr : "receiver disabled or FIFO full";
}

// A typed byte's frame on the receive line, which ends now: at the
// terminal's settings, or the UART's without a terminal.
void Board::traceReceived(unsigned uart, uint8_t byte) {
    const UartFrame format = m_terminals[uart] ? m_terminals[uart]->first : m_uart[uart]->frame();
    const std::vector<bool> bits = format.levels(byte);
    const Picos frame = typingFrameTime(uart);
    const Picos bit = bits.empty() ? 0 : frame / bits.size();
    const Picos start = now() - std::min(now(), frame);
    m_longestFrame = std::max(m_longestFrame, frame);
    for (size_t i = 0; i < bits.size(); ++i) m_lineListener(Line{Line::Kind::UartRx, uart, 0}, bits[i], start + i * bit);
}

bool Board::lineLevel(const Line& line) const {
    if (line.kind == Line::Kind::Pin) return m_gpio.at(line.unit)->pinLevel(line.pin);
    return true;  // a UART line idles high between frames
}

// A UART's typing goes at its terminal's rate once one is set.
Picos Board::typingFrameTime(unsigned uart) const {
    if (m_terminals[uart]) return m_terminals[uart]->second * m_terminals[uart]->first.bits();
    return m_uart[uart]->frameTime();
}

// A byte that the terminal sent at its settings, as UART n reads it with its
// own. Each typed frame is read as if the line idled after it: bytes typed
// back to back at a mismatched rate are read one frame at a time (an
// approximation; a real receiver may run from one frame into the next).
const char* Board::receiveTyped(unsigned n, uint8_t byte) {
    Uart& uart = *m_uart[n];
    const Picos uartBit = uart.bitTime();
    const auto& [format, bit] = *m_terminals[n];
    if (uartBit == 0 || SameLine(format, bit, uart.frame(), uartBit))
        return uart.receive(byte) ? nullptr : "receiver disabled or FIFO full";
    FrameReceiver receiver(uart.frame(), uartBit);
    const std::vector<bool> bits = format.levels(byte);
    receiver.frame(0, bit, bits);
    receiver.idleUntil(2 * std::max(bit * bits.size(), uartBit * uart.frame().bits()));
    const char* lost = nullptr;
    for (const FrameReceiver::Received& r : receiver.take()) {
        const uint32_t errors = (r.framingError ? hw::uart::DR_FE : 0u) | (r.parityError ? hw::uart::DR_PE : 0u);
        if (!uart.receive(r.byte, errors)) lost = "receiver disabled or FIFO full";
    }
    return lost;
}

void Board::reportRxLoss(unsigned uart, const char* why, Picos t) const {
    char buf[160];
    std::snprintf(buf, sizeof buf, "UART%u receive: bytes lost from t=%.6f s (%s)", uart,
                  static_cast<double>(t) / static_cast<double>(kPicosPerSecond), why);
    message(buf);
}

uint64_t Board::lostRxBytes(unsigned uart) const { return m_rx.at(uart)->lost(); }

// --- pins driven from outside ----------------------------------------------------

void Board::drivePin(unsigned port, unsigned pin, std::optional<bool> level, Picos t) {
    GpioPort& gpio = *m_gpio.at(port);
    if (port == kI2c0Port && (pin == kI2c0Scl.pin || pin == kI2c0Sda.pin)) return;
    if (pin >= GpioPort::kPins) return;
    if (t <= now()) gpio.driveInput(pin, level);
    else m_sched.at(t, [&gpio, pin, level] { gpio.driveInput(pin, level); });
}

// --- I2C0 lines -------------------------------------------------------------------

// A device on the board's lines, with a driver of SDA of its own.
template <typename Device, typename... Args>
Device& Board::attachI2cDevice(uint8_t address, Args&... args) {
    const unsigned driver = m_bus.addDriver();
    auto device = std::make_unique<Device>(args..., address, [this, driver](bool low) {
        m_bus.driveLow(driver, I2cBus::Line::Sda, low);
    });
    Device& d = *device;
    m_bus.attach([&d](I2cBus::Line line, bool level) { d.lineChanged(line, level); });
    m_i2cDevices.push_back(std::move(device));
    return d;
}

I2cEeprom& Board::attachEeprom(uint8_t address) { return attachI2cDevice<I2cEeprom>(address, m_sched); }

I2cSensor& Board::attachSensor(uint8_t address) { return attachI2cDevice<I2cSensor>(address); }

void Board::strandInRead(I2cEeprom& eeprom, Picos t) {
    if (t <= now()) eeprom.strandMidRead();
    else m_sched.at(t, [&eeprom] { eeprom.strandMidRead(); });
}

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

std::string Board::describeStop(const StopReport& stop) const {
    return DescribeStop(stop, [this](uint32_t addr) { return SymbolAt({m_image.get(), m_rom.get()}, addr); });
}

void Board::message(const std::string& line) const {
    if (m_log) m_log(line);
}

// --- debugger access -------------------------------------------------------------------

const Board::DebugWindow* Board::debugWindow(uint32_t addr) const {
    for (const DebugWindow& w : m_debugWindows)
        if (addr - w.base < hw::PERIPH_APERTURE) return &w;
    return nullptr;
}

// The aligned word at addr, as the debugger sees it.
std::optional<uint32_t> Board::debugReadWord(uint32_t addr) {
    if (addr - hw::SCS_BASE < hw::SCS_SIZE) return m_cpu->peekScs(addr);
    const DebugWindow* w = debugWindow(addr);
    if (w == nullptr) return std::nullopt;
    // A debugger's read of an unknown register is not the guest's mistake.
    m_cpu->guestErrors().setMuted(true);
    std::optional<uint32_t> v = w->peek(addr - w->base);
    m_cpu->guestErrors().setMuted(false);
    return v;
}

size_t Board::debugRead(uint32_t addr, std::span<uint8_t> out) {
    size_t n = 0;
    while (n < out.size()) {
        const uint64_t at = static_cast<uint64_t>(addr) + n;
        if (at > UINT32_MAX) break;
        const auto a = static_cast<uint32_t>(at);
        if (kFlash.contains(a, 1) || kRom.contains(a, 1) || kSram.contains(a, 1)) {
            out[n++] = m_cpu->readMemory(a, 1)[0];
            continue;
        }
        const std::optional<uint32_t> word = debugReadWord(a & ~3u);
        if (!word) break;
        out[n++] = static_cast<uint8_t>(*word >> (8 * (a & 3u)));
    }
    return n;
}

bool Board::debugWrite(uint32_t addr, std::span<const uint8_t> bytes) {
    if (bytes.empty()) return true;
    if (kFlash.contains(addr, bytes.size()) || kRom.contains(addr, bytes.size()) || kSram.contains(addr, bytes.size())) {
        m_cpu->writeMemory(addr, bytes);
        return true;
    }
    // Registers: one aligned access of 1, 2 or 4 bytes within one word.
    const size_t size = bytes.size();
    if ((size != 1 && size != 2 && size != 4) || (addr & (size - 1)) != 0) return false;
    uint32_t value = 0;
    for (size_t i = 0; i < size; ++i) value |= static_cast<uint32_t>(bytes[i]) << (8 * i);
    if (addr - hw::SCS_BASE < hw::SCS_SIZE) {
        const uint32_t word = addr & ~3u;
        const uint32_t shift = 8 * (addr & 3u);
        const uint32_t merged = size == 4 ? value
                                          : (m_cpu->peekScs(word) & ~(access::SizeMask(static_cast<unsigned>(size)) << shift)) |
                                                (value << shift);
        m_cpu->guestErrors().setMuted(true);  // a debugger's write is not the guest's mistake
        m_cpu->pokeScs(word, merged);
        m_cpu->guestErrors().setMuted(false);
        return true;
    }
    const DebugWindow* w = debugWindow(addr);
    if (w == nullptr) return false;
    m_cpu->guestErrors().setMuted(true);
    const bool ok = w->poke(addr - w->base, value, static_cast<unsigned>(size));
    m_cpu->guestErrors().setMuted(false);
    return ok;
}

}  // namespace emu
