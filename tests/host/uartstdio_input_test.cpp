// Console input: the receive branch's line discipline, the receive ring and
// the reads on it.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "console_fixture.h"

namespace console_test {
namespace {

// Takes every unread byte, oldest first.
std::string TakeRing() {
    std::string ring;
    for (int i = UARTRxBytesAvail(); i > 0; i--) {
        ring.push_back(static_cast<char>(UARTgetc()));
    }
    return ring;
}

std::string GetLine(uint32_t ui32Len = 64) {
    std::vector<char> buf(64, '~');
    const int iCount = UARTgets(buf.data(), ui32Len);
    return std::string(buf.data(), static_cast<size_t>(iCount));
}

struct InputCase {
    const char *pcLabel;
    bool bEcho;
    std::string input;
    std::string ring;              // what the receive ring then holds
    std::string echo;              // what went out on the line
    std::vector<std::string> lines;  // what UARTgets returns, until it waits
};

void PrintTo(const InputCase &c, std::ostream *os) { *os << c.pcLabel; }

class InputTest : public ConsoleTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(InputTest, StoresEchoesAndReads) {
    const InputCase &c = GetParam();
    UARTEchoSet(c.bEcho);
    Line().Receive(c.input);
    EXPECT_EQ(Sent(), c.echo);
    EXPECT_EQ(TakeRing(), c.ring);

