#include "periph/gpio.h"

#include <algorithm>
#include <cassert>

#include "chip/hw_gpio.h"
#include "base/access.h"

namespace emu {

namespace gpio = hw::gpio;

namespace {
constexpr uint32_t kPinMask = 0xFFu;
constexpr uint32_t kImMask = 0x1FFu;  // pins and DMAIME
constexpr uint32_t kDataMaskShift = 2;   // DATA offset bits 9:2 select the pins
constexpr uint32_t kDataLast = 0x3FCu;

// Port indices with pins behind the commit lock, and those pins: PC[3:0]
// (JTAG/SWD), PD7 and PE7 (NMI-capable).
constexpr unsigned kPortC = 2;
constexpr unsigned kPortD = 3;
constexpr unsigned kPortE = 4;
constexpr unsigned kPortL = 10;
constexpr unsigned kPortM = 11;
constexpr unsigned kPortCount = 15;

// Port C comes out of reset as JTAG/SWD: alternate function 1, digital,
// pulled up on PC[3:0].
constexpr uint32_t kPortCJtagPins = 0x0Fu;
constexpr uint32_t kPortCJtagPctl = 0x00001111u;

// Pad exceptions: PL6/PL7 are fixed 4 mA pads, PM[7:4] stop at 8 mA.
constexpr uint32_t kFixed4maPinsPortL = 0xC0u;
constexpr uint32_t kMax8maPinsPortM = 0xF0u;
constexpr unsigned kFixedMa = 4;
constexpr unsigned kMaxMaPortM = 8;

constexpr uint32_t kEdmReserved = 2;

uint32_t LockablePins(unsigned port) {
    switch (port) {
    case kPortC: return kPortCJtagPins;
    case kPortD:
    case kPortE: return 0x80u;
    default: return 0;
    }
}

constexpr uint32_t Bit(unsigned pin) { return 1u << pin; }
}  // namespace

GpioPort::GpioPort(const Scheduler& sched, unsigned port, GuestErrorLog log, std::vector<IrqLine> irqs)
    : m_sched(sched), m_port(port), m_lockable(LockablePins(port)), m_log(std::move(log)), m_irqs(std::move(irqs)) {
    assert(port < kPortCount);
    resetState();
}

void GpioPort::reset() { resetState(); }

void GpioPort::resetState() {
    const uint32_t before = levels();
    m_s = State{};
    m_s.dr2r = gpio::DR2R_RESET;
    m_s.cr = kPinMask & ~m_lockable;
    if (m_port == kPortC) {
        m_s.afsel = kPortCJtagPins;
        m_s.pur = kPortCJtagPins;
        m_s.den = kPortCJtagPins;
        m_s.pctl = kPortCJtagPctl;
    }
    notifyChanges(before);
}

// Pins the port itself drives: digital GPIO outputs.
uint32_t GpioPort::drivenMask() const { return m_s.den & m_s.dir & ~m_s.afsel & kPinMask; }

// What the pins show where the port does not drive them: an outside drive,
// else the weak pull-up's 1 (pull-down and no pull: 0).
uint32_t GpioPort::outsideLevels() const {
    return (m_input & m_inputDriven) | (m_s.pur & ~m_inputDriven);
}

// Level of every pin. An open-drain output driving 1 lets go of the pin, so
// it shows the outside level.
uint32_t GpioPort::levels() const {
    const uint32_t driven = drivenMask() & ~(m_s.odr & m_s.data);
    const uint32_t byPeripheral = peripheralPins() & ~driven;
    const uint32_t outside = outsideLevels() & ~driven & ~byPeripheral;
    return ((m_s.data & driven) | (m_periphOut & byPeripheral) | outside) & kPinMask;
}

// Pins whose digital input sees the pad: the interrupt logic watches these.
uint32_t GpioPort::sensedPins() const { return m_s.den & ~m_s.amsel & kPinMask; }

// Output pins read the value they drive, input pins the pad; a pin without
// its digital input (DEN clear or analog) reads 0.
uint32_t GpioPort::readData(uint32_t mask) const {
    const uint32_t outputs = m_s.dir & ~m_s.afsel;
    const uint32_t digitalIn = m_s.den & ~m_s.amsel;
    const uint32_t value = (m_s.data & outputs) | (levels() & digitalIn & ~outputs);
    return value & mask & kPinMask;
}

uint32_t GpioPort::edm(unsigned pin) const {
    return (m_s.pc >> (pin * gpio::PC_EDM_BITS_PER_PIN)) & gpio::PC_EDM_MASK;
}

// DR2R/DR4R/DR8R: on pins in the default drive mode (EDM 0) setting a bit
// clears it in the other two. In the extended modes the bits add up.
void GpioPort::writeDrive(uint32_t* set, uint32_t value) {
    uint32_t defaultMode = 0;
    for (unsigned pin = 0; pin < kPins; ++pin) {
        if (edm(pin) == 0) defaultMode |= Bit(pin);
    }
    const uint32_t exclusive = value & defaultMode;
    for (uint32_t* reg : {&m_s.dr2r, &m_s.dr4r, &m_s.dr8r}) {
        if (reg != set) *reg &= ~exclusive;
    }
    *set = value & kPinMask;
}

// AFSEL/PUR/PDR/DEN: pins whose CR bit is 0 keep their value.
void GpioPort::writeCommitted(uint32_t offset, uint32_t* reg, uint32_t value) {
    const uint32_t blocked = ~m_s.cr & kPinMask;
    if (((*reg ^ value) & blocked) != 0) {
        guestError("GPIO write to a commit-protected pin ignored", offset);
    }
    *reg = (*reg & blocked) | (value & m_s.cr & kPinMask);
}

void GpioPort::writeRegister(uint32_t offset, uint32_t value) {
    switch (offset) {
    case gpio::DIR: m_s.dir = value & kPinMask; break;
    case gpio::IS: m_s.is = value & kPinMask; break;
    case gpio::IBE: m_s.ibe = value & kPinMask; break;
    case gpio::IEV: m_s.iev = value & kPinMask; break;
    case gpio::IM: m_s.im = value & kImMask; break;
    case gpio::ICR: m_s.ris &= ~(value & kImMask); break;
    case gpio::AFSEL: writeCommitted(offset, &m_s.afsel, value); break;
    case gpio::DR2R: writeDrive(&m_s.dr2r, value); break;
    case gpio::DR4R: writeDrive(&m_s.dr4r, value); break;
    case gpio::DR8R: writeDrive(&m_s.dr8r, value); break;
    case gpio::DR12R: m_s.dr12r = value & kPinMask; break;
    case gpio::ODR: m_s.odr = value & kPinMask; break;
    case gpio::PUR:
        writeCommitted(offset, &m_s.pur, value);
        m_s.pdr &= ~(value & m_s.cr);
        break;
    case gpio::PDR:
        writeCommitted(offset, &m_s.pdr, value);
        m_s.pur &= ~(value & m_s.cr);
        break;
    case gpio::SLR: m_s.slr = value & kPinMask; break;
    case gpio::DEN: writeCommitted(offset, &m_s.den, value); break;
    case gpio::LOCK: m_s.locked = value != gpio::LOCK_KEY; break;
    case gpio::CR:
        // Writable only while unlocked; a CR write re-arms the lock. Pins
        // without special function keep CR = 1.
        if (m_s.locked) {
            guestError("GPIO CR write while locked", offset);
        } else {
            m_s.cr = (kPinMask & ~m_lockable) | (value & m_lockable);
        }
        m_s.locked = true;
        break;
    case gpio::AMSEL: m_s.amsel = value & kPinMask; break;
    case gpio::PCTL: m_s.pctl = value; break;
    case gpio::SI: m_s.si = value & gpio::SI_SUM; break;
    case gpio::PC:
        for (unsigned pin = 0; pin < kPins; ++pin) {
            if (((value >> (pin * gpio::PC_EDM_BITS_PER_PIN)) & gpio::PC_EDM_MASK) == kEdmReserved) {
                guestError("GPIO PC: reserved drive mode 2", offset);
            }
        }
        m_s.pc = value & 0xFFFFu;
        break;
    case gpio::RIS:
    case gpio::MIS:
    case gpio::PP: guestError("write to read-only GPIO register", offset); break;
    default: guestError("write to unmodelled GPIO register", offset); break;
    }
}

// Reads without effect: DATA (the pins' inputs move only with writes and
// the board's events) and every modelled register but the write-only ICR
// and unmodelled offsets (guest errors).
bool GpioPort::readIsPure(uint32_t offset) const {
    if (!access::IsRegisterAligned(offset)) return false;
    if (offset <= kDataLast) return true;
    switch (offset) {
    case gpio::DIR:
    case gpio::IS:
    case gpio::IBE:
    case gpio::IEV:
    case gpio::IM:
    case gpio::RIS:
    case gpio::MIS:
    case gpio::AFSEL:
    case gpio::DR2R:
    case gpio::DR4R:
    case gpio::DR8R:
    case gpio::DR12R:
    case gpio::ODR:
    case gpio::PUR:
    case gpio::PDR:
    case gpio::SLR:
    case gpio::DEN:
    case gpio::LOCK:
    case gpio::CR:
    case gpio::AMSEL:
    case gpio::PCTL:
    case gpio::SI:
    case gpio::PP:
    case gpio::PC: return true;
    default: return false;
    }
}

uint32_t GpioPort::read(uint32_t offset, unsigned size) {
    if (!access::IsRegisterAligned(offset)) {
        guestError("unaligned GPIO register access", offset);
        return 0;
    }
    if (offset <= kDataLast) return readData(offset >> kDataMaskShift) & access::SizeMask(size);
    uint32_t value = 0;
    switch (offset) {
    case gpio::DIR: value = m_s.dir; break;
    case gpio::IS: value = m_s.is; break;
    case gpio::IBE: value = m_s.ibe; break;
    case gpio::IEV: value = m_s.iev; break;
    case gpio::IM: value = m_s.im; break;
    case gpio::RIS: value = m_s.ris; break;
    case gpio::MIS: value = m_s.ris & m_s.im; break;
    case gpio::AFSEL: value = m_s.afsel; break;
    case gpio::DR2R: value = m_s.dr2r; break;
    case gpio::DR4R: value = m_s.dr4r; break;
    case gpio::DR8R: value = m_s.dr8r; break;
    case gpio::DR12R: value = m_s.dr12r; break;
    case gpio::ODR: value = m_s.odr; break;
    case gpio::PUR: value = m_s.pur; break;
    case gpio::PDR: value = m_s.pdr; break;
    case gpio::SLR: value = m_s.slr; break;
    case gpio::DEN: value = m_s.den; break;
    case gpio::LOCK: value = m_s.locked ? 1u : 0u; break;
    case gpio::CR: value = m_s.cr; break;
    case gpio::AMSEL: value = m_s.amsel; break;
    case gpio::PCTL: value = m_s.pctl; break;
    case gpio::SI: value = m_s.si; break;
    case gpio::PP: value = gpio::PP_EDE; break;
    case gpio::PC: value = m_s.pc; break;
    case gpio::ICR: guestError("read of write-only GPIO ICR", offset); break;
    default: guestError("read of unmodelled GPIO register", offset); break;
    }
    return value & access::SizeMask(size);
}

void GpioPort::write(uint32_t offset, uint32_t value, unsigned size) {
    if (!access::IsRegisterAligned(offset)) {
        guestError("unaligned GPIO register access", offset);
        return;
    }
    value &= access::SizeMask(size);
    const uint32_t before = levels();
    if (offset <= kDataLast) {
        const uint32_t mask = (offset >> kDataMaskShift) & kPinMask;
        m_s.data = (m_s.data & ~mask) | (value & mask);
    } else {
        writeRegister(offset, value);
    }
    notifyChanges(before);
}

// Drive strength: in the default mode DR8R, DR4R, DR2R select 8, 4, 2 mA
// (exclusive by the write rule). With EDM 1 or 3 the 2 mA driver is always
// on and DR4R adds 2 mA, DR8R 4 mA; DR12R adds 4 mA more only with EDM 3.
PadState GpioPort::pad(unsigned pin) const {
    assert(pin < kPins);
    const uint32_t bit = Bit(pin);
    const auto has = [bit](uint32_t reg) { return (reg & bit) != 0; };
    PadState s;
    s.digital = has(m_s.den) && !has(m_s.amsel);
    s.output = has(drivenMask());
    s.alternate = has(m_s.afsel);
    s.function = static_cast<uint8_t>((m_s.pctl >> (pin * gpio::PCTL_BITS_PER_PIN)) & gpio::PCTL_PIN_MASK);
    s.openDrain = has(m_s.odr);
    s.pullUp = has(m_s.pur);
    s.pullDown = has(m_s.pdr);
    const uint32_t mode = edm(pin);
    if (mode == 0 || mode == kEdmReserved) {
        s.driveMa = has(m_s.dr8r) ? 8 : has(m_s.dr4r) ? 4 : 2;
    } else {
        s.driveMa = 2 + (has(m_s.dr4r) ? 2 : 0) + (has(m_s.dr8r) ? 4 : 0);
        if (mode == gpio::PC_EDM_ADDITIVE && has(m_s.dr12r)) s.driveMa += 4;
    }
    if (m_port == kPortL && (kFixed4maPinsPortL & bit) != 0) s.driveMa = kFixedMa;
    if (m_port == kPortM && (kMax8maPinsPortM & bit) != 0) s.driveMa = std::min(s.driveMa, kMaxMaPortM);
    return s;
}

void GpioPort::driveInput(unsigned pin, std::optional<bool> level) {
    assert(pin < kPins);
    const uint32_t before = levels();
    m_inputDriven = level ? (m_inputDriven | Bit(pin)) : (m_inputDriven & ~Bit(pin));
    m_input = level.value_or(false) ? (m_input | Bit(pin)) : (m_input & ~Bit(pin));
    notifyChanges(before);
}

// Pins muxed to the peripheral that drives them.
uint32_t GpioPort::peripheralPins() const {
    uint32_t pins = m_periphDriven & m_s.afsel & m_s.den;
    for (unsigned pin = 0; pins != 0 && pin < kPins; ++pin) {
        const uint32_t function = (m_s.pctl >> (pin * gpio::PCTL_BITS_PER_PIN)) & gpio::PCTL_PIN_MASK;
        if (function != m_periphFunction[pin]) pins &= ~Bit(pin);
    }
    return pins;
}

void GpioPort::drivePeripheral(unsigned pin, uint8_t function, std::optional<bool> level) {
    assert(pin < kPins);
    m_periphFunction[pin] = function;
    const uint32_t before = levels();
    m_periphDriven = level ? (m_periphDriven | Bit(pin)) : (m_periphDriven & ~Bit(pin));
    m_periphOut = level.value_or(false) ? (m_periphOut | Bit(pin)) : (m_periphOut & ~Bit(pin));
    notifyChanges(before);
}

bool GpioPort::drivesLow(unsigned pin) const {
    assert(pin < kPins);
    return (drivenMask() & ~m_s.data & Bit(pin)) != 0;
}

bool GpioPort::pinLevel(unsigned pin) const {
    assert(pin < kPins);
    return (levels() & Bit(pin)) != 0;
}

// After anything that may move a pin or the interrupt set-up: edges latch,
// level status follows, the lines and the pin listener hear of it.
void GpioPort::notifyChanges(uint32_t before) {
    const uint32_t after = levels();
    latchEdges(before, after);
    updateIrq();
    const uint32_t changed = before ^ after;
    if (changed == 0 || !m_pinListener) return;
    for (unsigned pin = 0; pin < kPins; ++pin) {
        if ((changed & Bit(pin)) != 0) m_pinListener(pin, (after & Bit(pin)) != 0, m_sched.now());
    }
}

void GpioPort::latchEdges(uint32_t before, uint32_t after) {
    const uint32_t changed = before ^ after;
    const uint32_t rising = changed & after & (m_s.ibe | m_s.iev);
    const uint32_t falling = changed & ~after & (m_s.ibe | ~m_s.iev);
    const uint32_t edgePins = ~m_s.is & sensedPins();
    m_s.ris |= (rising | falling) & edgePins;
    const uint32_t levelPins = m_s.is & sensedPins();
    const uint32_t active = ~(after ^ m_s.iev) & levelPins;
    m_s.ris = (m_s.ris & ~(m_s.is & kPinMask)) | active;
}

// The one place that sets the interrupt lines. Ports P and Q: a line per
// pin unless SI.SUM puts them all on the first.
void GpioPort::updateIrq() {
    const uint32_t mis = m_s.ris & m_s.im & kPinMask;
    if (m_irqs.size() == kPins && (m_s.si & gpio::SI_SUM) == 0) {
        for (unsigned pin = 0; pin < kPins; ++pin) m_irqs[pin]((mis & Bit(pin)) != 0);
        return;
    }
    for (size_t i = 0; i < m_irqs.size(); ++i) m_irqs[i](i == 0 && mis != 0);
}

void GpioPort::guestError(const char* what, uint32_t offset) const {
    if (m_log) m_log(what, offset);
}

}  // namespace emu
