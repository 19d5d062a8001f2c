// The board's I2C bus lines (wired AND), and the I2C master model on them:
// its registers, bus monitor and command handling.
#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "board/i2c_bus.h"
#include "chip/hw_i2c.h"
#include "core/scheduler.h"
#include "guest_errors.h"
#include "periph/i2c.h"

namespace emu {
namespace {

namespace i2c = hw::i2c;
using Line = I2cBus::Line;
using Source = I2cBus::Source;

// ---- Bus lines ----

struct WiredAndCase {
    // The expected level follows one rule: a line is high only if at least one pull-up is on and
    // neither source pulls it low. Any low driver wins over both pull-ups.
    bool externalPullUp, padPullUp, controllerLow, externalLow;
    bool level;
};

TEST(I2cBus, EachLineIsTheWiredAndOfPullUpsAndDrivers) {
    const WiredAndCase cases[] = {
        {true, false, false, false, true},   // board pull-up
        {false, true, false, false, true},   // pad pull-up alone
        {true, true, false, false, true},
        {false, false, false, false, false},  // floating: reads low
        {true, true, true, false, false},    // controller pulls low
        {true, true, false, true, false},    // a stuck device pulls low
        {true, false, true, true, false},
        {false, false, true, false, false},
    };
    for (const Line line : {Line::Scl, Line::Sda}) {
        for (const WiredAndCase& c : cases) {
            SCOPED_TRACE(testing::Message() << (line == Line::Scl ? "SCL " : "SDA ") << c.externalPullUp
                                            << c.padPullUp << c.controllerLow << c.externalLow);
            // A fresh bus for each row and line, so no driver or pull-up left over from the
            // previous row can affect the result.
            Scheduler sched;
            I2cBus bus(sched);
            // All four inputs are set, the false ones too, because a new bus does not start with
            // everything off: its external pull-ups are on.
            bus.setExternalPullUp(line, c.externalPullUp);
            bus.setPadPullUp(line, c.padPullUp);
            bus.driveLow(Source::Controller, line, c.controllerLow);
            bus.driveLow(Source::External, line, c.externalLow);
            EXPECT_EQ(bus.level(line), c.level);
            const Line other = line == Line::Scl ? Line::Sda : Line::Scl;
            EXPECT_TRUE(bus.level(other));  // lines are independent
        }
    }
}

TEST(I2cBus, ListenerSeesEveryLevelChangeOnce) {
    Scheduler sched;
    I2cBus bus(sched);
    std::vector<std::tuple<Line, bool, Picos>> seen;
    bus.setLineListener([&](Line l, bool b, Picos t) { seen.emplace_back(l, b, t); });
    // Moving off time zero makes the reported time meaningful; a listener that was handed a
    // default of 0 would fail the comparison.
    sched.advanceTo(5);
    bus.driveLow(Source::External, Line::Sda, true);
    bus.driveLow(Source::Controller, Line::Sda, true);  // already low
    bus.setPadPullUp(Line::Scl, true);                    // already high
    sched.advanceTo(9);
    bus.driveLow(Source::External, Line::Sda, false);     // controller still holds it
    bus.driveLow(Source::Controller, Line::Sda, false);
    // Five calls give two entries. The first driver makes SDA fall at 5, and only the release by
    // the last remaining driver makes it rise at 9.
    EXPECT_EQ(seen, (std::vector<std::tuple<Line, bool, Picos>>{{Line::Sda, false, 5}, {Line::Sda, true, 9}}));
}

// ---- Master ----

class I2cMasterTest : public ::testing::Test {
protected:
    // Members are built in the order they are declared, so the scheduler, bus, irq flag and error
    // log must stay above master, which receives them here. The command listener is set in the
    // body, when commands exists as well.
    I2cMasterTest() : bus(sched), master(sched, bus, [this](bool b) { irq = b; }, errors.log()) {
        master.setCommandListener([this](uint32_t cmd, Picos t) { commands.emplace_back(cmd, t); });
    }
    uint32_t reg(uint32_t off) { return master.read(off, 4); }
    void set(uint32_t off, uint32_t v) { master.write(off, v, 4); }

