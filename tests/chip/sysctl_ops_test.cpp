// System control operations on the host, against the fake register file:
// the clock set-up's register values and order, its failures, and the
// peripheral gate and reset operations.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "chip/hw_memmap.h"
#include "chip/hw_sysctl.h"
#include "chip/sysctl.h"
#include "fake_registers.h"

namespace {

namespace sc = hw::sysctl;

constexpr uint32_t Sysctl(uint32_t offset) { return hw::SYSCTL_BASE + offset; }

constexpr uint32_t kCfg25MHz480 = 0xF1000680u;  // what the test program asks for
// The same bit is expected from the full clock set-up and from SysCtlMOSCConfigSet. Both tests
// compare the whole register, so any reset bit outside OSCRNG has to be gone.
constexpr uint32_t kCrystalRunning = sc::MOSCCTL_OSCRNG;
constexpr uint32_t kMemTim0Reserved = sc::MEMTIM0_RESERVED;

// A part just out of reset whose crystal starts and whose PLL locks.
class ClockTest : public ::testing::Test {
protected:
    // The fake register file is shared between tests, so it is reset before the presets go in. A
    // preset does not count as a write: tests below expect MOSCCTL to be unwritten although it is
    // preset here.
    void SetUp() override {
        fake::regs().reset();
        fake::regs().preset(Sysctl(sc::MOSCCTL), sc::MOSCCTL_RESET);
        // The reserved bits are set so that a set-up which writes a bare timing value, instead of
        // merging it into the register, fails the MEMTIM0 comparisons.
        fake::regs().preset(Sysctl(sc::MEMTIM0), sc::MEMTIM0_RESET | kMemTim0Reserved);
        // With the power-up event and the lock bit already set, both waits end at once. A test of
        // a failure presets one of them to 0 after this has run.
        fake::regs().preset(Sysctl(sc::RIS), sc::INT_MOSCPUPRIS);
        fake::regs().preset(Sysctl(sc::PLLSTAT), sc::PLLSTAT_LOCK);
    }
    static uint32_t reg(uint32_t offset) { return fake::regs().value(Sysctl(offset)); }
};

// Worked through the registers: N is stored less one, so 25 MHz / (4 + 1) = 5 MHz; 5 MHz * 96 =
// 480 MHz; PSYSDIV is also stored less one, so 480 MHz / (3 + 1) = 120 MHz.
TEST_F(ClockTest, Crystal25MHzThroughThe480MHzPllGives120MHz) {
    EXPECT_EQ(SysCtlClockFreqSet(kCfg25MHz480, 120000000u), 120000000u);

    EXPECT_EQ(reg(sc::MOSCCTL), kCrystalRunning);
    // Exactly one write is expected, carrying just the crystal's event bit, since MISC clears the
    // events whose bits are written as one.
    EXPECT_EQ(fake::regs().writesTo(Sysctl(sc::MISC)), std::vector<uint32_t>{sc::INT_MOSCPUPRIS});
    EXPECT_EQ(reg(sc::PLLFREQ1), 4u);           // N = 4: 5 MHz reference
    EXPECT_EQ(reg(sc::PLLFREQ0), 0x00800060u);  // PLLPWR, MINT 96, MFRAC 0
    EXPECT_EQ(reg(sc::MEMTIM0), 0x01950195u);   // 100-120 MHz row, reserved bits kept
    // PSYSDIV 3, USEPLL, MEMTIMU, both sources the main oscillator.
    EXPECT_EQ(reg(sc::RSCLKCFG), 0x93300003u);
}

TEST_F(ClockTest, SwitchesOnceAfterLockWithTheFlashTiming) {
    ASSERT_NE(SysCtlClockFreqSet(kCfg25MHz480, 120000000u), 0u);
    const auto writes = fake::regs().writesTo(Sysctl(sc::RSCLKCFG));
    // Two writes at least, so that the loop below has an earlier write to check and back() is
    // valid.
    ASSERT_GE(writes.size(), 2u);
    // Only the last write moves the core: until then no PLL, no new source.
    for (size_t i = 0; i + 1 < writes.size(); ++i) {
        EXPECT_EQ(writes[i] & (sc::RSCLKCFG_USEPLL | sc::RSCLKCFG_OSCSRC_MASK | sc::RSCLKCFG_MEMTIMU), 0u) << i;
    }
    EXPECT_EQ(writes.back() & sc::RSCLKCFG_NEWFREQ, 0u) << "the PLL was off: no NEWFREQ";
    // firstWrite takes a mask and the value expected under it, and gives the position in the log.
    // A mask of 0 with value 0 matches whatever was written, so timing is the first MEMTIM0 write
    // of any kind.
    const auto pll = fake::regs().firstWrite(Sysctl(sc::PLLFREQ0), sc::PLLFREQ0_PLLPWR, sc::PLLFREQ0_PLLPWR);
    const auto timing = fake::regs().firstWrite(Sysctl(sc::MEMTIM0), 0, 0);
    const auto sw = fake::regs().firstWrite(Sysctl(sc::RSCLKCFG), sc::RSCLKCFG_USEPLL, sc::RSCLKCFG_USEPLL);
    // The positions are optional, so a write that never happened must stop the test here, before
    // they are dereferenced and compared.
    ASSERT_TRUE(pll && timing && sw);
    EXPECT_LT(*pll, *sw);
    EXPECT_LT(*timing, *sw);
}

// A result of 0 means that the request is refused; memtim0 is then the preset value, as no new
// timing may be left behind.
struct ClockCase {
    const char* what;
    uint32_t config;
    uint32_t hz;
    uint32_t result;
    uint32_t memtim0;  // expected MEMTIM0, reserved bits set as preset
};
// Found by argument-dependent lookup, so that a failing case prints its description and not the
// raw bytes of the struct.
std::ostream& operator<<(std::ostream& os, const ClockCase& c) { return os << c.what; }

// A test name from the case's description.
std::string CaseName(const ::testing::TestParamInfo<ClockCase>& caseInfo) {
    std::string name;
    for (const char* pc = caseInfo.param.what; *pc != '\0'; ++pc) {
        // isalnum is undefined for negative values other than EOF, which a plain char can hold,
        // hence the cast.
        name += std::isalnum(static_cast<unsigned char>(*pc)) != 0 ? *pc : '_';
    }
    return name;
}

// Inherits the presets of ClockTest, so each case starts from the reset state whatever ran before
// it. WithParamInterface adds the parameter without a second Test base.
class ClockRequestTest : public ClockTest, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(ClockRequestTest, ReachesAtMostTheRequestWithItsFlashTiming) {
    const ClockCase& c = GetParam();
    EXPECT_EQ(SysCtlClockFreqSet(c.config, c.hz), c.result);
    EXPECT_EQ(reg(sc::MEMTIM0), c.memtim0);
}

constexpr uint32_t kUseOsc25 = SYSCTL_USE_OSC | SYSCTL_XTAL_25MHZ;  // source field 0: the main oscillator
constexpr uint32_t kResetTiming = sc::MEMTIM0_RESET | kMemTim0Reserved;

INSTANTIATE_TEST_SUITE_P(
    Requests, ClockRequestTest,
    ::testing::Values(ClockCase{"480 MHz VCO, 100 MHz asked: divide by 5", kCfg25MHz480, 100000000u, 96000000u,
                                0x01540154u},
                      ClockCase{"above the part's maximum: 120 MHz", kCfg25MHz480, 130000000u, 120000000u,
                                0x01950195u},
                      ClockCase{"320 MHz VCO divided by 3", SYSCTL_CFG_VCO_320 | SYSCTL_XTAL_25MHZ, 120000000u,
                                106666666u, 0x01950195u},
                      ClockCase{"320 MHz VCO divided by 4", SYSCTL_CFG_VCO_320 | SYSCTL_XTAL_25MHZ, 80000000u,
                                80000000u, 0x01130113u},
                      ClockCase{"16 MHz crystal", SYSCTL_CFG_VCO_480 | SYSCTL_XTAL_16MHZ, 120000000u, 120000000u,
                                0x01950195u},
                      ClockCase{"internal oscillator through the PLL", SYSCTL_CFG_VCO_480 | SYSCTL_OSC_INT, 60000000u,
                                60000000u, 0x00D200D2u},
                      ClockCase{"crystal without the PLL", kUseOsc25, 25000000u, 25000000u, 0x00910091u},
                      ClockCase{"crystal halved", kUseOsc25, 12500000u, 12500000u, 0x00300030u},
                      ClockCase{"zero asked", kCfg25MHz480, 0u, 0u, kResetTiming},
                      ClockCase{"divider beyond 10 bits", kCfg25MHz480, 100000u, 0u, kResetTiming},
                      ClockCase{"unknown crystal code", SYSCTL_CFG_VCO_480 | (20u << 6), 120000000u, 0u, kResetTiming},
                      ClockCase{"unknown VCO", 0x00000680u, 120000000u, 0u, kResetTiming},
                      ClockCase{"unknown oscillator source", kCfg25MHz480 | (1u << 3), 120000000u, 0u, kResetTiming},
                      ClockCase{"unknown oscillator-only code", kCfg25MHz480 | (1u << 11), 120000000u, 0u,
                                kResetTiming}),
    CaseName);

// The internal oscillator runs at 16 MHz, so N is 4 (stored as 3) and the reference 4 MHz. Source
// fields of 0 select it for both the system clock and the PLL.
TEST_F(ClockTest, InternalOscillatorLeavesTheCrystalOff) {
    EXPECT_EQ(SysCtlClockFreqSet(SYSCTL_CFG_VCO_480 | SYSCTL_OSC_INT, 120000000u), 120000000u);
    EXPECT_FALSE(fake::regs().written(Sysctl(sc::MOSCCTL)));
    EXPECT_EQ(reg(sc::PLLFREQ1), 3u);  // 16 MHz / 4
    EXPECT_EQ(reg(sc::RSCLKCFG) & (sc::RSCLKCFG_OSCSRC_MASK | sc::RSCLKCFG_PLLSRC_MASK), 0u);
}

// Clearing the event after SetUp makes the wait run out, so it has to be bounded or this test
// would hang. MISC stays unwritten because there is no event to acknowledge.
TEST_F(ClockTest, CrystalThatNeverStartsFailsWithoutTouchingTheClock) {
    fake::regs().preset(Sysctl(sc::RIS), 0);
    EXPECT_EQ(SysCtlClockFreqSet(kCfg25MHz480, 120000000u), 0u);
    EXPECT_FALSE(fake::regs().written(Sysctl(sc::RSCLKCFG)));
    EXPECT_FALSE(fake::regs().written(Sysctl(sc::PLLFREQ0)));
    EXPECT_FALSE(fake::regs().written(Sysctl(sc::MISC)));
}

TEST_F(ClockTest, PllThatNeverLocksFailsAndStaysOffThePll) {
    fake::regs().preset(Sysctl(sc::PLLSTAT), 0);
    EXPECT_EQ(SysCtlClockFreqSet(kCfg25MHz480, 120000000u), 0u);
    // Writes that prepare the switch are allowed before the lock fails; what must not appear in
    // them is the move to the PLL or the new flash timing.
    for (uint32_t value : fake::regs().writesTo(Sysctl(sc::RSCLKCFG))) {
        EXPECT_EQ(value & (sc::RSCLKCFG_USEPLL | sc::RSCLKCFG_MEMTIMU), 0u);
    }
}

// A second set-up finds the crystal running (its power-up event long
// cleared) and the PLL powered: no wait for a new event, NEWFREQ applies the
// new PLL values.
TEST_F(ClockTest, SecondSetUpReusesTheRunningCrystalAndPll) {
    ASSERT_EQ(SysCtlClockFreqSet(kCfg25MHz480, 120000000u), 120000000u);
    // A second wait for the event would now time out and return 0, so the result below proves that
    // the wait is skipped.
    fake::regs().preset(Sysctl(sc::RIS), 0);
    EXPECT_EQ(SysCtlClockFreqSet(SYSCTL_CFG_VCO_320 | SYSCTL_XTAL_25MHZ, 80000000u), 80000000u);
    // MINT is 0x40 = 64, so 5 MHz * 64 = 320 MHz, and PSYSDIV 3 divides that by 4 to give 80 MHz.
    EXPECT_EQ(reg(sc::PLLFREQ0), 0x00800040u);
    EXPECT_TRUE(fake::regs().firstWrite(Sysctl(sc::RSCLKCFG), sc::RSCLKCFG_NEWFREQ, sc::RSCLKCFG_NEWFREQ));
    EXPECT_EQ(reg(sc::RSCLKCFG) & sc::RSCLKCFG_PSYSDIV_MASK, 3u);
}

TEST(SysCtlMOSCConfigSet, WritesTheConfigurationToMoscctl) {
    fake::regs().reset();
    fake::regs().preset(Sysctl(sc::MOSCCTL), sc::MOSCCTL_RESET);
    SysCtlMOSCConfigSet(SYSCTL_MOSC_HIGHFREQ);
    EXPECT_EQ(fake::regs().value(Sysctl(sc::MOSCCTL)), sc::MOSCCTL_OSCRNG);
}

// Peripheral identifiers: class picks the register, instance the bit.
struct PeripheralCase {
    uint32_t id;
    uint32_t classOffset;
    uint32_t bit;
};
std::ostream& operator<<(std::ostream& os, const PeripheralCase& c) { return os << std::hex << "id 0x" << c.id; }

class PeripheralTest : public ::testing::TestWithParam<PeripheralCase> {
protected:
    void SetUp() override { fake::regs().reset(); }
    // Bits 31, 29 and 6, none of them used by the cases below. The tests still mask out the case's
    // own bit, so a new case may use one of these.
    static constexpr uint32_t kOthers = 0xA0000040u;  // bits of other instances, kept
};

// For bit 5 the register goes from 0xA0000040 to 0xA0000060 and back, which a plain write of the
// bit or of 0 would not give.
TEST_P(PeripheralTest, EnableAndDisableTouchOnlyTheirBit) {
    const PeripheralCase& c = GetParam();
    const uint32_t rcgc = Sysctl(sc::RCGC_FAMILY + c.classOffset);
    fake::regs().preset(rcgc, kOthers & ~c.bit);
    SysCtlPeripheralEnable(c.id);
    EXPECT_EQ(fake::regs().value(rcgc), (kOthers & ~c.bit) | c.bit);
    SysCtlPeripheralDisable(c.id);
    EXPECT_EQ(fake::regs().value(rcgc), kOthers & ~c.bit);
}

TEST_P(PeripheralTest, PresentAndReadyReadTheirBit) {
    const PeripheralCase& c = GetParam();
    // Setting all bits but the tested one catches a check for a non-zero register.
    fake::regs().preset(Sysctl(sc::PR_FAMILY + c.classOffset), ~c.bit);
    EXPECT_FALSE(SysCtlPeripheralReady(c.id));
    fake::regs().preset(Sysctl(sc::PR_FAMILY + c.classOffset), c.bit);
    EXPECT_TRUE(SysCtlPeripheralReady(c.id));
    fake::regs().preset(Sysctl(sc::PP_FAMILY + c.classOffset), c.bit);
    EXPECT_TRUE(SysCtlPeripheralPresent(c.id));
    // PR still holds the bit here, so a presence check that read PR by mistake would answer true.
    fake::regs().preset(Sysctl(sc::PP_FAMILY + c.classOffset), ~c.bit);
    EXPECT_FALSE(SysCtlPeripheralPresent(c.id));
}

TEST_P(PeripheralTest, ResetHoldsTheBitThenReleasesIt) {
    const PeripheralCase& c = GetParam();
    const uint32_t sr = Sysctl(sc::SR_FAMILY + c.classOffset);
    fake::regs().preset(sr, kOthers & ~c.bit);
    SysCtlPeripheralReset(c.id);
    const auto& log = fake::regs().log();
    // Presets are not logged, so the three entries are the set, the delay and the release. The
    // count is asserted first because the entries are indexed below.
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].event, fake::Event::Write);
    EXPECT_EQ(log[0].addr, sr);
    EXPECT_EQ(log[0].value, (kOthers & ~c.bit) | c.bit);
    EXPECT_EQ(log[1].event, fake::Event::Delay);
    EXPECT_GT(log[1].value, 0u);
    EXPECT_EQ(log[2].addr, sr);
    EXPECT_EQ(log[2].value, kOthers & ~c.bit);
}

// The last identifier is given as a number: its low byte 0x0E is 14, hence bit 14 of the GPIO
// register.
INSTANTIATE_TEST_SUITE_P(Identifiers, PeripheralTest,
                         ::testing::Values(PeripheralCase{SYSCTL_PERIPH_GPIOA, sc::CLASS_GPIO, 1u << 0},
                                           PeripheralCase{SYSCTL_PERIPH_GPIOF, sc::CLASS_GPIO, 1u << 5},
                                           PeripheralCase{SYSCTL_PERIPH_UART0, sc::CLASS_UART, 1u << 0},
                                           PeripheralCase{SYSCTL_PERIPH_I2C0, sc::CLASS_I2C, 1u << 0},
                                           PeripheralCase{0xF000080Eu, sc::CLASS_GPIO, 1u << 14}));

}  // namespace
