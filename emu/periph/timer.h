// A general-purpose timer (16/32-bit timers 0..7): halves A and B, each a
// one-shot or periodic counter, counting down or up, 16 bits with the
// 8-bit prescaler (CFG 4) or, in A alone, 32 bits (CFG 0); the time-out and
// match interrupts with IMR/RIS/MIS/ICR, one NVIC line per half.
//
// Counts are computed from board time when they are read (TnR, TnV read
// the exact count at the moment of the access), not ticked: a running
// timer costs one event per interrupt it raises, and nothing while its raw
// status bits are already set. A timer nobody enables costs nothing.
//
// Counting (recalled from the family's datasheets; not confirmed):
//   - Enabling a half (TnEN 0 -> 1) loads it: down from TnILR, up from 0.
//   - Down: TnILR ... 0, the time-out at 0, then (periodic) TnILR again: a
//     period of TnILR + 1 clocks. In 16-bit mode the prescaler divides the
//     clock by TnPR + 1 and holds the low part of the count (TnR bits 23:16
//     read it): a period of (TnILR + 1) x (TnPR + 1) clocks.
//   - Up: 0 ... TnILR, the time-out at TnILR; in 16-bit mode the prescaler
//     extends the count (TnPR:TnILR, 24 bits).
//   - A one-shot half clears its TnEN at the time-out and keeps its count
//     there (0 down, TnILR up); disabling a half freezes its count,
//     enabling it again loads it afresh.
//   - The match (TnMIE set): RIS.TnMRIS when the count equals TnMATCHR
//     (with TnPMR as the prescaler's part in 16-bit mode).
//   - TnILR written while counting: the count restarts from it at once,
//     or at the next time-out with TnILD set.
//   - The clock: the system clock, or PIOSC (16 MHz) with CC.ALTCLK. A
//     change of the system clock while a half counts is taken from the
//     count reached then (clockChanged).
//
// The capture and PWM modes (16-bit mode only, CFG 4; the prescaler is the
// count's bits 23:16 in both directions, a 24-bit count):
//   - The half's CCP pin reaches the model through ccpEdge(); the edges it
//     takes are TnEVENT's (CTL): rising (0), falling (1), both (3).
//   - Edge count (TnMR 3, TnCMR 0): each edge taken moves the count by one,
//     down from TnPR:TnILR or up from 0. When it equals TnPMR:TnMATCHR,
//     RIS.CnMRIS is set, the count goes back to its load value and the half
//     stops (TnEN cleared).
//   - Edge time (TnMR 3, TnCMR 1): the count runs free as in periodic mode,
//     down from TnPR:TnILR or up to it; each edge taken latches the count
//     into TnR (TnV goes on counting) and sets RIS.CnERIS.
//   - PWM (TnAMS 1, TnCMR 0, TnMR 2): the count runs down from TnPR:TnILR;
//     the output is high from each load and low from the count that equals
//     TnPMR:TnMATCHR until the next load (inverted with TnPWML). With
//     TnPWMIE set, the output's edges that TnEVENT selects set CnERIS. The
//     output goes to the pin through the CCP listener.
//   Unconfirmed: whether the up-counting edge count also stops at its
//   match (modelled so, like the down count); that no time-out is raised in
//   the edge-time mode (none is); that a PWM match above the load keeps the
//   output high (modelled so); the output's level once the half is disabled
//   (it keeps the last one).
// Not modelled (a guest error if enabled): the RTC mode, the capture and PWM
// modes in 32-bit configuration, SYNC, wait-on-trigger, snapshots, the
// stall bit, DMA and ADC triggers.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "core/scheduler.h"
#include "periph/peripheral.h"

namespace emu {

class GpTimer final : public Peripheral {
public:
    using ClockHz = std::function<uint32_t()>;
    static constexpr uint32_t kAltClockHz = 16'000'000;  // PIOSC

