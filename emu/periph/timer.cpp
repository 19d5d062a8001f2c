// The general-purpose timer model: register dispatch, and counts computed
// from board time (see timer.h for the counting rules it assumes).
#include "periph/timer.h"

#include <utility>

#include "base/access.h"
#include "chip/hw_timer.h"

namespace emu {

namespace t = hw::timer;

namespace {
constexpr uint32_t kHalfMask = 0xFFFFu;  // a 16-bit half's count
constexpr uint32_t kPrescaleMask = 0xFFu;
constexpr unsigned kPrescaleShift = 16;  // the prescaler's part of TnR in 16-bit mode
constexpr uint32_t kTbrReset = 0xFFFFu;
constexpr uint32_t kTarReset = 0xFFFFFFFFu;
constexpr uint32_t kEnable[2] = {t::CTL_TAEN, t::CTL_TBEN};
constexpr uint32_t kTimeout[2] = {t::INT_TATO, t::INT_TBTO};
constexpr uint32_t kMatch[2] = {t::INT_TAM, t::INT_TBM};
constexpr uint32_t kCaptureMatch[2] = {t::INT_CAM, t::INT_CBM};
constexpr uint32_t kCaptureEvent[2] = {t::INT_CAE, t::INT_CBE};
constexpr unsigned kEventShift[2] = {t::CTL_TAEVENT_SHIFT, t::CTL_TBEVENT_SHIFT};
constexpr uint32_t kPwmInvert[2] = {t::CTL_TAPWML, t::CTL_TBPWML};
constexpr uint64_t kExtendedMask = 0xFFFFFFu;  // a 16-bit half with its prescaler as bits 23:16
constexpr uint32_t kIntMask = t::INT_A_MASK | t::INT_B_MASK;
}  // namespace

GpTimer::GpTimer(Scheduler& sched, ClockHz clockHz, IrqLine irqA, IrqLine irqB, GuestErrorLog log)
    : m_sched(sched), m_clockHz(std::move(clockHz)), m_irqA(std::move(irqA)), m_irqB(std::move(irqB)),
      m_log(std::move(log)) {
    resetState();
}

void GpTimer::reset() { resetState(); }

void GpTimer::resetState() {
    std::array<bool, 2> pwmWasHigh{};
    for (const HalfId h : {A, B}) {
        Count& c = m_count[h];
        m_sched.cancel(c.timeoutEvent);
        m_sched.cancel(c.matchEvent);
        m_sched.cancel(c.pwmEvent);
        pwmWasHigh[h] = c.pwmOut;
    }
    m_s = State{};
    m_s.half[A].ilr = m_s.half[A].matchr = t::TAILR_RESET;
    m_s.half[B].ilr = m_s.half[B].matchr = t::TBILR_RESET;
    m_count = {};
    m_count[A].frozen = kTarReset;
    m_count[B].frozen = kTbrReset;
    m_hz = clockSource();
    updateIrq();
    for (const HalfId h : {A, B}) {
        if (pwmWasHigh[h] && m_ccpListener) m_ccpListener(h, false);
    }
}

// The counting clock, as it was when the counts were last anchored.
uint32_t GpTimer::hz() const { return m_hz; }

uint32_t GpTimer::clockSource() const {
    if ((m_s.cc & t::CC_ALTCLK) != 0) return kAltClockHz;
    return m_clockHz ? m_clockHz() : 0;
}

// ---- Counting ----

// Clocks from one load to the next (see timer.h).
uint64_t GpTimer::periodOf(HalfId h) const {
    const Half& r = m_s.half[h];
    if (wide()) return static_cast<uint64_t>(r.ilr) + 1;
    const uint64_t ilr = r.ilr & kHalfMask;
    const uint64_t pr = r.pr & kPrescaleMask;
    if (extended(h)) return ((pr << kPrescaleShift) | ilr) + 1;
    return (ilr + 1) * (pr + 1);
}

// A 16-bit half whose prescaler extends the count (bits 23:16) rather than
// divides the clock: counting up, and the capture and PWM modes.
bool GpTimer::extended(HalfId h) const {
    if (wide()) return false;
    const Mode mode = modeOf(h);
    return (m_s.half[h].mr & t::MR_CDIR) != 0 || mode == Mode::EdgeCount || mode == Mode::EdgeTime ||
           mode == Mode::Pwm;
}

// The combined count (prescaler included) that TnMATCHR/TnPMR select.
uint64_t GpTimer::matchCount(HalfId h) const {
    const Half& r = m_s.half[h];
    if (wide()) return r.matchr;
    const uint64_t pmr = r.pmr & kPrescaleMask;
    if (extended(h)) return (pmr << kPrescaleShift) | (r.matchr & kHalfMask);
    return static_cast<uint64_t>(r.matchr & kHalfMask) * ((r.pr & kPrescaleMask) + 1) + pmr;
}

uint64_t GpTimer::phaseNow(HalfId h) const {
    const Count& c = m_count[h];
    const uint32_t f = hz();
    if (f == 0 || m_sched.now() < c.anchorTime) return c.anchorPhase;
    const unsigned __int128 elapsed = static_cast<unsigned __int128>(m_sched.now() - c.anchorTime) * f;
    return c.anchorPhase + static_cast<uint64_t>(elapsed / kPicosPerSecond);
}

// The first board time at which the phase has been reached.
Picos GpTimer::timeOfPhase(HalfId h, uint64_t phase) const {
    const Count& c = m_count[h];
    const uint32_t f = hz();
    if (f == 0 || phase < c.anchorPhase) return kNever;
    const unsigned __int128 picos =
        (static_cast<unsigned __int128>(phase - c.anchorPhase) * kPicosPerSecond + f - 1) / f;
    return c.anchorTime + static_cast<Picos>(picos);
}

void GpTimer::setPhase(HalfId h, uint64_t phase) {
    m_count[h].anchorTime = m_sched.now();
    m_count[h].anchorPhase = phase;
}

// The combined count (prescaler included) at a phase of the running half.
uint64_t GpTimer::countAt(HalfId h, uint64_t phase) const {
    const Count& c = m_count[h];
    const uint64_t k = phase % c.period;
    return c.up ? k : c.period - 1 - k;
}

// TnR/TnV from the combined count: in 16-bit mode counting down, the
// prescaler's part goes to bits 23:16.
uint32_t GpTimer::registerValue(HalfId h, uint64_t count) const {
    if (wide() || extended(h)) return static_cast<uint32_t>(count);
    const uint64_t divide = (m_s.half[h].pr & kPrescaleMask) + 1;
    return static_cast<uint32_t>((count / divide) | ((count % divide) << kPrescaleShift));
}

uint64_t GpTimer::countOfRegister(HalfId h, uint32_t value) const {
    if (wide()) return value;
    if (extended(h)) return value & kExtendedMask;
    const uint64_t divide = (m_s.half[h].pr & kPrescaleMask) + 1;
    return (value & kHalfMask) * divide + ((value >> kPrescaleShift) & kPrescaleMask);
}

uint32_t GpTimer::countValue(HalfId h) const {
    const Count& c = m_count[h];
    const bool counted = c.running && m_sched.now() >= c.anchorTime;
    return registerValue(h, counted ? countAt(h, phaseNow(h)) : c.frozen);
}

// The half's mode from CFG and TnMR (see timer.h); capture and PWM only in
// 16-bit configuration.
GpTimer::Mode GpTimer::modeOf(HalfId h) const {
    if (m_s.cfg != t::CFG_32_BIT && m_s.cfg != t::CFG_16_BIT) return Mode::Unmodelled;
    if (h == B && wide()) return Mode::Unmodelled;
    const uint32_t mr = m_s.half[h].mr;
    const uint32_t mode = mr & t::MR_MODE_MASK;
    const bool edgeTime = (mr & t::MR_CMR) != 0;
    if ((mr & t::MR_AMS) != 0) {
        return !wide() && !edgeTime && mode == t::MR_PERIODIC ? Mode::Pwm : Mode::Unmodelled;
    }
    if (mode == t::MR_CAPTURE) {
        if (wide()) return Mode::Unmodelled;
        return edgeTime ? Mode::EdgeTime : Mode::EdgeCount;
    }
    if (mode == t::MR_ONE_SHOT) return Mode::OneShot;
    if (mode == t::MR_PERIODIC) return Mode::Periodic;
    return Mode::Unmodelled;
}

bool GpTimer::counting(HalfId h) const {
    const Mode mode = modeOf(h);
    return mode == Mode::OneShot || mode == Mode::Periodic || mode == Mode::EdgeTime || mode == Mode::Pwm;
}

void GpTimer::load(HalfId h) {
    Count& c = m_count[h];
    c.running = true;
    c.period = periodOf(h);
    c.up = (m_s.half[h].mr & t::MR_CDIR) != 0 && modeOf(h) != Mode::Pwm;  // PWM counts down
    c.reloadPending = false;
    c.lastTimeout = c.lastMatch = UINT64_MAX;
    setPhase(h, 0);
    if (modeOf(h) == Mode::EdgeTime) m_s.half[h].r = registerValue(h, countAt(h, 0));
    schedule(h);
}

void GpTimer::stop(HalfId h) {
    Count& c = m_count[h];
    if (c.running && m_sched.now() >= c.anchorTime) c.frozen = countAt(h, phaseNow(h));
    c.running = false;
    schedule(h);
}

// The first phase at or after now that lies at `inPeriod` within a period,
// other than the one whose event was taken last.
uint64_t GpTimer::nextPhase(HalfId h, uint64_t inPeriod, uint64_t taken) const {
    const Count& c = m_count[h];
    const uint64_t now = phaseNow(h);
    uint64_t next = now / c.period * c.period + inPeriod;
    if (next < now || next == taken) next += c.period;
    return next;
}

// Events only where something will change: the time-out of a one-shot half
// (it stops), of a periodic one whose RIS bit is clear or whose reload is
// pending; the match where enabled and its RIS bit is clear.
void GpTimer::schedule(HalfId h) {
    Count& c = m_count[h];
    m_sched.cancel(c.timeoutEvent);
    m_sched.cancel(c.matchEvent);
    m_sched.cancel(c.pwmEvent);
    c.timeoutEvent = c.matchEvent = c.pwmEvent = 0;
    if (!c.running) return;
    const Mode mode = modeOf(h);
    if (mode == Mode::EdgeTime) return;  // edges latch counts; no events of its own
    if (mode == Mode::Pwm) {
        schedulePwm(h);
        return;
    }
    const Half& r = m_s.half[h];
    const bool oneShot = (r.mr & t::MR_MODE_MASK) == t::MR_ONE_SHOT;
    if (oneShot || (m_s.ris & kTimeout[h]) == 0 || c.reloadPending) {
        const uint64_t phase = nextPhase(h, c.period - 1, c.lastTimeout);
        const Picos when = timeOfPhase(h, phase);
        if (when != kNever) c.timeoutEvent = m_sched.at(when, [this, h, phase] { onTimeout(h, phase); });
    }
    if ((r.mr & t::MR_MIE) == 0 || (m_s.ris & kMatch[h]) != 0) return;
    const uint64_t match = matchCount(h);
    if (match >= c.period) return;
    const uint64_t phase = nextPhase(h, c.up ? match : c.period - 1 - match, c.lastMatch);
    if (oneShot && phase >= c.period) return;
    const Picos when = timeOfPhase(h, phase);
    if (when != kNever) c.matchEvent = m_sched.at(when, [this, h, phase] { onMatch(h, phase); });
}

void GpTimer::onTimeout(HalfId h, uint64_t phase) {
    Count& c = m_count[h];
    c.timeoutEvent = 0;
    c.lastTimeout = phase;
    m_s.ris |= kTimeout[h];
    if ((m_s.half[h].mr & t::MR_MODE_MASK) == t::MR_ONE_SHOT) {
        c.running = false;
        c.frozen = countAt(h, phase);
        m_s.ctl &= ~kEnable[h];
    } else if (c.reloadPending) {
        // The new load value comes in on the clock after the time-out.
        const Picos reloadAt = timeOfPhase(h, phaseNow(h) + 1);
        const uint64_t reached = countAt(h, phase);
        load(h);
        m_count[h].anchorTime = reloadAt;
        m_count[h].frozen = reached;  // read until the reload
    }
    updateIrq();
    schedule(h);
}

void GpTimer::onMatch(HalfId h, uint64_t phase) {
    m_count[h].matchEvent = 0;
    m_count[h].lastMatch = phase;
    m_s.ris |= kMatch[h];
    updateIrq();
    schedule(h);
}

// ---- Capture and PWM ----

// TnEVENT: rising (0), falling (1) or both (3) edges; 2 is reserved and
// taken as none (unconfirmed).
bool GpTimer::edgeTaken(HalfId h, bool rising) const {
    const uint32_t event = (m_s.ctl >> kEventShift[h]) & t::CTL_EVENT_MASK;
    if (event == t::CTL_EVENT_BOTH) return true;
    if (event == t::CTL_EVENT_POS) return rising;
    if (event == t::CTL_EVENT_NEG) return !rising;
    return false;
}

void GpTimer::ccpEdge(unsigned half, bool level) {
    const HalfId h = half == 0 ? A : B;
    if ((m_s.ctl & kEnable[h]) == 0 || !edgeTaken(h, level)) return;
    const Mode mode = modeOf(h);
    if (mode == Mode::EdgeCount) {
        countEdge(h);
    } else if (mode == Mode::EdgeTime && m_sched.now() >= m_count[h].anchorTime) {
        m_s.half[h].r = registerValue(h, countAt(h, phaseNow(h)));
        m_s.ris |= kCaptureEvent[h];
    } else {
        return;
    }
    updateIrq();
}

// One edge counted; at the match the count goes back to its load value and
// the half stops.
void GpTimer::countEdge(HalfId h) {
    Count& c = m_count[h];
    const uint64_t load = c.up ? 0 : c.period - 1;
    c.frozen = (c.up ? c.frozen + 1 : c.frozen + kExtendedMask) & kExtendedMask;
    if (c.frozen != matchCount(h)) return;
    m_s.ris |= kCaptureMatch[h];
    c.frozen = load;
    m_s.ctl &= ~kEnable[h];
}

// The output from the phase within the period: high from the load until the
// count equals the match, low from there to the next load.
void GpTimer::schedulePwm(HalfId h) {
    Count& c = m_count[h];
    const uint64_t last = c.period - 1;  // the count at the load
    const uint64_t match = matchCount(h);
    const uint64_t highFor = match > last ? c.period : last - match;
    const uint64_t now = phaseNow(h);
    const uint64_t base = now / c.period * c.period;
    const uint64_t inPeriod = now - base;
    setPwm(h, inPeriod < highFor);
    if (highFor == 0 || highFor == c.period) return;  // a constant level
    const bool nextHigh = inPeriod >= highFor;
    const uint64_t phase = nextHigh ? base + c.period : base + highFor;
    const Picos when = timeOfPhase(h, phase);
    if (when != kNever) c.pwmEvent = m_sched.at(when, [this, h, nextHigh] { onPwmEdge(h, nextHigh); });
}

void GpTimer::onPwmEdge(HalfId h, bool high) {
    m_count[h].pwmEvent = 0;
    setPwm(h, high);
    updateIrq();
    schedule(h);
}

// The pin's level (TnPWML inverts it); with TnPWMIE its edges that TnEVENT
// selects set CnERIS.
void GpTimer::setPwm(HalfId h, bool high) {
    Count& c = m_count[h];
    const bool out = high != ((m_s.ctl & kPwmInvert[h]) != 0);
    if (out == c.pwmOut) return;
    c.pwmOut = out;
    if ((m_s.half[h].mr & t::MR_PWMIE) != 0 && edgeTaken(h, out)) m_s.ris |= kCaptureEvent[h];
    if (m_ccpListener) m_ccpListener(h, out);
}

// The counts so far at the old clock, then on at the new one.
void GpTimer::clockChanged() {
    for (const HalfId h : {A, B}) {
        if (m_count[h].running) setPhase(h, phaseNow(h));
    }
    m_hz = clockSource();
    for (const HalfId h : {A, B}) schedule(h);
}

// ---- Register writes with effects ----

// TnEN rising loads the half; falling freezes it.
void GpTimer::writeCtl(uint32_t value) {
    const uint32_t before = m_s.ctl;
    m_s.ctl = value & t::CTL_MASK;
    for (const HalfId h : {A, B}) {
        const bool was = (before & kEnable[h]) != 0;
        const bool is = (m_s.ctl & kEnable[h]) != 0;
        if (was == is) continue;
        if (!is) {
            stop(h);
        } else if (counting(h)) {
            load(h);
        } else if (modeOf(h) == Mode::EdgeCount) {
            startEdgeCount(h);
        } else if (!(h == B && wide())) {
            guestError("timer mode not modelled (RTC; capture or PWM in 32-bit configuration); the half does not "
                       "count",
                       t::CTL);
        }
    }
    // TnPWML may have changed: running PWM halves show it at once.
    for (const HalfId h : {A, B}) {
        if (m_count[h].running && modeOf(h) == Mode::Pwm) schedule(h);
    }
}

// Edge count: no clock, only the count that edges move.
void GpTimer::startEdgeCount(HalfId h) {
    Count& c = m_count[h];
    c.running = false;
    c.period = periodOf(h);
    c.up = (m_s.half[h].mr & t::MR_CDIR) != 0;
    c.frozen = c.up ? 0 : c.period - 1;
}

// TnILR or TnPR written: the count restarts from it, or at the next
// time-out with TnILD set.
void GpTimer::writeLoad(HalfId h, uint32_t value) {
    (void)value;
    if (!m_count[h].running) return;
    if ((m_s.half[h].mr & t::MR_ILD) != 0) {
        m_count[h].reloadPending = true;
        schedule(h);
    } else {
        load(h);
    }
}

// TnV written: the count goes on from the value.
void GpTimer::writeValue(HalfId h, uint32_t value) {
    Count& c = m_count[h];
    const uint64_t count = countOfRegister(h, value);
    if (!c.running) {
        c.frozen = count;
        return;
    }
    const uint64_t bounded = count % c.period;
    setPhase(h, c.up ? bounded : c.period - 1 - bounded);
    schedule(h);
}

// ---- Register dispatch ----

// Reads without effect and without a change between events: all but the
// counts (TnR, TnV), which move with board time, the write-only ICR and
// unmodelled offsets (guest errors).
bool GpTimer::readIsPure(uint32_t offset) const {
    switch (offset) {
    case t::CFG:
    case t::TAMR:
    case t::TBMR:
    case t::CTL:
    case t::SYNC:
    case t::IMR:
    case t::RIS:
    case t::MIS:
    case t::TAILR:
    case t::TBILR:
    case t::TAMATCHR:
    case t::TBMATCHR:
    case t::TAPR:
    case t::TBPR:
    case t::TAPMR:
    case t::TBPMR:
    case t::PP:
    case t::CC: return true;
    default: return false;
    }
}

uint32_t GpTimer::read(uint32_t offset, unsigned size) {
    if (!access::IsRegisterAligned(offset)) {
        guestError("unaligned timer register access", offset);
        return 0;
    }
    uint32_t value = 0;
    switch (offset) {
    case t::CFG: value = m_s.cfg; break;
    case t::TAMR: value = m_s.half[A].mr; break;
    case t::TBMR: value = m_s.half[B].mr; break;
    case t::CTL: value = m_s.ctl; break;
    case t::SYNC: value = 0; break;
    case t::IMR: value = m_s.imr; break;
    case t::RIS: value = m_s.ris; break;
    case t::MIS: value = m_s.ris & m_s.imr; break;
    case t::TAILR: value = m_s.half[A].ilr; break;
    case t::TBILR: value = m_s.half[B].ilr; break;
    case t::TAMATCHR: value = m_s.half[A].matchr; break;
    case t::TBMATCHR: value = m_s.half[B].matchr; break;
    case t::TAPR: value = m_s.half[A].pr; break;
    case t::TBPR: value = m_s.half[B].pr; break;
    case t::TAPMR: value = m_s.half[A].pmr; break;
    case t::TBPMR: value = m_s.half[B].pmr; break;
    case t::TAR: value = modeOf(A) == Mode::EdgeTime ? m_s.half[A].r : countValue(A); break;
    case t::TBR: value = modeOf(B) == Mode::EdgeTime ? m_s.half[B].r : countValue(B); break;
    case t::TAV: value = countValue(A); break;
    case t::TBV: value = countValue(B); break;
    case t::PP: value = 0; break;  // SIZE 0: a 16/32-bit timer
    case t::CC: value = m_s.cc; break;
    case t::ICR: guestError("read of write-only timer ICR", offset); break;
    default: guestError("read of unmodelled timer register", offset); break;
    }
    return value & access::SizeMask(size);
}

void GpTimer::write(uint32_t offset, uint32_t value, unsigned size) {
    if (!access::IsRegisterAligned(offset)) {
        guestError("unaligned timer register access", offset);
        return;
    }
    value &= access::SizeMask(size);
    const auto halfOf = [](uint32_t a, uint32_t b, uint32_t off) { return off == a ? A : (off == b ? B : A); };
    switch (offset) {
    case t::CFG:
        if ((m_s.ctl & (t::CTL_TAEN | t::CTL_TBEN)) != 0) guestError("timer CFG written while enabled", offset);
        m_s.cfg = value & t::CFG_MASK;
        break;
    case t::TAMR:
    case t::TBMR: {
        const HalfId h = halfOf(t::TAMR, t::TBMR, offset);
        m_s.half[h].mr = value & t::MR_MASK;
        schedule(h);
        break;
    }
    case t::CTL: writeCtl(value); break;
    case t::SYNC: guestError("timer SYNC not modelled; write ignored", offset); break;
    case t::IMR: m_s.imr = value & kIntMask; break;
    case t::ICR:
        m_s.ris &= ~(value & kIntMask);
        schedule(A);
        schedule(B);
        break;
    case t::TAILR:
    case t::TBILR: {
        const HalfId h = halfOf(t::TAILR, t::TBILR, offset);
        m_s.half[h].ilr = h == B ? value & kHalfMask : value;
        writeLoad(h, value);
        break;
    }
    case t::TAPR:
    case t::TBPR: {
        const HalfId h = halfOf(t::TAPR, t::TBPR, offset);
        m_s.half[h].pr = value & kPrescaleMask;
        if (!wide()) writeLoad(h, value);
        break;
    }
    case t::TAMATCHR:
    case t::TBMATCHR: {
        const HalfId h = halfOf(t::TAMATCHR, t::TBMATCHR, offset);
        m_s.half[h].matchr = h == B ? value & kHalfMask : value;
        schedule(h);
        break;
    }
    case t::TAPMR:
    case t::TBPMR: {
        const HalfId h = halfOf(t::TAPMR, t::TBPMR, offset);
        m_s.half[h].pmr = value & kPrescaleMask;
        schedule(h);
        break;
    }
    case t::TAV: writeValue(A, value); break;
    case t::TBV: writeValue(B, value); break;
    case t::CC:
        m_s.cc = value & t::CC_ALTCLK;
        clockChanged();
        break;
    case t::RIS:
    case t::MIS:
    case t::TAR:
    case t::TBR:
    case t::PP: guestError("write to read-only timer register", offset); break;
    default: guestError("write to unmodelled timer register", offset); break;
    }
    updateIrq();
}

// The one place that sets the two lines.
void GpTimer::updateIrq() {
    const uint32_t mis = m_s.ris & m_s.imr;
    if (m_irqA) m_irqA((mis & t::INT_A_MASK) != 0);
    if (m_irqB) m_irqB((mis & t::INT_B_MASK) != 0);
}

void GpTimer::guestError(const char* what, uint32_t offset) const {
    if (m_log) m_log(what, offset);
}

}  // namespace emu
