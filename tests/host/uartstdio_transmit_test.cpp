// Console set-up and transmit path: opening a port, the transmit ring,
// UARTwrite, the transmit interrupt, the flush operations.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "console_fixture.h"

namespace console_test {
namespace {

using fake::Rom;

// ---- Opening the console ------------------------------------------------------

TEST(UARTStdioConfig, OpensPortZeroInOrder) {
    ResetAll();
    UARTStdioConfig(0, kBaud, kClock);

    const std::vector<fake::Call> expected = {
        Rom("SysCtlPeripheralPresent", {kPeriph}),
        Rom("SysCtlPeripheralEnable", {kPeriph}),
        Rom("UARTConfigSetExpClk", {kBase, kClock, kBaud, 0x60}),
        Rom("UARTFIFOLevelSet", {kBase, 2, 0x10}),
        Rom("IntMasterDisable"),  // UARTFlushRx
        Rom("IntMasterEnable"),
        Rom("IntMasterDisable"),  // UARTFlushTx(true)
        Rom("IntMasterEnable"),
        Rom("UARTIntDisable", {kBase, 0xFFFFFFFF}),
        Rom("UARTIntClear", {kBase, 0xFFFFFFFF}),
        fake::Call{fake::Copy::Linked, "UARTIntRegister", {kBase}, UARTStdioIntHandler},
        Rom("UARTIntEnable", {kBase, 0x50}),
        Rom("UARTEnable", {kBase}),
    };
    EXPECT_EQ(fake::Trace(), expected);
    EXPECT_TRUE(fake::NvicEnabled(kInt));
    EXPECT_EQ(fake::UartAt(kBase).Im(), 0x50u);
    EXPECT_FALSE(fake::Primask());
}

struct PortCase {
    uint32_t ui32Port;
    uint32_t ui32Base;
    uint32_t ui32Int;
    uint32_t ui32Periph;
};

class UARTStdioConfigPort : public ::testing::TestWithParam<PortCase> {};

// Each port uses its own register base, interrupt number and peripheral id:
// the id for presence and clock, the base for the UART, the number for the
// mask that UARTwrite and the FIFO fill put around their work.
TEST_P(UARTStdioConfigPort, UsesItsTableEntries) {
    const PortCase &port = GetParam();
    ResetAll();
    UARTStdioConfig(port.ui32Port, kBaud, kClock);
    EXPECT_EQ(fake::TraceOf("SysCtlPeripheralPresent").at(0), Rom("SysCtlPeripheralPresent", {port.ui32Periph}));
    EXPECT_EQ(fake::TraceOf("UARTIntRegister").at(0).args, std::vector<uint64_t>{port.ui32Base});
    EXPECT_TRUE(fake::NvicEnabled(port.ui32Int));

    fake::ClearTrace();
    EXPECT_EQ(UARTwrite("ok\n", 3), 3);
    EXPECT_EQ(fake::Trace().front(), Rom("IntDisable", {port.ui32Int}));
    fake::UartAt(port.ui32Base).TransmitAll();
    EXPECT_EQ(fake::UartAt(port.ui32Base).Output(), "ok\r\n");
}

INSTANTIATE_TEST_SUITE_P(AllPorts, UARTStdioConfigPort,
                         ::testing::Values(PortCase{0, 0x4000C000, 21, 0xF0001800},
                                           PortCase{1, 0x4000D000, 22, 0xF0001801},
                                           PortCase{2, 0x4000E000, 49, 0xF0001802},
                                           PortCase{3, 0x4000F000, 72, 0xF0001803},
                                           PortCase{4, 0x40010000, 73, 0xF0001804},
                                           PortCase{5, 0x40011000, 74, 0xF0001805}));

// An absent UART and a port number without a table entry both leave the
// console closed: nothing but the presence test (for an absent UART) runs,
// and later output touches nothing.
TEST(UARTStdioConfig, AbsentOrUnknownPortLeavesConsoleClosed) {
    for (const uint32_t ui32Port : {6u, 7u, 0xFFFFFFFFu}) {
        ResetAll();
        UARTStdioConfig(ui32Port, kBaud, kClock);
        EXPECT_TRUE(fake::Trace().empty()) << "port " << ui32Port;
    }

    ResetAll();
    fake::SetPeripheralPresent(kPeriph, false);
    UARTStdioConfig(0, kBaud, kClock);
    EXPECT_EQ(fake::Trace(), std::vector<fake::Call>{Rom("SysCtlPeripheralPresent", {kPeriph})});

    fake::ClearTrace();
    EXPECT_EQ(UARTwrite("x\n", 2), 0);
    UARTprintf("%d %s\n", 42, "lost");
    EXPECT_TRUE(fake::Trace().empty());
    EXPECT_EQ(UARTTxBytesFree(), kTxCapacity);
}

// A failed open of another port keeps the open console as it was.
TEST(UARTStdioConfig, AbsentPortKeepsOpenConsole) {
    OpenConsole();
    fake::SetPeripheralPresent(0xF0001801, false);
    UARTStdioConfig(1, kBaud, kClock);
    EXPECT_EQ(fake::Trace().size(), 1u);
    EXPECT_EQ(UARTwrite("still 0", 7), 7);
    fake::UartAt(kBase).TransmitAll();
    EXPECT_EQ(fake::UartAt(kBase).Output(), "still 0");
}

// ---- Ring rules ----------------------------------------------------------------

TEST_F(ConsoleTest, RingTakesAtMostSizeLessOne) {
    StallLine();
    EXPECT_EQ(Write(std::string(100, 'a')), 100);
    EXPECT_EQ(UARTTxBytesFree(), kTxCapacity - 100);
    EXPECT_EQ(Write(std::string(2048, 'b')), kTxCapacity - 100);
    EXPECT_EQ(UARTTxBytesFree(), 0);
    EXPECT_EQ(UARTwrite("c", 1), 0);
    EXPECT_EQ(Sent(), std::string(16, '#') + std::string(100, 'a') + std::string(kTxCapacity - 100, 'b'));
    EXPECT_EQ(UARTTxBytesFree(), kTxCapacity);
}

// An empty ring takes 2047 of 2048 bytes; the FIFO is filled only after the
// queuing, so it does not make room for the 2048th.
TEST_F(ConsoleTest, EmptyRingTakes2047Of2048Bytes) {
    EXPECT_EQ(Write(std::string(2048, 'z')), kTxCapacity);
    EXPECT_EQ(Line().TxLevel(), fake::Uart::kFifoDepth);
    EXPECT_EQ(UARTTxBytesFree(), static_cast<int>(fake::Uart::kFifoDepth));
}

// Lap after lap the indices meet at every offset of the ring: full and
// empty are told apart wherever they stand, and no byte is lost or doubled.
TEST_F(ConsoleTest, RingWrapsWithoutLosingBytes) {
    for (size_t uLap = 0; uLap < 5; uLap++) {
        StallLine();
        std::string text(kTxCapacity, '\0');
        for (size_t i = 0; i < text.size(); i++) {
            text[i] = static_cast<char>('a' + (i * 7 + uLap) % 26);
        }
        ASSERT_EQ(Write(text), kTxCapacity) << "lap " << uLap;
        EXPECT_EQ(UARTTxBytesFree(), 0);
        EXPECT_EQ(UARTwrite("!", 1), 0);
        EXPECT_EQ(Sent(), std::string(16, '#') + text) << "lap " << uLap;
        // An odd-sized write moves the indices off their lap-start offset.
        const std::string step(uLap * 300 + 1, '-');
        ASSERT_EQ(Write(step), static_cast<int>(step.size()));
        EXPECT_EQ(Sent(), step);
    }
}

// ---- Line feeds -------------------------------------------------------------

TEST_F(ConsoleTest, LineFeedGoesOutAsCrLfAndCountsOnce) {
    EXPECT_EQ(UARTwrite("\n", 1), 1);
    EXPECT_EQ(UARTwrite("a\nb\n", 4), 4);
    EXPECT_EQ(UARTwrite("\r", 1), 1);  // a CR is sent as it is
    EXPECT_EQ(Sent(), "\r\na\r\nb\r\n\r");
}

// A line feed needs two slots; with one left it is not started, so a retry
// from the returned position sends CR LF once.
TEST_F(ConsoleTest, LineFeedQueuedWholeOrNotAtAll) {
    struct Case {
        int iFree;
        std::string text;
        int iTaken;
        int iFreeAfter;
    };
    const Case cases[] = {
        {2, "a\nb", 1, 1}, {1, "\n", 0, 1}, {2, "\n", 1, 0}, {3, "a\nb", 2, 0}, {1, "ab", 1, 0},
    };
    for (const Case &c : cases) {
        OpenConsole();
        StallLine();
        ASSERT_EQ(Write(std::string(static_cast<size_t>(kTxCapacity - c.iFree), '.')), kTxCapacity - c.iFree);
        EXPECT_EQ(Write(c.text), c.iTaken) << c.iFree << " free, " << testing::PrintToString(c.text);
        EXPECT_EQ(UARTTxBytesFree(), c.iFreeAfter) << c.iFree << " free, " << testing::PrintToString(c.text);
    }

    // The retry of "a\nb" from position 1.
    OpenConsole();
    StallLine();
    ASSERT_EQ(Write(std::string(kTxCapacity - 2, '.')), kTxCapacity - 2);
    ASSERT_EQ(UARTwrite("a\nb", 3), 1);
    const std::string sent = Sent();
    EXPECT_EQ(UARTwrite("\nb", 2), 2);
    EXPECT_EQ(sent.substr(sent.size() - 1) + Sent(), "a\r\nb");
}

// ---- Transmit interrupt protocol -----------------------------------------------

TEST_F(ConsoleTest, EmptyWritePrimesWhatTheRingHolds) {
    // Nothing queued: the empty write only masks around its (empty) queuing.
    EXPECT_EQ(UARTwrite("", 0), 0);
    EXPECT_EQ(fake::Trace(), (std::vector<fake::Call>{Rom("IntDisable", {kInt}), Rom("IntEnable", {kInt})}));

    // Bytes in the ring, room in the FIFO, transmit interrupt off (PRIMASK
    // keeps the handler from refilling while the line runs).
    StallLine();
    ASSERT_EQ(Write("0123456789"), 10);
    fake::SetPrimask(true);
    Line().Transmit(4);
    ROM_UARTIntDisable(kBase, UART_INT_TX);
    fake::ClearTrace();

    EXPECT_EQ(UARTwrite(nullptr, 0), 0);
    EXPECT_EQ(Line().TxLevel(), fake::Uart::kFifoDepth);
    EXPECT_NE(Line().Im() & UART_INT_TX, 0u);
    EXPECT_EQ(fake::Trace().back(), Rom("UARTIntEnable", {kBase, UART_INT_TX}));
    fake::SetPrimask(false);
    EXPECT_EQ(Sent(), std::string(16, '#') + "0123456789");
}

// On while the ring holds bytes that the FIFO could not take, off once an
// entry has moved the last of them; a write that fits the FIFO leaves it off.
TEST_F(ConsoleTest, TransmitInterruptOnWhileRingHoldsBytes) {
    ASSERT_EQ(Write(std::string(40, 'x')), 40);  // 16 in the FIFO, 24 in the ring
    EXPECT_NE(Line().Im() & UART_INT_TX, 0u);

    // Each drain from 9 to 8 bytes raises the interrupt; the entry tops the
    // FIFO up by 8 from the ring.
    struct Step {
        size_t uRingLeft;
        bool bInterruptOn;
    };
    for (const Step &step : {Step{16, true}, Step{8, true}, Step{0, false}}) {
        ASSERT_EQ(Line().Transmit(8), 8u);
        EXPECT_EQ(Line().TxLevel(), fake::Uart::kFifoDepth);
        EXPECT_EQ(kTxCapacity - UARTTxBytesFree(), static_cast<int>(step.uRingLeft));
        EXPECT_EQ((Line().Im() & UART_INT_TX) != 0, step.bInterruptOn) << step.uRingLeft << " left";
    }
    EXPECT_EQ(Sent(), std::string(40, 'x'));

    ASSERT_EQ(Write("short"), 5);
    EXPECT_EQ(Line().Im() & UART_INT_TX, 0u);
    EXPECT_EQ(Sent(), "short");
}

// One entry with transmit and receive pending serves the transmit ring
// first; the echo goes out after what was queued before it.
TEST_F(ConsoleTest, TransmitBranchRunsBeforeReceiveBranch) {
    ASSERT_EQ(Write(std::string(40, 'x')), 40);
    fake::SetPrimask(true);
    Line().Transmit(8);
    Line().Receive("e");
    ASSERT_EQ(Line().Mis(), UART_INT_TX | UART_INT_RT);
    fake::ClearTrace();
    fake::SetPrimask(false);

    const std::vector<fake::Call> &trace = fake::Trace();
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[0], Rom("UARTIntStatus", {kBase, 1}));
    EXPECT_EQ(trace[1], Rom("UARTIntClear", {kBase, UART_INT_TX | UART_INT_RT}));
    const auto firstPut = std::find_if(trace.begin(), trace.end(),
                                       [](const fake::Call &c) { return c.name == "UARTCharPutNonBlocking"; });
    const auto firstAvail =
        std::find_if(trace.begin(), trace.end(), [](const fake::Call &c) { return c.name == "UARTCharsAvail"; });
    ASSERT_NE(firstPut, trace.end());
    ASSERT_NE(firstAvail, trace.end());
    EXPECT_LT(firstPut - trace.begin(), firstAvail - trace.begin());
    EXPECT_EQ(Sent(), std::string(40, 'x') + "e");
}

// The FIFO fill asks the UART for room first and only then the ring for a
// byte, and puts a byte only right after room was seen: so the last
// question of a fill is always the UART's, whichever side ran out.
TEST_F(ConsoleTest, FifoFillAsksForRoomBeforeTheRingAndPutsOnlyIntoRoom) {
    struct Case {
        uint32_t ui32Len;
        uint32_t ui32Puts;
        bool bLastRoom;  // what the final room test answered
    };
    for (const Case &c : {Case{3, 3, true}, Case{20, fake::Uart::kFifoDepth, false}}) {
        SCOPED_TRACE(c.ui32Len);
        OpenConsole();
        ASSERT_EQ(Write(std::string(c.ui32Len, 'f')), static_cast<int>(c.ui32Len));
        std::vector<fake::Call> expected = {Rom("IntDisable", {kInt}), Rom("IntEnable", {kInt}),
                                            Rom("IntDisable", {kInt})};
        for (uint32_t ui32Put = 0; ui32Put < c.ui32Puts; ui32Put++) {
            expected.push_back(Rom("UARTSpaceAvail", {kBase}));
            expected.push_back(Rom("UARTCharPutNonBlocking", {kBase, 'f'}));
        }
        expected.push_back(Rom("UARTSpaceAvail", {kBase}));
        expected.push_back(Rom("IntEnable", {kInt}));
        expected.push_back(Rom("UARTIntEnable", {kBase, UART_INT_TX}));
        EXPECT_EQ(fake::Trace(), expected);
        EXPECT_EQ(Line().TxLevel() < fake::Uart::kFifoDepth, c.bLastRoom);
        EXPECT_EQ(Sent(), std::string(c.ui32Len, 'f'));
    }
}

// UARTwrite masks the console interrupt around its queuing, so an echo
// cannot slip in between storing a byte and committing it.
TEST_F(ConsoleTest, WriteMasksConsoleInterruptWhileQueuing) {
    ASSERT_EQ(Write("abc"), 3);
    const std::vector<fake::Call> &trace = fake::Trace();
    ASSERT_GE(trace.size(), 2u);
    EXPECT_EQ(trace[0], Rom("IntDisable", {kInt}));
    EXPECT_EQ(trace[1], Rom("IntEnable", {kInt}));

    // A byte that arrives while the mask is up is served right after it.
    bool bArrived = false;
    fake::SetHook([&bArrived](const fake::Call &call) {
        if (!bArrived && call == Rom("IntEnable", {kInt})) {
            bArrived = true;
            ASSERT_FALSE(fake::NvicEnabled(kInt));
            fake::UartAt(kBase).Receive("!");
            EXPECT_EQ(UARTRxBytesAvail(), 0);
        }
    });
    ASSERT_EQ(Write("def"), 3);
    fake::SetHook(nullptr);
    EXPECT_EQ(UARTRxBytesAvail(), 1);
    EXPECT_EQ(Sent(), "abcdef!");
}

// ---- Flushes ---------------------------------------------------------------

// Both flushes mask all interrupts around their stores and leave PRIMASK as
// they found it.
TEST_F(ConsoleTest, FlushesRestoreInterruptMask) {
    struct Case {
        const char *pcName;
        void (*pfnFlush)();
    };
    const Case flushes[] = {
        {"UARTFlushTx(true)", [] { UARTFlushTx(true); }},
        {"UARTFlushRx", [] { UARTFlushRx(); }},
    };
    for (const Case &flush : flushes) {
        for (const bool bMasked : {false, true}) {
            fake::SetPrimask(bMasked);
            fake::ClearTrace();
            flush.pfnFlush();
            EXPECT_EQ(fake::Primask(), bMasked) << flush.pcName;
            std::vector<fake::Call> expected{Rom("IntMasterDisable")};
            if (!bMasked) {
                expected.push_back(Rom("IntMasterEnable"));
            }
            EXPECT_EQ(fake::Trace(), expected) << flush.pcName << (bMasked ? " masked" : " enabled");
        }
    }
    fake::SetPrimask(false);
}

// Discarding empties the ring but not the FIFO, and leaves the transmit
// interrupt as it was.
TEST_F(ConsoleTest, FlushTxDiscardsRingOnly) {
    StallLine();
    ASSERT_EQ(Write("never sent"), 10);
    UARTFlushTx(true);
    EXPECT_EQ(UARTTxBytesFree(), kTxCapacity);
    EXPECT_NE(Line().Im() & UART_INT_TX, 0u);
    EXPECT_EQ(Sent(), std::string(16, '#'));
}

TEST_F(ConsoleTest, FlushTxWaitOnEmptyRingReturnsAtOnce) {
    StallLine();  // bytes in the FIFO do not hold it up
    fake::ClearTrace();
    UARTFlushTx(false);
    EXPECT_TRUE(fake::Trace().empty());
}

}  // namespace
}  // namespace console_test
