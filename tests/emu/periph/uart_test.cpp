// UART model against the datasheet's behaviour: frame timing from the baud
// divisor, FIFO flags, the level-crossing transmit interrupt, the receive
// trigger and time-out, and the interrupt register semantics.
#include <gtest/gtest.h>

#include <vector>

#include "chip/hw_uart.h"
#include "core/scheduler.h"
#include "guest_errors.h"
#include "periph/uart.h"

namespace emu {
namespace {

namespace u = hw::uart;

// The default UART input clock, which the baud divisors below are worked out for.
constexpr uint32_t k120MHz = 120'000'000;
// 115200 baud at 120 MHz: BRD = 65.1041..., FBRD = round(0.1041 * 64) = 7.
constexpr uint32_t kIbrd115200 = 65;
constexpr uint32_t kFbrd115200 = 7;
// 16 x (65 + 7/64) clocks at 120 MHz = 8.68125 us; ten bits for 8N1.
constexpr Picos kBit115200 = 8'681'250;
constexpr Picos kFrame8N1 = 10 * kBit115200;
// FIFO entries per direction. The transmit shifter holds one byte more, so an idle enabled UART
// accepts 1 + kDepth bytes without loss.
constexpr unsigned kDepth = 16;

// One transmitted byte. The model supplies start and bit, while end is the scheduler time when the
// listener runs, so comparing it also checks that the call comes as the last stop bit completes.
struct SentByte {
    uint8_t byte;
    Picos start;
    Picos bit;
    Picos end;
    bool operator==(const SentByte&) const = default;
};

// Connects the UART to a scheduler and records its output, interrupt level and guest errors. The
// clock is supplied through a callback, so a test can change clockHz without building a new model.
// The members handed to the constructor must stay declared before uart.
class UartTest : public ::testing::Test {
protected:
    UartTest() : uart(sched, [this] { return clockHz; }, [this](bool b) { irq = b; }, errors.log()) {
        uart.setTxListener([this](uint8_t b, Picos tStart, Picos tBit) { sent.push_back({b, tStart, tBit, sched.now()}); });
    }

    // Goes through the real register read, so reading DR removes a byte from the receive FIFO;
    // some tests call it only for that effect.
    uint32_t reg(uint32_t off) { return uart.read(off, 4); }
    void set(uint32_t off, uint32_t v) { uart.write(off, v, 4); }

    // 115200 8N1 with FIFOs, enabled: the console's settings.
    void open115200() {
        set(u::CTL, 0);
        set(u::IBRD, kIbrd115200);
        set(u::FBRD, kFbrd115200);
        set(u::LCRH, u::LCRH_WLEN_8 | u::LCRH_FEN);
        set(u::CTL, u::CTL_UARTEN | u::CTL_TXE | u::CTL_RXE);
    }
    // Writes all n bytes at one instant. On an idle enabled UART the first moves straight into the
    // shifter and the others queue.
    void send(unsigned n) {
        for (unsigned i = 0; i < n; ++i) set(u::DR, 'a' + i);
    }

