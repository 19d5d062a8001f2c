// GPIO port model: the address-masked DATA register, drive-strength and
// pull selection rules, the commit lock, and the pin levels it reports.
#include <gtest/gtest.h>

#include <vector>

#include "chip/hw_gpio.h"
#include "core/scheduler.h"
#include "guest_errors.h"
#include "periph/gpio.h"

namespace emu {
namespace {

namespace g = hw::gpio;

// Drives GpioPort from both of its sides: registers through read and write as guest code would,
// and pins through setInput and driveInput as the board would. Results are seen in the registers,
// in pad, in pinLevel and in what the callbacks receive. The fixture wires one port to a
// scheduler, an error log and a pin listener that records each change with its time; tests that
// need another port or interrupt lines build their own. The numbers below select the port, and
// with it the reset values, locked pins and pad limits.
constexpr unsigned kPortA = 0;
constexpr unsigned kPortB = 1;
constexpr unsigned kPortC = 2;
constexpr unsigned kPortD = 3;
constexpr unsigned kPortE = 4;
constexpr unsigned kPortF = 5;
// The port letters leave out I, so L is 10 and not 11.
constexpr unsigned kPortL = 10;
constexpr unsigned kPortM = 11;

struct PinChange {
    unsigned pin;
    bool level;
    Picos t;
    bool operator==(const PinChange&) const = default;
};

class GpioTest : public ::testing::Test {
protected:
    // Port F is the default because none of its pins is locked, so a test can write every register
    // freely. The listener is set in the constructor's body, when changes already exists.
    explicit GpioTest(unsigned portNumber = kPortF) : port(sched, portNumber, errors.log()) {
        port.setPinListener([this](unsigned pin, bool level, Picos t) { changes.push_back({pin, level, t}); });
    }
    uint32_t reg(uint32_t off) { return port.read(off, 4); }
    void set(uint32_t off, uint32_t v) { port.write(off, v, 4); }
    void allOutputs() {
        set(g::DEN, 0xFF);
        set(g::DIR, 0xFF);
    }

