#include "periph/sysctl.h"

#include <algorithm>
#include <cassert>
#include <iterator>

#include "chip/hw_sysctl.h"
#include "base/access.h"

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
constexpr uint32_t kPresentWatchdog = 0x3u;
constexpr uint32_t kPresentTimer = 0xFFu;
constexpr uint32_t kPresentGpio = 0x7FFFu;
constexpr uint32_t kPresentUart = 0xFFu;
constexpr uint32_t kPresentI2c = 0x3FFu;

constexpr uint32_t kMhz = 1'000'000;
// Flash and EEPROM wait states needed by system clock: a clock up to
// kWaitStateLimit[n] needs n wait states.
constexpr uint32_t kWaitStateLimit[] = {16 * kMhz, 40 * kMhz, 60 * kMhz, 80 * kMhz, 100 * kMhz, 120 * kMhz};

constexpr uint32_t Field(uint32_t reg, uint32_t mask, uint32_t shift) {
    return (reg & mask) >> shift;
}

// Per class, in PeriphClass order: the class offset within each family and
// the instances fitted.
constexpr uint32_t kClassOffset[] = {sc::CLASS_WD, sc::CLASS_TIMER, sc::CLASS_GPIO, sc::CLASS_UART, sc::CLASS_I2C};
constexpr uint32_t kPresent[] = {kPresentWatchdog, kPresentTimer, kPresentGpio, kPresentUart, kPresentI2c};
}  // namespace

SysCtl::SysCtl(Scheduler& sched, IrqLine irq, GuestErrorLog log)
    : m_sched(sched), m_irq(std::move(irq)), m_log(std::move(log)) {
    resetState();
    m_s.resc = sc::RESC_POR;
}

void SysCtl::reset() {
    resetState();
    m_s.resc = sc::RESC_POR;
}

void SysCtl::systemReset(uint32_t cause) {
    const uint32_t kept = m_s.resc;
    resetState();
    m_s.resc = (kept | cause) & sc::RESC_MASK;
}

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

SysCtl::ClassState& SysCtl::classState(PeriphClass cls) { return m_class[static_cast<unsigned>(cls)]; }

const SysCtl::ClassState& SysCtl::classState(PeriphClass cls) const {
    return m_class[static_cast<unsigned>(cls)];
}

bool SysCtl::isAccessible(PeriphClass cls, unsigned instance) const {
    assert(instance < 32);
    const ClassState& c = classState(cls);
    const uint32_t bit = 1u << instance;
    return (c.rcgc & bit) != 0 && (c.sr & bit) == 0;
}

bool SysCtl::isReady(PeriphClass cls, unsigned instance) const {
    assert(instance < 32);
    return (classState(cls).pr & (1u << instance)) != 0;
}

void SysCtl::holdNotReady(PeriphClass cls, unsigned instance, bool hold) {
    assert(instance < 32);
    ClassState& c = classState(cls);
    const uint32_t bit = 1u << instance;
    c.hold = hold ? (c.hold | bit) : (c.hold & ~bit);
    updateReady(cls, instance);
}

// PR follows "clocked and out of reset" kReadyCycles system clocks late, and
// drops at once when either goes away.
void SysCtl::updateReady(PeriphClass cls, unsigned instance) {
    ClassState& c = classState(cls);
    const uint32_t bit = 1u << instance;
    Scheduler::EventId& pending = c.readyEvent[instance];
    if (!isAccessible(cls, instance) || (c.hold & bit) != 0) {
        m_sched.cancel(pending);
        pending = 0;
        c.pr &= ~bit;
        return;
    }
    if ((c.pr & bit) != 0 || pending != 0) return;
    pending = m_sched.after(CyclesToPicos(kReadyCycles, m_sysClockHz), [this, cls, instance] {
        ClassState& cs = classState(cls);
        cs.readyEvent[instance] = 0;
        cs.pr |= 1u << instance;
        notify(cls, instance, Event::Ready);
    });
}

void SysCtl::notify(PeriphClass cls, unsigned instance, Event event) {
    if (m_eventListener) m_eventListener(cls, instance, event, m_sched.now());
}

void SysCtl::writeRcgc(PeriphClass cls, uint32_t value) {
    ClassState& c = classState(cls);
    const uint32_t updated = value & c.present;
    const uint32_t changed = c.rcgc ^ updated;
    c.rcgc = updated;
    for (unsigned instance = 0; instance < 32; ++instance) {
        const uint32_t bit = 1u << instance;
        if ((changed & bit) == 0) continue;
        notify(cls, instance, (updated & bit) != 0 ? Event::ClockOn : Event::ClockOff);
        updateReady(cls, instance);
    }
}

