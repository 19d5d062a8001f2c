#include "periph/gpio.h"

#include <algorithm>
#include <cassert>

#include "chip/hw_gpio.h"
#include "periph/access.h"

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

uint32_t LockablePins(unsigned uiPort) {
    switch (uiPort) {
    case kPortC: return kPortCJtagPins;
    case kPortD:
    case kPortE: return 0x80u;
    default: return 0;
    }
}

constexpr uint32_t Bit(unsigned uiPin) { return 1u << uiPin; }
}  // namespace

GpioPort::GpioPort(const Scheduler& sched, unsigned uiPort, GuestErrorLog log)
    : m_sched(sched), m_port(uiPort), m_lockable(LockablePins(uiPort)), m_log(std::move(log)) {
    assert(uiPort < kPortCount);
    resetState();
}

void GpioPort::reset() { resetState(); }

void GpioPort::resetState() {
    const uint32_t ui32Before = levels();
    m_s = State{};
    m_s.dr2r = gpio::DR2R_RESET;
    m_s.cr = kPinMask & ~m_lockable;
    if (m_port == kPortC) {
        m_s.afsel = kPortCJtagPins;
        m_s.pur = kPortCJtagPins;
        m_s.den = kPortCJtagPins;
        m_s.pctl = kPortCJtagPctl;
    }
    notifyChanges(ui32Before);
}

// Pins the port itself drives: digital GPIO outputs.
uint32_t GpioPort::drivenMask() const { return m_s.den & m_s.dir & ~m_s.afsel & kPinMask; }

// Level of every pin. An open-drain output driving 1 lets go of the pin, so
// it shows the outside level.
uint32_t GpioPort::levels() const {
    const uint32_t ui32Driven = drivenMask() & ~(m_s.odr & m_s.data);
    return ((m_s.data & ui32Driven) | (m_input & ~ui32Driven)) & kPinMask;
}

// Output pins read the value they drive, input pins the pad; a pin without
// its digital input (DEN clear or analog) reads 0.
uint32_t GpioPort::readData(uint32_t ui32Mask) const {
    const uint32_t ui32Outputs = m_s.dir & ~m_s.afsel;
    const uint32_t ui32DigitalIn = m_s.den & ~m_s.amsel;
    const uint32_t ui32Value = (m_s.data & ui32Outputs) | (levels() & ui32DigitalIn & ~ui32Outputs);
    return ui32Value & ui32Mask & kPinMask;
}

uint32_t GpioPort::edm(unsigned uiPin) const {
    return (m_s.pc >> (uiPin * gpio::PC_EDM_BITS_PER_PIN)) & gpio::PC_EDM_MASK;
}

// DR2R/DR4R/DR8R: on pins in the default drive mode (EDM 0) setting a bit
// clears it in the other two. In the extended modes the bits add up.
void GpioPort::writeDrive(uint32_t* pSet, uint32_t ui32Value) {
    uint32_t ui32DefaultMode = 0;
    for (unsigned uiPin = 0; uiPin < kPins; ++uiPin) {
        if (edm(uiPin) == 0) ui32DefaultMode |= Bit(uiPin);
    }
    const uint32_t ui32Exclusive = ui32Value & ui32DefaultMode;
    for (uint32_t* pReg : {&m_s.dr2r, &m_s.dr4r, &m_s.dr8r}) {
        if (pReg != pSet) *pReg &= ~ui32Exclusive;
    }
    *pSet = ui32Value & kPinMask;
}

// AFSEL/PUR/PDR/DEN: pins whose CR bit is 0 keep their value.
void GpioPort::writeCommitted(uint32_t ui32Offset, uint32_t* pReg, uint32_t ui32Value) {
    const uint32_t ui32Blocked = ~m_s.cr & kPinMask;
    if (((*pReg ^ ui32Value) & ui32Blocked) != 0) {
        guestError("GPIO write to a commit-protected pin ignored", ui32Offset);
    }
    *pReg = (*pReg & ui32Blocked) | (ui32Value & m_s.cr & kPinMask);
}