    Scheduler sched;
    test::GuestErrors errors;
    GpioPort port;
    std::vector<PinChange> changes;
};

TEST_F(GpioTest, ResetValues) {
    EXPECT_EQ(reg(g::DATA_ALL), 0u);
    EXPECT_EQ(reg(g::DIR), 0u);
    EXPECT_EQ(reg(g::DR2R), 0xFFu);
    EXPECT_EQ(reg(g::DR4R), 0u);
    EXPECT_EQ(reg(g::DR8R), 0u);
    EXPECT_EQ(reg(g::DEN), 0u);
    EXPECT_EQ(reg(g::LOCK), 1u);
    EXPECT_EQ(reg(g::CR), 0xFFu);
    EXPECT_EQ(reg(g::PC), 0u);
    EXPECT_EQ(reg(g::PP), g::PP_EDE);
    EXPECT_TRUE(errors.empty());
}

TEST(GpioPortC, ComesOutOfResetAsJtag) {
    Scheduler sched;
    GpioPort port(sched, kPortC);
    // The low four pins start with their alternate function on, and the same four are 0 in CR, so
    // a plain write cannot take them away. PCTL has four bits a pin, so 0x1111 gives each of them
    // function 1.
    EXPECT_EQ(port.read(g::AFSEL, 4), 0x0Fu);
    EXPECT_EQ(port.read(g::DEN, 4), 0x0Fu);
    EXPECT_EQ(port.read(g::PUR, 4), 0x0Fu);
    EXPECT_EQ(port.read(g::PDR, 4), 0x00u);
    EXPECT_EQ(port.read(g::PCTL, 4), 0x1111u);
    EXPECT_EQ(port.read(g::CR, 4), 0xF0u);
    const PadState pad = port.pad(0);
    EXPECT_TRUE(pad.alternate);
    EXPECT_EQ(pad.function, 1);
    EXPECT_TRUE(pad.pullUp);
}

// ---- DATA masking ----

struct MaskCase {
    uint32_t offset;
    uint32_t mask;
};
// The mask is the offset shifted right by two: 0x030 gives 0x0C, pins 2 and 3, and 0x154 gives
// 0x55.
constexpr MaskCase kMaskCases[] = {
    {0x3FC, 0xFF},  // all pins
    {0x004, 0x01},  // pin 0 alone
    {0x008, 0x02},  // pin 1
    {0x030, 0x0C},  // pins 2 and 3
    {0x200, 0x80},  // pin 7
    {0x154, 0x55},  // pins 0, 2, 4, 6
    {0x000, 0x00},  // no pin
};

TEST_F(GpioTest, MaskedWriteChangesOnlySelectedPins) {
    allOutputs();
    // Each mask is tried from both sides, ones written over zeros and zeros over ones, since
    // either alone would miss a write that leaks into the other pins in the opposite direction.
    for (const MaskCase& c : kMaskCases) {
        SCOPED_TRACE(c.offset);
        set(g::DATA_ALL, 0x00);
        set(c.offset, 0xFF);
        EXPECT_EQ(reg(g::DATA_ALL), c.mask);
        set(g::DATA_ALL, 0xFF);
        set(c.offset, 0x00);
        EXPECT_EQ(reg(g::DATA_ALL), 0xFFu & ~c.mask);
    }
}

TEST_F(GpioTest, MaskedReadReturnsZeroForUnselectedPins) {
    allOutputs();
    set(g::DATA_ALL, 0xFF);
    for (const MaskCase& c : kMaskCases) {
        SCOPED_TRACE(c.offset);
        EXPECT_EQ(reg(c.offset), c.mask);
    }
}

TEST_F(GpioTest, OutputsReadDrivenValueInputsReadThePad) {
    set(g::DEN, 0xFF);
    set(g::DIR, 0x0F);
    set(g::DATA_ALL, 0x05);
    port.setInput(0, false);  // outside level ignored on an output
    port.setInput(4, true);
    port.setInput(6, true);
    // Outputs 0 to 3 give the written 0x05, inputs 4 and 6 add 0x50. Turning off DEN for the upper
    // pins then leaves 0x05, and making only pin 6 analog leaves 0x15.
    EXPECT_EQ(reg(g::DATA_ALL), 0x55u);
    set(g::DEN, 0x0F);  // digital input off on pins 4..7: read 0
    EXPECT_EQ(reg(g::DATA_ALL), 0x05u);
    set(g::DEN, 0xFF);
    set(g::AMSEL, 0x40);  // analog pin: no digital input
    EXPECT_EQ(reg(g::DATA_ALL), 0x15u);
}

// ---- Pin levels ----

TEST_F(GpioTest, PinListenerSeesDrivenChangesOnly) {
    set(g::DEN, 0x01);
    set(g::DIR, 0x01);  // PF0 output, drives 0: level unchanged
    sched.advanceTo(1000);
    set(g::DATA + (0x01 << 2), 0x01);
    set(g::DATA + (0x01 << 2), 0x01);  // same value: no change
    sched.advanceTo(2000);
    set(g::DATA + (0x01 << 2), 0x00);
    // Only the two writes that move the level are reported, stamped with the scheduler's time at
    // the write.
    EXPECT_EQ(changes, (std::vector<PinChange>{{0, true, 1000}, {0, false, 2000}}));
    EXPECT_FALSE(port.pinLevel(0));
}

TEST_F(GpioTest, UndrivenPinShowsOutsideLevel) {
    port.setInput(3, true);
    EXPECT_TRUE(port.pinLevel(3));
    set(g::DEN, 0x08);
    set(g::DIR, 0x08);  // now driven low by the port
    EXPECT_FALSE(port.pinLevel(3));
    set(g::AFSEL, 0x08);  // handed to a peripheral: no longer the port's
    EXPECT_TRUE(port.pinLevel(3));
    ASSERT_EQ(changes.size(), 3u);
}

TEST_F(GpioTest, OpenDrainDrivesOnlyLow) {
    set(g::DEN, 0x01);
    set(g::DIR, 0x01);
    set(g::ODR, 0x01);
    set(g::DATA_ALL, 0x01);
    // An open-drain pin writes 1 by letting go, so its level comes from outside and is low until
    // something drives it high.
    EXPECT_FALSE(port.pinLevel(0));  // released, nothing outside pulls up
    port.setInput(0, true);
    EXPECT_TRUE(port.pinLevel(0));
    set(g::DATA_ALL, 0x00);
    EXPECT_FALSE(port.pinLevel(0));
}

// ---- Pad selection rules ----

TEST_F(GpioTest, DriveSelectsAreExclusiveInDefaultMode) {
    set(g::DR8R, 0x01);
    // Choosing 8 mA for pin 0 takes its bit out of DR2R: 0xFF becomes 0xFE. The DR4R write of 0x03
    // then claims pins 0 and 1 and clears them in both other registers.
    EXPECT_EQ(reg(g::DR2R), 0xFEu);
    EXPECT_EQ(reg(g::DR8R), 0x01u);
    set(g::DR4R, 0x03);
    EXPECT_EQ(reg(g::DR2R), 0xFCu);
    EXPECT_EQ(reg(g::DR8R), 0x00u);
    set(g::DR2R, 0xFF);
    EXPECT_EQ(reg(g::DR4R), 0x00u);
    EXPECT_EQ(port.pad(0).driveMa, 2u);
}

TEST_F(GpioTest, DriveSelectsAddUpInExtendedMode) {
    set(g::PC, g::PC_EDM_ADDITIVE);  // pin 0 only
    set(g::DR4R, 0x03);
    set(g::DR8R, 0x03);
    EXPECT_EQ(reg(g::DR4R), 0x01u);  // pin 1 is in default mode: cleared
    EXPECT_EQ(reg(g::DR8R), 0x03u);
    EXPECT_EQ(reg(g::DR2R) & 0x03, 0x01u);  // pin 0's 2 mA select is left alone
}

struct DriveCase {
    uint32_t edm;
    bool dr2r, dr4r, dr8r, dr12r;
    unsigned ma;
};

// Pad current of pin 0 by PC.EDM0 and the drive selects, written after PC.
TEST_F(GpioTest, DriveStrengthTable) {
    // In mode 0 one select counts. In modes 1 and 3 the pad starts at 2 mA, and DR4R adds 2, DR8R
    // adds 4 and, in mode 3 alone, DR12R adds 4: all three make 12.
    const DriveCase cases[] = {
        {0, true, false, false, false, 2},  {0, false, true, false, false, 4},
        {0, false, false, true, false, 8},  {0, false, false, true, true, 8},  // DR12R needs EDM 3
        {1, false, false, false, false, 2}, {1, false, true, false, false, 4},
        {1, false, false, true, false, 6},  {1, false, true, true, false, 8},
        {1, false, true, true, true, 8},    {3, false, false, false, false, 2},
        {3, false, true, false, false, 4},  {3, false, false, true, false, 6},
        {3, false, true, true, false, 8},   {3, false, false, true, true, 10},
        {3, false, true, true, true, 12},
    };
    for (const DriveCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "EDM " << c.edm << " 2/4/8/12 " << c.dr2r << c.dr4r << c.dr8r << c.dr12r);
        // The port is shared by the cases, so the selects of the last one must be cleared first.
        port.reset();
        set(g::PC, c.edm);
        set(g::DR2R, c.dr2r ? 1 : 0);
        set(g::DR4R, c.dr4r ? 1 : 0);
        set(g::DR8R, c.dr8r ? 1 : 0);
        set(g::DR12R, c.dr12r ? 1 : 0);
        EXPECT_EQ(port.pad(0).driveMa, c.ma);
    }
}

// PC must come first: the same selects written in default mode clear each
// other, and the pad ends at 10 mA instead of 12.
TEST_F(GpioTest, TwelveMilliampsNeedPcBeforeDriveSelects) {
    set(g::DR4R, 0x01);
    set(g::DR8R, 0x01);
    set(g::DR12R, 0x01);
    set(g::PC, g::PC_EDM_ADDITIVE);
    // Written in default mode, DR8R cleared DR4R, so its 2 mA are missing: 2 + 4 + 4.
    EXPECT_EQ(port.pad(0).driveMa, 10u);
}

TEST(GpioPadLimits, FixedAndCappedPads) {
    Scheduler sched;
    GpioPort portL(sched, kPortL);
    GpioPort portM(sched, kPortM);
    for (GpioPort* p : {&portL, &portM}) {
        // Two mode bits a pin, so 0xFFFF puts all eight pins in mode 3. With every select on, a
        // normal pad reaches 12 mA; pins 6 and 7 of port L stay at 4, and pin 4 of port M stops at
        // 8.
        p->write(g::PC, 0xFFFF, 4);
        p->write(g::DR4R, 0xFF, 4);
        p->write(g::DR8R, 0xFF, 4);
        p->write(g::DR12R, 0xFF, 4);
    }
    EXPECT_EQ(portL.pad(5).driveMa, 12u);
    EXPECT_EQ(portL.pad(6).driveMa, 4u);
    EXPECT_EQ(portL.pad(7).driveMa, 4u);
    EXPECT_EQ(portM.pad(3).driveMa, 12u);
    EXPECT_EQ(portM.pad(4).driveMa, 8u);
}

TEST_F(GpioTest, PullUpAndPullDownExcludeEachOther) {
    set(g::PUR, 0x03);
    set(g::PDR, 0x02);
    // The later write wins pin by pin: the pull-down on pin 1 clears its pull-up, and pin 0 keeps
    // its own.
    EXPECT_EQ(reg(g::PUR), 0x01u);
    EXPECT_EQ(reg(g::PDR), 0x02u);
    set(g::PUR, 0x03);
    EXPECT_EQ(reg(g::PDR), 0x00u);
    EXPECT_TRUE(port.pad(1).pullUp);
    EXPECT_FALSE(port.pad(1).pullDown);
}

TEST_F(GpioTest, PadStateReflectsRegisters) {
    set(g::AFSEL, 0x0C);
    set(g::PCTL, 0x00002200);
    set(g::DEN, 0x0C);
    set(g::ODR, 0x08);
    set(g::PUR, 0x04);
    const PadState scl = port.pad(2);
    const PadState sda = port.pad(3);
    EXPECT_TRUE(scl.digital && scl.alternate && scl.pullUp && !scl.openDrain && !scl.output);
    EXPECT_EQ(scl.function, 2);
    EXPECT_TRUE(sda.digital && sda.alternate && sda.openDrain && !sda.pullUp);
    EXPECT_EQ(sda.function, 2);
    EXPECT_FALSE(port.pad(0).digital);
}

// ---- Commit lock ----

struct LockCase {
    unsigned port;
    uint32_t lockedPins;
};

TEST(GpioCommitLock, LockedPinsPerPort) {
    const LockCase cases[] = {{kPortA, 0x00}, {kPortB, 0x00}, {kPortC, 0x0F},
                              {kPortD, 0x80}, {kPortE, 0x80}, {kPortF, 0x00}};
    for (const LockCase& c : cases) {
        SCOPED_TRACE(c.port);
        Scheduler sched;
        test::GuestErrors errors;
        GpioPort port(sched, c.port, errors.log());
        EXPECT_EQ(port.read(g::CR, 4), 0xFFu & ~c.lockedPins);
        const uint32_t denBefore = port.read(g::DEN, 4);
        port.write(g::DEN, 0xFF ^ denBefore, 4);  // flip every pin
        // Locked pins keep their old bit and the others flip. Port C goes from 0x0F to 0xFF: the
        // upper four turn on while the locked lower four stay on. Port D goes from 0 to 0x7F. A
        // blocked write logs one error, however many pins it touched.
        EXPECT_EQ(port.read(g::DEN, 4), ((0xFF ^ denBefore) & ~c.lockedPins) | (denBefore & c.lockedPins));
        EXPECT_EQ(errors.size(), c.lockedPins != 0 ? 1u : 0u);
    }
}

class GpioPortDTest : public GpioTest {
protected:
    GpioPortDTest() : GpioTest(kPortD) {}
};

TEST_F(GpioPortDTest, UnlockCommitThenWrite) {
    set(g::CR, 0xFF);  // locked: ignored
    EXPECT_EQ(reg(g::CR), 0x7Fu);
    EXPECT_EQ(errors.size(), 1u);

    set(g::LOCK, 0x12345678);  // wrong key
    EXPECT_EQ(reg(g::LOCK), 1u);
    set(g::LOCK, g::LOCK_KEY);
    EXPECT_EQ(reg(g::LOCK), 0u);
    set(g::CR, 0xFF);
    EXPECT_EQ(reg(g::CR), 0xFFu);
    EXPECT_EQ(reg(g::LOCK), 1u);  // a CR write re-arms the lock

    set(g::AFSEL, 0x80);
    set(g::PUR, 0x80);
    set(g::DEN, 0x80);
    // Pin 7 can now be changed although the lock is armed again: the CR bit decides about these
    // registers, while LOCK guards CR itself.
    EXPECT_EQ(reg(g::AFSEL), 0x80u);
    EXPECT_EQ(reg(g::PUR), 0x80u);
    EXPECT_EQ(reg(g::DEN), 0x80u);
    EXPECT_EQ(errors.size(), 1u);
}

TEST_F(GpioPortDTest, CommitProtectsPullSelectsToo) {
    set(g::PDR, 0xFF);
    EXPECT_EQ(reg(g::PDR), 0x7Fu);
    set(g::DIR, 0x80);  // DIR is not commit-protected
    EXPECT_EQ(reg(g::DIR), 0x80u);
}

TEST_F(GpioTest, ResetRelocksAndRestores) {
    set(g::LOCK, g::LOCK_KEY);
    allOutputs();
    set(g::DATA_ALL, 0x01);
    port.reset();
    EXPECT_EQ(reg(g::LOCK), 1u);
    EXPECT_EQ(reg(g::DIR), 0u);
    EXPECT_FALSE(port.pinLevel(0));
    // The pin was driven high before the reset, so letting go of it is a change that the listener
    // must hear of.
    EXPECT_EQ(changes.back().level, false);  // the reset is seen on the pin
}

TEST_F(GpioTest, GuestErrors) {
    EXPECT_EQ(reg(0x800), 0u);
    set(0x800, 1);
    set(g::PP, 0);        // read-only
    set(g::PC, 0x2);      // reserved drive mode
    EXPECT_EQ(reg(g::ICR), 0u);  // write-only
    // One error for each of the five accesses: the read and the write at an offset with no
    // register, the write to PP, the reserved mode, and the read of ICR.
    EXPECT_EQ(errors.size(), 5u);
}

// ---- Inputs: pulls and outside drives ----

TEST_F(GpioTest, AnUndrivenInputReadsItsPull) {
    set(g::DEN, 0x07);
    set(g::PUR, 0x01);
    set(g::PDR, 0x02);
    EXPECT_EQ(reg(g::DATA_ALL), 0x01u) << "pull-up 1, pull-down 0, no pull 0";
    port.driveInput(0, false);
    port.driveInput(1, true);
    EXPECT_EQ(reg(g::DATA_ALL), 0x02u) << "an outside drive beats the weak pulls";
    port.driveInput(0, std::nullopt);
    // Pin 0 is back on its pull-up, and pin 1 is still driven high from outside. The reset then
    // clears the pulls but not that drive, so only pin 1 reads 1.
    EXPECT_EQ(reg(g::DATA_ALL), 0x03u) << "released, the pull-up lifts it again";
    port.reset();
    set(g::DEN, 0x07);
    EXPECT_EQ(reg(g::DATA_ALL), 0x02u) << "an outside drive survives the chip's reset";
}

// ---- Pin interrupts ----

struct IntCase {
    const char* what;
    // is selects level instead of edge; iev selects high or rising, 0 meaning low or falling; ibe
    // takes both edges and overrides iev.
    uint32_t is, ibe, iev;
    std::vector<bool> levels;  // pin 0 driven to each in turn, from low
    uint32_t ris;              // RIS after the last
    bool clearedByIcr;         // RIS pin 0 clear after ICR
};

class GpioInterrupt : public ::testing::TestWithParam<IntCase> {};

TEST_P(GpioInterrupt, RawStatusMaskAndLine) {
    const IntCase& c = GetParam();
    Scheduler sched;
    std::vector<bool> line;
    GpioPort port(sched, kPortF, {}, {[&line](bool level) { line.push_back(level); }});
    port.driveInput(0, false);
    port.write(g::DEN, 0x01, 4);
    port.write(g::IS, c.is, 4);
    port.write(g::IBE, c.ibe, 4);
    port.write(g::IEV, c.iev, 4);
    // Clears whatever the set-up itself latched, so that RIS afterwards reflects the levels of the
    // case.
    port.write(g::ICR, 0xFF, 4);
    for (bool level : c.levels) port.driveInput(0, level);
    EXPECT_EQ(port.read(g::RIS, 4), c.ris);
    EXPECT_EQ(port.read(g::MIS, 4), 0u) << "masked";
    EXPECT_FALSE(line.back());
    // Unmasking after the event must raise the line at once, from the status already latched and
    // without a new edge.
    port.write(g::IM, 0x01, 4);
    EXPECT_EQ(port.read(g::MIS, 4), c.ris);
    EXPECT_EQ(line.back(), c.ris != 0);
    port.write(g::ICR, 0x01, 4);
    // ICR clears a latched edge, but a level that still holds keeps RIS set and the line up.
    EXPECT_EQ(port.read(g::RIS, 4) == 0, c.clearedByIcr || c.ris == 0);
    EXPECT_EQ(line.back(), !(c.clearedByIcr || c.ris == 0));
}

// LowLevelHeld needs no levels, as the test starts with the pin low. The lambda turns each case's
// text into a test name, so the texts must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Gpio, GpioInterrupt,
    ::testing::Values(IntCase{"FallingEdge", 0, 0, 0, {true, false}, 1, true},
                      IntCase{"FallingEdgeNotOnRise", 0, 0, 0, {true}, 0, true},
                      IntCase{"RisingEdge", 0, 0, 1, {true}, 1, true},
                      IntCase{"RisingEdgeLatchedAfterFall", 0, 0, 1, {true, false}, 1, true},
                      IntCase{"BothEdges", 0, 1, 0, {true}, 1, true},
                      IntCase{"BothEdgesFall", 0, 1, 1, {true, false}, 1, true},
                      IntCase{"HighLevel", 1, 0, 1, {true}, 1, false},
                      IntCase{"HighLevelGone", 1, 0, 1, {true, false}, 0, true},
                      IntCase{"LowLevelHeld", 1, 0, 0, {}, 1, false},
                      IntCase{"LowLevelGone", 1, 0, 0, {true}, 0, true}),
    [](const ::testing::TestParamInfo<IntCase>& param) { return std::string(param.param.what); });