    GpTimer(Scheduler& sched, ClockHz clockHz, IrqLine irqA, IrqLine irqB, GuestErrorLog log = {});

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    bool readIsPure(uint32_t offset) const override;
    void reset() override;
    // The system clock changed: running halves go on from the count reached.
    void clockChanged();
    // The level on half `half`'s CCP pin (0 = A, 1 = B) changed at board time now.
    void ccpEdge(unsigned half, bool level);
    // The PWM output of half `half` changed to level at board time now.
    using CcpListener = std::function<void(unsigned half, bool level)>;
    void setCcpListener(CcpListener fn) { m_ccpListener = std::move(fn); }

private:
    enum HalfId : unsigned { A = 0, B = 1 };
    // The registers of one half, named after the A half's.
    struct Half {
        uint32_t mr = 0;      // TnMR
        uint32_t ilr = 0;     // TnILR
        uint32_t matchr = 0;  // TnMATCHR
        uint32_t pr = 0;      // TnPR
        uint32_t pmr = 0;     // TnPMR
        uint32_t r = 0;       // TnR as the edge-time mode latched it
    };
    enum class Mode { Unmodelled, OneShot, Periodic, EdgeCount, EdgeTime, Pwm };
    // A running half: its count as a phase since its load.
    struct Count {
        bool running = false;
        Picos anchorTime = 0;     // board time at which the count had anchorPhase
        uint64_t anchorPhase = 0; // clocks since the load
        uint64_t period = 1;   // clocks from one load to the next
        bool up = false;
        uint64_t frozen = 0;   // the count while stopped
        bool reloadPending = false;  // TnILD: TnILR written, taken at the time-out
        uint64_t lastTimeout = UINT64_MAX;  // phases of the last events taken: not again
        uint64_t lastMatch = UINT64_MAX;
        Scheduler::EventId timeoutEvent = 0;
        Scheduler::EventId matchEvent = 0;
        Scheduler::EventId pwmEvent = 0;
        bool pwmOut = false;  // the PWM output on the pin
    };
    struct State {
        uint32_t cfg = 0;
        uint32_t ctl = 0;
        uint32_t imr = 0;
        uint32_t ris = 0;
        uint32_t cc = 0;
        std::array<Half, 2> half{};
    };

    void resetState();
    bool wide() const { return m_s.cfg == 0; }  // 32-bit, A alone
    uint32_t hz() const;
    uint32_t clockSource() const;
    uint64_t periodOf(HalfId h) const;
    uint64_t phaseNow(HalfId h) const;
    uint64_t countAt(HalfId h, uint64_t phase) const;
    uint32_t countValue(HalfId h) const;
    uint32_t registerValue(HalfId h, uint64_t count) const;
    uint64_t countOfRegister(HalfId h, uint32_t value) const;
    Mode modeOf(HalfId h) const;
    bool counting(HalfId h) const;
    bool extended(HalfId h) const;
    uint64_t matchCount(HalfId h) const;
    bool edgeTaken(HalfId h, bool rising) const;
    void countEdge(HalfId h);
    void startEdgeCount(HalfId h);
    void schedulePwm(HalfId h);
    void onPwmEdge(HalfId h, bool high);
    void setPwm(HalfId h, bool high);
    void writeCtl(uint32_t value);
    void writeLoad(HalfId h, uint32_t value);
    void writeValue(HalfId h, uint32_t value);
    void load(HalfId h);
    void stop(HalfId h);
    void schedule(HalfId h);
    void onTimeout(HalfId h, uint64_t phase);
    void onMatch(HalfId h, uint64_t phase);
    Picos timeOfPhase(HalfId h, uint64_t phase) const;
    void setPhase(HalfId h, uint64_t phase);
    uint64_t nextPhase(HalfId h, uint64_t inPeriod, uint64_t taken) const;
    void updateIrq();
    void guestError(const char* what, uint32_t offset) const;

    Scheduler& m_sched;
    ClockHz m_clockHz;
    IrqLine m_irqA;
    IrqLine m_irqB;
    GuestErrorLog m_log;
    CcpListener m_ccpListener;
    State m_s;
    std::array<Count, 2> m_count{};
    uint32_t m_hz = 0;
};

}  // namespace emu
