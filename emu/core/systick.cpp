#include "core/systick.h"

#include <utility>

#include "chip/hw_nvic.h"

namespace emu {

namespace scs = hw::scs;

namespace {
constexpr uint32_t kCounterMask = 0x00FFFFFFu;
constexpr uint32_t kCsrWritable = scs::SYST_CSR_ENABLE | scs::SYST_CSR_TICKINT | scs::SYST_CSR_CLKSOURCE;
constexpr uint64_t kNoWrap = UINT64_MAX;
}  // namespace

SysTick::SysTick(Scheduler& scheduler, const TimeBase& time, uint64_t altClockHz, PendFn pend)
    : m_sched(scheduler), m_time(time), m_altHz(altClockHz), m_pend(std::move(pend)) {}

SysTick::~SysTick() {
    if (m_eventPending) m_sched.cancel(m_event);
}

void SysTick::reset() {
    if (m_eventPending) m_sched.cancel(m_event);
    m_eventPending = false;
    m_csr = 0;
    m_rvr = 0;
    m_startValue = 0;
    m_startTick = 0;
    m_countFlag = false;
}

bool SysTick::running() const { return (m_csr & scs::SYST_CSR_ENABLE) != 0; }

uint64_t SysTick::ticksNow() const {
    if (m_csr & scs::SYST_CSR_CLKSOURCE) return m_time.cycles();
    return static_cast<uint64_t>(static_cast<unsigned __int128>(m_time.now()) * m_altHz / kPicosPerSecond);
}

Picos SysTick::picosAtTick(uint64_t tick) const {
    if (m_csr & scs::SYST_CSR_CLKSOURCE) return m_time.picosAtCycle(tick);
    const unsigned __int128 ps = static_cast<unsigned __int128>(tick) * kPicosPerSecond;
    return static_cast<Picos>((ps + m_altHz - 1) / m_altHz);
}

// The counter counts down from m_startValue at m_startTick; reaching 0 it
// reloads RELOAD on the next tick (B3.3.1). With RELOAD 0 it stays at 0.
uint32_t SysTick::valueAt(uint64_t tick) const {
    const uint64_t t = tick - m_startTick;
    if (m_startValue > 0 && t <= m_startValue) return m_startValue - static_cast<uint32_t>(t);
    if (m_rvr == 0) return 0;
    const uint64_t sinceZero = m_startValue > 0 ? t - m_startValue : t;
    const uint64_t period = static_cast<uint64_t>(m_rvr) + 1;
    const uint64_t phase = sinceZero % period;
    return phase == 0 ? 0 : m_rvr + 1 - static_cast<uint32_t>(phase);
}

// Freezes the current count as the new start, at the current tick.
void SysTick::rebase() {
    if (running()) m_startValue = valueAt(ticksNow());
    m_startTick = ticksNow();
}

void SysTick::schedule() {
    if (m_eventPending) m_sched.cancel(m_event);
    m_eventPending = false;
    if (!running()) return;
    uint64_t wrap = kNoWrap;
    if (m_startValue > 0) {
        wrap = m_startTick + m_startValue;
    } else if (m_rvr > 0) {
        wrap = m_startTick + m_rvr + 1;
    }
    if (wrap == kNoWrap) return;
    m_wrapTick = wrap;
    m_event = m_sched.at(picosAtTick(wrap), [this] { onWrap(); });
    m_eventPending = true;
}

void SysTick::onWrap() {
    m_eventPending = false;
    m_countFlag = true;
    if (m_csr & scs::SYST_CSR_TICKINT) m_pend();
    // Continue from 0 at the wrap tick: the next wrap is RELOAD + 1 later.
    m_startValue = 0;
    m_startTick = m_wrapTick;
    schedule();
}

uint32_t SysTick::readCsr(bool peek) {
    const uint32_t v = m_csr | (m_countFlag ? scs::SYST_CSR_COUNTFLAG : 0);
    if (!peek) m_countFlag = false;
    return v;
}

uint32_t SysTick::readCvr() const { return running() ? valueAt(ticksNow()) : m_startValue; }

// No reference clock calibration is given for this part: NOREF and SKEW
// clear, TENMS 0 (unconfirmed).
uint32_t SysTick::readCalib() const { return 0; }

void SysTick::writeCsr(uint32_t value) {
    rebase();
    m_csr = value & kCsrWritable;
    m_startTick = ticksNow();  // in the (possibly new) clock's ticks
    schedule();
}

void SysTick::writeRvr(uint32_t value) {
    rebase();
    m_rvr = value & kCounterMask;
    schedule();
}

void SysTick::writeCvr(uint32_t /*value*/) {
    m_startValue = 0;
    m_startTick = ticksNow();
    m_countFlag = false;
    schedule();
}

void SysTick::clockChanged() {
    if (running() && (m_csr & scs::SYST_CSR_CLKSOURCE)) schedule();
}

}  // namespace emu
