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
#include "periph/i2c_eeprom.h"
#include "periph/i2c_sensor.h"

namespace emu {
namespace {

namespace i2c = hw::i2c;
using Line = I2cBus::Line;
using Source = I2cBus::Source;

// ---- Bus lines ----

struct WiredAndCase {
    // Each row lists the pull-ups first, then the drivers, then the level expected from them. A
    // line reads high when at least one pull-up is on and no driver holds it low.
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
            // A new scheduler and bus for each row keep one row's pull-ups and drivers from
            // leaking into the next.
            Scheduler sched;
            I2cBus bus(sched);
            bus.setExternalPullUp(line, c.externalPullUp);
            bus.setPadPullUp(line, c.padPullUp);
            bus.driveLow(Source::Controller, line, c.controllerLow);
            bus.driveLow(Source::External, line, c.externalLow);
            EXPECT_EQ(bus.level(line), c.level);
            const Line other = line == Line::Scl ? Line::Sda : Line::Scl;
            // The other line was never touched, so it reads high from the external pull-up that a
            // new bus starts with.
            EXPECT_TRUE(bus.level(other));  // lines are independent
        }
    }
}

// Two sources hold SDA low in overlapping spans. The level falls with the first pull at 5 and
// rises with the last release at 9, so six calls made after the listener is set yield two reports.
TEST(I2cBus, ListenerSeesEveryLevelChangeOnce) {
    Scheduler sched;
    I2cBus bus(sched);
    std::vector<std::tuple<Line, bool, Picos>> seen;
    bus.setLineListener([&](Line l, bool b, Picos t) { seen.emplace_back(l, b, t); });
    sched.advanceTo(5);
    bus.driveLow(Source::External, Line::Sda, true);
    bus.driveLow(Source::Controller, Line::Sda, true);  // already low
    bus.setPadPullUp(Line::Scl, true);                    // already high
    sched.advanceTo(9);
    bus.driveLow(Source::External, Line::Sda, false);     // controller still holds it
    bus.driveLow(Source::Controller, Line::Sda, false);
    EXPECT_EQ(seen, (std::vector<std::tuple<Line, bool, Picos>>{{Line::Sda, false, 5}, {Line::Sda, true, 9}}));
}

// ---- Master ----

class I2cMasterTest : public ::testing::Test {
protected:
    // The master's clock is a fixed 120 MHz, which the bit times in the transfer tests rest on.
    // Its interrupt output is copied into irq, so a test reads the present level and not a count
    // of edges.
    I2cMasterTest() : bus(sched), master(sched, [] { return 120'000'000u; }, bus, [this](bool b) { irq = b; }, errors.log()) {
        // Without this hook the master would not hear of level changes made by others, such as a
        // stretched clock or a bus that becomes free.
        bus.attach([this](Line, bool) { master.linesChanged(); });
        master.setCommandListener([this](uint32_t cmd, Picos t) { commands.emplace_back(cmd, t); });
    }
    uint32_t reg(uint32_t off) { return master.read(off, 4); }
    void set(uint32_t off, uint32_t v) { master.write(off, v, 4); }

    // Members are built in the order they are declared: bus needs sched, and master needs sched,
    // bus, irq and errors. Keep master below them.
    Scheduler sched;
    I2cBus bus;
    bool irq = false;
    test::GuestErrors errors;
    I2cMaster master;
    std::vector<std::pair<uint32_t, Picos>> commands;
};

TEST_F(I2cMasterTest, ResetValues) {
    EXPECT_EQ(reg(i2c::MSA), 0u);
    // 0x20 is the idle bit alone, the same value as MCS_IDLE in the tests below.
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
    // Bit 0 of MBMON is SCL and bit 1 is SDA, so holding SCL low leaves 2 and holding SDA low
    // leaves 1.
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
    EXPECT_EQ(reg(i2c::MBMON), 0u);
    bus.setPadPullUp(Line::Scl, true);  // the pad's weak pull-up on SCL
    // SCL now reads high in bit 0, while SDA still has no pull-up and floats low.
    EXPECT_EQ(reg(i2c::MBMON), 1u);
}

