#include "periph/sysctl.h"

#include <algorithm>
#include <cassert>
#include <iterator>

#include "chip/hw_sysctl.h"
#include "periph/access.h"

namespace emu {

namespace sc = hw::sysctl;

namespace {
constexpr uint32_t kFamilyMask = 0xF00u;  // offset bits naming the family
constexpr uint32_t kClassMask = 0x0FFu;   // offset bits naming the class
constexpr uint32_t kIntMask = sc::INT_BORRIS | sc::INT_MOFRIS | sc::INT_PLLLRIS | sc::INT_MOSCPUPRIS;
constexpr uint32_t kMoscctlMask =
    sc::MOSCCTL_CVAL | sc::MOSCCTL_MOSCIM | sc::MOSCCTL_NOXTAL | sc::MOSCCTL_PWRDN | sc::MOSCCTL_OSCRNG;
constexpr uint32_t kRsclkcfgSelfClearing = sc::RSCLKCFG_NEWFREQ | sc::RSCLKCFG_MEMTIMU;
constexpr uint32_t kMemtim0Mask = sc::MEMTIM0_TIMING_MASK | sc::MEMTIM0_RESERVED;
constexpr uint32_t kAltclkMask = 0xFu;
constexpr uint32_t kPllfreq0Mask = sc::PLLFREQ0_MINT_MASK | sc::PLLFREQ0_MFRAC_MASK | sc::PLLFREQ0_PLLPWR;
constexpr uint32_t kPllfreq1Mask = sc::PLLFREQ1_N_MASK | sc::PLLFREQ1_Q_MASK;
constexpr uint32_t kMfracScale = 1024;

// Instances fitted on this part (bit n = instance n).
constexpr uint32_t kPresentGpio = 0x7FFFu;
constexpr uint32_t kPresentUart = 0xFFu;
constexpr uint32_t kPresentI2c = 0x3FFu;

constexpr uint32_t kMhz = 1'000'000;
// Flash and EEPROM wait states needed by system clock: a clock up to
// kWaitStateLimit[n] needs n wait states.
constexpr uint32_t kWaitStateLimit[] = {16 * kMhz, 40 * kMhz, 60 * kMhz, 80 * kMhz, 100 * kMhz, 120 * kMhz};

constexpr uint32_t Field(uint32_t ui32Reg, uint32_t ui32Mask, uint32_t ui32Shift) {
    return (ui32Reg & ui32Mask) >> ui32Shift;
}

// Per class, in PeriphClass order: the class offset within each family and
// the instances fitted.
constexpr uint32_t kClassOffset[] = {sc::CLASS_GPIO, sc::CLASS_UART, sc::CLASS_I2C};
constexpr uint32_t kPresent[] = {kPresentGpio, kPresentUart, kPresentI2c};
}  // namespace

SysCtl::SysCtl(Scheduler& sched, IrqLine irq, GuestErrorLog log)
    : m_sched(sched), m_irq(std::move(irq)), m_log(std::move(log)) {
    resetState();
}

void SysCtl::reset() { resetState(); }

void SysCtl::resetState() {
    m_sched.cancel(m_moscEvent);
    m_sched.cancel(m_pllEvent);
    m_moscEvent = m_pllEvent = 0;
    m_s = State{};
    m_s.moscctl = sc::MOSCCTL_RESET;
    m_s.memtim0 = m_s.memtim0Applied = sc::MEMTIM0_RESET;
    // The test hook survives a reset: it models a block that never comes up.
    static_assert(std::size(kPresent) == std::tuple_size_v<decltype(m_class)>);
    for (size_t i = 0; i < std::size(kPresent); ++i) {
        ClassState& c = m_class[i];
        for (Scheduler::EventId& id : c.readyEvent) {
            m_sched.cancel(id);
            id = 0;
        }
        c.present = kPresent[i];
        c.rcgc = c.sr = c.pr = 0;
    }
    setSystemClock(sc::PIOSC_HZ);
    updateIrq();
}

// ---- Peripheral gating, reset and ready ----

SysCtl::ClassState& SysCtl::classState(PeriphClass eClass) { return m_class[static_cast<unsigned>(eClass)]; }

const SysCtl::ClassState& SysCtl::classState(PeriphClass eClass) const {
    return m_class[static_cast<unsigned>(eClass)];
}

bool SysCtl::isAccessible(PeriphClass eClass, unsigned uiInstance) const {
    assert(uiInstance < 32);
    const ClassState& c = classState(eClass);
    const uint32_t ui32Bit = 1u << uiInstance;
    return (c.rcgc & ui32Bit) != 0 && (c.sr & ui32Bit) == 0;
}

bool SysCtl::isReady(PeriphClass eClass, unsigned uiInstance) const {
    assert(uiInstance < 32);
    return (classState(eClass).pr & (1u << uiInstance)) != 0;
}

void SysCtl::holdNotReady(PeriphClass eClass, unsigned uiInstance, bool bHold) {
    assert(uiInstance < 32);
    ClassState& c = classState(eClass);
    const uint32_t ui32Bit = 1u << uiInstance;
    c.hold = bHold ? (c.hold | ui32Bit) : (c.hold & ~ui32Bit);
    updateReady(eClass, uiInstance);
}

// PR follows "clocked and out of reset" kReadyCycles system clocks late, and
// drops at once when either goes away.
void SysCtl::updateReady(PeriphClass eClass, unsigned uiInstance) {
    ClassState& c = classState(eClass);
    const uint32_t ui32Bit = 1u << uiInstance;
    Scheduler::EventId& pending = c.readyEvent[uiInstance];
    if (!isAccessible(eClass, uiInstance) || (c.hold & ui32Bit) != 0) {
        m_sched.cancel(pending);
        pending = 0;
        c.pr &= ~ui32Bit;
        return;
    }
    if ((c.pr & ui32Bit) != 0 || pending != 0) return;
    pending = m_sched.after(CyclesToPicos(kReadyCycles, m_sysClockHz), [this, eClass, uiInstance] {
        ClassState& cs = classState(eClass);
        cs.readyEvent[uiInstance] = 0;
        cs.pr |= 1u << uiInstance;
        notify(eClass, uiInstance, Event::Ready);
    });
}

void SysCtl::notify(PeriphClass eClass, unsigned uiInstance, Event eEvent) {
    if (m_eventListener) m_eventListener(eClass, uiInstance, eEvent, m_sched.now());
}

void SysCtl::writeRcgc(PeriphClass eClass, uint32_t ui32Value) {
    ClassState& c = classState(eClass);
    const uint32_t ui32New = ui32Value & c.present;
    const uint32_t ui32Changed = c.rcgc ^ ui32New;
    c.rcgc = ui32New;
    for (unsigned uiInst = 0; uiInst < 32; ++uiInst) {
        const uint32_t ui32Bit = 1u << uiInst;
        if ((ui32Changed & ui32Bit) == 0) continue;
        notify(eClass, uiInst, (ui32New & ui32Bit) != 0 ? Event::ClockOn : Event::ClockOff);
        updateReady(eClass, uiInst);
    }
}

// SR going to 1 returns the block to its reset values (through the board's
// listener); gating alone keeps them.
void SysCtl::writeSr(PeriphClass eClass, uint32_t ui32Value) {
    ClassState& c = classState(eClass);
    const uint32_t ui32New = ui32Value & c.present;
    const uint32_t ui32Changed = c.sr ^ ui32New;
    c.sr = ui32New;
    for (unsigned uiInst = 0; uiInst < 32; ++uiInst) {
        const uint32_t ui32Bit = 1u << uiInst;
        if ((ui32Changed & ui32Bit) == 0) continue;
        const bool bAsserted = (ui32New & ui32Bit) != 0;
        notify(eClass, uiInst, bAsserted ? Event::ResetAsserted : Event::ResetReleased);
        if (bAsserted && m_resetListener) m_resetListener(eClass, uiInst);
        updateReady(eClass, uiInst);
    }
}

SysCtl::ClassState* SysCtl::familyClass(uint32_t ui32Offset) {
    const auto* pEnd = std::end(kClassOffset);
    const auto* pHit = std::find(std::begin(kClassOffset), pEnd, ui32Offset & kClassMask);
    return pHit == pEnd ? nullptr : &m_class[static_cast<size_t>(pHit - std::begin(kClassOffset))];
}

// Family registers of classes not modelled here read as zero and ignore
// writes: they exist on the chip, the board just has no such block.
uint32_t SysCtl::readFamily(uint32_t ui32Offset) {
    const ClassState* c = familyClass(ui32Offset);
    if (c == nullptr) return 0;
    switch (ui32Offset & kFamilyMask) {
    case sc::PP_FAMILY: return c->present;
    case sc::SR_FAMILY: return c->sr;
    case sc::RCGC_FAMILY: return c->rcgc;
    case sc::PR_FAMILY: return c->pr;
    default: return 0;
    }
}

void SysCtl::writeFamily(uint32_t ui32Offset, uint32_t ui32Value) {
    ClassState* c = familyClass(ui32Offset);
    if (c == nullptr) return;
    const auto eClass = static_cast<PeriphClass>(c - m_class.data());
    switch (ui32Offset & kFamilyMask) {
    case sc::SR_FAMILY: writeSr(eClass, ui32Value); break;
    case sc::RCGC_FAMILY: writeRcgc(eClass, ui32Value); break;
    default: guestError("write to read-only system control register", ui32Offset); break;
    }
}

// ---- Oscillators, PLL and system clock ----

// The crystal runs a fixed start-up time after both NOXTAL and PWRDN are
// cleared; setting either stops it.
void SysCtl::writeMoscctl(uint32_t ui32Value) {
    m_s.moscctl = ui32Value & kMoscctlMask;
    const bool bPowered = (m_s.moscctl & (sc::MOSCCTL_NOXTAL | sc::MOSCCTL_PWRDN)) == 0;
    if (!bPowered) {
        m_sched.cancel(m_moscEvent);
        m_moscEvent = 0;
        m_s.moscRunning = false;
        return;
    }
    if (m_s.moscRunning || m_moscEvent != 0) return;
    m_moscEvent = m_sched.after(kMoscStartupTime, [this] {
        m_moscEvent = 0;
        m_s.moscRunning = true;
        m_s.ris |= sc::INT_MOSCPUPRIS;
        updateIrq();
    });
}

// The PLL locks kPllLockTime after it is powered or given new values, if
// MINT is not zero; until then LOCK reads 0.
void SysCtl::startPllLock() {
    m_sched.cancel(m_pllEvent);
    m_pllEvent = 0;
    m_s.pllLocked = false;
    if ((m_s.pllfreq0Applied & sc::PLLFREQ0_MINT_MASK) == 0) return;
    m_pllEvent = m_sched.after(kPllLockTime, [this] {
        m_pllEvent = 0;
        m_s.pllLocked = true;
        m_s.ris |= sc::INT_PLLLRIS;
        updateIrq();
    });
}

// While the PLL is powered, new MINT/MFRAC/N/Q values are held until
// RSCLKCFG.NEWFREQ; PLLPWR itself acts at once.
void SysCtl::writePllFreq0(uint32_t ui32Value) {
    const bool bWasOn = (m_s.pllfreq0 & sc::PLLFREQ0_PLLPWR) != 0;
    const bool bOn = (ui32Value & sc::PLLFREQ0_PLLPWR) != 0;
    m_s.pllfreq0 = ui32Value & kPllfreq0Mask;
    if (bWasOn) {
        m_s.pllfreq0Applied = (m_s.pllfreq0Applied & ~sc::PLLFREQ0_PLLPWR) | (m_s.pllfreq0 & sc::PLLFREQ0_PLLPWR);
    } else {
        m_s.pllfreq0Applied = m_s.pllfreq0;
    }
    if (!bOn) {
        if ((m_s.rsclkcfg & sc::RSCLKCFG_USEPLL) != 0 && m_s.pllLocked) {
            guestError("PLL powered down while it clocks the system", sc::PLLFREQ0);
        }
        m_sched.cancel(m_pllEvent);
        m_pllEvent = 0;
        m_s.pllLocked = false;
    } else if (!bWasOn) {
        startPllLock();
    }
}

void SysCtl::writePllFreq1(uint32_t ui32Value) {
    m_s.pllfreq1 = ui32Value & kPllfreq1Mask;
    if ((m_s.pllfreq0 & sc::PLLFREQ0_PLLPWR) == 0) m_s.pllfreq1Applied = m_s.pllfreq1;
}

// fVCO = fref / ((Q+1)(N+1)) * (MINT + MFRAC/1024), fref from PLLSRC.
uint64_t SysCtl::vcoHz() const {
    const uint32_t ui32Src = Field(m_s.rsclkcfg, sc::RSCLKCFG_PLLSRC_MASK, sc::RSCLKCFG_PLLSRC_SHIFT);
    uint64_t ui64Ref = 0;
    if (ui32Src == sc::OSCSRC_PIOSC) ui64Ref = sc::PIOSC_HZ;
    if (ui32Src == sc::OSCSRC_MOSC) ui64Ref = kMoscHz;
    const uint64_t ui64Mint = m_s.pllfreq0Applied & sc::PLLFREQ0_MINT_MASK;
    const uint64_t ui64Mfrac = Field(m_s.pllfreq0Applied, sc::PLLFREQ0_MFRAC_MASK, sc::PLLFREQ0_MFRAC_SHIFT);
    const uint64_t ui64N = (m_s.pllfreq1Applied & sc::PLLFREQ1_N_MASK) + 1;
    const uint64_t ui64Q = Field(m_s.pllfreq1Applied, sc::PLLFREQ1_Q_MASK, sc::PLLFREQ1_Q_SHIFT) + 1;
    return ui64Ref * (ui64Mint * kMfracScale + ui64Mfrac) / (kMfracScale * ui64N * ui64Q);
}

// The clock a configuration selects, or false (and a guest error) if its
// source is not running or not modelled.
bool SysCtl::clockFromConfig(uint32_t ui32Config, uint32_t* pui32Hz) {
    if ((ui32Config & sc::RSCLKCFG_USEPLL) != 0) {
        if (!m_s.pllLocked) {
            guestError("system clock switched to the PLL before it locked", sc::RSCLKCFG);
            return false;
        }
        const uint64_t ui64Div = Field(ui32Config, sc::RSCLKCFG_PSYSDIV_MASK, sc::RSCLKCFG_PSYSDIV_SHIFT) + 1;
        *pui32Hz = static_cast<uint32_t>(vcoHz() / ui64Div);
        return true;
    }
    const uint32_t ui32Div = Field(ui32Config, sc::RSCLKCFG_OSYSDIV_MASK, sc::RSCLKCFG_OSYSDIV_SHIFT) + 1;
    switch (Field(ui32Config, sc::RSCLKCFG_OSCSRC_MASK, sc::RSCLKCFG_OSCSRC_SHIFT)) {
    case sc::OSCSRC_PIOSC: *pui32Hz = sc::PIOSC_HZ / ui32Div; return true;
    case sc::OSCSRC_MOSC:
        if (!m_s.moscRunning) {
            guestError("system clock switched to the main oscillator before it runs", sc::RSCLKCFG);
            return false;
        }
        *pui32Hz = kMoscHz / ui32Div;
        return true;
    default: guestError("system clock source not modelled", sc::RSCLKCFG); return false;
    }
}

// Wait states in force (flash and EEPROM halves) must suit the clock.
void SysCtl::checkMemoryTiming(uint32_t ui32Hz) {
    uint32_t ui32Needed = 0;
    while (ui32Needed < std::size(kWaitStateLimit) && ui32Hz > kWaitStateLimit[ui32Needed]) ++ui32Needed;
    if (ui32Needed == std::size(kWaitStateLimit)) {
        guestError("system clock above 120 MHz", sc::RSCLKCFG);
        return;
    }
    const uint32_t ui32Fws = Field(m_s.memtim0Applied, sc::MEMTIM0_FWS_MASK, sc::MEMTIM0_FWS_SHIFT);
    const uint32_t ui32Ews = Field(m_s.memtim0Applied, sc::MEMTIM0_EWS_MASK, sc::MEMTIM0_EWS_SHIFT);
    if (ui32Fws < ui32Needed || ui32Ews < ui32Needed) {
        guestError("MEMTIM0 wait states too few for the system clock", sc::MEMTIM0);
    }
}

// NEWFREQ applies held PLL values (and relocks); MEMTIMU applies MEMTIM0.
// Then the clock follows the configuration. The timing is checked when it
// is applied or the clock moves to the PLL; an oscillator switch without
// MEMTIMU is not checked, as the crystal comes up on the reset timing.
void SysCtl::writeRsclkcfg(uint32_t ui32Value) {
    m_s.rsclkcfg = ui32Value & ~kRsclkcfgSelfClearing;
    if ((ui32Value & sc::RSCLKCFG_NEWFREQ) != 0) {
        m_s.pllfreq0Applied = m_s.pllfreq0;
        m_s.pllfreq1Applied = m_s.pllfreq1;
        if ((m_s.pllfreq0 & sc::PLLFREQ0_PLLPWR) != 0) startPllLock();
    }
    if ((ui32Value & sc::RSCLKCFG_MEMTIMU) != 0) m_s.memtim0Applied = m_s.memtim0;
    uint32_t ui32Hz = 0;
    if (!clockFromConfig(ui32Value, &ui32Hz)) return;
    if ((ui32Value & (sc::RSCLKCFG_MEMTIMU | sc::RSCLKCFG_USEPLL)) != 0) checkMemoryTiming(ui32Hz);
    setSystemClock(ui32Hz);
}

void SysCtl::setSystemClock(uint32_t ui32Hz) {
    if (ui32Hz == m_sysClockHz) return;
    m_sysClockHz = ui32Hz;
    if (m_clockListener) m_clockListener(ui32Hz);
}

void SysCtl::updateIrq() {
    if (m_irq) m_irq((m_s.ris & m_s.imc) != 0);
}

void SysCtl::guestError(const char* pcWhat, uint32_t ui32Offset) const {
    if (m_log) m_log(pcWhat, ui32Offset);
}

// ---- Register dispatch ----

uint32_t SysCtl::read(uint32_t ui32Offset, unsigned uiSize) {
    if (!access::IsRegisterAligned(ui32Offset)) {
        guestError("unaligned system control register access", ui32Offset);
        return 0;
    }
    uint32_t ui32Value = 0;
    switch (ui32Offset) {
    case sc::RIS: ui32Value = m_s.ris; break;
    case sc::IMC: ui32Value = m_s.imc; break;
    case sc::MISC: ui32Value = m_s.ris & m_s.imc; break;
    case sc::MOSCCTL: ui32Value = m_s.moscctl; break;
    case sc::RSCLKCFG: ui32Value = m_s.rsclkcfg; break;
    case sc::MEMTIM0: ui32Value = m_s.memtim0; break;
    case sc::ALTCLKCFG: ui32Value = m_s.altclkcfg; break;
    case sc::PLLFREQ0: ui32Value = m_s.pllfreq0; break;
    case sc::PLLFREQ1: ui32Value = m_s.pllfreq1; break;
    case sc::PLLSTAT: ui32Value = m_s.pllLocked ? sc::PLLSTAT_LOCK : 0u; break;
    default:
        switch (ui32Offset & kFamilyMask) {
        case sc::PP_FAMILY:
        case sc::SR_FAMILY:
        case sc::RCGC_FAMILY:
        case sc::PR_FAMILY: ui32Value = readFamily(ui32Offset); break;
        default: guestError("read of unmodelled system control register", ui32Offset); break;
        }
        break;
    }
    return ui32Value & access::SizeMask(uiSize);
}

void SysCtl::write(uint32_t ui32Offset, uint32_t ui32Value, unsigned uiSize) {
    if (!access::IsRegisterAligned(ui32Offset)) {
        guestError("unaligned system control register access", ui32Offset);
        return;
    }
    ui32Value &= access::SizeMask(uiSize);
    switch (ui32Offset) {
    case sc::IMC: m_s.imc = ui32Value & kIntMask; break;
    case sc::MISC: m_s.ris &= ~(ui32Value & kIntMask); break;
    case sc::MOSCCTL: writeMoscctl(ui32Value); break;
    case sc::RSCLKCFG: writeRsclkcfg(ui32Value); break;
    case sc::MEMTIM0: m_s.memtim0 = ui32Value & kMemtim0Mask; break;
    case sc::ALTCLKCFG: m_s.altclkcfg = ui32Value & kAltclkMask; break;
    case sc::PLLFREQ0: writePllFreq0(ui32Value); break;
    case sc::PLLFREQ1: writePllFreq1(ui32Value); break;
    case sc::RIS:
    case sc::PLLSTAT: guestError("write to read-only system control register", ui32Offset); break;
    default:
        switch (ui32Offset & kFamilyMask) {
        case sc::PP_FAMILY:
        case sc::SR_FAMILY:
        case sc::RCGC_FAMILY:
        case sc::PR_FAMILY: writeFamily(ui32Offset, ui32Value); break;
        default: guestError("write to unmodelled system control register", ui32Offset); break;
        }
        break;
    }
    updateIrq();
}

}  // namespace emu
