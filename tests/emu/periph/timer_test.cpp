// General-purpose timer model: counts read at the exact board time in each
// mode, the time-out and match status and lines, reloads.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "chip/hw_timer.h"
#include "core/scheduler.h"
#include "guest_errors.h"
#include "periph/timer.h"

namespace emu {
namespace {

namespace t = hw::timer;

// Drives the timer model through its registers and its pin-edge call, with a simulated scheduler
// supplying the time, and checks register values, the two interrupt lines and the PWM output.
// Tests program the registers, enable a half, move the clock to a tick counted from that moment
// and then read back. Two tables of cases cover plain counting and edge counting; separate tests
// cover reloads, masks, clock changes, edge time and PWM. Access mistakes land in a shared error
// log, which many tests expect to stay empty.
constexpr uint32_t kHz = 16'000'000;
constexpr Picos kTick = kPicosPerSecond / kHz;  // 62.5 ns

class TimerTest : public ::testing::Test {
protected:
    // Members are initialised in declaration order, so the scheduler, the error log and both line
    // flags must stay declared before timer, whose constructor is given the first two and
    // callbacks that write the flags.
    TimerTest()
        : timer(sched, [] { return kHz; }, [this](bool b) { lineA = b; }, [this](bool b) { lineB = b; },
                errors.log()) {}
    uint32_t reg(uint32_t off) { return timer.read(off, 4); }
    void set(uint32_t off, uint32_t v) { timer.write(off, v, 4); }
    // The target is an absolute time built from start, so calls within one run must use rising
    // ticks. kTick is a whole 62500 ps, so no rounding builds up.
    void at(uint64_t ticks) { sched.advanceTo(start + ticks * kTick); }
    void enable(uint32_t bits) {
        // Taken before the CTL write because that write can already drive the PWM output, and the
        // listener in TimerPwm measures its ticks from start.
        start = sched.now();
        set(t::CTL, bits);
    }