// The busy flag follows the lines themselves: the master has been given no command, and the flag
// comes and goes without time moving on.
TEST_F(I2cMasterTest, BusBusyWhileSomeoneElseHoldsALine) {
    bus.driveLow(Source::External, Line::Sda, true);
    EXPECT_EQ(reg(i2c::MCS), i2c::MCS_IDLE | i2c::MCS_BUSBSY);
    bus.driveLow(Source::External, Line::Sda, false);
    EXPECT_EQ(reg(i2c::MCS), i2c::MCS_IDLE);
}

TEST_F(I2cMasterTest, RegistersKeptUntilReset) {
    const std::pair<uint32_t, uint32_t> writes[] = {
        {i2c::MSA, 0xA4}, {i2c::MDR, 0x5A}, {i2c::MTPR, 0x3B}, {i2c::MIMR, 0x1},
        {i2c::MCR, i2c::MCR_MFE}, {i2c::MCLKOCNT, 0x20}, {i2c::MBLEN, 0x08},
    };
    // All registers are written before any is read back, so a write that spilled into another
    // register would show up in the second loop.
    for (const auto& [off, v] : writes) set(off, v);
    for (const auto& [off, v] : writes) {
        SCOPED_TRACE(off);
        EXPECT_EQ(reg(off), v);
    }
    master.reset();
    for (const auto& [off, v] : writes) {
        SCOPED_TRACE(off);
        // MTPR is the one register in the list whose reset value is not zero.
        EXPECT_EQ(reg(off), off == i2c::MTPR ? i2c::MTPR_RESET : 0u);
    }
    EXPECT_EQ(reg(i2c::MCS), i2c::MCS_RESET);
}

