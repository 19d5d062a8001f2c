// System control block: oscillators, PLL, system clock, the reset cause
// (RESC), and the per-class clock gating, software reset and ready
// registers of the watchdogs, timers, GPIO, UART and I2C.
//
// The model owns the system clock frequency. Oscillator start-up, PLL lock
// and peripheral ready are scheduled events on board time. The board is told
// about clock changes (to convert instructions to time), peripheral resets
// (to return a block's registers to reset values) and asks isAccessible()
// before every peripheral access (a bus fault otherwise, as on silicon).
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "core/scheduler.h"
#include "periph/peripheral.h"

namespace emu {

// Peripheral classes whose gating, reset and ready registers are modelled.
enum class PeriphClass { Watchdog, Timer, Gpio, Uart, I2c };

class SysCtl final : public Peripheral {
public:
    enum class Event { ClockOn, ClockOff, ResetAsserted, ResetReleased, Ready };

    using ClockListener = std::function<void(uint32_t hz)>;
    using ResetListener = std::function<void(PeriphClass cls, unsigned instance)>;
    using EventListener =
        std::function<void(PeriphClass cls, unsigned instance, Event event, Picos t)>;

    // Crystal start-up after NOXTAL and PWRDN are cleared. Crystals of this
    // size start in one to a few milliseconds; the board's part is not known.
    static constexpr Picos kMoscStartupTime = 3 * kPicosPerSecond / 1000;
    // PLL lock after it is powered (or told NEWFREQ) with a valid MINT.
    static constexpr Picos kPllLockTime = 128 * kPicosPerSecond / 1'000'000;
    // System clock cycles from clock-on / reset-release to PR = 1.
    static constexpr unsigned kReadyCycles = 8;
    // Crystal on the board.
    static constexpr uint32_t kMoscHz = 25'000'000;

    // irq is the system control interrupt line (RIS & IMC).
    SysCtl(Scheduler& sched, IrqLine irq, GuestErrorLog log = {});

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    bool readIsPure(uint32_t offset) const override;
    // Power-on reset: registers, oscillators and clock back to their reset
    // state (16 MHz PIOSC); pending events cancelled.
    // RESC reads POR alone afterwards.
    void reset() override;
    // A system reset (software request, watchdog): the same as power-on but
    // for RESC, which keeps its bits and gains cause (hw::sysctl::RESC_*).
    void systemReset(uint32_t cause);

    uint32_t systemClockHz() const { return m_sysClockHz; }
    void setClockListener(ClockListener fn) { m_clockListener = std::move(fn); }

    // Clocked and not held in reset.
    bool isAccessible(PeriphClass cls, unsigned instance) const;
    // The PR bit as the guest would read it.
    bool isReady(PeriphClass cls, unsigned instance) const;
    // Called when an instance's SR bit goes to 1.
    void setResetListener(ResetListener fn) { m_resetListener = std::move(fn); }
    // Test hook: keep PR low for this instance while hold is true.
    void holdNotReady(PeriphClass cls, unsigned instance, bool hold);
    void setPeripheralEventListener(EventListener fn) { m_eventListener = std::move(fn); }

private:
    // reset() without virtual dispatch, for the constructor too.
    void resetState();
    struct ClassState {
        uint32_t present = 0;  // PP, fixed per class
        uint32_t rcgc = 0;
        uint32_t sr = 0;
        uint32_t pr = 0;
        uint32_t hold = 0;  // test hook mask
        std::array<Scheduler::EventId, 32> readyEvent{};
    };
    struct State {
        uint32_t ris = 0;  // raw flags, set by the oscillator/PLL events
        uint32_t imc = 0;
        uint32_t moscctl = 0;
        uint32_t rsclkcfg = 0;
        uint32_t memtim0 = 0;         // as written
        uint32_t memtim0Applied = 0;  // the timing in force (after MEMTIMU)
        uint32_t altclkcfg = 0;
        uint32_t pllfreq0 = 0;  // as written
        uint32_t pllfreq1 = 0;
        uint32_t pllfreq0Applied = 0;  // MINT/MFRAC in use by the PLL
        uint32_t pllfreq1Applied = 0;
        uint32_t resc = 0;
        bool moscRunning = false;
        bool pllLocked = false;
    };

    ClassState& classState(PeriphClass cls);
    const ClassState& classState(PeriphClass cls) const;
    ClassState* familyClass(uint32_t offset);
    uint32_t readFamily(uint32_t offset);
    void writeFamily(uint32_t offset, uint32_t value);
    void writeRcgc(PeriphClass cls, uint32_t value);
    void writeSr(PeriphClass cls, uint32_t value);
    void updateReady(PeriphClass cls, unsigned instance);
    void notify(PeriphClass cls, unsigned instance, Event event);

    void writeMoscctl(uint32_t value);
    void writeRsclkcfg(uint32_t value);
    void writePllFreq0(uint32_t value);
    void writePllFreq1(uint32_t value);
    void startPllLock();
    bool clockFromConfig(uint32_t config, uint32_t* hz);
    uint64_t vcoHz() const;
    void checkMemoryTiming(uint32_t hz);
    void setSystemClock(uint32_t hz);
    void updateIrq();
    void guestError(const char* what, uint32_t offset) const;

    Scheduler& m_sched;
    IrqLine m_irq;
    GuestErrorLog m_log;
    State m_s;
    std::array<ClassState, 5> m_class{};
    uint32_t m_sysClockHz = 0;
    Scheduler::EventId m_moscEvent = 0;
    Scheduler::EventId m_pllEvent = 0;
    ClockListener m_clockListener;
    ResetListener m_resetListener;
    EventListener m_eventListener;
};

}  // namespace emu
