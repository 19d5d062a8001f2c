// Watchdog model: the count, the first time-out's interrupt or NMI, the
// second's reset request, ICR and LOAD reloads, the lock, WDT1's WRC.
#include <gtest/gtest.h>

#include "chip/hw_watchdog.h"
#include "core/scheduler.h"
#include "guest_errors.h"
#include "periph/watchdog.h"

namespace emu {
namespace {

namespace w = hw::watchdog;

// Runs the watchdog model on simulated time and checks its interrupt line, NMI and reset
// callbacks, register reads and error log. Most tests load a count, enable it at time 0 and move
// the clock to the ticks around a time-out. The fixture takes an instance number, so a derived one
// repeats the set-up for instance 1, whose writes take time.
constexpr uint32_t kHz = 16'000'000;
constexpr Picos kTick = kPicosPerSecond / kHz;

class WatchdogTest : public ::testing::Test {
protected:
    explicit WatchdogTest(unsigned instance = 0)
        : wdt(sched, instance, [] { return kHz; }, [this](bool b) { line = b; }, [this] { ++nmis; },
              [this] { ++resets; }, errors.log()) {}
    uint32_t reg(uint32_t off) { return wdt.read(off, 4); }
    void set(uint32_t off, uint32_t v) { wdt.write(off, v, 4); }
    // Counted from time 0, not from enabling, so the tests must program the watchdog before they
    // move the clock.
    void at(uint64_t ticks) { sched.advanceTo(ticks * kTick); }

    Scheduler sched;
    test::GuestErrors errors;
    bool line = false;
    // Counters and not flags, so that a repeated NMI or reset request would show.
    int nmis = 0;
    int resets = 0;
    Watchdog wdt;
};

TEST_F(WatchdogTest, FirstTimeoutInterruptsTheSecondResets) {
    EXPECT_EQ(reg(w::LOAD), 0xFFFFFFFFu);
    set(w::LOAD, 99);
    set(w::CTL, w::CTL_INTEN | w::CTL_RESEN);
    at(10);
    EXPECT_EQ(reg(w::VALUE), 89u);
    at(98);
    EXPECT_FALSE(line);
    at(99);
    EXPECT_TRUE(line) << "the count reached 0";
    EXPECT_EQ(reg(w::RIS), w::RIS_WDTRIS);
    EXPECT_EQ(reg(w::MIS), w::RIS_WDTRIS);
    at(100);
    EXPECT_EQ(reg(w::VALUE), 99u) << "reloaded on the next clock";
    at(198);
    EXPECT_EQ(resets, 0);
    at(199);
    EXPECT_EQ(resets, 1) << "the second time-out with the interrupt still raised";
    EXPECT_EQ(nmis, 0);
}

TEST_F(WatchdogTest, ClearingTheInterruptReloadsAndKeepsTheBoardRunning) {
    set(w::LOAD, 99);
    set(w::CTL, w::CTL_INTEN | w::CTL_RESEN);
    // Each clear comes 50 clocks into a period of 100, so the count never falls below 49 and no
    // time-out happens. The last is at tick 950, hence the full 99 read afterwards.
    for (uint64_t t = 50; t < 1000; t += 50) {
        at(t);
        set(w::ICR, 0);  // any value
    }
    EXPECT_EQ(resets, 0);
    EXPECT_FALSE(line);
    EXPECT_EQ(reg(w::VALUE), 99u);
    set(w::CTL, 0);
    EXPECT_EQ(reg(w::CTL) & w::CTL_INTEN, w::CTL_INTEN) << "INTEN is cleared only by a reset";
}

TEST_F(WatchdogTest, WithoutResenTheSecondTimeoutDoesNotReset) {
    set(w::LOAD, 9);
    set(w::CTL, w::CTL_INTEN);
    // A load of 9 gives a time-out every 10 clocks, so ten have passed by now with the interrupt
    // never cleared.
    at(100);
    EXPECT_EQ(resets, 0);
    EXPECT_TRUE(line);
}

TEST_F(WatchdogTest, InttypeMakesItAnNmi) {
    set(w::LOAD, 9);
    set(w::CTL, w::CTL_INTEN | w::CTL_INTTYPE);
    at(9);
    EXPECT_EQ(nmis, 1);
    EXPECT_FALSE(line) << "the NMI instead of the interrupt";
    EXPECT_TRUE(wdt.wakes());
}

TEST_F(WatchdogTest, TheLockGuardsEveryOtherRegister) {
    set(w::LOCK, 0);
    // Writing a value other than the key locks the registers. The LOAD write that follows is
    // dropped and logged as one error, while LOCK itself still accepts the key.
    EXPECT_EQ(reg(w::LOCK), w::LOCK_LOCKED);
    set(w::LOAD, 5);
    EXPECT_EQ(reg(w::LOAD), 0xFFFFFFFFu);
    EXPECT_EQ(errors.size(), 1u);
    set(w::LOCK, w::LOCK_KEY);
    EXPECT_EQ(reg(w::LOCK), 0u);
    set(w::LOAD, 5);
    EXPECT_EQ(reg(w::LOAD), 5u);
}

class Watchdog1Test : public WatchdogTest {
protected:
    Watchdog1Test() : WatchdogTest(1) {}
};

TEST_F(Watchdog1Test, WritesTakeTimeShownByWrc) {
    EXPECT_EQ(reg(w::CTL), w::CTL_WRC);
    set(w::LOAD, 1000);
    EXPECT_EQ(reg(w::CTL), 0u) << "the write in progress";
    set(w::LOAD, 2000);
    EXPECT_EQ(errors.size(), 1u) << "written before WRC";
    // Both writes were made at time 0, so two write times are enough even if they ran one after
    // the other.
    sched.advanceTo(Watchdog::kWdt1WriteTime * 2);
    EXPECT_EQ(reg(w::CTL), w::CTL_WRC);
}

}  // namespace
}  // namespace emu