TEST_F(I2cMasterTest, StopAloneIsRecordedAndLeavesTheLinesReleased) {
    std::vector<std::pair<Line, bool>> lineChanges;
    bus.setLineListener([&](Line l, bool b, Picos) { lineChanges.emplace_back(l, b); });
    set(i2c::MTPR, 0x3B);
    set(i2c::MCR, i2c::MCR_MFE);
    sched.advanceTo(7000);
    set(i2c::MCS, i2c::MCS_STOP);
    // A STOP that was wrongly put on the bus would take its edges later, in scheduled steps. Time
    // has to move on before the empty list of line changes means anything.
    sched.advanceTo(1'000'000'000);  // let any scheduled bus activity run
    // The listener gets the raw command word and the time of the write, which is why the clock was
    // moved to 7000 first.
    EXPECT_EQ(commands, (std::vector<std::pair<uint32_t, Picos>>{{i2c::MCS_STOP, 7000}}));
    EXPECT_TRUE(lineChanges.empty());
    EXPECT_EQ(reg(i2c::MBMON), 3u);
    EXPECT_EQ(reg(i2c::MCS), i2c::MCS_IDLE);
    EXPECT_TRUE(errors.empty());
}

TEST_F(I2cMasterTest, CommandsToADisabledMasterAreRecordedAndIgnored) {
    set(i2c::MCS, i2c::MCS_STOP);
    set(i2c::MCS, i2c::MCS_START | i2c::MCS_RUN);
    // MCR_MFE was never set, yet both writes reach the command listener. Neither starts a transfer
    // or counts as a guest error.
    EXPECT_EQ(commands.size(), 2u);
    EXPECT_EQ(reg(i2c::MCS), i2c::MCS_IDLE);
    EXPECT_TRUE(errors.empty());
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
    // The four errors are the writes to MRIS and MBMON and the reads of MICR and of the unknown
    // offset 0x800.
    EXPECT_EQ(errors.size(), 4u);
}

// ---- Transfers ----

constexpr uint32_t kTpr100kHz = 59;  // at 120 MHz
// Picoseconds in a microsecond, so that the tests can state bus times in microseconds.
constexpr Picos kUs = kPicosPerSecond / 1'000'000;
// Device addresses are the bare seven bits. MSA takes them shifted left by one, with bit 0 set for
// a receive.
constexpr uint8_t kSensorAddress = 0x48;
constexpr uint8_t kEepromAddress = 0x50;

// The master at 100 kHz with a sensor and an EEPROM on its lines.
class I2cTransferTest : public I2cMasterTest {
protected:
    // The base class is complete before the devices are built, so sdaDriver() can already use bus
    // here. The EEPROM also takes the scheduler, since its write cycle lasts for a stretch of
    // emulated time.
    I2cTransferTest()
        : sensor(kSensorAddress, sdaDriver()), eeprom(sched, kEepromAddress, sdaDriver()) {
        bus.attach([this](Line l, bool b) { sensor.lineChanged(l, b); });
        bus.attach([this](Line l, bool b) { eeprom.lineChanged(l, b); });
        set(i2c::MTPR, kTpr100kHz);
        set(i2c::MCR, i2c::MCR_MFE);
    }
    // Each call registers a driver of its own. If the devices shared one, a device letting go of
    // SDA would also undo the pull of the other.
    I2cTarget::SdaDriver sdaDriver() {
        const unsigned driver = bus.addDriver();
        return [this, driver](bool low) { bus.driveLow(driver, Line::Sda, low); };
    }
    // Writes MCS and runs the bus until the command ends; its status.
    uint32_t command(uint32_t cmd) {
        set(i2c::MCS, cmd);
        return waitWhileBusy();
    }
    uint32_t waitWhileBusy() {
        // Time jumps from event to event until BUSY clears. If no event is left, as when the
        // master waits for a line nobody will release, the loop ends with BUSY still set in the
        // result instead of spinning forever.
        while ((reg(i2c::MCS) & i2c::MCS_BUSY) != 0 && sched.nextEventTime() != kNever)
            sched.advanceTo(sched.nextEventTime());
        return reg(i2c::MCS);
    }
    uint32_t send(uint8_t address, std::initializer_list<uint8_t> bytes, bool stop = true) {
        set(i2c::MSA, address << 1);
        // An empty byte list issues no command and returns this 0.
        uint32_t status = 0;
        size_t n = 0;
        for (uint8_t b : bytes) {
            set(i2c::MDR, b);
            const bool last = ++n == bytes.size();
            // Three bytes with stop set become START|RUN, then RUN, then RUN|STOP. With stop false
            // the last command is a plain RUN and the master keeps the bus for a repeated START.
            status = command((n == 1 ? i2c::MCS_START : 0u) | i2c::MCS_RUN | (last && stop ? i2c::MCS_STOP : 0u));
            // After an error the remaining bytes are not sent, and the caller gets the status of
            // the command that failed.
            if ((status & i2c::MCS_ERROR) != 0) break;
        }
        return status;
    }
    // Receives n bytes (a repeated START if the bus is owned), NACKing the last.
    std::vector<uint8_t> receive(uint8_t address, size_t n) {
        set(i2c::MSA, (address << 1) | 1u);
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < n; ++i) {
            const bool last = i + 1 == n;
            // ACK asks the device for another byte. The last command has STOP in place of ACK, so
            // the device sees a NACK and lets go of SDA for the STOP.
            const uint32_t status = command((i == 0 ? i2c::MCS_START : 0u) | i2c::MCS_RUN |
                                            (last ? i2c::MCS_STOP : i2c::MCS_ACK));
            // A failed command cuts the result short, so comparing it with the expected bytes
            // fails in the calling test.
            if ((status & i2c::MCS_ERROR) != 0) break;
            bytes.push_back(static_cast<uint8_t>(reg(i2c::MDR)));
        }
        return bytes;
    }

    I2cSensor sensor;
    I2cEeprom eeprom;
};

TEST_F(I2cTransferTest, WritesAndReadsARegisterWithARepeatedStart) {
    // The first byte sets the sensor's register pointer to 0x10, and the pointer steps on with
    // each data byte, so 0x5A lands in 0x11.
    EXPECT_EQ(send(kSensorAddress, {0x10, 0xA5, 0x5A}), i2c::MCS_IDLE);
    EXPECT_EQ(sensor.registerValue(0x10), 0xA5);
    EXPECT_EQ(sensor.registerValue(0x11), 0x5A);
    EXPECT_EQ(send(kSensorAddress, {0x10}, false), i2c::MCS_BUSBSY) << "the bus stays owned without STOP";
    // The START inside receive() comes while the bus is still owned. The pointer set by the
    // previous send survives it, so reading begins at 0x10.
    EXPECT_EQ(receive(kSensorAddress, 2), (std::vector<uint8_t>{0xA5, 0x5A}));
    EXPECT_EQ(reg(i2c::MCS), i2c::MCS_IDLE);
    EXPECT_EQ(reg(i2c::MBMON), 3u) << "both lines released after the STOP";
    EXPECT_EQ(reg(i2c::MRIS) & 0x61u, 0x61u) << "RIS, START and STOP raised";
    EXPECT_TRUE(errors.empty());
}