    Scheduler sched;
    uint32_t clockHz = k120MHz;
    bool irq = false;
    test::GuestErrors errors;
    Uart uart;
    std::vector<SentByte> sent;
};

TEST_F(UartTest, ResetValues) {
    // Both FIFOs are empty and nothing is shifting, so only the two empty flags are set.
    EXPECT_EQ(reg(u::FR), 0x90u);
    EXPECT_EQ(reg(u::CTL), 0x300u);
    // Both trigger fields hold 2, the half-full level, which is why the default triggers lie at 8
    // of 16 bytes.
    EXPECT_EQ(reg(u::IFLS), 0x12u);
    EXPECT_EQ(reg(u::IBRD), 0u);
    EXPECT_EQ(reg(u::FBRD), 0u);
    EXPECT_EQ(reg(u::LCRH), 0u);
    EXPECT_EQ(reg(u::IM), 0u);
    EXPECT_EQ(reg(u::RIS), 0u);
    EXPECT_TRUE(errors.empty());
}

// ---- Timing ----

TEST_F(UartTest, FrameTimeAt120MHz115200) {
    open115200();
    EXPECT_EQ(uart.bitTime(), kBit115200);
    EXPECT_EQ(uart.frameTime(), kFrame8N1);  // 86.8125 us
}

// One line configuration with its expected bit time in picoseconds and frame length in bits.
// ctlExtra is added to the enable bits in CTL.
struct LineCase {
    const char* name;
    Picos bit;
    uint32_t clockHz;
    uint32_t ibrd, fbrd, lcrh, ctlExtra;
    unsigned bits;
};

// Bit time = sampling x (IBRD + FBRD/64) / clock; frame = start + data +
// parity + stop bits.
TEST_F(UartTest, LineSettingsTable) {
    // HSE samples 8 times per bit instead of 16: 8 x (130 + 13/64) / 120 MHz = 8680208.33 ps, held
    // as a whole number. With two stop bits and parity, seven data bits make 1 + 7 + 1 + 2 = 11.
    const LineCase cases[] = {
        {"8N1 120MHz", 8'681'250, k120MHz, 65, 7, u::LCRH_WLEN_8, 0, 10},
        {"8N1 16MHz", 8'687'500, 16'000'000, 8, 44, u::LCRH_WLEN_8, 0, 10},  // 16 x 8.6875 / 16 MHz
        {"HSE 120MHz", 8'680'208, k120MHz, 130, 13, u::LCRH_WLEN_8, u::CTL_HSE, 10},
        {"7E2", 8'681'250, k120MHz, 65, 7, (2u << u::LCRH_WLEN_SHIFT) | u::LCRH_PEN | u::LCRH_STP2, 0, 11},
        {"5N1", 8'681'250, k120MHz, 65, 7, 0, 0, 7},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        clockHz = c.clockHz;
        set(u::IBRD, c.ibrd);
        set(u::FBRD, c.fbrd);
        set(u::LCRH, c.lcrh);
        set(u::CTL, u::CTL_UARTEN | u::CTL_TXE | u::CTL_RXE | c.ctlExtra);
        EXPECT_EQ(uart.bitTime(), c.bit);
        // The frame is a multiple of the whole-picosecond bit time, so the fraction dropped from
        // the HSE bit does not reappear in the frame.
        EXPECT_EQ(uart.frameTime(), c.bit * c.bits);
    }
}

// The levels a frame puts on the line: start bit, data LSB first, parity
// (odd, even or stick), stop bits.
TEST(UartFrame, LevelsFollowTheLineSettings) {
    struct Case {
        const char* name;
        uint32_t lcrh;
        uint8_t byte;
        std::vector<bool> levels;
    };
    const uint32_t wlen7 = 2u << u::LCRH_WLEN_SHIFT;
    // 0x35 in seven bits goes out as 1 0 1 0 1 1 0, least significant first. Its four ones give
    // parity 0 when even and 1 when odd. Stick parity ignores the data: SPS alone sends 1, SPS
    // with EPS sends 0. Five-bit frames drop the upper three bits of 0xFF.
    const Case cases[] = {
        {"8N1", u::LCRH_WLEN_8, 0x35, {0, 1, 0, 1, 0, 1, 1, 0, 0, 1}},
        {"7O1", wlen7 | u::LCRH_PEN, 0x35, {0, 1, 0, 1, 0, 1, 1, 0, 1, 1}},  // four ones: odd parity adds one
        {"7E2", wlen7 | u::LCRH_PEN | u::LCRH_EPS | u::LCRH_STP2, 0x35, {0, 1, 0, 1, 0, 1, 1, 0, 0, 1, 1}},
        {"7E1 three ones", wlen7 | u::LCRH_PEN | u::LCRH_EPS, 0x07, {0, 1, 1, 1, 0, 0, 0, 0, 1, 1}},
        {"stick 1", wlen7 | u::LCRH_PEN | u::LCRH_SPS, 0x00, {0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
        {"stick 0", wlen7 | u::LCRH_PEN | u::LCRH_SPS | u::LCRH_EPS, 0x7F, {0, 1, 1, 1, 1, 1, 1, 1, 0, 1}},
        {"5N1", 0, 0xFF, {0, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UartFrame frame = UartFrame::FromLcrh(c.lcrh);
        EXPECT_EQ(frame.levels(c.byte), c.levels);
        // The length must agree with the levels actually produced, since frame timing and line
        // output both describe the same frame.
        EXPECT_EQ(frame.bits(), c.levels.size());
        EXPECT_LE(frame.bits(), UartFrame::kMaxBits);
    }
}

TEST_F(UartTest, DivisorTakesEffectOnlyWithLcrhWrite) {
    open115200();
    set(u::IBRD, 8);
    set(u::FBRD, 44);
    // The new divisor is only staged here; using it now would change the timing between two
    // related register writes.
    EXPECT_EQ(uart.bitTime(), kBit115200);
    set(u::LCRH, u::LCRH_WLEN_8 | u::LCRH_FEN);
    // The LCRH value is the same as before, so it is the write itself that loads the divisor, not
    // a change of line settings.
    EXPECT_NE(uart.bitTime(), kBit115200);
}

TEST_F(UartTest, BackToBackBytesEndOneFrameApart) {
    open115200();
    // A start away from zero shows that frame times are based on the moment of the DR write.
    sched.advanceTo(1000);
    send(3);
    sched.advanceTo(1000 + 10 * kFrame8N1);
    const std::vector<SentByte> expected = {
        {'a', 1000, kBit115200, 1000 + kFrame8N1},
        {'b', 1000 + kFrame8N1, kBit115200, 1000 + 2 * kFrame8N1},
        {'c', 1000 + 2 * kFrame8N1, kBit115200, 1000 + 3 * kFrame8N1},
    };
    EXPECT_EQ(sent, expected);
}

TEST_F(UartTest, ByteWrittenWhileShifterBusyFollowsWithoutGap) {
    open115200();
    send(1);
    // The second byte arrives in mid-frame and must wait for the running stop bit, then start at
    // exactly that moment.
    sched.advanceTo(kFrame8N1 / 2);
    set(u::DR, 'z');
    sched.advanceTo(3 * kFrame8N1);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].start, kFrame8N1);
    EXPECT_EQ(sent[1].end, 2 * kFrame8N1);
}

// ---- Flags ----

TEST_F(UartTest, FlagsFollowFifoLevels) {
    open115200();
    send(1 + kDepth);  // one in the shifter, sixteen queued
    EXPECT_EQ(reg(u::FR), u::FR_BUSY | u::FR_TXFF | u::FR_RXFE);
    // The first frame end moves one queued byte into the shifter, leaving 15, so the full flag
    // drops.
    sched.advanceTo(kFrame8N1);
    EXPECT_EQ(reg(u::FR), u::FR_BUSY | u::FR_RXFE);
    // After 16 frames the FIFO is empty but the seventeenth byte is still on the line. TXFE alone
    // therefore does not mean that transmission is finished; BUSY has to clear as well.
    sched.advanceTo(kDepth * kFrame8N1);  // last byte in the shifter
    EXPECT_EQ(reg(u::FR), u::FR_BUSY | u::FR_TXFE | u::FR_RXFE);
    sched.advanceTo((kDepth + 1) * kFrame8N1);
    EXPECT_EQ(reg(u::FR), u::FR_TXFE | u::FR_RXFE);

    for (unsigned i = 0; i < kDepth; ++i) ASSERT_TRUE(uart.receive(static_cast<uint8_t>(i)));
    EXPECT_EQ(reg(u::FR), u::FR_TXFE | u::FR_RXFF);
    // Reading the oldest byte, 0, makes room for one more, so RXFF falls while RXFE stays clear.
    EXPECT_EQ(reg(u::DR), 0u);
    EXPECT_EQ(reg(u::FR), u::FR_TXFE);
}

TEST_F(UartTest, WithoutFifosTheHoldingRegisterIsOneDeep) {
    open115200();
    set(u::LCRH, u::LCRH_WLEN_8);  // FEN clear
    // With a depth of one, a single waiting byte already means full, and full and empty are never
    // set together.
    send(2);  // one in the shifter, one held
    EXPECT_EQ(reg(u::FR) & (u::FR_TXFF | u::FR_TXFE), u::FR_TXFF);
    ASSERT_TRUE(uart.receive('x'));
    EXPECT_EQ(reg(u::FR) & (u::FR_RXFF | u::FR_RXFE), u::FR_RXFF);
    EXPECT_FALSE(uart.receive('y'));
}

TEST_F(UartTest, WriteToFullFifoIsLostAndReported) {
    open115200();
    // Of 18 bytes, one is in the shifter and 16 are queued; the last finds no room, and the 17
    // accepted earlier must still go out.
    send(1 + kDepth + 1);
    EXPECT_EQ(errors.size(), 1u);
    sched.advanceTo(20 * kFrame8N1);
    EXPECT_EQ(sent.size(), 1u + kDepth);
}

// ---- Transmit interrupt ----

TEST_F(UartTest, TxInterruptWhenLevelFallsThroughHalf) {
    open115200();
    set(u::IM, u::INT_TX);
    send(1 + kDepth);  // FIFO at 16; each frame end takes one
    // The level goes 9 -> 8 when the shifter takes a byte at 8 frame ends.
    sched.advanceTo(8 * kFrame8N1 - 1);
    EXPECT_EQ(reg(u::RIS) & u::INT_TX, 0u);
    EXPECT_FALSE(irq);
    sched.advanceTo(8 * kFrame8N1);
    EXPECT_EQ(reg(u::RIS) & u::INT_TX, u::INT_TX);
    // MIS has to equal INT_TX exactly, so no other source may be pending and unmasked.
    EXPECT_EQ(reg(u::MIS), u::INT_TX);
    EXPECT_TRUE(irq);
}

TEST_F(UartTest, TxInterruptIsACrossingNotALevel) {
    open115200();
    // The queue holds at most 2 bytes, so it never falls through 8. Unmasking the interrupt later
    // cannot raise it either, so it gives no sign that a short message has been sent.
    send(3);  // never above the trigger level
    sched.advanceTo(kFrame8N1);
    set(u::IM, u::INT_TX);
    EXPECT_EQ(reg(u::RIS) & u::INT_TX, 0u);
    EXPECT_FALSE(irq);
    sched.advanceTo(10 * kFrame8N1);  // FIFO drains to empty: still nothing
    EXPECT_EQ(reg(u::RIS) & u::INT_TX, 0u);
    EXPECT_FALSE(irq);
}

TEST_F(UartTest, TxInterruptClearedByRefillAboveLevelOrByIcr) {
    open115200();
    set(u::IM, u::INT_TX);
    send(1 + kDepth);
    sched.advanceTo(8 * kFrame8N1);  // level 9 -> 8
    ASSERT_TRUE(irq);
    set(u::DR, 'x');  // level 9: above the trigger
    // Refilling above the trigger level withdraws the interrupt without an ICR write.
    EXPECT_FALSE(irq);
    EXPECT_EQ(reg(u::RIS) & u::INT_TX, 0u);

    sched.advanceTo(9 * kFrame8N1);  // 9 -> 8 again
    ASSERT_TRUE(irq);
    sched.advanceTo(10 * kFrame8N1);  // 7
    set(u::DR, 'y');                   // 8: not above, stays raised
    EXPECT_TRUE(irq);
    set(u::ICR, u::INT_TX);
    // The level is still at the trigger, but only a new crossing could raise the interrupt again,
    // so the clear holds.
    EXPECT_FALSE(irq);
    EXPECT_EQ(reg(u::RIS) & u::INT_TX, 0u);
}

TEST_F(UartTest, TxTriggerLevelsTable) {
    // TXIFLSEL -> the FIFO level at which the interrupt fires (<= n/8 full).
    const std::pair<uint32_t, unsigned> cases[] = {{0, 2}, {1, 4}, {2, 8}, {3, 12}, {4, 14}};
    for (const auto& [sel, level] : cases) {
        SCOPED_TRACE(sel);
        // Each round starts with empty FIFOs, but the scheduler keeps running, so the times below
        // are relative to now.
        uart.reset();
        open115200();
        set(u::IFLS, sel);
        send(1 + kDepth);
        // Every frame end takes one byte from a full FIFO. Level 2 is reached after 16 - 2 = 14
        // frames, level 14 after 2.
        const Picos tCross = (kDepth - level) * kFrame8N1;
        sched.advanceTo(sched.now() + tCross - 1);
        EXPECT_EQ(reg(u::RIS) & u::INT_TX, 0u);
        sched.advanceTo(sched.now() + 1);
        EXPECT_EQ(reg(u::RIS) & u::INT_TX, u::INT_TX);
    }
}

TEST_F(UartTest, EndOfTransmissionModeWaitsForTheLastStopBit) {
    open115200();
    set(u::CTL, u::CTL_UARTEN | u::CTL_TXE | u::CTL_RXE | u::CTL_EOT);
    set(u::IM, u::INT_TX);
    send(1 + kDepth);
    // The FIFO has passed its half-full level and emptied by now, yet with EOT set neither may
    // raise the interrupt.
    sched.advanceTo(kDepth * kFrame8N1);  // FIFO empty, last byte shifting
    EXPECT_FALSE(irq);
    sched.advanceTo((kDepth + 1) * kFrame8N1 - 1);
    EXPECT_FALSE(irq);
    // Seventeen frames have passed: the sixteen queued bytes and the one that went directly to the
    // shifter.
    sched.advanceTo((kDepth + 1) * kFrame8N1);
    EXPECT_TRUE(irq);
    set(u::DR, 'x');  // a new byte withdraws it
    EXPECT_FALSE(irq);
}

// ---- Receive ----

TEST_F(UartTest, RxInterruptAtHalfFullAndWithdrawnBelowIt) {
    open115200();
    set(u::IM, u::INT_RX);
    // Seven bytes stay one short of the half-full trigger; the eighth raises the interrupt.
    for (unsigned i = 0; i < 7; ++i) uart.receive('0' + i);
    EXPECT_FALSE(irq);
    uart.receive('7');
    EXPECT_TRUE(irq);
    EXPECT_EQ(reg(u::DR), static_cast<uint32_t>('0'));
    EXPECT_FALSE(irq);  // 7 left, below the level
}

TEST_F(UartTest, RxTimeOutAfter32SilentBitPeriods) {
    open115200();
    set(u::IM, u::INT_RT);
    // 32 x 8.68125 us = 277.8 us, or 3.2 frames. Byte b arrives one frame after a, moving the
    // deadline from 3.2 to 4.2 frames after the start.
    const Picos tTimeout = 32 * kBit115200;
    uart.receive('a');
    sched.advanceTo(kFrame8N1);
    uart.receive('b');  // restarts the time-out
    sched.advanceTo(kFrame8N1 + tTimeout - 1);
    EXPECT_FALSE(irq);
    sched.advanceTo(kFrame8N1 + tTimeout);
    EXPECT_TRUE(irq);
    EXPECT_EQ(reg(u::RIS) & u::INT_RT, u::INT_RT);
    // Read for its side effect: it takes a out of the FIFO and leaves b.
    reg(u::DR);
    EXPECT_TRUE(irq);  // not empty yet
    reg(u::DR);
    EXPECT_FALSE(irq);  // emptying the FIFO clears it
}

TEST_F(UartTest, RxTimeOutClearedByIcrAndNotRaisedWhenEmptied) {
    open115200();
    set(u::IM, u::INT_RT);
    uart.receive('a');
    sched.advanceTo(32 * kBit115200);
    ASSERT_TRUE(irq);
    set(u::ICR, u::INT_RT);
    EXPECT_FALSE(irq);

    // Clearing the interrupt left a in the FIFO, so both reads below are needed to empty it.
    uart.receive('b');
    reg(u::DR);
    reg(u::DR);  // emptied before the time-out
    // Twice the time-out passes with an empty FIFO, so the time-out begun by b must have been
    // cancelled.
    sched.advanceTo(sched.now() + 64 * kBit115200);
    EXPECT_FALSE(irq);
}

TEST_F(UartTest, OverrunDropsTheByteAndSetsOe) {
    open115200();
    for (unsigned i = 0; i < kDepth; ++i) ASSERT_TRUE(uart.receive(static_cast<uint8_t>(i)));
    EXPECT_FALSE(uart.receive(0xEE));
    // The status register holds the same error flags that DR carries above its data byte, shifted
    // down by eight.
    EXPECT_EQ(reg(u::RSR), u::DR_OE >> 8);
    EXPECT_EQ(reg(u::RIS) & u::INT_OE, u::INT_OE);
    // The stored bytes come out in order and without error bits, so the overrun neither overwrote
    // nor marked them.
    for (unsigned i = 0; i < kDepth; ++i) EXPECT_EQ(reg(u::DR), i);
    EXPECT_EQ(reg(u::FR) & u::FR_RXFE, u::FR_RXFE);
    set(u::RSR, 0);  // ECR: any write clears
    EXPECT_EQ(reg(u::RSR), 0u);
}

// ---- Interrupt registers ----

TEST_F(UartTest, MisIsRisMaskedAndIcrClearsOnlyOnes) {
    open115200();
    for (unsigned i = 0; i < kDepth; ++i) uart.receive('r');
    uart.receive('o');  // overrun
    // Sixteen bytes passed the receive trigger and the seventeenth caused the overrun, so exactly
    // these two are pending.
    ASSERT_EQ(reg(u::RIS), u::INT_RX | u::INT_OE);
    EXPECT_EQ(reg(u::MIS), 0u);
    EXPECT_FALSE(irq);
    set(u::IM, u::INT_OE);
    EXPECT_EQ(reg(u::MIS), u::INT_OE);
    EXPECT_TRUE(irq);
    set(u::ICR, u::INT_TX);  // not pending: no effect on others
    EXPECT_EQ(reg(u::RIS), u::INT_RX | u::INT_OE);
    set(u::ICR, u::INT_OE);
    EXPECT_EQ(reg(u::RIS), u::INT_RX);
    // The receive interrupt is still pending in RIS, but it is masked and so does not hold the
    // line up.
    EXPECT_FALSE(irq);
    set(u::MIS, 0xFFFF);  // read-only
    EXPECT_EQ(errors.size(), 1u);
}

// ---- Enable, reset ----

TEST_F(UartTest, DisabledUartMovesNothing) {
    set(u::IBRD, kIbrd115200);
    set(u::FBRD, kFbrd115200);
    set(u::LCRH, u::LCRH_WLEN_8 | u::LCRH_FEN);  // CTL still has UARTEN clear
    // A disabled UART still accepts transmit data. Both bytes wait in the FIFO because nothing
    // moves to the shifter.
    send(2);
    EXPECT_FALSE(uart.receive('x'));
    sched.advanceTo(10 * kFrame8N1);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(reg(u::FR) & u::FR_TXFE, 0u);

    set(u::CTL, u::CTL_UARTEN | u::CTL_RXE);  // TXE clear: still held
    sched.advanceTo(20 * kFrame8N1);
    EXPECT_TRUE(sent.empty());

    set(u::CTL, u::CTL_UARTEN | u::CTL_TXE | u::CTL_RXE);
    // The held bytes start as soon as TXE is set at 20 frames, so both are complete exactly two
    // frames later.
    sched.advanceTo(22 * kFrame8N1);
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(UartTest, DisablingLetsTheShiftedByteFinish) {
    open115200();
    send(3);
    sched.advanceTo(kFrame8N1 / 2);
    set(u::CTL, 0);
    sched.advanceTo(10 * kFrame8N1);
    // Only a, already in the shifter, goes out, and its end time is not shifted; the queued bytes
    // stay behind.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].end, kFrame8N1);
}

TEST_F(UartTest, ResetEmptiesFifosAndCancelsEvents) {
    open115200();
    set(u::IM, u::INT_RT | u::INT_TX);
    send(1 + kDepth);
    uart.receive('a');
    uart.reset();
    EXPECT_FALSE(irq);
    // Long enough for the receive time-out and all 17 frames to have occurred. Unlike clearing
    // UARTEN, a reset also abandons the byte in the shifter.
    sched.advanceTo(40 * kFrame8N1);
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(reg(u::FR), 0x90u);
    EXPECT_EQ(reg(u::RIS), 0u);
}

TEST_F(UartTest, UnknownOffsetIsGuestErrorAndReadsZero) {
    EXPECT_EQ(reg(0x800), 0u);
    set(0x800, 1);
    // A one-byte access inside a known register is refused as well. With the read and the write at
    // 0x800 it makes the three errors.
    EXPECT_EQ(uart.read(u::CTL + 1, 1), 0u);
    EXPECT_EQ(errors.size(), 3u);
}

}  // namespace
}  // namespace emu