TEST(GpioInterrupts, NeedTheDigitalInput) {
    Scheduler sched;
    GpioPort port(sched, kPortF);
    port.write(g::IBE, 0x01, 4);
    port.driveInput(0, true);
    EXPECT_EQ(port.read(g::RIS, 4), 0u) << "DEN clear: the input path is off";
    // The pin is already high when DEN goes on, and RIS still reads 0 below: opening the input
    // path does not count as an edge.
    port.write(g::DEN, 0x01, 4);
    port.write(g::AMSEL, 0x01, 4);
    port.driveInput(0, false);
    EXPECT_EQ(port.read(g::RIS, 4), 0u) << "analog: the digital input is off";
    port.write(g::AMSEL, 0x00, 4);
    port.driveInput(0, true);
    EXPECT_EQ(port.read(g::RIS, 4), 1u);
}

TEST(GpioInterrupts, PortsPAndQHaveALinePerPinUnlessSummed) {
    Scheduler sched;
    std::vector<int> asserted(8, 0);
    std::vector<IrqLine> lines;
    lines.reserve(8);
    // Each callback copies its own i and keeps the last level of its line.
    for (int i = 0; i < 8; ++i) lines.push_back([&asserted, i](bool level) { asserted[i] = level ? 1 : 0; });
    GpioPort port(sched, 13, {}, lines);  // port P
    port.write(g::DEN, 0xFF, 4);
    port.write(g::IBE, 0xFF, 4);
    port.write(g::IM, 0xFF, 4);
    port.driveInput(3, true);
    EXPECT_EQ(asserted, (std::vector<int>{0, 0, 0, 1, 0, 0, 0, 0}));
    port.write(g::SI, g::SI_SUM, 4);
    EXPECT_EQ(asserted, (std::vector<int>{1, 0, 0, 0, 0, 0, 0, 0})) << "summary: all on the first line";
}

}  // namespace
}  // namespace emu