void GpioPort::writeRegister(uint32_t ui32Offset, uint32_t ui32Value) {
    switch (ui32Offset) {
    case gpio::DIR: m_s.dir = ui32Value & kPinMask; break;
    case gpio::IS: m_s.is = ui32Value & kPinMask; break;
    case gpio::IBE: m_s.ibe = ui32Value & kPinMask; break;
    case gpio::IEV: m_s.iev = ui32Value & kPinMask; break;
    case gpio::IM: m_s.im = ui32Value & kImMask; break;
    case gpio::ICR: m_s.ris &= ~(ui32Value & kImMask); break;
    case gpio::AFSEL: writeCommitted(ui32Offset, &m_s.afsel, ui32Value); break;
    case gpio::DR2R: writeDrive(&m_s.dr2r, ui32Value); break;
    case gpio::DR4R: writeDrive(&m_s.dr4r, ui32Value); break;
    case gpio::DR8R: writeDrive(&m_s.dr8r, ui32Value); break;
    case gpio::DR12R: m_s.dr12r = ui32Value & kPinMask; break;
    case gpio::ODR: m_s.odr = ui32Value & kPinMask; break;
    case gpio::PUR:
        writeCommitted(ui32Offset, &m_s.pur, ui32Value);
        m_s.pdr &= ~(ui32Value & m_s.cr);
        break;
    case gpio::PDR:
        writeCommitted(ui32Offset, &m_s.pdr, ui32Value);
        m_s.pur &= ~(ui32Value & m_s.cr);
        break;
    case gpio::SLR: m_s.slr = ui32Value & kPinMask; break;
    case gpio::DEN: writeCommitted(ui32Offset, &m_s.den, ui32Value); break;
    case gpio::LOCK: m_s.locked = ui32Value != gpio::LOCK_KEY; break;
    case gpio::CR:
        // Writable only while unlocked; a CR write re-arms the lock. Pins
        // without special function keep CR = 1.
        if (m_s.locked) {
            guestError("GPIO CR write while locked", ui32Offset);
        } else {
            m_s.cr = (kPinMask & ~m_lockable) | (ui32Value & m_lockable);
        }
        m_s.locked = true;
        break;
    case gpio::AMSEL: m_s.amsel = ui32Value & kPinMask; break;
    case gpio::PCTL: m_s.pctl = ui32Value; break;
    case gpio::PC:
        for (unsigned uiPin = 0; uiPin < kPins; ++uiPin) {
            if (((ui32Value >> (uiPin * gpio::PC_EDM_BITS_PER_PIN)) & gpio::PC_EDM_MASK) == kEdmReserved) {
                guestError("GPIO PC: reserved drive mode 2", ui32Offset);
            }
        }
        m_s.pc = ui32Value & 0xFFFFu;
        break;
    case gpio::RIS:
    case gpio::MIS:
    case gpio::PP: guestError("write to read-only GPIO register", ui32Offset); break;
    default: guestError("write to unmodelled GPIO register", ui32Offset); break;
    }
}

uint32_t GpioPort::read(uint32_t ui32Offset, unsigned uiSize) {
    if (!access::IsRegisterAligned(ui32Offset)) {
        guestError("unaligned GPIO register access", ui32Offset);
        return 0;
    }
    if (ui32Offset <= kDataLast) return readData(ui32Offset >> kDataMaskShift) & access::SizeMask(uiSize);
    uint32_t ui32Value = 0;
    switch (ui32Offset) {
    case gpio::DIR: ui32Value = m_s.dir; break;
    case gpio::IS: ui32Value = m_s.is; break;
    case gpio::IBE: ui32Value = m_s.ibe; break;
    case gpio::IEV: ui32Value = m_s.iev; break;
    case gpio::IM: ui32Value = m_s.im; break;
    case gpio::RIS: ui32Value = m_s.ris; break;
    case gpio::MIS: ui32Value = m_s.ris & m_s.im; break;
    case gpio::AFSEL: ui32Value = m_s.afsel; break;
    case gpio::DR2R: ui32Value = m_s.dr2r; break;
    case gpio::DR4R: ui32Value = m_s.dr4r; break;
    case gpio::DR8R: ui32Value = m_s.dr8r; break;
    case gpio::DR12R: ui32Value = m_s.dr12r; break;
    case gpio::ODR: ui32Value = m_s.odr; break;
    case gpio::PUR: ui32Value = m_s.pur; break;
    case gpio::PDR: ui32Value = m_s.pdr; break;
    case gpio::SLR: ui32Value = m_s.slr; break;
    case gpio::DEN: ui32Value = m_s.den; break;
    case gpio::LOCK: ui32Value = m_s.locked ? 1u : 0u; break;
    case gpio::CR: ui32Value = m_s.cr; break;
    case gpio::AMSEL: ui32Value = m_s.amsel; break;
    case gpio::PCTL: ui32Value = m_s.pctl; break;
    case gpio::PP: ui32Value = gpio::PP_EDE; break;
    case gpio::PC: ui32Value = m_s.pc; break;
    case gpio::ICR: guestError("read of write-only GPIO ICR", ui32Offset); break;
    default: guestError("read of unmodelled GPIO register", ui32Offset); break;
    }
    return ui32Value & access::SizeMask(uiSize);
}