    Scheduler sched;
    test::GuestErrors errors;
    bool lineA = false;
    bool lineB = false;
    GpTimer timer;
    Picos start = 0;
};

TEST_F(TimerTest, ResetValues) {
    EXPECT_EQ(reg(t::CFG), 0u);
    EXPECT_EQ(reg(t::TAILR), 0xFFFFFFFFu);
    EXPECT_EQ(reg(t::TBILR), 0xFFFFu);
    // The count reads as the reset load value before the timer has ever been enabled.
    EXPECT_EQ(reg(t::TAR), 0xFFFFFFFFu);
    EXPECT_EQ(reg(t::TBR), 0xFFFFu);
    EXPECT_EQ(reg(t::RIS), 0u);
    EXPECT_TRUE(errors.empty());
}

// A counting half: its configuration, then (ticks after enabling, TnR).
struct CountCase {
    const char* what;
    uint32_t cfg, mr, ilr, pr;
    // Kept in rising tick order, as they are all read in one run of the clock.
    std::vector<std::pair<uint64_t, uint32_t>> reads;
    uint64_t timeoutTick;  // RIS's time-out bit first set at this tick
    bool enabledAfter;     // TnEN after the time-out
};

// Each case gets a newly built fixture, so no register value or board time carries over from the
// case before.
class TimerCounts : public TimerTest, public ::testing::WithParamInterface<CountCase> {};

TEST_P(TimerCounts, ReadAtTheExactTimeWithTheTimeoutOnItsTick) {
    const CountCase& c = GetParam();
    // 12345 ps is not a multiple of the 62500 ps tick, so the case passes only if the ticks are
    // counted from the enabling write and not from time 0.
    sched.advanceTo(12345);  // an odd start
    set(t::CFG, c.cfg);
    set(t::TAMR, c.mr);
    set(t::TAILR, c.ilr);
    set(t::TAPR, c.pr);
    enable(t::CTL_TAEN);
    // One tick early and then on the tick: the pair pins the time-out to an exact clock, where a
    // single later check would also accept an early one.
    at(c.timeoutTick - 1);
    EXPECT_EQ(reg(t::RIS) & t::INT_TATO, 0u);
    at(c.timeoutTick);
    EXPECT_EQ(reg(t::RIS) & t::INT_TATO, t::INT_TATO);
    // A one-shot half clears its own enable bit at the time-out; a periodic one keeps it.
    EXPECT_EQ((reg(t::CTL) & t::CTL_TAEN) != 0, c.enabledAfter);
    set(t::CTL, 0);
    // The clock already stands at the time-out, so the early reads need a second run. Disabling
    // and enabling loads the count afresh and moves start to the present time.
    enable(t::CTL_TAEN);
    for (const auto& [ticks, value] : c.reads) {
        at(ticks);
        EXPECT_EQ(reg(t::TAR), value) << "tick " << ticks;
        // TAV equals TAR in these modes; the two part only when an edge-time capture latches TnR.
        EXPECT_EQ(reg(t::TAV), value) << "tick " << ticks;
    }
    EXPECT_TRUE(errors.empty());
}

// The name of each case becomes part of the test's name, so it must be unique and hold only
// letters, digits and underscores. In PeriodicDown32 a period is 99 + 1 = 100 clocks, so tick 250
// is 50 clocks into the third and reads 99 - 50 = 49. In PeriodicUp16Extended the prescaler 1 sits
// above the load 0x10, giving a limit of 0x10010.
INSTANTIATE_TEST_SUITE_P(
    Modes, TimerCounts,
    ::testing::Values(
        CountCase{"PeriodicDown32", t::CFG_32_BIT, t::MR_PERIODIC, 99, 0, {{0, 99}, {10, 89}, {99, 0}, {100, 99}, {250, 49}}, 99, true},
        CountCase{"OneShotDown32", t::CFG_32_BIT, t::MR_ONE_SHOT, 50, 0, {{0, 50}, {50, 0}, {80, 0}}, 50, false},
        CountCase{"PeriodicUp32", t::CFG_32_BIT, t::MR_PERIODIC | t::MR_CDIR, 70000, 0, {{0, 0}, {65536, 65536}, {70001, 0}}, 70000, true},
        CountCase{"OneShotUp16", t::CFG_16_BIT, t::MR_ONE_SHOT | t::MR_CDIR, 20, 0, {{0, 0}, {7, 7}, {30, 20}}, 20, false},
        // Down with the prescaler dividing by 4: 10 x 4 clocks, the
        // prescaler's count in bits 23:16.
        CountCase{"PeriodicDown16Prescaled", t::CFG_16_BIT, t::MR_PERIODIC, 9, 3,
                  {{0, 0x30009}, {1, 0x20009}, {5, 0x20008}, {39, 0}, {40, 0x30009}}, 39, true},
        // Up with the prescaler extending the count to 24 bits.
        CountCase{"PeriodicUp16Extended", t::CFG_16_BIT, t::MR_PERIODIC | t::MR_CDIR, 0x10, 1,
                  {{0, 0}, {0x10010, 0x10010}, {0x10011, 0}}, 0x10010, true}),
    [](const ::testing::TestParamInfo<CountCase>& param) { return std::string(param.param.what); });

TEST_F(TimerTest, TimeoutInterruptLineFollowsMaskAndClear) {
    set(t::TAMR, t::MR_PERIODIC);
    set(t::TAILR, 99);
    set(t::IMR, t::INT_TATO);
    enable(t::CTL_TAEN);
    at(98);
    EXPECT_FALSE(lineA);
    at(99);
    EXPECT_TRUE(lineA);
    EXPECT_EQ(reg(t::MIS), t::INT_TATO);
    set(t::ICR, t::INT_TATO);
    EXPECT_FALSE(lineA);
    // Clearing the status must not disturb the count: the next time-out is still 100 clocks after
    // the one at tick 99.
    at(198);
    EXPECT_FALSE(lineA);
    at(199);
    EXPECT_TRUE(lineA) << "the next period's time-out";
    EXPECT_FALSE(lineB);
    set(t::IMR, 0);
    EXPECT_FALSE(lineA) << "masked";
}

TEST_F(TimerTest, MatchRaisesItsStatusWhereEnabled) {
    set(t::TAMR, t::MR_PERIODIC | t::MR_MIE);
    set(t::TAILR, 99);
    set(t::TAMATCHR, 40);
    set(t::IMR, t::INT_TAM);
    enable(t::CTL_TAEN);
    at(58);
    EXPECT_FALSE(lineA);
    at(59);
    EXPECT_TRUE(lineA) << "the count reaches 40 at tick 59";
    // The whole register is compared, so the time-out bit must still be clear; the count would
    // reach 0 only at tick 99.
    EXPECT_EQ(reg(t::RIS), t::INT_TAM);
}

TEST_F(TimerTest, HalvesCountApartInSixteenBitMode) {
    set(t::CFG, t::CFG_16_BIT);
    set(t::TAMR, t::MR_PERIODIC);
    set(t::TBMR, t::MR_PERIODIC);
    set(t::TAILR, 9);
    set(t::TBILR, 0x1FFFF);  // 16 bits kept
    set(t::IMR, t::INT_TBTO);
    EXPECT_EQ(reg(t::TBILR), 0xFFFFu);
    set(t::TBILR, 19);
    enable(t::CTL_TAEN | t::CTL_TBEN);
    at(19);
    // A has a period of 10 clocks and times out at ticks 9 and 19; B, loaded with 19, does so
    // first at tick 19.
    EXPECT_EQ(reg(t::RIS), t::INT_TATO | t::INT_TBTO);
    EXPECT_TRUE(lineB);
    EXPECT_FALSE(lineA) << "A's time-out is masked";
}

TEST_F(TimerTest, DisablingFreezesAndEnablingLoadsAfresh) {
    set(t::TAMR, t::MR_PERIODIC);
    set(t::TAILR, 99);
    enable(t::CTL_TAEN);
    at(30);
    set(t::CTL, 0);
    at(60);
    // 99 - 30 = 69: the count stopped at tick 30, and the 30 ticks since have not moved it.
    EXPECT_EQ(reg(t::TAR), 69u);
    enable(t::CTL_TAEN);
    at(0);
    EXPECT_EQ(reg(t::TAR), 99u);
}

TEST_F(TimerTest, LoadWrittenWhileCountingRestartsOrWaitsForTheTimeout) {
    set(t::TAMR, t::MR_PERIODIC);
    set(t::TAILR, 99);
    enable(t::CTL_TAEN);
    at(10);
    set(t::TAILR, 49);
    // The period now runs from tick 10 with a load of 49, so it reaches 0 at tick 59.
    EXPECT_EQ(reg(t::TAR), 49u) << "at once without TnILD";
    set(t::TAMR, t::MR_PERIODIC | t::MR_ILD);
    set(t::CTL, t::CTL_TAEN);  // already enabled: no reload
    at(20);
    set(t::TAILR, 9);
    // 49 less the 10 clocks since tick 10. The load of 9 stays pending until the time-out at 59,
    // and the following period then ends at 60 + 9 = 69.
    EXPECT_EQ(reg(t::TAR), 39u) << "TnILD: the old count goes on";
    at(59);
    EXPECT_EQ(reg(t::TAR), 0u);
    at(60);
    EXPECT_EQ(reg(t::TAR), 9u) << "the new load on the clock after the time-out";
    at(69);
    EXPECT_EQ(reg(t::TAR), 0u);
}

TEST_F(TimerTest, AClockChangeKeepsTheCountReached) {
    uint32_t hz = kHz;
    // A second timer is needed because the fixture's clock rate is fixed; this one reads hz
    // through the reference each time it asks.
    GpTimer t2(sched, [&hz] { return hz; }, {}, {});
    t2.write(t::TAMR, t::MR_PERIODIC, 4);
    t2.write(t::TAILR, 1000, 4);
    t2.write(t::CTL, t::CTL_TAEN, 4);
    sched.advanceTo(100 * kTick);
    hz = 2 * kHz;
    // Called after hz changes and at the same board time, so the first 100 clocks are counted at
    // the old rate. The next 50 kTick hold 100 clocks at the doubled rate, leaving 1000 - 100 -
    // 100 = 800.
    t2.clockChanged();
    sched.advanceTo(150 * kTick);
    EXPECT_EQ(t2.read(t::TAR, 4), 1000u - 100 - 100);
}

// Edge count: edges taken per TnEVENT move the count; at the match CnMRIS,
// the load value again, and the half stops.
struct EdgeCountCase {
    const char* what;
    uint32_t mr, event;
    std::vector<bool> levels;     // the pin's levels, one after another (from 0)
    std::vector<uint32_t> tar;    // TAR after each
    size_t matchAfter;            // CAMRIS first set after this many levels (0: never)
};

class TimerEdgeCounts : public TimerTest, public ::testing::WithParamInterface<EdgeCountCase> {};

// The load is 5 and the match is 2 counting down or 3 counting up. In down_rising the rising edges
// give 4, 3 and then 2, which is the match, so TAR reads 5 again and later edges change nothing.
// Counting up, the match returns the count to 0.
TEST_P(TimerEdgeCounts, CountTheEdgesTakenUpToTheMatch) {
    const EdgeCountCase& c = GetParam();
    set(t::CFG, t::CFG_16_BIT);
    set(t::TAMR, c.mr);
    set(t::TAILR, 5);
    set(t::TAMATCHR, c.mr & t::MR_CDIR ? 3 : 2);
    set(t::IMR, t::INT_CAM);
    set(t::CTL, t::CTL_TAEN | (c.event << t::CTL_TAEVENT_SHIFT));
    EXPECT_EQ(reg(t::TAR), c.mr & t::MR_CDIR ? 0u : 5u);
    for (size_t i = 0; i < c.levels.size(); ++i) {
        timer.ccpEdge(0, c.levels[i]);
        EXPECT_EQ(reg(t::TAR), c.tar[i]) << "after level " << i;
        // The status is not cleared during the run, so once matched it is expected to stay set,
        // with the line raised and the half disabled.
        const bool matched = c.matchAfter != 0 && i + 1 >= c.matchAfter;
        EXPECT_EQ((reg(t::RIS) & t::INT_CAM) != 0, matched) << "after level " << i;
        EXPECT_EQ(lineA, matched);
        EXPECT_EQ((reg(t::CTL) & t::CTL_TAEN) != 0, !matched);
    }
    EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TimerEdgeCounts,
    ::testing::Values(
        EdgeCountCase{"down_rising", t::MR_CAPTURE, t::CTL_EVENT_POS, {1, 0, 1, 0, 1, 0}, {4, 4, 3, 3, 5, 5}, 5},
        EdgeCountCase{"down_falling", t::MR_CAPTURE, t::CTL_EVENT_NEG, {1, 0, 1, 0}, {5, 4, 4, 3}, 0},
        EdgeCountCase{"down_both", t::MR_CAPTURE, t::CTL_EVENT_BOTH, {1, 0, 1}, {4, 3, 5}, 3},
        EdgeCountCase{"reserved_event_takes_none", t::MR_CAPTURE, 2, {1, 0, 1}, {5, 5, 5}, 0},
        EdgeCountCase{"up_both", t::MR_CAPTURE | t::MR_CDIR, t::CTL_EVENT_BOTH, {1, 0, 1, 0}, {1, 2, 0, 0}, 3}),
    [](const ::testing::TestParamInfo<EdgeCountCase>& p) { return std::string(p.param.what); });

TEST_F(TimerTest, EdgeCountIsTwentyFourBitsWithThePrescaler) {
    set(t::CFG, t::CFG_16_BIT);
    set(t::TAMR, t::MR_CAPTURE);
    set(t::TAILR, 0);
    set(t::TAPR, 1);
    set(t::TAMATCHR, 0xFFFE);
    set(t::TAPMR, 0);
    set(t::CTL, t::CTL_TAEN);
    // The prescaler supplies bits 23:16, so TAPR 1 over a load of 0 gives 0x10000. The first edge
    // borrows across the 16-bit boundary to 0xFFFF; the next reaches the match at 0xFFFE and
    // reloads.
    EXPECT_EQ(reg(t::TAR), 0x10000u);
    timer.ccpEdge(0, true);
    EXPECT_EQ(reg(t::TAR), 0xFFFFu);
    EXPECT_EQ(reg(t::RIS), 0u);
    timer.ccpEdge(0, false);
    timer.ccpEdge(0, true);
    EXPECT_EQ(reg(t::RIS), t::INT_CAM);
    EXPECT_EQ(reg(t::TAR), 0x10000u);
}

// Edge time: each edge taken latches the running count into TnR; TnV goes on.
TEST_F(TimerTest, EdgeTimeLatchesTheCountAtTheEdge) {
    set(t::CFG, t::CFG_16_BIT);
    set(t::TBMR, t::MR_CAPTURE | t::MR_CMR);
    set(t::TBILR, 999);
    set(t::IMR, t::INT_CBE);
    enable(t::CTL_TBEN | (t::CTL_EVENT_NEG << t::CTL_TBEVENT_SHIFT));
    at(100);
    timer.ccpEdge(1, true);  // rising: not taken
    EXPECT_EQ(reg(t::RIS), 0u);
    at(250);
    timer.ccpEdge(1, false);
    EXPECT_EQ(reg(t::RIS), t::INT_CBE);
    EXPECT_TRUE(lineB);
    EXPECT_FALSE(lineA);
    // Time moves on past the edge so that the latched TBR (749) and the running TBV (699) must
    // differ.
    at(300);
    EXPECT_EQ(reg(t::TBR), 999u - 250u);
    EXPECT_EQ(reg(t::TBV), 999u - 300u);
    set(t::ICR, t::INT_CBE);
    EXPECT_FALSE(lineB);
    at(1000 + 10);  // wrapped: free-running
    // The pin was left low, so it has to rise before it can fall again; only the fall is taken.
    timer.ccpEdge(1, true);
    timer.ccpEdge(1, false);
    EXPECT_EQ(reg(t::TBR), 999u - 10u);
    EXPECT_EQ(reg(t::TBV), 999u - 10u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(TimerTest, CaptureEdgesAreIgnoredWhileDisabledOrCounting) {
    set(t::CFG, t::CFG_16_BIT);
    set(t::TAMR, t::MR_CAPTURE);
    set(t::TAILR, 5);
    const uint32_t before = reg(t::TAR);
    timer.ccpEdge(0, true);  // not enabled
    set(t::TBMR, t::MR_PERIODIC);
    set(t::CTL, t::CTL_TBEN);
    timer.ccpEdge(1, true);  // a periodic half: no capture
    // No time passes in this test, so half B cannot time out and a status bit could come only from
    // an edge being taken.
    EXPECT_EQ(reg(t::RIS), 0u);
    EXPECT_EQ(reg(t::TAR), before);
}

// PWM: high from the load (TnILR) to the count that equals TnMATCHR, low to
// the next load; TnPWML inverts; with TnPWMIE the edges TnEVENT selects set CnERIS.
class TimerPwm : public TimerTest {
protected:
    TimerPwm() {
        timer.setCcpListener([this](unsigned half, bool level) {
            // Whole ticks since enable(), so the edge driven by the enabling write itself is
            // recorded at tick 0.
            edges.emplace_back(half, level, (sched.now() - start) / kTick);
        });
    }
    std::vector<std::tuple<unsigned, bool, uint64_t>> edges;
};

TEST_F(TimerPwm, DrivesItsDutyCycleOnTheCcpOutput) {
    set(t::CFG, t::CFG_16_BIT);
    set(t::TAMR, t::MR_AMS | t::MR_PERIODIC);
    set(t::TAILR, 99);    // a period of 100 clocks
    set(t::TAMATCHR, 74);  // high for 25
    enable(t::CTL_TAEN);
    at(250);
    using E = std::tuple<unsigned, bool, uint64_t>;
    // High lasts 99 - 74 = 25 clocks of each 100; running to tick 250 covers two full periods and
    // the high part of a third.
    EXPECT_EQ(edges, (std::vector<E>{{0, true, 0}, {0, false, 25}, {0, true, 100}, {0, false, 125}, {0, true, 200},
                                     {0, false, 225}}));
    EXPECT_EQ(reg(t::RIS), 0u);  // no PWM interrupt unless enabled
    EXPECT_TRUE(errors.empty());
}

TEST_F(TimerPwm, InvertedOutputAndItsEdgeInterrupt) {
    set(t::CFG, t::CFG_16_BIT);
    set(t::TBMR, t::MR_AMS | t::MR_PERIODIC | t::MR_PWMIE);
    set(t::TBILR, 9);
    set(t::TBMATCHR, 2);
    set(t::IMR, t::INT_CBE);
    enable(t::CTL_TBEN | t::CTL_TBPWML | (t::CTL_EVENT_POS << t::CTL_TBEVENT_SHIFT));
    // Only changes of the output reach the listener, so an output that stays low records nothing.
    EXPECT_TRUE(edges.empty());  // inverted: low (as before) from the load
    at(7);
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_EQ(edges[0], std::make_tuple(1u, true, uint64_t{7}));
    // CTL_EVENT_POS is judged on the output after inversion: the count falls from 9 to 2 in 7
    // clocks, and there the inverted output rises.
    EXPECT_EQ(reg(t::RIS), t::INT_CBE);  // a rising output edge
    EXPECT_TRUE(lineB);
}

TEST_F(TimerPwm, AMatchAboveTheLoadKeepsTheOutputHigh) {
    set(t::CFG, t::CFG_16_BIT);
    set(t::TAMR, t::MR_AMS | t::MR_PERIODIC);
    set(t::TAILR, 9);
    set(t::TAMATCHR, 20);
    enable(t::CTL_TAEN);
    at(100);
    // A count that starts at 9 never equals 20, so the rise at enabling stays the only edge
    // through ten periods.
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_TRUE(std::get<1>(edges[0]));
}

TEST_F(TimerTest, UnmodelledModesAndMistakesAreGuestErrors) {
    set(t::TAMR, t::MR_CAPTURE);
    set(t::CTL, t::CTL_TAEN);
    set(t::CFG, t::CFG_16_BIT);  // while enabled
    EXPECT_EQ(reg(t::ICR), 0u);  // write-only
    set(t::TAR, 0);               // read-only
    // One each is expected for capture mode with CFG still at its reset value, the CFG write while
    // enabled, the ICR read and the TAR write.
    EXPECT_EQ(errors.size(), 4u);
}

}  // namespace
}  // namespace emu
