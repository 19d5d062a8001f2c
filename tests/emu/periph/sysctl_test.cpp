// System control model: peripheral gating, reset and ready; the crystal and
// PLL start-up; the switch to the 120 MHz PLL clock with the register values
// the firmware writes.
#include <gtest/gtest.h>

#include <vector>

#include "chip/hw_sysctl.h"
#include "core/scheduler.h"
#include "guest_errors.h"
#include "periph/sysctl.h"

namespace emu {
namespace {

namespace sc = hw::sysctl;

constexpr uint32_t k16MHz = 16'000'000;
constexpr uint32_t k120MHz = 120'000'000;
constexpr unsigned kPortF = 5;
constexpr unsigned kI2c0 = 0;

// 25 MHz / (N+1 = 5) x MINT 96 = 480 MHz VCO, / (PSYSDIV+1 = 4) = 120 MHz.
constexpr uint32_t kPllFreq0 = 0x00800060;
// The N field: the 25 MHz crystal is divided by 4 + 1, which gives the PLL a 5 MHz reference.
constexpr uint32_t kPllFreq1 = 4;
constexpr uint32_t kPsysdiv = 3;
constexpr uint32_t kMemtim120 = 0x01850185;            // 5 wait states, BCHT 6
constexpr uint32_t kMemtim120Reserved = 0x01950195;    // the same with reserved bits 4 and 20
constexpr uint32_t kMemtim80 = 0x01030103;             // 3 wait states: too few for 120 MHz
// The bare source code, which callers shift into the PLLSRC field, the OSCSRC field or both.
constexpr uint32_t kMosc = sc::OSCSRC_MOSC;

struct Recorded {
    PeriphClass cls;
    unsigned inst;
    SysCtl::Event event;
    Picos t;
    // Lets a whole event list be compared with an expected one, times included.
    bool operator==(const Recorded&) const = default;
};

class SysCtlTest : public ::testing::Test {
protected:
    // The callbacks write into irq and the vectors of this fixture. Those declared after sysctl
    // are not yet built while its constructor runs, so the listeners are set in the body, once all
    // members exist.
    SysCtlTest() : sysctl(sched, [this](bool b) { irq = b; }, errors.log()) {
        sysctl.setClockListener([this](uint32_t hz) { clocks.push_back(hz); });
        sysctl.setResetListener([this](PeriphClass c, unsigned i) { resets.emplace_back(c, i); });
        sysctl.setPeripheralEventListener(
            [this](PeriphClass c, unsigned i, SysCtl::Event e, Picos t) { events.push_back({c, i, e, t}); });
    }
    uint32_t reg(uint32_t off) { return sysctl.read(off, 4); }
    void set(uint32_t off, uint32_t v) { sysctl.write(off, v, 4); }
    // The delay is a fixed number of system clock cycles, so in time it is 7.5 times shorter at
    // 120 MHz than at 16 MHz.
    Picos readyDelay(uint32_t hz) const { return CyclesToPicos(SysCtl::kReadyCycles, hz); }

    // The firmware's clock set-up up to the lock, on the crystal and PLL.
    void startCrystalAndPll(uint32_t memtim) {
        set(sc::MOSCCTL, sc::MOSCCTL_OSCRNG);
        // The crystal is to be the PLL's source, so it has to be running before the PLL is set up.
        sched.advanceTo(sched.now() + SysCtl::kMoscStartupTime);
        set(sc::MISC, sc::INT_MOSCPUPRIS);
        set(sc::RSCLKCFG, kMosc << sc::RSCLKCFG_PLLSRC_SHIFT);
        set(sc::PLLFREQ1, kPllFreq1);
        set(sc::PLLFREQ0, kPllFreq0);
        set(sc::MEMTIM0, memtim);
        // PLLFREQ0 carries the power bit and was written after PLLFREQ1, so the lock time counts
        // from a complete set of dividers. The system clock is still 16 MHz when this returns.
        sched.advanceTo(sched.now() + SysCtl::kPllLockTime);
    }
    // One write both puts the waiting MEMTIM0 value into force and moves the system to the PLL
    // divided by 4, so flash timing and clock change together.
    uint32_t pllSwitchWord() const {
        return sc::RSCLKCFG_MEMTIMU | sc::RSCLKCFG_USEPLL | (kMosc << sc::RSCLKCFG_PLLSRC_SHIFT) |
               (kMosc << sc::RSCLKCFG_OSCSRC_SHIFT) | kPsysdiv;
    }

