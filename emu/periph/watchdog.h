// A watchdog timer (WDT0 on the system clock, WDT1 on PIOSC): a 32-bit
// counter down from LOAD; its first time-out raises the interrupt (or an
// NMI with INTTYPE) and reloads, the second while the interrupt is still
// raised asks for a system reset where RESEN is set (the board restarts,
// RESC naming this watchdog). LOCK guards every other register.
//
// Rules (recalled from the family's datasheets; not confirmed):
//   - Setting INTEN starts the count from LOAD; INTEN (and the count) can
//     be stopped only by a reset. A LOAD write reloads the counter at once,
//     an ICR write (any value) clears the interrupt and reloads.
//   - The count reaches 0 after LOAD clocks, the time-out; the counter is
//     loaded again on the next clock (a period of LOAD + 1 clocks).
//   - While locked (LOCK written with anything but the key; LOCK reads 1)
//     writes to the other registers are ignored (a guest error here).
//   - WDT1 works in the PIOSC clock domain: after a write its CTL.WRC reads
//     0 for kWdt1WriteTime (the time is not confirmed); a write while WRC is
//     0 is a guest error, and is still taken.
//   - Board time stands still while a debugger halts the core, so the count
//     stops then whether or not TEST.STALL is set (on silicon it runs on
//     without STALL). STALL is register storage only.
// Values are computed from board time when read; a running watchdog costs
// one event per time-out.
#pragma once

#include <cstdint>
#include <functional>

#include "core/scheduler.h"
#include "periph/peripheral.h"

namespace emu {

class Watchdog final : public Peripheral {
public:
    using ClockHz = std::function<uint32_t()>;
    using Action = std::function<void()>;
    static constexpr uint32_t kPioscHz = 16'000'000;
    static constexpr Picos kWdt1WriteTime = 3 * kPicosPerSecond / kPioscHz;

    // instance 0: WDT0 on clockHz; 1: WDT1 on PIOSC. nmi pends the NMI,
    // resetRequest asks the board for a system reset.
    Watchdog(Scheduler& sched, unsigned instance, ClockHz clockHz, IrqLine irq, Action nmi, Action resetRequest,
             GuestErrorLog log = {});

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    // VALUE moves with board time; WDT1's CTL.WRC with its write time.
    bool readIsPure(uint32_t offset) const override;
    void reset() override;
    // The system clock changed: WDT0 goes on from the count reached.
    void clockChanged();
    // Counting towards an NMI or a reset: something that no interrupt mask
    // holds back.
    bool wakes() const;

private:
    struct State {
        uint32_t load = 0;
        uint32_t ctl = 0;
        uint32_t ris = 0;
        uint32_t test = 0;
        bool locked = false;
    };
    void resetState();
    uint32_t hz() const;
    bool running() const;
    uint32_t value() const;
    void reload();
    void schedule();
    void onTimeout();
    uint32_t readCtl() const;
    void writeRegister(uint32_t offset, uint32_t value);
    void updateIrq();
    void guestError(const char* what, uint32_t offset) const;

    Scheduler& m_sched;
    unsigned m_instance;
    ClockHz m_clockHz;
    IrqLine m_irq;
    Action m_nmi;
    Action m_resetRequest;
    GuestErrorLog m_log;
    State m_s;
    uint32_t m_hz = 0;
    Picos m_loadTime = 0;      // when the counter held m_loadCount
    uint32_t m_loadCount = 0;
    Scheduler::EventId m_event = 0;
    Picos m_writeDoneAt = 0;   // WDT1: WRC reads 0 until then
};

}  // namespace emu