// SR going to 1 returns the block to its reset values (through the board's
// listener); gating alone keeps them.
void SysCtl::writeSr(PeriphClass cls, uint32_t value) {
    ClassState& c = classState(cls);
    const uint32_t updated = value & c.present;
    const uint32_t changed = c.sr ^ updated;
    c.sr = updated;
    for (unsigned instance = 0; instance < 32; ++instance) {
        const uint32_t bit = 1u << instance;
        if ((changed & bit) == 0) continue;
        const bool asserted = (updated & bit) != 0;
        notify(cls, instance, asserted ? Event::ResetAsserted : Event::ResetReleased);
        if (asserted && m_resetListener) m_resetListener(cls, instance);
        updateReady(cls, instance);
    }
}

SysCtl::ClassState* SysCtl::familyClass(uint32_t offset) {
    const auto* tableEnd = std::end(kClassOffset);
    const auto* hit = std::find(std::begin(kClassOffset), tableEnd, offset & kClassMask);
    return hit == tableEnd ? nullptr : &m_class[static_cast<size_t>(hit - std::begin(kClassOffset))];
}

// Family registers of classes not modelled here read as zero and ignore
// writes: they exist on the chip, the board just has no such block.
uint32_t SysCtl::readFamily(uint32_t offset) {
    const ClassState* c = familyClass(offset);
    if (c == nullptr) return 0;
    switch (offset & kFamilyMask) {
    case sc::PP_FAMILY: return c->present;
    case sc::SR_FAMILY: return c->sr;
    case sc::RCGC_FAMILY: return c->rcgc;
    case sc::PR_FAMILY: return c->pr;
    default: return 0;
    }
}

void SysCtl::writeFamily(uint32_t offset, uint32_t value) {
    ClassState* c = familyClass(offset);
    if (c == nullptr) return;
    const auto cls = static_cast<PeriphClass>(c - m_class.data());
    switch (offset & kFamilyMask) {
    case sc::SR_FAMILY: writeSr(cls, value); break;
    case sc::RCGC_FAMILY: writeRcgc(cls, value); break;
    default: guestError("write to read-only system control register", offset); break;
    }
}

// ---- Oscillators, PLL and system clock ----