TEST_F(I2cTransferTest, AnAddressNobodyAnswersIsAnAddressNack) {
    set(i2c::MIMR, 1);
    // 0x30 matches neither the sensor at 0x48 nor the EEPROM at 0x50, so SDA stays high in the
    // acknowledge bit.
    const uint32_t status = send(0x30, {0x00});
    EXPECT_EQ(status, i2c::MCS_IDLE | i2c::MCS_ERROR | i2c::MCS_ADRACK);
    EXPECT_EQ(reg(i2c::MRIS) & 0x11u, 0x11u) << "RIS and NACK";
    EXPECT_TRUE(irq);
    set(i2c::MICR, 0xFFF);
    EXPECT_FALSE(irq);
    EXPECT_EQ(reg(i2c::MBMON), 3u);
}

// SCL rises every 10 us at 100 kHz, held low 6 us and high 4 us; the START
// holds SDA low one high phase before SCL falls.
TEST_F(I2cTransferTest, BitsTakeTheirTimeOnTheLines) {
    std::vector<std::tuple<Line, bool, Picos>> edges;
    bus.setLineListener([&](Line l, bool b, Picos t) { edges.emplace_back(l, b, t); });
    sched.advanceTo(100 * kUs);
    set(i2c::MSA, kSensorAddress << 1);
    set(i2c::MCS, i2c::MCS_START | i2c::MCS_RUN | i2c::MCS_STOP);
    sched.advanceTo(1000 * kUs);
    ASSERT_GE(edges.size(), 6u);
    EXPECT_EQ(edges[0], std::make_tuple(Line::Sda, false, 100 * kUs)) << "START";
    EXPECT_EQ(edges[1], std::make_tuple(Line::Scl, false, 104 * kUs));
    std::vector<Picos> sclRises;
    for (const auto& [line, level, t] : edges)
        if (line == Line::Scl && level) sclRises.push_back(t);
    ASSERT_EQ(sclRises.size(), 19u) << "9 bits of address, 9 of data, the STOP's";
    // START at 100 us, 4 us of hold and 6 us of low clock put the first rise at 110 us. The period
    // is 2 * (59 + 1) * (6 + 4) = 1200 cycles of 120 MHz, or 10 us, so the nineteenth rise comes
    // at 290 us.
    for (size_t i = 0; i < sclRises.size(); ++i) EXPECT_EQ(sclRises[i], (110 + 10 * i) * kUs) << i;
    EXPECT_EQ(edges.back(), std::make_tuple(Line::Sda, true, sclRises.back() + 4 * kUs)) << "STOP";
}

TEST_F(I2cTransferTest, AStretchedClockDelaysTheHighPhase) {
    set(i2c::MSA, kSensorAddress << 1);
    set(i2c::MCS, i2c::MCS_START | i2c::MCS_RUN | i2c::MCS_STOP);
    // The START began at 0 and SCL fell at 4 us; without the stretch it would rise at 10 us.
    sched.advanceTo(5 * kUs);  // SCL low for the first bit
    bus.driveLow(Source::External, Line::Scl, true);
    Picos rise = 0;
    bus.setLineListener([&](Line l, bool b, Picos t) {
        // Zero stands for no rise seen yet, so the later clock pulses do not overwrite the first
        // one.
        if (l == Line::Scl && b && rise == 0) rise = t;
    });
    sched.advanceTo(50 * kUs);
    EXPECT_EQ(rise, 0u);
    EXPECT_NE(reg(i2c::MCS) & i2c::MCS_BUSY, 0u);
    bus.driveLow(Source::External, Line::Scl, false);
    // The high phase starts at the moment of release, not at the next step of the master's own
    // timing.
    EXPECT_EQ(rise, 50 * kUs);
    EXPECT_EQ(waitWhileBusy() & i2c::MCS_ERROR, 0u);
    EXPECT_TRUE(errors.empty());
}