    Scheduler sched;
    I2cBus bus;
    bool irq = false;
    test::GuestErrors errors;
    I2cMaster master;
    std::vector<std::pair<uint32_t, Picos>> commands;
};

TEST_F(I2cMasterTest, ResetValues) {
    // The expected values are plain numbers, not constants from the register header, so a wrong
    // constant there cannot hide a wrong reset value.
    EXPECT_EQ(reg(i2c::MSA), 0u);
    EXPECT_EQ(reg(i2c::MCS), 0x20u);
    EXPECT_EQ(reg(i2c::MTPR), 0x1u);
    EXPECT_EQ(reg(i2c::MCR), 0u);
    EXPECT_EQ(reg(i2c::MRIS), 0u);
    EXPECT_EQ(reg(i2c::MBMON), 0x3u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(I2cMasterTest, BusMonitorReadsTheLinesLive) {
    struct Case {
        bool sclHeld, sdaHeld;
        uint32_t mbmon;
    };
    // Bit 0 is SCL and bit 1 is SDA, each set while its line is high. Holding only SDA leaves 1,
    // holding only SCL leaves 2.
    const Case cases[] = {{false, false, 3}, {false, true, 1}, {true, false, 2}, {true, true, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mbmon);
        bus.driveLow(Source::External, Line::Scl, c.sclHeld);
        bus.driveLow(Source::External, Line::Sda, c.sdaHeld);
        EXPECT_EQ(reg(i2c::MBMON), c.mbmon);
    }
}

TEST_F(I2cMasterTest, BusMonitorWithoutPullUpsReadsLow) {
    bus.setExternalPullUp(Line::Scl, false);
    bus.setExternalPullUp(Line::Sda, false);
    // No one drives the lines here; without a pull-up they still read as low.
    EXPECT_EQ(reg(i2c::MBMON), 0u);
    bus.setPadPullUp(Line::Scl, true);  // the pad's weak pull-up on SCL
    EXPECT_EQ(reg(i2c::MBMON), 1u);
}

TEST_F(I2cMasterTest, BusBusyWhileSomeoneElseHoldsALine) {
    bus.driveLow(Source::External, Line::Sda, true);
    // The master has been given no command, so the busy flag comes from the low line alone, and
    // the idle flag stays set beside it.
    EXPECT_EQ(reg(i2c::MCS), i2c::MCS_IDLE | i2c::MCS_BUSBSY);
    bus.driveLow(Source::External, Line::Sda, false);
    EXPECT_EQ(reg(i2c::MCS), i2c::MCS_IDLE);
}

TEST_F(I2cMasterTest, RegistersKeptUntilReset) {
    const std::pair<uint32_t, uint32_t> writes[] = {
        {i2c::MSA, 0xA4}, {i2c::MDR, 0x5A}, {i2c::MTPR, 0x3B}, {i2c::MIMR, 0x1},
        {i2c::MCR, i2c::MCR_MFE}, {i2c::MCLKOCNT, 0x20}, {i2c::MBLEN, 0x08},
    };
    // All writes come before the first read, so a register that shares storage with another would
    // show up as a wrong value.
    for (const auto& [off, v] : writes) set(off, v);
    for (const auto& [off, v] : writes) {
        SCOPED_TRACE(off);
        EXPECT_EQ(reg(off), v);
    }
    master.reset();
    for (const auto& [off, v] : writes) {
        SCOPED_TRACE(off);
        // Of the registers written here, the timer period is the one whose reset value is not
        // zero.
        EXPECT_EQ(reg(off), off == i2c::MTPR ? i2c::MTPR_RESET : 0u);
    }
    EXPECT_EQ(reg(i2c::MCS), i2c::MCS_RESET);
}

TEST_F(I2cMasterTest, StopAloneIsRecordedAndLeavesTheLinesReleased) {
    std::vector<std::pair<Line, bool>> lineChanges;
    // The listener is in place before the command, so even a short pulse that ends with both lines
    // high again would be recorded.
    bus.setLineListener([&](Line l, bool b, Picos) { lineChanges.emplace_back(l, b); });
    set(i2c::MTPR, 0x3B);
    set(i2c::MCR, i2c::MCR_MFE);
    sched.advanceTo(7000);
    set(i2c::MCS, i2c::MCS_STOP);
    // In picoseconds this is 1 ms, ample for a bus condition scheduled by the command to reach the
    // lines.
    sched.advanceTo(1'000'000'000);  // let any scheduled bus activity run
    EXPECT_EQ(commands, (std::vector<std::pair<uint32_t, Picos>>{{i2c::MCS_STOP, 7000}}));
    EXPECT_TRUE(lineChanges.empty());
    EXPECT_EQ(reg(i2c::MBMON), 3u);
    EXPECT_EQ(reg(i2c::MCS), i2c::MCS_IDLE);
    EXPECT_TRUE(errors.empty());
}

TEST_F(I2cMasterTest, CommandsToADisabledMasterAreRecordedAndIgnored) {
    set(i2c::MCS, i2c::MCS_STOP);
    set(i2c::MCS, i2c::MCS_START | i2c::MCS_RUN);
    // The listener hears of a command even while the master is disabled; MCR is never written in
    // this test, so the enable bit still has its reset value of 0.
    EXPECT_EQ(commands.size(), 2u);
    EXPECT_EQ(reg(i2c::MCS), i2c::MCS_IDLE);
    EXPECT_TRUE(errors.empty());
}

TEST_F(I2cMasterTest, TransfersAreReportedAsUnmodelled) {
    set(i2c::MCR, i2c::MCR_MFE);
    set(i2c::MCS, i2c::MCS_STOP | i2c::MCS_START | i2c::MCS_RUN);
    // The transfer ends at once with one guest error. The master must not stay busy, or firmware
    // polling MCS would wait forever.
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(reg(i2c::MCS), i2c::MCS_IDLE);
    EXPECT_EQ(reg(i2c::MBMON), 3u);
}

TEST_F(I2cMasterTest, InterruptRegisters) {
    set(i2c::MIMR, 0xFFF);
    EXPECT_EQ(reg(i2c::MMIS), 0u);  // nothing raised without transfers
    EXPECT_FALSE(irq);
    set(i2c::MICR, 0xFFF);
    set(i2c::MRIS, 1);  // read-only
    set(i2c::MBMON, 0);  // read-only
    EXPECT_EQ(reg(i2c::MICR), 0u);  // write-only
    EXPECT_EQ(reg(0x800), 0u);
    // The four are the writes to MRIS and MBMON, the read of MICR and the read at offset 0x800.
    // The writes to MIMR and MICR are legal and add none.
    EXPECT_EQ(errors.size(), 4u);
}

}  // namespace
}  // namespace emu
