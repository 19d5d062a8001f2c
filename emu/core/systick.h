// SysTick (ARMv7-M B3.3): a 24-bit down counter on the core clock
// (CLKSOURCE = 1) or the chip's alternate clock, PIOSC / 4 on this part
// (unconfirmed). The counter is not stepped: its value is computed from the
// tick count since it was last loaded, and the next wrap is one scheduler
// event.
#pragma once

#include <cstdint>
#include <functional>

#include "core/scheduler.h"
#include "core/timebase.h"

namespace emu {

class SysTick {
public:
    using PendFn = std::function<void()>;

    SysTick(Scheduler& scheduler, const TimeBase& time, uint64_t altClockHz, PendFn pend);
    ~SysTick();
    SysTick(const SysTick&) = delete;
    SysTick& operator=(const SysTick&) = delete;

    void reset();

    // Register access; COUNTFLAG clears on a CSR read unless peek is set.
    uint32_t readCsr(bool peek = false);
    uint32_t readRvr() const { return m_rvr; }
    uint32_t readCvr() const;
    uint32_t readCalib() const;
    void writeCsr(uint32_t value);
    void writeRvr(uint32_t value);
    void writeCvr(uint32_t value);

    // The core clock changed: the wrap event is rescheduled.
    void clockChanged();

private:
    bool running() const;
    uint64_t ticksNow() const;
    Picos picosAtTick(uint64_t tick) const;
    uint32_t valueAt(uint64_t tick) const;
    void rebase();
    void schedule();
    void onWrap();

    Scheduler& m_sched;
    const TimeBase& m_time;
    uint64_t m_altHz;
    PendFn m_pend;
    uint32_t m_csr = 0;
    uint32_t m_rvr = 0;
    // While running: the counter held m_startValue at tick m_startTick.
    uint32_t m_startValue = 0;
    uint64_t m_startTick = 0;
    uint64_t m_wrapTick = 0;
    bool m_countFlag = false;
    Scheduler::EventId m_event = 0;
    bool m_eventPending = false;
};

}  // namespace emu