    OpenConsole();
    UARTEchoSet(c.bEcho);
    Line().Receive(c.input);
    for (const std::string &line : c.lines) {
        std::string got;
        ASSERT_FALSE(Blocks([&got] { got = GetLine(); })) << "waiting for " << testing::PrintToString(line);
        EXPECT_EQ(got, line);
    }
    EXPECT_TRUE(Blocks([] { GetLine(); })) << "a further UARTgets finds a line end";
}

// Echo on, a CR is followed by its LF only when the LF is the very next
// byte; any other byte in between makes the LF a line end of its own.
INSTANTIATE_TEST_SUITE_P(
    LineDiscipline, InputTest,
    ::testing::Values(
        InputCase{"CR LF is one line end", true, "xy\r\n", "xy\r", "xy\r\n\r", {"xy"}},
        InputCase{"CR x LF ends two lines", true, "\rx\n", "\rx\n", "\r\n\rx\r\n\r", {"", "x"}},
        InputCase{"LF two bytes after CR", true, "xy\rzw\n", "xy\rzw\n", "xy\r\n\rzw\r\n\r", {"xy", "zw"}},
        InputCase{"second LF is a line end", true, "x\r\n\n", "x\r\n", "x\r\n\r\r\n\r", {"x", ""}},
        InputCase{"lone LF", true, "\n", "\n", "\r\n\r", {""}},
        InputCase{"ESC ends a line", true, "ab\x1b", "ab\x1b", "ab\r\n\r", {"ab"}},
        InputCase{"CR CR LF", true, "\r\r\n", "\r\r", "\r\n\r\r\n\r", {"", ""}},
        InputCase{"ESC between CR and LF", true, "\r\x1b\n", "\r\x1b\n", "\r\n\r\r\n\r\r\n\r", {"", "", ""}},
        InputCase{"backspace on empty ring", true, "\b", "", "", {}},
        InputCase{"backspace rubs out", true, "xyz\b", "xy", "xyz\b \b", {}},
        InputCase{"backspace after unread CR", true, "x\r\b\n", "x\n", "x\r\n\r\b \b\r\n\r", {"x"}},
        InputCase{"0x7F is ordinary", true, "\x7f", "\x7f", "\x7f", {}},
        InputCase{"high bytes", true, "\x80\xff", "\x80\xff", "\x80\xff", {}},
        InputCase{"echo off: CR LF are two line ends", false, "ab\r\n", "ab\r\n", "", {"ab", ""}},
        InputCase{"echo off: backspace stored", false, "a\bb\r", "a\bb\r", "", {"a\bb"}},
        InputCase{"echo off: ESC", false, "\x1b", "\x1b", "", {""}}));

// Bytes handled with echo off neither set nor clear the pending CR.
TEST_F(ConsoleTest, EchoOffBytesLeavePendingCrAlone) {
    Line().Receive("\r");
    UARTEchoSet(false);
    UARTEchoSet(true);
    Line().Receive("\n");
    EXPECT_EQ(TakeRing(), "\r");

    OpenConsole();
    Line().Receive("\r");
    UARTEchoSet(false);
    Line().Receive("x\n");
    UARTEchoSet(true);
    Line().Receive("\n");
    EXPECT_EQ(TakeRing(), "\rx\n");
    EXPECT_EQ(Sent(), "\r\n\r");

    OpenConsole();
    UARTEchoSet(false);
    Line().Receive("\r");
    UARTEchoSet(true);
    Line().Receive("\n");
    EXPECT_EQ(TakeRing(), "\r\n");
}

// ---- A full ring --------------------------------------------------------------

class FullRingTest : public ConsoleTest {
protected:
    void SetUp() override {
        ConsoleTest::SetUp();
        Line().Receive(std::string(kRxCapacity, 'a'));
        ASSERT_EQ(UARTRxBytesAvail(), kRxCapacity);
        Sent();
    }
};

TEST_F(FullRingTest, DropsBytesButStillEchoesLineEndsAndRubsOut) {
    struct Case {
        std::string input;
        std::string echo;
        int iAvail;
    };
    const Case cases[] = {
        {"b", "", kRxCapacity},
        {"\r", "\r\n", kRxCapacity},
        {"\n", "\r\n", kRxCapacity},
        {"\x1b", "\r\n", kRxCapacity},
        {"\b", "\b \b", kRxCapacity - 1},
    };
    for (const Case &c : cases) {
        SetUp();
        Line().Receive(c.input);
        EXPECT_EQ(Sent(), c.echo) << testing::PrintToString(c.input);
        EXPECT_EQ(UARTRxBytesAvail(), c.iAvail) << testing::PrintToString(c.input);
    }
}

// A CR dropped for lack of room still makes the next LF part of its line end.
TEST_F(FullRingTest, DroppedCrStillSwallowsItsLf) {
    Line().Receive("\r");
    EXPECT_EQ(UARTgetc(), 'a');
    Line().Receive("\n");
    EXPECT_EQ(UARTRxBytesAvail(), kRxCapacity - 1);
    EXPECT_EQ(Sent(), "\r\n");
}

// ---- Reads ---------------------------------------------------------------------

// UARTgets copies at most ui32Len - 1 bytes and a zero, consumes the rest of
// the line, and with ui32Len 0 writes nothing at all.
TEST_F(ConsoleTest, GetsKeepsWithinItsLength) {
    struct Case {
        uint32_t ui32Len;
        int iCount;
        std::string input;
        std::string buffer;  // all 8 bytes afterwards; '~' was never written
    };
    const Case cases[] = {
        {4, 3, "abcdef\r", std::string("abc\0~~~~", 8)}, {4, 3, "abc\r", std::string("abc\0~~~~", 8)},
        {8, 3, "abc\n", std::string("abc\0~~~~", 8)},    {1, 0, "abc\r", std::string("\0~~~~~~~", 8)},
        {0, 0, "abc\r", std::string("~~~~~~~~", 8)},
    };
    for (const Case &c : cases) {
        OpenConsole();
        Line().Receive(c.input + "z");
        char acBuf[8];
        std::fill(std::begin(acBuf), std::end(acBuf), '~');
        EXPECT_EQ(UARTgets(acBuf, c.ui32Len), c.iCount) << "length " << c.ui32Len;
        EXPECT_EQ(std::string(acBuf, sizeof acBuf), c.buffer) << "length " << c.ui32Len;
        EXPECT_EQ(TakeRing(), "z") << "the line end is consumed, nothing after it";
    }
}

TEST_F(ConsoleTest, GetsWaitsForLineEnd) {
    Line().Receive("no end");
    EXPECT_TRUE(Blocks([] { GetLine(); }));
}

TEST_F(ConsoleTest, GetcReturnsLineEndsAndWaitsOnEmptyRing) {
    Line().Receive("a\r");
    EXPECT_EQ(UARTgetc(), 'a');
    EXPECT_EQ(UARTgetc(), '\r');
    EXPECT_TRUE(Blocks([] { UARTgetc(); }));
}

// A line longer than the ring is read while it is being typed: the reader
// takes bytes as they arrive.
TEST_F(ConsoleTest, GetsReadsLineLongerThanRing) {
    const std::string typed = std::string(300, 'k') + "\r";
    size_t uNext = 0;
    fake::SetHook([&](const fake::Call &call) {
        if (call == fake::Rom("IntDisable", {kInt}) && uNext < typed.size() && UARTRxBytesAvail() == 0) {
            const std::string chunk = typed.substr(uNext, 40);
            uNext += chunk.size();
            fake::UartAt(kBase).Receive(chunk);
        }
    });
    std::vector<char> buf(400, '~');
    EXPECT_EQ(UARTgets(buf.data(), static_cast<uint32_t>(buf.size())), 300);
    EXPECT_EQ(std::string(buf.data()), std::string(300, 'k'));
}

TEST_F(ConsoleTest, PeekFindsPositionsWithoutConsuming) {
    EXPECT_EQ(UARTPeek('a'), -1);

    // Move the indices near the end of the ring, so that what follows wraps.
    Line().Receive(std::string(120, 'q'));
    ASSERT_EQ(TakeRing(), std::string(120, 'q'));
    Line().Receive("abcdefghij\r");
    struct Case {
        unsigned char ucChar;
        int iPos;
    };
    for (const Case &c : {Case{'a', 0}, Case{'c', 2}, Case{'h', 7}, Case{'\r', 10}, Case{'z', -1}, Case{'q', -1}}) {
        EXPECT_EQ(UARTPeek(c.ucChar), c.iPos) << c.ucChar;
    }
    EXPECT_EQ(UARTRxBytesAvail(), 11);
    EXPECT_EQ(GetLine(), "abcdefghij");
}

// With the write index at 0 a backspace takes it to 127.
TEST_F(ConsoleTest, BackspaceWrapsWriteIndex) {
    Line().Receive(std::string(100, 'a'));
    ASSERT_EQ(TakeRing().size(), 100u);
    Line().Receive(std::string(28, 'b'));  // write index back at 0
    Line().Receive("\bc");
    EXPECT_EQ(TakeRing(), std::string(27, 'b') + "c");
}

// Readers take a byte with the console interrupt masked: a backspace that
// arrives before the take rubs the byte out; one that arrives during it waits
// for the unmask and then finds the ring empty.
TEST_F(ConsoleTest, BackspaceAndReaderNeverTakeTheSameByte) {
    Line().Receive("x");
    fake::ClearTrace();
    EXPECT_EQ(UARTgetc(), 'x');
    EXPECT_EQ(fake::Trace(), (std::vector<fake::Call>{fake::Rom("IntDisable", {kInt}), fake::Rom("IntEnable", {kInt})}));

    // Before the take: the hook runs ahead of the mask taking effect.
    Line().Receive("x");
    bool bInjected = false;
    fake::SetHook([&](const fake::Call &call) {
        if (!bInjected && call == fake::Rom("IntDisable", {kInt})) {
            bInjected = true;
            fake::UartAt(kBase).Receive("\b");
        } else if (bInjected && call == fake::Rom("IntDisable", {kInt}) && UARTRxBytesAvail() == 0) {
            fake::UartAt(kBase).Receive("y");
        }
    });
    EXPECT_EQ(UARTgetc(), 'y');
    fake::SetHook(nullptr);
    EXPECT_EQ(UARTRxBytesAvail(), 0);

    // During the take: the backspace is served after the byte is gone.
    Line().Receive("x");
    bInjected = false;
    fake::SetHook([&](const fake::Call &call) {
        if (!bInjected && call == fake::Rom("IntEnable", {kInt})) {
            bInjected = true;
            fake::UartAt(kBase).Receive("\b");
        }
    });
    EXPECT_EQ(UARTgetc(), 'x');
    fake::SetHook(nullptr);
    EXPECT_EQ(UARTRxBytesAvail(), 0);
    Line().Receive("z");
    EXPECT_EQ(TakeRing(), "z");
}

TEST(ClosedConsole, ReadsFindNothing) {
    ResetAll();
    EXPECT_EQ(UARTRxBytesAvail(), 0);
    EXPECT_EQ(UARTPeek('a'), -1);
    EXPECT_TRUE(fake::Trace().empty());
}

}  // namespace
}  // namespace console_test