    Scheduler sched;
    bool irq = false;
    test::GuestErrors errors;
    SysCtl sysctl;
    std::vector<uint32_t> clocks;
    std::vector<std::pair<PeriphClass, unsigned>> resets;
    std::vector<Recorded> events;
};

TEST_F(SysCtlTest, ResetValues) {
    EXPECT_EQ(sysctl.systemClockHz(), k16MHz);
    // Both NOXTAL and PWRDN are set, so the crystal is off until the firmware clears them.
    EXPECT_EQ(reg(sc::MOSCCTL), 0xCu);
    EXPECT_EQ(reg(sc::RSCLKCFG), 0u);
    EXPECT_EQ(reg(sc::MEMTIM0), 0x00200030u);
    EXPECT_EQ(reg(sc::PLLFREQ0), 0u);
    EXPECT_EQ(reg(sc::PLLSTAT), 0u);
    EXPECT_EQ(reg(sc::RIS), 0u);
    EXPECT_EQ(reg(sc::RCGCGPIO), 0u);
    EXPECT_EQ(reg(sc::PRGPIO), 0u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(SysCtlTest, PresentInstancesPerClass) {
    const std::pair<uint32_t, uint32_t> cases[] = {
        {sc::PPWD, 0x3}, {sc::PPTIMER, 0xFF}, {sc::PPGPIO, 0x7FFF}, {sc::PPUART, 0xFF}, {sc::PPI2C, 0x3FF},
        {sc::PP_FAMILY + 0x1C, 0}, {sc::RCGC_FAMILY + 0x1C, 0}, {sc::PR_FAMILY + 0x1C, 0},  // SSI: not modelled
    };
    for (const auto& [off, value] : cases) {
        SCOPED_TRACE(off);
        // The values are masks with one bit per instance: 0x7FFF is fifteen GPIO ports and 0x3FF
        // ten I2C modules. A class that is not modelled reads 0 and is not a guest error.
        EXPECT_EQ(reg(off), value);
    }
    EXPECT_TRUE(errors.empty());
    set(sc::RCGCGPIO, 0xFFFFFFFF);  // only fitted ports take a clock
    EXPECT_EQ(reg(sc::RCGCGPIO), 0x7FFFu);
}

// ---- Gating, reset, ready ----

TEST_F(SysCtlTest, ReadyAFewCyclesAfterClockOn) {
    // Starting away from time zero shows that the delay is counted from the write that turns the
    // clock on.
    sched.advanceTo(1000);
    set(sc::RCGCGPIO, 1u << kPortF);
    // Access needs the clock on and no reset, but not the ready bit, so the port is accessible
    // before PR reports it.
    EXPECT_TRUE(sysctl.isAccessible(PeriphClass::Gpio, kPortF));
    EXPECT_EQ(reg(sc::PRGPIO), 0u);
    sched.advanceTo(1000 + readyDelay(k16MHz) - 1);
    EXPECT_EQ(reg(sc::PRGPIO), 0u);
    sched.advanceTo(1000 + readyDelay(k16MHz));
    EXPECT_EQ(reg(sc::PRGPIO), 1u << kPortF);
    EXPECT_TRUE(sysctl.isReady(PeriphClass::Gpio, kPortF));
    // Port 0 was never given a clock; enabling one port leaves the others as they were.
    EXPECT_FALSE(sysctl.isAccessible(PeriphClass::Gpio, 0));
}

TEST_F(SysCtlTest, ClockOffDropsReadyAtOnceAndKeepsRegisters) {
    set(sc::RCGCI2C, 1);
    sched.advanceTo(readyDelay(k16MHz));
    set(sc::RCGCI2C, 0);
    // Time has not moved since the clock went off, so PR has to fall in the write itself.
    EXPECT_EQ(reg(sc::PRI2C), 0u);
    EXPECT_FALSE(sysctl.isAccessible(PeriphClass::I2c, kI2c0));
    EXPECT_TRUE(resets.empty());  // gating is not a reset
}

// The firmware's disable/enable: a clock-off before PR came up must cancel
// it, and the next enable counts its own delay.
TEST_F(SysCtlTest, ClockOffBeforeReadyCancelsIt) {
    const Picos tReady = readyDelay(k16MHz);
    set(sc::RCGCI2C, 1);
    sched.advanceTo(tReady / 2);
    set(sc::RCGCI2C, 0);
    // This is the time at which the first enable would have come ready. The second enable starts
    // here, so its own ready is due at 2 * tReady.
    sched.advanceTo(tReady);
    EXPECT_EQ(reg(sc::PRI2C), 0u);
    set(sc::RCGCI2C, 1);
    sched.advanceTo(2 * tReady - 1);
    EXPECT_EQ(reg(sc::PRI2C), 0u);
    sched.advanceTo(2 * tReady);
    EXPECT_EQ(reg(sc::PRI2C), 1u);
}

TEST_F(SysCtlTest, NotReadyWhileHeldInReset) {
    set(sc::RCGCI2C, 1);
    sched.advanceTo(readyDelay(k16MHz));
    set(sc::SRI2C, 1);
    EXPECT_EQ(reg(sc::PRI2C), 0u);
    EXPECT_FALSE(sysctl.isAccessible(PeriphClass::I2c, kI2c0));
    // However long the reset is held, no ready may come up, although the clock stays on
    // throughout.
    sched.advanceTo(sched.now() + 1000 * readyDelay(k16MHz));
    EXPECT_EQ(reg(sc::PRI2C), 0u);

    const Picos tRelease = sched.now();
    set(sc::SRI2C, 0);
    EXPECT_TRUE(sysctl.isAccessible(PeriphClass::I2c, kI2c0));
    // Letting go of the reset gives access back at once, while PR waits a full ready delay again.
    EXPECT_EQ(reg(sc::PRI2C), 0u);
    sched.advanceTo(tRelease + readyDelay(k16MHz));
    EXPECT_EQ(reg(sc::PRI2C), 1u);
}

TEST_F(SysCtlTest, ResetListenerCalledWhenSrGoesToOne) {
    set(sc::SRUART, 0x1);
    set(sc::SRUART, 0x1);  // still held: no second call
    set(sc::SRUART, 0x0);
    set(sc::SRI2C, 0x1);
    using P = std::pair<PeriphClass, unsigned>;
    // A reset is reported on the step from 0 to 1, even for a peripheral that has no clock.
    // Releasing it makes no call here.
    EXPECT_EQ(resets, (std::vector<P>{{PeriphClass::Uart, 0}, {PeriphClass::I2c, 0}}));
}

TEST_F(SysCtlTest, EventsOfAnEnableResetDisableCycle) {
    const Picos tReady = readyDelay(k16MHz);
    set(sc::RCGCI2C, 1);
    sched.advanceTo(tReady);
    set(sc::SRI2C, 1);
    set(sc::SRI2C, 0);
    sched.advanceTo(2 * tReady);
    set(sc::RCGCI2C, 0);
    using E = SysCtl::Event;
    const auto i2c0 = [](E e, Picos t) { return Recorded{PeriphClass::I2c, kI2c0, e, t}; };
    // Ready comes twice, once after the clock is turned on and once after the reset is released.
    // Both reset events carry tReady because no time passes between the two writes.
    const std::vector<Recorded> expected = {
        i2c0(E::ClockOn, 0),           i2c0(E::Ready, tReady),      i2c0(E::ResetAsserted, tReady),
        i2c0(E::ResetReleased, tReady), i2c0(E::Ready, 2 * tReady), i2c0(E::ClockOff, 2 * tReady),
    };
    EXPECT_EQ(events, expected);
}

TEST_F(SysCtlTest, HoldNotReadyKeepsPrLow) {
    sysctl.holdNotReady(PeriphClass::I2c, kI2c0, true);
    set(sc::RCGCI2C, 1);
    sched.advanceTo(1'000'000 * readyDelay(k16MHz));
    EXPECT_EQ(reg(sc::PRI2C), 0u);
    // The hold affects the ready bit alone: the module has its clock and is not in reset, so it
    // can still be accessed.
    EXPECT_TRUE(sysctl.isAccessible(PeriphClass::I2c, kI2c0));
    sysctl.holdNotReady(PeriphClass::I2c, kI2c0, false);
    sched.advanceTo(sched.now() + readyDelay(k16MHz));
    EXPECT_EQ(reg(sc::PRI2C), 1u);
}

TEST_F(SysCtlTest, ReadOnlyFamiliesRejectWrites) {
    set(sc::PRGPIO, 0xFF);
    set(sc::PPGPIO, 0);
    EXPECT_EQ(reg(sc::PRGPIO), 0u);
    EXPECT_EQ(reg(sc::PPGPIO), 0x7FFFu);
    // One error for each of the two writes; neither changes the value read back.
    EXPECT_EQ(errors.size(), 2u);
}

// ---- Oscillator and PLL ----

TEST_F(SysCtlTest, CrystalPowersUpAfterStartupTime) {
    set(sc::IMC, sc::INT_MOSCPUPRIS);
    set(sc::MOSCCTL, sc::MOSCCTL_OSCRNG);  // NOXTAL and PWRDN cleared
    // One picosecond short of the start-up time, nothing may have been raised yet.
    sched.advanceTo(SysCtl::kMoscStartupTime - 1);
    EXPECT_EQ(reg(sc::RIS), 0u);
    EXPECT_FALSE(irq);
    sched.advanceTo(SysCtl::kMoscStartupTime);
    EXPECT_EQ(reg(sc::RIS), sc::INT_MOSCPUPRIS);
    // MISC reads as the raw status masked by IMC, which was set before the crystal was started.
    // Writing the bit back clears the raw status too and drops the interrupt.
    EXPECT_EQ(reg(sc::MISC), sc::INT_MOSCPUPRIS);
    EXPECT_TRUE(irq);
    set(sc::MISC, sc::INT_MOSCPUPRIS);  // write 1 to clear
    EXPECT_EQ(reg(sc::RIS), 0u);
    EXPECT_FALSE(irq);
}

TEST_F(SysCtlTest, CrystalStaysOffWhilePoweredDownOrAbsent) {
    const uint32_t cases[] = {sc::MOSCCTL_PWRDN | sc::MOSCCTL_OSCRNG, sc::MOSCCTL_NOXTAL | sc::MOSCCTL_OSCRNG};
    for (const uint32_t ctl : cases) {
        SCOPED_TRACE(ctl);
        // The reset puts the registers back but does not rewind the scheduler, so the wait below
        // is counted from now().
        sysctl.reset();
        set(sc::MOSCCTL, ctl);
        sched.advanceTo(sched.now() + 10 * SysCtl::kMoscStartupTime);
        EXPECT_EQ(reg(sc::RIS), 0u);
    }
}

TEST_F(SysCtlTest, PllLocksAfterLockTime) {
    set(sc::PLLFREQ1, kPllFreq1);
    set(sc::PLLFREQ0, kPllFreq0);
    sched.advanceTo(SysCtl::kPllLockTime - 1);
    EXPECT_EQ(reg(sc::PLLSTAT), 0u);
    sched.advanceTo(SysCtl::kPllLockTime);
    EXPECT_EQ(reg(sc::PLLSTAT), sc::PLLSTAT_LOCK);
    // The raw status is raised although IMC was never written.
    EXPECT_EQ(reg(sc::RIS), sc::INT_PLLLRIS);
    set(sc::PLLFREQ0, kPllFreq0 & ~sc::PLLFREQ0_PLLPWR);
    // Taking away the power bit drops the lock immediately, with no time passing.
    EXPECT_EQ(reg(sc::PLLSTAT), 0u);
}

TEST_F(SysCtlTest, PllWithoutMultiplierNeverLocks) {
    set(sc::PLLFREQ0, sc::PLLFREQ0_PLLPWR);  // MINT 0
    sched.advanceTo(100 * SysCtl::kPllLockTime);
    EXPECT_EQ(reg(sc::PLLSTAT), 0u);
}

TEST_F(SysCtlTest, SwitchTo120MHzWithFirmwareValues) {
    const uint32_t memtims[] = {kMemtim120, kMemtim120Reserved};
    for (const uint32_t memtim : memtims) {
        SCOPED_TRACE(memtim);
        sysctl.reset();
        // The second round starts from 120 MHz, so its reset reports a change to 16 MHz. Clearing
        // the list leaves only what the set-up and the switch report.
        clocks.clear();
        startCrystalAndPll(memtim);
        ASSERT_EQ(reg(sc::PLLSTAT), sc::PLLSTAT_LOCK);
        EXPECT_EQ(sysctl.systemClockHz(), k16MHz);  // nothing moved before the switch
        set(sc::RSCLKCFG, pllSwitchWord());
        EXPECT_EQ(sysctl.systemClockHz(), k120MHz);
        // A single entry means the clock goes straight from 16 to 120 MHz, with no frequency
        // reported in between.
        EXPECT_EQ(clocks, std::vector<uint32_t>{k120MHz});
        EXPECT_EQ(reg(sc::RSCLKCFG), pllSwitchWord() & ~sc::RSCLKCFG_MEMTIMU);  // self-clearing
        EXPECT_EQ(reg(sc::MEMTIM0), memtim);
        EXPECT_TRUE(errors.empty());
    }
}

TEST_F(SysCtlTest, ReadyDelayFollowsTheSystemClock) {
    startCrystalAndPll(kMemtim120);
    set(sc::RSCLKCFG, pllSwitchWord());
    const Picos t0 = sched.now();
    set(sc::RCGCGPIO, 1);
    // If the delay were still worked out from 16 MHz, the port would not be ready by now.
    sched.advanceTo(t0 + readyDelay(k120MHz));
    EXPECT_EQ(reg(sc::PRGPIO), 1u);
}

TEST_F(SysCtlTest, SwitchBeforeLockIsAGuestErrorAndKeepsTheClock) {
    set(sc::MOSCCTL, sc::MOSCCTL_OSCRNG);
    sched.advanceTo(SysCtl::kMoscStartupTime);
    set(sc::PLLFREQ1, kPllFreq1);
    set(sc::PLLFREQ0, kPllFreq0);
    set(sc::MEMTIM0, kMemtim120);
    set(sc::RSCLKCFG, pllSwitchWord());
    // All registers hold the right values and only the wait for the lock was left out. The switch
    // is refused and the system stays on 16 MHz.
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(sysctl.systemClockHz(), k16MHz);
}

TEST_F(SysCtlTest, TooFewWaitStatesForTheNewClockIsAGuestError) {
    startCrystalAndPll(kMemtim80);
    set(sc::RSCLKCFG, pllSwitchWord());
    // Stops the test here if no error was logged, since the next line reads the first entry.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.all()[0].offset, sc::MEMTIM0);
}

TEST_F(SysCtlTest, SwitchWithoutMemtimuKeepsResetTimingAndIsCaught) {
    startCrystalAndPll(kMemtim120);
    set(sc::RSCLKCFG, pllSwitchWord() & ~sc::RSCLKCFG_MEMTIMU);
    // MEMTIM0 was given good values for 120 MHz, but without MEMTIMU they are not put into force.
    // The check looks at the timing in force, not at what the register holds.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.all()[0].offset, sc::MEMTIM0);
}

TEST_F(SysCtlTest, OscillatorSourceAndDivider) {
    set(sc::MOSCCTL, sc::MOSCCTL_OSCRNG);
    sched.advanceTo(SysCtl::kMoscStartupTime);
    set(sc::MEMTIM0, 0x00810081);  // 1 wait state: up to 40 MHz
    set(sc::RSCLKCFG, sc::RSCLKCFG_MEMTIMU | (kMosc << sc::RSCLKCFG_OSCSRC_SHIFT));
    EXPECT_EQ(sysctl.systemClockHz(), 25'000'000u);
    set(sc::RSCLKCFG, (kMosc << sc::RSCLKCFG_OSCSRC_SHIFT) | (4u << sc::RSCLKCFG_OSYSDIV_SHIFT));
    // The divider field holds 4, so the 25 MHz crystal is divided by 4 + 1.
    EXPECT_EQ(sysctl.systemClockHz(), 5'000'000u);
    set(sc::RSCLKCFG, 0);
    EXPECT_EQ(sysctl.systemClockHz(), k16MHz);
    EXPECT_TRUE(errors.empty());
}

TEST_F(SysCtlTest, NewFreqAppliesHeldPllValuesAndRelocks) {
    startCrystalAndPll(kMemtim120);
    set(sc::PLLFREQ0, 0x00800040);  // 320 MHz, held while the PLL runs
    // Writing PLLFREQ0 while the PLL runs does not disturb the lock. The new value waits until
    // NEWFREQ is written.
    EXPECT_EQ(reg(sc::PLLSTAT), sc::PLLSTAT_LOCK);
    set(sc::RSCLKCFG, (kMosc << sc::RSCLKCFG_PLLSRC_SHIFT) | sc::RSCLKCFG_NEWFREQ);
    // NEWFREQ takes over the held value and starts a new lock. USEPLL is not set in that word, so
    // the system does not depend on the PLL while it is unlocked.
    EXPECT_EQ(reg(sc::PLLSTAT), 0u);
    sched.advanceTo(sched.now() + SysCtl::kPllLockTime);
    set(sc::RSCLKCFG, pllSwitchWord());
    // The multiplier is now 0x40 = 64: 5 MHz * 64 = 320 MHz, divided by 4 gives 80 MHz.
    EXPECT_EQ(sysctl.systemClockHz(), 80'000'000u);
}

TEST_F(SysCtlTest, ChipResetReturnsToPiosc) {
    startCrystalAndPll(kMemtim120);
    set(sc::RSCLKCFG, pllSwitchWord());
    set(sc::RCGCGPIO, 1);
    sysctl.reset();
    EXPECT_EQ(sysctl.systemClockHz(), k16MHz);
    // A reset that changes the frequency tells the clock listener, just as a switch by the guest
    // does.
    EXPECT_EQ(clocks.back(), k16MHz);
    EXPECT_EQ(reg(sc::RCGCGPIO), 0u);
    EXPECT_EQ(reg(sc::PLLSTAT), 0u);
    sched.advanceTo(sched.now() + SysCtl::kMoscStartupTime);
    EXPECT_EQ(reg(sc::PRGPIO), 0u);  // the pending ready was cancelled
}

}  // namespace
}  // namespace emu