TEST_F(I2cTransferTest, ALowSdaWhereTheMasterSendsAOneLosesArbitration) {
    set(i2c::MSA, kSensorAddress << 1);  // 0x90: the first bit is a 1
    set(i2c::MCS, i2c::MCS_START | i2c::MCS_RUN | i2c::MCS_STOP);
    // The pull has to fall between the START, when the master itself holds SDA low, and the rise
    // of SCL at 10 us, when the master compares SDA with the 1 it is sending.
    sched.advanceTo(8 * kUs);  // after SDA was let go for the first bit
    bus.driveLow(Source::External, Line::Sda, true);
    sched.advanceTo(20 * kUs);
    // BUSBSY is masked out because the external driver still holds SDA low.
    EXPECT_EQ(reg(i2c::MCS) & ~i2c::MCS_BUSBSY, i2c::MCS_IDLE | i2c::MCS_ERROR | i2c::MCS_ARBLST);
    EXPECT_NE(reg(i2c::MRIS) & 0x80u, 0u);
    EXPECT_FALSE(bus.isDrivenLow(Source::Controller, Line::Scl)) << "the loser lets go of the lines";
}

TEST_F(I2cTransferTest, EepromPageWriteWrapsAndItsWriteCycleNacks) {
    // The first two bytes are the memory address 0x013E, high byte first. Two data bytes fill the
    // page up to 0x013F and the other two go to its start at 0x0100.
    EXPECT_EQ(send(kEepromAddress, {0x01, 0x3E, 1, 2, 3, 4}), i2c::MCS_IDLE);
    EXPECT_EQ(send(kEepromAddress, {0x00, 0x00}) & i2c::MCS_ADRACK, i2c::MCS_ADRACK) << "busy writing";
    // The cycle began before now, so a full kWriteCycle from here is certain to be past its end.
    sched.advanceTo(sched.now() + I2cEeprom::kWriteCycle);
    EXPECT_EQ(eeprom.peek(0x013E), 1);
    EXPECT_EQ(eeprom.peek(0x013F), 2);
    EXPECT_EQ(eeprom.peek(0x0100), 3) << "the page wraps";
    EXPECT_EQ(eeprom.peek(0x0101), 4);
    EXPECT_EQ(eeprom.peek(0x0140), 0xFF);
    EXPECT_EQ(send(kEepromAddress, {0x01, 0x3F}, false), i2c::MCS_BUSBSY);
    // Reading starts at 0x013F, which holds 2, and goes on to 0x0140 and 0x0141, which were never
    // written.
    EXPECT_EQ(receive(kEepromAddress, 3), (std::vector<uint8_t>{2, 0xFF, 0xFF})) << "reads run on past the page";
}

// A device stranded mid-read holds SDA low; a START waits for a free bus;
// nine clock pulses made by hand free it.
TEST_F(I2cTransferTest, AStrandedDeviceHoldsSdaUntilItsByteIsClockedOut) {
    eeprom.strandMidRead();
    EXPECT_EQ(reg(i2c::MBMON), 1u) << "SDA held";
    set(i2c::MSA, kSensorAddress << 1);
    set(i2c::MCS, i2c::MCS_START | i2c::MCS_RUN | i2c::MCS_STOP);
    sched.advanceTo(1000 * kUs);
    EXPECT_NE(reg(i2c::MCS) & i2c::MCS_BUSY, 0u) << "waiting for the bus";
    int pulses = 0;
    // The pulses take no emulated time: the device answers each clock edge as it happens. The loop
    // looks at SDA before every pulse and stops as soon as the line is free.
    while (!bus.level(Line::Sda)) {
        bus.driveLow(Source::External, Line::Scl, true);
        bus.driveLow(Source::External, Line::Scl, false);
        // The limit makes a device that never lets go fail the test instead of hanging it.
        ASSERT_LE(++pulses, 9);
    }
    EXPECT_EQ(pulses, 8) << "the byte's eight bits";
    EXPECT_EQ(waitWhileBusy() & i2c::MCS_ERROR, 0u) << "the waiting START goes ahead";
    EXPECT_EQ(sensor.pointer(), 0u);
    EXPECT_TRUE(errors.empty());
}

}  // namespace
}  // namespace emu