// The crystal runs a fixed start-up time after both NOXTAL and PWRDN are
// cleared; setting either stops it.
void SysCtl::writeMoscctl(uint32_t value) {
    m_s.moscctl = value & kMoscctlMask;
    const bool powered = (m_s.moscctl & (sc::MOSCCTL_NOXTAL | sc::MOSCCTL_PWRDN)) == 0;
    if (!powered) {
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
void SysCtl::writePllFreq0(uint32_t value) {
    const bool wasOn = (m_s.pllfreq0 & sc::PLLFREQ0_PLLPWR) != 0;
    const bool on = (value & sc::PLLFREQ0_PLLPWR) != 0;
    m_s.pllfreq0 = value & kPllfreq0Mask;
    if (wasOn) {
        m_s.pllfreq0Applied = (m_s.pllfreq0Applied & ~sc::PLLFREQ0_PLLPWR) | (m_s.pllfreq0 & sc::PLLFREQ0_PLLPWR);
    } else {
        m_s.pllfreq0Applied = m_s.pllfreq0;
    }
    if (!on) {
        if ((m_s.rsclkcfg & sc::RSCLKCFG_USEPLL) != 0 && m_s.pllLocked) {
            guestError("PLL powered down while it clocks the system", sc::PLLFREQ0);
        }
        m_sched.cancel(m_pllEvent);
        m_pllEvent = 0;
        m_s.pllLocked = false;
    } else if (!wasOn) {
        startPllLock();
    }
}

void SysCtl::writePllFreq1(uint32_t value) {
    m_s.pllfreq1 = value & kPllfreq1Mask;
    if ((m_s.pllfreq0 & sc::PLLFREQ0_PLLPWR) == 0) m_s.pllfreq1Applied = m_s.pllfreq1;
}

// vco = fref / ((Q+1)(N+1)) * (MINT + MFRAC/1024), fref from PLLSRC.
uint64_t SysCtl::vcoHz() const {
    const uint32_t src = Field(m_s.rsclkcfg, sc::RSCLKCFG_PLLSRC_MASK, sc::RSCLKCFG_PLLSRC_SHIFT);
    uint64_t ref = 0;
    if (src == sc::OSCSRC_PIOSC) ref = sc::PIOSC_HZ;
    if (src == sc::OSCSRC_MOSC) ref = kMoscHz;
    const uint64_t mint = m_s.pllfreq0Applied & sc::PLLFREQ0_MINT_MASK;
    const uint64_t mfrac = Field(m_s.pllfreq0Applied, sc::PLLFREQ0_MFRAC_MASK, sc::PLLFREQ0_MFRAC_SHIFT);
    const uint64_t n = (m_s.pllfreq1Applied & sc::PLLFREQ1_N_MASK) + 1;
    const uint64_t q = Field(m_s.pllfreq1Applied, sc::PLLFREQ1_Q_MASK, sc::PLLFREQ1_Q_SHIFT) + 1;
    return ref * (mint * kMfracScale + mfrac) / (kMfracScale * n * q);
}

// The clock a configuration selects, or false (and a guest error) if its
// source is not running or not modelled.
bool SysCtl::clockFromConfig(uint32_t config, uint32_t* hz) {
    if ((config & sc::RSCLKCFG_USEPLL) != 0) {
        if (!m_s.pllLocked) {
            guestError("system clock switched to the PLL before it locked", sc::RSCLKCFG);
            return false;
        }
        const uint64_t div = Field(config, sc::RSCLKCFG_PSYSDIV_MASK, sc::RSCLKCFG_PSYSDIV_SHIFT) + 1;
        *hz = static_cast<uint32_t>(vcoHz() / div);
        return true;
    }
    const uint32_t div = Field(config, sc::RSCLKCFG_OSYSDIV_MASK, sc::RSCLKCFG_OSYSDIV_SHIFT) + 1;
    switch (Field(config, sc::RSCLKCFG_OSCSRC_MASK, sc::RSCLKCFG_OSCSRC_SHIFT)) {
    case sc::OSCSRC_PIOSC: *hz = sc::PIOSC_HZ / div; return true;
    case sc::OSCSRC_MOSC:
        if (!m_s.moscRunning) {
            guestError("system clock switched to the main oscillator before it runs", sc::RSCLKCFG);
            return false;
        }
        *hz = kMoscHz / div;
        return true;
    default: guestError("system clock source not modelled", sc::RSCLKCFG); return false;
    }
}

// Wait states in force (flash and EEPROM halves) must suit the clock.
void SysCtl::checkMemoryTiming(uint32_t hz) {
    uint32_t needed = 0;
    while (needed < std::size(kWaitStateLimit) && hz > kWaitStateLimit[needed]) ++needed;
    if (needed == std::size(kWaitStateLimit)) {
        guestError("system clock above 120 MHz", sc::RSCLKCFG);
        return;
    }
    const uint32_t fws = Field(m_s.memtim0Applied, sc::MEMTIM0_FWS_MASK, sc::MEMTIM0_FWS_SHIFT);
    const uint32_t ews = Field(m_s.memtim0Applied, sc::MEMTIM0_EWS_MASK, sc::MEMTIM0_EWS_SHIFT);
    if (fws < needed || ews < needed) {
        guestError("MEMTIM0 wait states too few for the system clock", sc::MEMTIM0);
    }
}

// NEWFREQ applies held PLL values (and relocks); MEMTIMU applies MEMTIM0.
// Then the clock follows the configuration. The timing is checked when it
// is applied or the clock moves to the PLL; an oscillator switch without
// MEMTIMU is not checked, as the crystal comes up on the reset timing.
void SysCtl::writeRsclkcfg(uint32_t value) {
    m_s.rsclkcfg = value & ~kRsclkcfgSelfClearing;
    if ((value & sc::RSCLKCFG_NEWFREQ) != 0) {
        m_s.pllfreq0Applied = m_s.pllfreq0;
        m_s.pllfreq1Applied = m_s.pllfreq1;
        if ((m_s.pllfreq0 & sc::PLLFREQ0_PLLPWR) != 0) startPllLock();
    }
    if ((value & sc::RSCLKCFG_MEMTIMU) != 0) m_s.memtim0Applied = m_s.memtim0;
    uint32_t hz = 0;
    if (!clockFromConfig(value, &hz)) return;
    if ((value & (sc::RSCLKCFG_MEMTIMU | sc::RSCLKCFG_USEPLL)) != 0) checkMemoryTiming(hz);
    setSystemClock(hz);
}

void SysCtl::setSystemClock(uint32_t hz) {
    if (hz == m_sysClockHz) return;
    m_sysClockHz = hz;
    if (m_clockListener) m_clockListener(hz);
}

void SysCtl::updateIrq() {
    if (m_irq) m_irq((m_s.ris & m_s.imc) != 0);
}

void SysCtl::guestError(const char* what, uint32_t offset) const {
    if (m_log) m_log(what, offset);
}

// ---- Register dispatch ----

// Reads without effect: every modelled register (the oscillator and PLL
// state moves only with writes and the start-up and lock events, PR with
// its ready events). Unmodelled offsets log a guest error.
bool SysCtl::readIsPure(uint32_t offset) const {
    switch (offset) {
    case sc::RIS:
    case sc::IMC:
    case sc::MISC:
    case sc::RESC:
    case sc::MOSCCTL:
    case sc::RSCLKCFG:
    case sc::MEMTIM0:
    case sc::ALTCLKCFG:
    case sc::PLLFREQ0:
    case sc::PLLFREQ1:
    case sc::PLLSTAT: return true;
    default:
        switch (offset & kFamilyMask) {
        case sc::PP_FAMILY:
        case sc::SR_FAMILY:
        case sc::RCGC_FAMILY:
        case sc::PR_FAMILY: return access::IsRegisterAligned(offset);
        default: return false;
        }
    }
}

uint32_t SysCtl::read(uint32_t offset, unsigned size) {
    if (!access::IsRegisterAligned(offset)) {
        guestError("unaligned system control register access", offset);
        return 0;
    }
    uint32_t value = 0;
    switch (offset) {
    case sc::RIS: value = m_s.ris; break;
    case sc::IMC: value = m_s.imc; break;
    case sc::MISC: value = m_s.ris & m_s.imc; break;
    case sc::RESC: value = m_s.resc; break;
    case sc::MOSCCTL: value = m_s.moscctl; break;
    case sc::RSCLKCFG: value = m_s.rsclkcfg; break;
    case sc::MEMTIM0: value = m_s.memtim0; break;
    case sc::ALTCLKCFG: value = m_s.altclkcfg; break;
    case sc::PLLFREQ0: value = m_s.pllfreq0; break;
    case sc::PLLFREQ1: value = m_s.pllfreq1; break;
    case sc::PLLSTAT: value = m_s.pllLocked ? sc::PLLSTAT_LOCK : 0u; break;
    default:
        switch (offset & kFamilyMask) {
        case sc::PP_FAMILY:
        case sc::SR_FAMILY:
        case sc::RCGC_FAMILY:
        case sc::PR_FAMILY: value = readFamily(offset); break;
        default: guestError("read of unmodelled system control register", offset); break;
        }
        break;
    }
    return value & access::SizeMask(size);
}

void SysCtl::write(uint32_t offset, uint32_t value, unsigned size) {
    if (!access::IsRegisterAligned(offset)) {
        guestError("unaligned system control register access", offset);
        return;
    }
    value &= access::SizeMask(size);
    switch (offset) {
    case sc::IMC: m_s.imc = value & kIntMask; break;
    case sc::MISC: m_s.ris &= ~(value & kIntMask); break;
    case sc::RESC: m_s.resc &= value; break;  // a 0 clears a bit; a 1 sets none
    case sc::MOSCCTL: writeMoscctl(value); break;
    case sc::RSCLKCFG: writeRsclkcfg(value); break;
    case sc::MEMTIM0: m_s.memtim0 = value & kMemtim0Mask; break;
    case sc::ALTCLKCFG: m_s.altclkcfg = value & kAltclkMask; break;
    case sc::PLLFREQ0: writePllFreq0(value); break;
    case sc::PLLFREQ1: writePllFreq1(value); break;
    case sc::RIS:
    case sc::PLLSTAT: guestError("write to read-only system control register", offset); break;
    default:
        switch (offset & kFamilyMask) {
        case sc::PP_FAMILY:
        case sc::SR_FAMILY:
        case sc::RCGC_FAMILY:
        case sc::PR_FAMILY: writeFamily(offset, value); break;
        default: guestError("write to unmodelled system control register", offset); break;
        }
        break;
    }
    updateIrq();
}

}  // namespace emu
