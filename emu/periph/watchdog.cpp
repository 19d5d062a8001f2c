// The watchdog model (rules in watchdog.h).
#include "periph/watchdog.h"

#include <utility>

#include "base/access.h"
#include "chip/hw_watchdog.h"

namespace emu {

namespace w = hw::watchdog;

namespace {
// Models a countdown timer that computes its count from scheduler time instead of ticking.
// Register writes change the control state and, through reload(), set a base count and its time;
// value() derives the current count from that pair, and schedule() turns it into one pending event
// for the moment it reaches zero. That event enters onTimeout(), which raises the interrupt, NMI
// or reset request and arranges the next period. A rate of zero stops the count just as a clear
// INTEN does.
constexpr uint32_t kCtlMask = w::CTL_INTEN | w::CTL_RESEN | w::CTL_INTTYPE;
}  // namespace

Watchdog::Watchdog(Scheduler& sched, unsigned instance, ClockHz clockHz, IrqLine irq, Action nmi,
                   Action resetRequest, GuestErrorLog log)
    : m_sched(sched), m_instance(instance), m_clockHz(std::move(clockHz)), m_irq(std::move(irq)),
      m_nmi(std::move(nmi)), m_resetRequest(std::move(resetRequest)), m_log(std::move(log)) {
    resetState();
}

void Watchdog::reset() { resetState(); }

// Leaves the watchdog unlocked and stopped, and drives the interrupt line low through updateIrq().
void Watchdog::resetState() {
    m_sched.cancel(m_event);
    m_event = 0;
    m_s = State{};
    m_s.load = w::LOAD_RESET;
    m_loadCount = w::LOAD_RESET;
    m_loadTime = m_sched.now();
    m_writeDoneAt = 0;
    // The rate is cached here and replaced only in clockChanged(), so counts and event delays
    // within one stretch use the same frequency.
    m_hz = hz();
    updateIrq();
}

uint32_t Watchdog::hz() const {
    if (m_instance == 1) return kPioscHz;
    return m_clockHz ? m_clockHz() : 0;
}

bool Watchdog::running() const { return (m_s.ctl & w::CTL_INTEN) != 0 && m_hz != 0; }

// The count now: down from m_loadCount, LOAD + 1 clocks a period.
uint32_t Watchdog::value() const {
    // While stopped, the base count is the value itself, however much time passes.
    if (!running()) return m_loadCount;
    const uint64_t elapsed =
        static_cast<uint64_t>(static_cast<unsigned __int128>(m_sched.now() - m_loadTime) * m_hz / kPicosPerSecond);
    // The first stretch may start from a count other than LOAD, as after clockChanged(), so it is
    // handled apart from the full periods. With both at 3, elapsed 3 gives 0, 4 gives 3 again, and
    // 7 gives 0.
    if (elapsed <= m_loadCount) return static_cast<uint32_t>(m_loadCount - elapsed);
    const uint64_t period = static_cast<uint64_t>(m_s.load) + 1;
    return static_cast<uint32_t>(m_s.load - (elapsed - m_loadCount - 1) % period);
}

void Watchdog::reload() {
    m_loadCount = m_s.load;
    m_loadTime = m_sched.now();
    schedule();
}

// One event: the next time the count reaches 0.
void Watchdog::schedule() {
    m_sched.cancel(m_event);
    m_event = 0;
    if (!running()) return;
    const uint64_t clocks = value();
    // Rounds up so that value() has really reached 0 when the event runs: at 120 MHz one clock is
    // 8333.3 ps, and an event at 8333 would still see a count of 1. The product needs 128 bits
    // because a full 32-bit count times the picoseconds in a second exceeds 64.
    const Picos delay = static_cast<Picos>((static_cast<unsigned __int128>(clocks) * kPicosPerSecond + m_hz - 1) / m_hz);
    m_event = m_sched.after(delay, [this] { onTimeout(); });
}

// The first time-out raises the interrupt; one that finds it still raised
// resets the chip where RESEN is set. The counter is loaded on the next
// clock either way.
void Watchdog::onTimeout() {
    m_event = 0;
    // Sampled before RIS is set below; otherwise the first time-out would count as the second.
    const bool second = (m_s.ris & w::RIS_WDTRIS) != 0;
    if (second && (m_s.ctl & w::CTL_RESEN) != 0 && m_resetRequest) m_resetRequest();
    if (!second) {
        m_s.ris |= w::RIS_WDTRIS;
        if ((m_s.ctl & w::CTL_INTTYPE) != 0 && m_nmi) m_nmi();
        updateIrq();
    }
    m_loadCount = m_s.load;
    m_loadTime = m_sched.now() + (kPicosPerSecond + m_hz - 1) / m_hz;
    // The reload clock gets its own event; schedule() then times the LOAD clocks down to 0, which
    // makes the period LOAD + 1.
    m_event = m_sched.at(m_loadTime, [this] { schedule(); });
}

bool Watchdog::wakes() const {
    return running() && (m_s.ctl & (w::CTL_RESEN | w::CTL_INTTYPE)) != 0;
}

void Watchdog::clockChanged() {
    if (m_instance == 1) return;
    if (running()) {
        // Must be taken before m_hz changes, since value() converts elapsed time at the old rate.
        // With 600 of 1000 clocks gone, the remaining 400 run at the new rate.
        m_loadCount = value();
        m_loadTime = m_sched.now();
    }
    m_hz = hz();
    schedule();
}

// ---- Register dispatch ----

bool Watchdog::readIsPure(uint32_t offset) const {
    switch (offset) {
    case w::LOAD:
    case w::RIS:
    case w::MIS:
    case w::TEST:
    case w::LOCK: return true;
    case w::CTL: return m_instance == 0;
    default: return false;
    }
}

uint32_t Watchdog::readCtl() const {
    if (m_instance == 0) return m_s.ctl;
    return m_s.ctl | (m_sched.now() >= m_writeDoneAt ? w::CTL_WRC : 0u);
}

uint32_t Watchdog::read(uint32_t offset, unsigned size) {
    if (!access::IsRegisterAligned(offset)) {
        guestError("unaligned watchdog register access", offset);
        return 0;
    }
    uint32_t v = 0;
    switch (offset) {
    case w::LOAD: v = m_s.load; break;
    case w::VALUE: v = value(); break;
    case w::CTL: v = readCtl(); break;
    case w::RIS: v = m_s.ris; break;
    case w::MIS: v = (m_s.ctl & w::CTL_INTEN) != 0 ? m_s.ris : 0u; break;
    case w::TEST: v = m_s.test; break;
    case w::LOCK: v = m_s.locked ? w::LOCK_LOCKED : 0u; break;
    case w::ICR: guestError("read of write-only watchdog ICR", offset); break;
    default: guestError("read of unmodelled watchdog register", offset); break;
    }
    return v & access::SizeMask(size);
}

void Watchdog::write(uint32_t offset, uint32_t value, unsigned size) {
    if (!access::IsRegisterAligned(offset)) {
        guestError("unaligned watchdog register access", offset);
        return;
    }
    value &= access::SizeMask(size);
    // Handled ahead of the lock check, or a locked watchdog could not be unlocked. It also leaves
    // WDT1's write time untouched.
    if (offset == w::LOCK) {
        m_s.locked = value != w::LOCK_KEY;
        return;
    }
    if (m_s.locked) {
        guestError("write to a locked watchdog ignored", offset);
        return;
    }
    if (m_instance == 1) {
        if (m_sched.now() < m_writeDoneAt) guestError("WDT1 written before CTL.WRC showed the last write done", offset);
        m_writeDoneAt = m_sched.now() + kWdt1WriteTime;
    }
    writeRegister(offset, value);
    updateIrq();
}

void Watchdog::writeRegister(uint32_t offset, uint32_t value) {
    switch (offset) {
    case w::LOAD:
        m_s.load = value;
        reload();
        break;
    case w::CTL: {
        // Only the change of INTEN from 0 to 1 reloads; later CTL writes can change RESEN and
        // INTTYPE without restarting the count.
        const bool starting = (m_s.ctl & w::CTL_INTEN) == 0 && (value & w::CTL_INTEN) != 0;
        m_s.ctl = (m_s.ctl & w::CTL_INTEN) | (value & kCtlMask);  // INTEN stays once set
        if (starting) reload();
        break;
    }
    case w::ICR:
        m_s.ris = 0;
        reload();
        break;
    case w::TEST: m_s.test = value & w::TEST_STALL; break;
    case w::VALUE:
    case w::RIS:
    case w::MIS: guestError("write to read-only watchdog register", offset); break;
    default: guestError("write to unmodelled watchdog register", offset); break;
    }
}

// The line: RIS while the interrupt is on and not an NMI.
void Watchdog::updateIrq() {
    const bool asserted = (m_s.ris & w::RIS_WDTRIS) != 0 && (m_s.ctl & w::CTL_INTEN) != 0 &&
                          (m_s.ctl & w::CTL_INTTYPE) == 0;
    // Passes the level on at each call, even when it has not changed.
    if (m_irq) m_irq(asserted);
}

void Watchdog::guestError(const char* what, uint32_t offset) const {
    if (m_log) m_log(what, offset);
}

}  // namespace emu