void GpioPort::write(uint32_t ui32Offset, uint32_t ui32Value, unsigned uiSize) {
    if (!access::IsRegisterAligned(ui32Offset)) {
        guestError("unaligned GPIO register access", ui32Offset);
        return;
    }
    ui32Value &= access::SizeMask(uiSize);
    const uint32_t ui32Before = levels();
    if (ui32Offset <= kDataLast) {
        const uint32_t ui32Mask = (ui32Offset >> kDataMaskShift) & kPinMask;
        m_s.data = (m_s.data & ~ui32Mask) | (ui32Value & ui32Mask);
    } else {
        writeRegister(ui32Offset, ui32Value);
    }
    notifyChanges(ui32Before);
}

// Drive strength: in the default mode DR8R, DR4R, DR2R select 8, 4, 2 mA
// (exclusive by the write rule). With EDM 1 or 3 the 2 mA driver is always
// on and DR4R adds 2 mA, DR8R 4 mA; DR12R adds 4 mA more only with EDM 3.
PadState GpioPort::pad(unsigned uiPin) const {
    assert(uiPin < kPins);
    const uint32_t ui32Bit = Bit(uiPin);
    const auto has = [ui32Bit](uint32_t ui32Reg) { return (ui32Reg & ui32Bit) != 0; };
    PadState s;
    s.digital = has(m_s.den) && !has(m_s.amsel);
    s.output = has(drivenMask());
    s.alternate = has(m_s.afsel);
    s.function = static_cast<uint8_t>((m_s.pctl >> (uiPin * gpio::PCTL_BITS_PER_PIN)) & gpio::PCTL_PIN_MASK);
    s.openDrain = has(m_s.odr);
    s.pullUp = has(m_s.pur);
    s.pullDown = has(m_s.pdr);
    const uint32_t ui32Edm = edm(uiPin);
    if (ui32Edm == 0 || ui32Edm == kEdmReserved) {
        s.driveMa = has(m_s.dr8r) ? 8 : has(m_s.dr4r) ? 4 : 2;
    } else {
        s.driveMa = 2 + (has(m_s.dr4r) ? 2 : 0) + (has(m_s.dr8r) ? 4 : 0);
        if (ui32Edm == gpio::PC_EDM_ADDITIVE && has(m_s.dr12r)) s.driveMa += 4;
    }
    if (m_port == kPortL && (kFixed4maPinsPortL & ui32Bit) != 0) s.driveMa = kFixedMa;
    if (m_port == kPortM && (kMax8maPinsPortM & ui32Bit) != 0) s.driveMa = std::min(s.driveMa, kMaxMaPortM);
    return s;
}

void GpioPort::setInput(unsigned uiPin, bool bLevel) {
    assert(uiPin < kPins);
    const uint32_t ui32Before = levels();
    m_input = bLevel ? (m_input | Bit(uiPin)) : (m_input & ~Bit(uiPin));
    notifyChanges(ui32Before);
}

bool GpioPort::pinLevel(unsigned uiPin) const {
    assert(uiPin < kPins);
    return (levels() & Bit(uiPin)) != 0;
}

void GpioPort::notifyChanges(uint32_t ui32Before) {
    const uint32_t ui32After = levels();
    const uint32_t ui32Changed = ui32Before ^ ui32After;
    if (ui32Changed == 0 || !m_pinListener) return;
    for (unsigned uiPin = 0; uiPin < kPins; ++uiPin) {
        if ((ui32Changed & Bit(uiPin)) != 0) m_pinListener(uiPin, (ui32After & Bit(uiPin)) != 0, m_sched.now());
    }
}

void GpioPort::guestError(const char* pcWhat, uint32_t ui32Offset) const {
    if (m_log) m_log(pcWhat, ui32Offset);
}

}  // namespace emu
