// GPIO, UART and I2C operations on the host, against the fake register file.

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "chip/gpio.h"
#include "chip/hw_gpio.h"
#include "chip/hw_i2c.h"
#include "chip/hw_memmap.h"
#include "chip/hw_uart.h"
#include "chip/i2c.h"
#include "chip/uart.h"
#include "fake_registers.h"

namespace {

namespace gp = hw::gpio;
namespace ua = hw::uart;
namespace ic = hw::i2c;

// The register file is one object for the whole process, so it is cleared before each test; from
// then on a register that nothing has preset or written reads 0.
class OpsTest : public ::testing::Test {
protected:
    void SetUp() override { fake::regs().reset(); }
    static uint32_t reg(uint32_t addr) { return fake::regs().value(addr); }
    static void preset(uint32_t addr, uint32_t value) { fake::regs().preset(addr, value); }
};

// ---------------------------------------------------------------------------
// GPIO

struct PinMuxCase {
    // Bits 16 and up select the port, the byte below them is the bit shift into PCTL, and the
    // lowest digit is the function. 0x00081C03 is port 8, shift 28, function 3, which turns
    // 0x77777777 into 0x37777777.
    uint32_t code;
    uint32_t port;
    uint32_t pctl;  // PCTL after the call, from kPctlBefore
};
// Every field starts at 7, so a function merely ORed in would still read 7, and a disturbed
// neighbour would show.
constexpr uint32_t kPctlBefore = 0x77777777u;
std::ostream& operator<<(std::ostream& os, const PinMuxCase& c) { return os << std::hex << "code 0x" << c.code; }

class PinConfigureTest : public OpsTest, public ::testing::WithParamInterface<PinMuxCase> {};

TEST_P(PinConfigureTest, SetsOnlyThatPinsFunctionField) {
    const PinMuxCase& c = GetParam();
    preset(c.port + gp::PCTL, kPctlBefore);
    GPIOPinConfigure(c.code);
    EXPECT_EQ(reg(c.port + gp::PCTL), c.pctl);
    EXPECT_EQ(fake::regs().log().size(), 1u) << "PCTL alone";
}

INSTANTIATE_TEST_SUITE_P(
    Codes, PinConfigureTest,
    ::testing::Values(PinMuxCase{GPIO_PA0_U0RX, hw::GPIO_PORTA_BASE, 0x77777771u},
                      PinMuxCase{GPIO_PA1_U0TX, hw::GPIO_PORTA_BASE, 0x77777717u},
                      PinMuxCase{GPIO_PB2_I2C0SCL, hw::GPIO_PORTB_BASE, 0x77777277u},
                      PinMuxCase{GPIO_PB3_I2C0SDA, hw::GPIO_PORTB_BASE, 0x77772777u},
                      PinMuxCase{0x00081C03u, hw::GPIO_PORTJ_BASE, 0x37777777u},  // J7: last APB port, pin 7
                      PinMuxCase{0x00090005u, 0x40061000u, 0x77777775u}));        // K0: first AHB-only port

TEST_F(OpsTest, PinConfigureIgnoresAPortIndexBeyondQ) {
    GPIOPinConfigure(0x000F0001u);
    EXPECT_TRUE(fake::regs().log().empty());
}

constexpr uint32_t kPortB = hw::GPIO_PORTB_BASE;
constexpr uint8_t kPin3 = GPIO_PIN_3;
constexpr uint32_t kOtherPins = 0xF7u;  // every pin but 3, set before the call

// Pad registers of PB3 after a call, one bit each.
struct Pad {
    // PC holds two bits per pin, so pin 3 owns bits 6 and 7, which PadOfPin3 shifts down by 6.
    uint32_t edm;
    bool dr2r, dr4r, dr8r, dr12r, slr, odr, pur, pdr, den;
};

Pad PadOfPin3() {
    auto bit = [](uint32_t offset) { return (fake::regs().value(kPortB + offset) & kPin3) != 0; };
    return Pad{(fake::regs().value(kPortB + gp::PC) >> 6) & 3u,
               bit(gp::DR2R), bit(gp::DR4R), bit(gp::DR8R), bit(gp::DR12R), bit(gp::SLR),
               bit(gp::ODR),  bit(gp::PUR),  bit(gp::PDR),  bit(gp::DEN)};
}

// Compares field by field so that a failure names the setting. Callers pass plain brace lists in
// the order of Pad's members; swapping two of the bools there would still compile but change what
// every list means.
void ExpectPad(const Pad& want) {
    const Pad got = PadOfPin3();
    EXPECT_EQ(got.edm, want.edm);
    EXPECT_EQ(got.dr2r, want.dr2r);
    EXPECT_EQ(got.dr4r, want.dr4r);
    EXPECT_EQ(got.dr8r, want.dr8r);
    EXPECT_EQ(got.dr12r, want.dr12r);
    EXPECT_EQ(got.slr, want.slr);
    EXPECT_EQ(got.odr, want.odr);
    EXPECT_EQ(got.pur, want.pur);
    EXPECT_EQ(got.pdr, want.pdr);
    EXPECT_EQ(got.den, want.den);
}

class PadTest : public OpsTest {
protected:
    // Pin 3 starts at 0 and the other pins at 1, so a missing set and a clear that spills over
    // both show. The base SetUp has to come first, because its reset would wipe these presets.
    // Presets are not logged, so the first write a test finds is the operation's own.
    void SetUp() override {
        OpsTest::SetUp();
        for (uint32_t offset : {gp::DR2R, gp::DR4R, gp::DR8R, gp::DR12R, gp::SLR, gp::ODR, gp::PUR, gp::PDR, gp::DEN,
                                gp::AFSEL, gp::DIR}) {
            preset(kPortB + offset, kOtherPins);
        }
        // Pin 3 is included here because the call is expected to clear its analog bit; from 0 the
        // check would prove nothing.
        preset(kPortB + gp::AMSEL, 0xFFu);
        preset(kPortB + gp::PC, 0xFFFFFF3Fu);  // pin 3's EDM 0, the others 3
    }
    static void expectOtherPinsKept() {
        for (uint32_t offset : {gp::DR2R, gp::DR4R, gp::DR8R, gp::DR12R, gp::SLR, gp::ODR, gp::PUR, gp::PDR, gp::DEN}) {
            EXPECT_EQ(reg(kPortB + offset) & ~uint32_t{kPin3}, kOtherPins) << "offset " << offset;
        }
        // ORing in pin 3's two bits takes them out of the comparison; the result is all ones only
        // if the rest of PC is unchanged.
        EXPECT_EQ(reg(kPortB + gp::PC) | 0xC0u, 0xFFFFFFFFu);
    }
};

TEST_F(PadTest, TwelveMilliampOpenDrainIsAdditiveModeWithEveryDriveSelect) {
    GPIOPadConfigSet(kPortB, kPin3, GPIO_STRENGTH_12MA, GPIO_PIN_TYPE_OD);
    ExpectPad({3, true, true, true, true, false, true, false, false, true});
    EXPECT_EQ(reg(kPortB + gp::AMSEL), 0xFFu & ~uint32_t{kPin3});
    expectOtherPinsKept();
}

// On the chip, without the extended mode, selecting one drive strength for a pin deselects the
// others. The fake registers have no such side effect and would end up with the same values either
// way, so the order has to be checked in the log.
TEST_F(PadTest, ExtendedDriveModeIsSetBeforeAnyDriveSelect) {
    GPIOPadConfigSet(kPortB, kPin3, GPIO_STRENGTH_12MA, GPIO_PIN_TYPE_STD_WPU);
    const auto pc = fake::regs().firstWrite(kPortB + gp::PC, 0, 0);
    ASSERT_TRUE(pc.has_value());
    for (uint32_t offset : {gp::DR2R, gp::DR4R, gp::DR8R, gp::DR12R}) {
        const auto drive = fake::regs().firstWrite(kPortB + offset, 0, 0);
        ASSERT_TRUE(drive.has_value());
        EXPECT_LT(*pc, *drive) << "offset " << offset;
    }
    ExpectPad({3, true, true, true, true, false, false, true, false, true});
}

// Each pin type leaves its own pad, whatever a 12 mA set-up left before.
struct PinTypeCase {
    // Also used as the test's name suffix, where GoogleTest accepts only letters, digits and
    // underscores and needs each name to be unique.
    const char* what;
    void (*op)(uint32_t, uint8_t);
    bool odr;
    bool afsel;
    bool dir;
};
std::ostream& operator<<(std::ostream& os, const PinTypeCase& c) { return os << c.what; }

class PinTypeTest : public PadTest, public ::testing::WithParamInterface<PinTypeCase> {};

TEST_P(PinTypeTest, LeavesTwoMilliampPadAndItsMode) {
    const PinTypeCase& c = GetParam();
    // Leaves EDM 3, all four drive selects and the pull-up on, so the pin type has to undo each of
    // them and cannot pass by relying on untouched registers.
    GPIOPadConfigSet(kPortB, kPin3, GPIO_STRENGTH_12MA, GPIO_PIN_TYPE_STD_WPU);
    c.op(kPortB, kPin3);
    ExpectPad({0, true, false, false, false, false, c.odr, false, false, true});
    EXPECT_EQ((reg(kPortB + gp::AFSEL) & kPin3) != 0, c.afsel);
    EXPECT_EQ((reg(kPortB + gp::DIR) & kPin3) != 0, c.dir);
    expectOtherPinsKept();
}

// Of the two I2C types only GPIOPinTypeI2C, the one for the data line, expects open drain; the
// clock line stays push-pull.
INSTANTIATE_TEST_SUITE_P(Types, PinTypeTest,
                         ::testing::Values(PinTypeCase{"UART", GPIOPinTypeUART, false, true, false},
                                           PinTypeCase{"Output", GPIOPinTypeGPIOOutput, false, false, true},
                                           PinTypeCase{"I2CSCL", GPIOPinTypeI2CSCL, false, true, false},
                                           PinTypeCase{"I2C", GPIOPinTypeI2C, true, true, false}),
                         [](const ::testing::TestParamInfo<PinTypeCase>& caseInfo) {
                             return std::string(caseInfo.param.what);
                         });

// Address bits 2 to 9 select the pins that a data write affects, so the offset is the pin mask
// times 4: pin 0 gives 0x004, pins 0 and 3 give 0x09 * 4 = 0x024. The value can therefore be 0xFF
// without touching other pins, and no read is needed first.
TEST_F(OpsTest, PinWriteUsesTheMaskedDataAddress) {
    GPIOPinWrite(hw::GPIO_PORTF_BASE, GPIO_PIN_0, 0xFF);
    GPIOPinWrite(hw::GPIO_PORTF_BASE, GPIO_PIN_0 | GPIO_PIN_3, 0x00);
    const std::vector<fake::Record> want = {{fake::Event::Write, hw::GPIO_PORTF_BASE + 0x004, 0xFF},
                                            {fake::Event::Write, hw::GPIO_PORTF_BASE + 0x024, 0x00}};
    ASSERT_EQ(fake::regs().log().size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(fake::regs().log()[i].addr, want[i].addr);
        EXPECT_EQ(fake::regs().log()[i].value, want[i].value);
    }
}

// ---------------------------------------------------------------------------
// UART

constexpr uint32_t kUart0 = hw::UART0_BASE;

struct BaudCase {
    uint32_t clock;
    uint32_t baud;
    uint32_t ibrd;
    uint32_t fbrd;
    bool hse;
};
std::ostream& operator<<(std::ostream& os, const BaudCase& c) { return os << c.clock << " Hz " << c.baud << " baud"; }

class BaudTest : public OpsTest, public ::testing::WithParamInterface<BaudCase> {};

TEST_P(BaudTest, DivisorsAndSampling) {
    const BaudCase& c = GetParam();
    UARTConfigSetExpClk(kUart0, c.clock, c.baud, UART_CONFIG_8N1);
    EXPECT_EQ(reg(kUart0 + ua::IBRD), c.ibrd);
    EXPECT_EQ(reg(kUart0 + ua::FBRD), c.fbrd);
    EXPECT_EQ((reg(kUart0 + ua::CTL) & ua::CTL_HSE) != 0, c.hse);
}

// High-speed sampling is expected only where 16 times the baud rate exceeds the clock. 7500000 *
// 16 is exactly 120 MHz and still fits; 1500000 * 16 = 24 MHz is too much for 16 MHz, so the
// divisor is 16 / (8 * 1.5) = 1.333, that is 1 and 21/64.
INSTANTIATE_TEST_SUITE_P(Rates, BaudTest,
                         ::testing::Values(BaudCase{120000000u, 115200u, 65, 7, false},
                                           BaudCase{16000000u, 115200u, 8, 44, false},
                                           BaudCase{120000000u, 9600u, 781, 16, false},
                                           BaudCase{120000000u, 7500000u, 1, 0, false},  // the divide-by-16 limit
                                           BaudCase{120000000u, 15000000u, 1, 0, true},
                                           BaudCase{16000000u, 1500000u, 1, 21, true}));

TEST_F(OpsTest, ConfigLeavesTheUartOnWithFifosAfterLatchingTheDivisors) {
    preset(kUart0 + ua::CTL, ua::CTL_RESET | ua::CTL_UARTEN);
    preset(kUart0 + ua::FR, ua::FR_BUSY);  // a UART that never goes idle is turned off anyway
    // The bits above the low byte are junk that must not reach LCRH, which the exact comparison
    // below would reveal.
    UARTConfigSetExpClk(kUart0, 120000000u, 115200u, UART_CONFIG_8N1 | 0xFFFFFF00u);
    EXPECT_EQ(reg(kUart0 + ua::LCRH), ua::LCRH_WLEN_8 | ua::LCRH_FEN);
    EXPECT_EQ(reg(kUart0 + ua::CTL), ua::CTL_UARTEN | ua::CTL_TXE | ua::CTL_RXE);
    // The divisors may change only while the UART is off, and they take effect only with a later
    // write to LCRH. The LCRH search asks for the 8-bit word length, so an earlier write that just
    // turns the FIFOs off is not mistaken for the latching one.
    const auto off = fake::regs().firstWrite(kUart0 + ua::CTL, ua::CTL_UARTEN, 0);
    const auto fbrd = fake::regs().firstWrite(kUart0 + ua::FBRD, 0, 0);
    const auto lcrh = fake::regs().firstWrite(kUart0 + ua::LCRH, ua::LCRH_WLEN_MASK, ua::LCRH_WLEN_8);
    // Tests that each write was found; an index of 0 counts as found too.
    ASSERT_TRUE(off && fbrd && lcrh);
    EXPECT_LT(*off, *fbrd);
    EXPECT_LT(*fbrd, *lcrh);
}

TEST_F(OpsTest, FifoLevelsAndInterruptMask) {
    UARTFIFOLevelSet(kUart0, UART_FIFO_TX4_8, UART_FIFO_RX4_8);
    // The transmit level sits in bits 0 to 2 and the receive level in bits 3 to 5; half full is 2
    // in each, so 2 + (2 << 3) = 0x12.
    EXPECT_EQ(reg(kUart0 + ua::IFLS), 0x12u);

    // A source enabled beforehand has to survive both calls, which shows that they change only the
    // bits they are given.
    preset(kUart0 + ua::IM, ua::INT_OE);
    UARTIntEnable(kUart0, UART_INT_RX | UART_INT_RT);
    EXPECT_EQ(reg(kUart0 + ua::IM), ua::INT_OE | ua::INT_RX | ua::INT_RT);
    UARTIntDisable(kUart0, UART_INT_RX);
    EXPECT_EQ(reg(kUart0 + ua::IM), ua::INT_OE | ua::INT_RT);
    UARTIntClear(kUart0, UART_INT_ALL);
    EXPECT_EQ(fake::regs().writesTo(kUart0 + ua::ICR), std::vector<uint32_t>{UART_INT_ALL});
}

TEST_F(OpsTest, IntStatusReadsMaskedOrRaw) {
    // The two registers differ, so reading the wrong one fails: RX is raised but masked.
    preset(kUart0 + ua::RIS, ua::INT_TX | ua::INT_RX);
    preset(kUart0 + ua::MIS, ua::INT_TX);
    EXPECT_EQ(UARTIntStatus(kUart0, true), ua::INT_TX);
    EXPECT_EQ(UARTIntStatus(kUart0, false), ua::INT_TX | ua::INT_RX);
}

TEST_F(OpsTest, NonBlockingTransfersTestTheFifoFlagsFirst) {
    preset(kUart0 + ua::FR, ua::FR_RXFE | ua::FR_TXFF);
    // A byte is present although the flags say empty, so a read that skipped the flag test would
    // return 0x41 instead of -1.
    preset(kUart0 + ua::DR, 0x41);
    EXPECT_FALSE(UARTCharsAvail(kUart0));
    EXPECT_FALSE(UARTSpaceAvail(kUart0));
    EXPECT_EQ(UARTCharGetNonBlocking(kUart0), -1);
    EXPECT_FALSE(UARTCharPutNonBlocking(kUart0, 'x'));
    EXPECT_TRUE(fake::regs().log().empty()) << "a full FIFO takes no byte";

    preset(kUart0 + ua::FR, 0);
    preset(kUart0 + ua::DR, ua::DR_FE | 0x41);
    EXPECT_TRUE(UARTCharsAvail(kUart0));
    EXPECT_TRUE(UARTSpaceAvail(kUart0));
    EXPECT_EQ(UARTCharGetNonBlocking(kUart0), static_cast<int32_t>(ua::DR_FE | 0x41)) << "with its error flags";
    // A byte above 0x7F would be logged as 0xFFFFFFE9 if it were sign-extended on its way to the
    // register.
    EXPECT_TRUE(UARTCharPutNonBlocking(kUart0, 0xE9));
    EXPECT_EQ(fake::regs().writesTo(kUart0 + ua::DR), std::vector<uint32_t>{0xE9});
}

// Never called; it only supplies a non-null address, which the fake IntRegister records as 1.
void Handler() {}

struct IrqCase {
    uint32_t base;
    // The exception number is the interrupt number plus 16: UART0 has interrupt 5, hence 21.
    uint32_t exception;  // 0: no registration
};
std::ostream& operator<<(std::ostream& os, const IrqCase& c) { return os << std::hex << "base 0x" << c.base; }

class UartIntRegisterTest : public OpsTest, public ::testing::WithParamInterface<IrqCase> {};

TEST_P(UartIntRegisterTest, RegistersTheHandlerThenEnablesTheInterrupt) {
    const IrqCase& c = GetParam();
    UARTIntRegister(c.base, Handler);
    const auto& log = fake::regs().log();
    if (c.exception == 0) {
        EXPECT_TRUE(log.empty());
        return;
    }
    // Exactly two records, in this order: if the interrupt were enabled first, a pending one could
    // enter the previously installed handler.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].event, fake::Event::Register);
    EXPECT_EQ(log[0].addr, c.exception);
    EXPECT_EQ(log[0].value, 1u);
    EXPECT_EQ(log[1].event, fake::Event::Enable);
    EXPECT_EQ(log[1].addr, c.exception);
}

// The UARTs lie 0x1000 apart. An index taken from the offset divided by 0x1000 alone would accept
// 0x4000C004 as UART0, so a base must match exactly.
INSTANTIATE_TEST_SUITE_P(Bases, UartIntRegisterTest,
                         ::testing::Values(IrqCase{0x4000C000u, 21}, IrqCase{0x4000D000u, 22},
                                           IrqCase{0x4000E000u, 49}, IrqCase{0x4000F000u, 72},
                                           IrqCase{0x40013000u, 76},
                                           IrqCase{0x40014000u, 0},   // past UART7
                                           IrqCase{0x4000C004u, 0},   // inside UART0's aperture
                                           IrqCase{0x4000B000u, 0}));  // below UART0

// ---------------------------------------------------------------------------
// I2C

constexpr uint32_t kI2c0 = hw::I2C0_BASE;

struct SclCase {
    uint32_t clock;
    bool fast;
    // One SCL period takes 20 * (tpr + 1) clocks, and the target is 100 kHz, or 400 kHz when fast.
    // At 120 MHz that gives 1200 / 20 - 1 = 59 and 300 / 20 - 1 = 14.
    uint32_t tpr;
};
std::ostream& operator<<(std::ostream& os, const SclCase& c) { return os << c.clock << (c.fast ? " Hz fast" : " Hz standard"); }

class SclTest : public OpsTest, public ::testing::WithParamInterface<SclCase> {};

TEST_P(SclTest, TimerPeriodKeepsSclAtOrBelowTheTarget) {
    const SclCase& c = GetParam();
    // A bit unrelated to master mode, set beforehand to show that enabling the master keeps the
    // rest of MCR.
    preset(kI2c0 + ic::MCR, ic::MCR_LPBK);
    I2CMasterInitExpClk(kI2c0, c.clock, c.fast);
    EXPECT_EQ(reg(kI2c0 + ic::MTPR), c.tpr);
    EXPECT_EQ(reg(kI2c0 + ic::MCR), ic::MCR_LPBK | ic::MCR_MFE);
}

// The period is rounded up: 25 MHz needs 12.5 steps, so 13 are taken and 12 is written. A clock of
// 0 has to give 0 and not wrap below it, and 300 MHz would need 149, more than the seven bits
// below HS can hold.
INSTANTIATE_TEST_SUITE_P(Clocks, SclTest,
                         ::testing::Values(SclCase{120000000u, false, 59}, SclCase{120000000u, true, 14},
                                           SclCase{16000000u, false, 7},
                                           SclCase{25000000u, false, 12},  // 96 kHz: 11 would give 104
                                           SclCase{0u, false, 0},          // a failed clock set-up
                                           SclCase{300000000u, false, 127}));  // saturates, HS bit clear

TEST_F(OpsTest, MasterControlAndLineState) {
    I2CMasterControl(kI2c0, I2C_MASTER_CMD_BURST_SEND_ERROR_STOP);
    EXPECT_EQ(fake::regs().writesTo(kI2c0 + ic::MCS), std::vector<uint32_t>{ic::MCS_STOP});
    // SCL is bit 0 and SDA bit 1 of the result, so 3 means both lines are high and 2 that SCL
    // alone is held low.
    preset(kI2c0 + ic::MBMON, ic::MBMON_SCL | ic::MBMON_SDA);
    EXPECT_EQ(I2CMasterLineStateGet(kI2c0), 3u);
    preset(kI2c0 + ic::MBMON, ic::MBMON_SDA);
    EXPECT_EQ(I2CMasterLineStateGet(kI2c0), 2u);
}

}  // namespace
