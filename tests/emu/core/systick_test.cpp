// SysTick counting on a stepped cycle counter.
#include <gtest/gtest.h>

#include "chip/hw_nvic.h"
#include "core/systick.h"

namespace {

namespace scs = hw::scs;

// The core clock starts at 16 MHz and the alternate SysTick clock is fixed at 4 MHz. The callback
// only counts, so pends is the number of times the timer asked for its exception.
struct SysTickFixture : ::testing::Test {
    emu::Scheduler sched;
    emu::TimeBase time{16'000'000};
    int pends = 0;
    emu::SysTick st{sched, time, 4'000'000, [this] { ++pends; }};

    // Time moves first, then the scheduler runs up to the new time, so a wrap inside the step has
    // reached pends before the caller checks it.
    void step(uint64_t cycles) {
        time.addCycles(cycles);
        sched.advanceTo(time.now());
    }
};

TEST_F(SysTickFixture, CountsDownFromReloadOnTheCoreClock) {
    st.writeRvr(99);
    st.writeCvr(0);
    st.writeCsr(scs::SYST_CSR_ENABLE | scs::SYST_CSR_TICKINT | scs::SYST_CSR_CLKSOURCE);
    EXPECT_EQ(st.readCvr(), 0u);
    step(1);
    EXPECT_EQ(st.readCvr(), 99u) << "the first tick loads RELOAD";
    step(98);
    EXPECT_EQ(st.readCvr(), 1u);
    EXPECT_EQ(pends, 0);
    step(1);
    EXPECT_EQ(st.readCvr(), 0u);
    EXPECT_EQ(pends, 1);
    EXPECT_TRUE(st.readCsr() & scs::SYST_CSR_COUNTFLAG);
    EXPECT_FALSE(st.readCsr() & scs::SYST_CSR_COUNTFLAG) << "COUNTFLAG clears on read";
    // The period is 100 cycles, so 1000 more cycles hold ten wraps and take pends from 1 to 11.
    step(1000);
    EXPECT_EQ(pends, 11) << "period RELOAD + 1";
}

TEST_F(SysTickFixture, NoInterruptWithoutTickintAndNoCountWhenStopped) {
    st.writeRvr(9);
    st.writeCsr(scs::SYST_CSR_ENABLE | scs::SYST_CSR_CLKSOURCE);
    // With RELOAD 9 the counter reaches zero at cycles 10 and 20, which sets COUNTFLAG without
    // pending anything.
    step(25);
    EXPECT_EQ(pends, 0);
    EXPECT_TRUE(st.readCsr(true) & scs::SYST_CSR_COUNTFLAG);
    const uint32_t held = st.readCvr();
    st.writeCsr(scs::SYST_CSR_CLKSOURCE);
    step(7);
    EXPECT_EQ(st.readCvr(), held);
    st.writeCvr(123);
    EXPECT_EQ(st.readCvr(), 0u) << "any write clears the counter";
    EXPECT_FALSE(st.readCsr() & scs::SYST_CSR_COUNTFLAG);
}

TEST_F(SysTickFixture, AlternateClockIsAQuarterOfPiosc) {
    st.writeRvr(99);
    st.writeCsr(scs::SYST_CSR_ENABLE | scs::SYST_CSR_TICKINT);
    // At 4 MHz against 16 MHz one tick takes four core cycles, so 100 ticks end at cycle 400; this
    // stops one cycle short.
    step(4 * 100 - 1);
    EXPECT_EQ(pends, 0);
    step(1);
    EXPECT_EQ(pends, 1);
}

TEST_F(SysTickFixture, CoreClockChangeKeepsTheCountInCycles) {
    st.writeRvr(999);
    st.writeCsr(scs::SYST_CSR_ENABLE | scs::SYST_CSR_TICKINT | scs::SYST_CSR_CLKSOURCE);
    step(500);
    time.setHz(120'000'000);
    // Called after setHz, so that the remaining 500 cycles are timed at the new rate.
    st.clockChanged();
    step(499);
    EXPECT_EQ(pends, 0);
    step(1);
    EXPECT_EQ(pends, 1);
    EXPECT_EQ(time.now(), emu::CyclesToPicos(500, 16'000'000) + emu::CyclesToPicos(500, 120'000'000));
}

TEST_F(SysTickFixture, ReloadZeroStopsAfterReachingZero) {
    st.writeRvr(0);
    st.writeCsr(scs::SYST_CSR_ENABLE | scs::SYST_CSR_TICKINT | scs::SYST_CSR_CLKSOURCE);
    step(1000);
    EXPECT_EQ(pends, 0);
    EXPECT_EQ(sched.nextEventTime(), emu::kNever);
}

}  // namespace
