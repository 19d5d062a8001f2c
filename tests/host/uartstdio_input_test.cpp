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

// Every unread byte, oldest first, without taking any.
std::string UnreadBytes() {
    std::string ring;
    for (int iByte = 0; UARTStdioHostRxAt(static_cast<uint32_t>(iByte)) >= 0; iByte++) {
        ring.push_back(static_cast<char>(UARTStdioHostRxAt(static_cast<uint32_t>(iByte))));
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
        // An ended line is closed to editing: the backspace finds nothing,
        // and as a received byte it ends the CR's wait for its LF.
        InputCase{"backspace stops at an unread line end", true, "x\r\b\n", "x\r\n", "x\r\n\r\r\n\r", {"x", ""}},
        InputCase{"backspace stops at an unread ESC", true, "a\x1b\bb", "a\x1b" "b", "a\r\n\rb", {"a"}},
        InputCase{"DEL rubs out", true, "xy\x7f", "x", "xy\b \b", {}},
        InputCase{"DEL on empty ring", true, "\x7f", "", "", {}},
        InputCase{"backspaces beyond the line", true, "ab\b\x7f\bc\r", "c\r", "ab\b \b\b \bc\r\n\r", {"c"}},
        InputCase{"high bytes", true, "\x80\xff", "\x80\xff", "\x80\xff", {}},
        InputCase{"echo off: CR LF are two line ends", false, "ab\r\n", "ab\r\n", "", {"ab", ""}},
        InputCase{"echo off: backspace stored", false, "a\bb\r", "a\bb\r", "", {"a\bb"}},
        InputCase{"echo off: DEL stored", false, "a\x7f\r", "a\x7f\r", "", {"a\x7f"}},
        InputCase{"echo off: ESC", false, "\x1b", "\x1b", "", {""}}));

// Only the LF that is the very next received byte after a CR handled with
// echo on is dropped: every received byte, echo on or off, ends the CR's
// wait; switching echo alone does not; a CR handled with echo off sets
// nothing.
TEST_F(ConsoleTest, PendingCrLastsExactlyOneReceivedByte) {
    struct Case {
        const char *pcLabel;
        std::vector<std::string> steps;  // "+" echo on, "-" echo off, else bytes received
        std::string ring;
        std::string echo;
    };
    const Case cases[] = {
        {"echo switched between CR and LF", {"\r", "-", "+", "\n"}, "\r", "\r\n\r"},
        {"echo-off bytes between CR and LF", {"\r", "-", "x\n", "+", "\n"}, "\rx\n\n", "\r\n\r\r\n\r"},
        {"echo-off LF after CR", {"\r", "-", "\n", "+", "\n"}, "\r\n\n", "\r\n\r\r\n\r"},
        {"CR with echo off", {"-", "\r", "+", "\n"}, "\r\n", "\r\n\r"},
        {"backspace between CR and LF", {"\r\b\n"}, "\r\n", "\r\n\r\r\n\r"},
    };
    for (const Case &c : cases) {
        OpenConsole();
        for (const std::string &step : c.steps) {
            if (step == "+" || step == "-") {
                UARTEchoSet(step == "+");
            } else {
                Line().Receive(step);
            }
        }
        EXPECT_EQ(TakeRing(), c.ring) << c.pcLabel;
        EXPECT_EQ(Sent(), c.echo) << c.pcLabel;
    }
}

// ---- Backspace against a line read in progress ------------------------------

// Runs UARTgets while keys arrive as a person types them: each chunk only
// once the reader has taken everything before it. "+" and "-" switch echo
// on and off at that point instead.
std::string ReadTyped(const std::vector<std::string> &chunks, uint32_t ui32Len = 64) {
    size_t uNext = 0;
    fake::SetHook([&](const fake::Call &call) {
        if (call == fake::Rom("IntDisable", {kInt}) && uNext < chunks.size() && UARTRxBytesAvail() == 0) {
            for (; uNext < chunks.size() && (chunks[uNext] == "+" || chunks[uNext] == "-"); uNext++) {
                UARTEchoSet(chunks[uNext] == "+");
            }
            if (uNext < chunks.size()) {
                fake::UartAt(kBase).Receive(chunks[uNext++]);
            }
        }
    });
    std::string line = GetLine(ui32Len);
    fake::SetHook(nullptr);
    EXPECT_EQ(uNext, chunks.size()) << "the line ended before all keys were typed";
    return line;
}

struct TypedCase {
    const char *pcLabel;
    std::vector<std::string> chunks;
    uint32_t ui32Len;
    std::string line;
    std::string echo;
};

void PrintTo(const TypedCase &c, std::ostream *os) { *os << c.pcLabel; }

class TypedLineTest : public ConsoleTest, public ::testing::WithParamInterface<TypedCase> {};

TEST_P(TypedLineTest, BackspaceEditsTheLineAtAnySpeed) {
    const TypedCase &c = GetParam();
    EXPECT_EQ(ReadTyped(c.chunks, c.ui32Len), c.line);
    EXPECT_EQ(Sent(), c.echo);
    // The line is over: a backspace now finds nothing to rub out.
    UARTEchoSet(true);
    Line().Receive("\b");
    EXPECT_EQ(Sent(), "");
    EXPECT_EQ(UARTRxBytesAvail(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Keys, TypedLineTest,
    ::testing::Values(
        TypedCase{"BS", {"h", "e", "l", "o", "\b", "l", "o", "\r"}, 64, "hello", "helo\b \blo\r\n\r"},
        TypedCase{"DEL", {"h", "e", "l", "o", "\x7f", "l", "o", "\r"}, 64, "hello", "helo\b \blo\r\n\r"},
        TypedCase{"past the line start", {"a", "b", "\b", "\b", "\x7f", "c", "\r"}, 64, "c",
                  "ab\b \b\b \bc\r\n\r"},
        TypedCase{"at the line start", {"\b", "a", "\n"}, 64, "a", "a\r\n\r"},
        TypedCase{"some taken, some in the ring", {"hel", "lo\b\b\bp\r"}, 64, "hep",
                  "hello\b \b\b \b\b \bp\r\n\r"},
        TypedCase{"bytes beyond the limit", {"abcdef", "\b", "\b", "\b", "\b", "x", "\r"}, 4, "abx",
                  "abcdef\b \b\b \b\b \b\b \bx\r\n\r"},
        // The screen never showed the b: it is rubbed out without an echo.
        TypedCase{"taken with echo off", {"-", "ab", "+", "\b", "\r"}, 64, "a", "\r\n\r"},
        TypedCase{"echo off: BS is a byte", {"-", "a", "\b", "\r"}, 64, "a\b", ""}));

// With echo on a backspace is never stored, so a UARTgetc reader never sees
// one, whether or not it rubbed anything out; bytes it has taken stay taken.
TEST_F(ConsoleTest, BackspaceNeverReachesGetc) {
    Line().Receive("a");
    EXPECT_EQ(UARTgetc(), 'a');
    Line().Receive("\b\x7f");
    EXPECT_EQ(UARTRxBytesAvail(), 0);
    EXPECT_EQ(UARTPeek('\b'), -1);
    EXPECT_EQ(Sent(), "a");
    Line().Receive("b\b");
    EXPECT_EQ(UARTRxBytesAvail(), 0);
    Line().Receive("c");
    EXPECT_EQ(UARTgetc(), 'c');

    UARTEchoSet(false);
    Line().Receive("\b\x7f");
    EXPECT_EQ(UARTgetc(), '\b');
    EXPECT_EQ(UARTgetc(), 0x7F);
}

// A backspace that arrives while the reader takes a byte is served after
// the take, and rubs out the byte just taken.
TEST_F(ConsoleTest, BackspaceDuringTheTakeRubsOutTheTakenByte) {
    Line().Receive("a");
    bool bInjected = false;
    fake::SetHook([&](const fake::Call &call) {
        if (!bInjected && call == fake::Rom("IntEnable", {kInt})) {
            bInjected = true;
            fake::UartAt(kBase).Receive("\b");
        } else if (bInjected && call == fake::Rom("IntDisable", {kInt}) && UARTRxBytesAvail() == 0) {
            fake::UartAt(kBase).Receive("b\r");
        }
    });
    EXPECT_EQ(GetLine(), "b");
    fake::SetHook(nullptr);
    EXPECT_EQ(Sent(), "a\b \bb\r\n\r");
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

// A line end dropped for lack of room still ends the line the person typed:
// a backspace after it rubs out nothing before it, with echo on or off when
// the line end came; the bytes typed after it are a line of their own.
TEST_F(FullRingTest, DroppedLineEndStillEndsTheLineForTheEditor) {
    for (const bool bEcho : {true, false}) {
        for (const char *pcEnd : {"\r", "\n", "\x1b"}) {
            SCOPED_TRACE(testing::PrintToString(std::string(pcEnd)) + (bEcho ? " echo on" : " echo off"));
            SetUp();
            UARTEchoSet(bEcho);
            Line().Receive(pcEnd);
            UARTEchoSet(true);
            EXPECT_EQ(Sent(), bEcho ? "\r\n" : "");
            Line().Receive("\b\x7f");
            EXPECT_EQ(Sent(), "");
            ASSERT_EQ(UARTRxBytesAvail(), kRxCapacity);

            EXPECT_EQ(UARTgetc(), 'a');
            EXPECT_EQ(UARTgetc(), 'a');
            Line().Receive("xy\b\b\b");
            EXPECT_EQ(Sent(), "xy\b \b\b \b");
            EXPECT_EQ(TakeRing(), std::string(kRxCapacity - 2, 'a'));
        }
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

// ---- Echo yields to thread-mode output -----------------------------------------

// With the line stalled and thread-mode output holding ui32Held bytes of the
// transmit ring, echo is queued whole only while it leaves half the ring
// free; a byte whose echo is dropped is still stored, a backspace whose
// echo is dropped rubs nothing out (the screen still shows the byte), and
// thread mode can still fill the whole ring.
TEST_F(ConsoleTest, EchoKeepsOutOfTheHalfRingLeftForOutput) {
    constexpr int kEchoRoom = kTxCapacity - 1024;  // 1023 bytes for echo and output together
    struct Case {
        int iHeld;
        std::string input;
        std::string echo;
        std::string ring;
    };
    const Case cases[] = {
        {kEchoRoom - 1, "a", "a", "a"},
        {kEchoRoom, "a", "", "a"},
        {kEchoRoom - 3, "\r", "\r\n\r", "\r"},
        {kEchoRoom - 2, "\r", "", "\r"},  // never a part of it
        {kEchoRoom - 1, "ab", "a", "ab"},
        {kEchoRoom - 1, "a\b", "a", "a"},  // no room for "\b \b": the a stays
        {kEchoRoom - 2, "ab\b", "ab", "ab"},  // nor here: the b stays
        {kEchoRoom - 1, "ab\b", "a", "a"},   // the b was never shown: rubbed out unseen
        {kEchoRoom - 5, "ab\b", "ab\b \b", "a"},
    };
    for (const Case &c : cases) {
        OpenConsole();
        StallLine();
        const std::string output(static_cast<size_t>(c.iHeld), 'o');
        ASSERT_EQ(Write(output), c.iHeld);
        Line().Receive(c.input);
        EXPECT_EQ(kTxCapacity - UARTTxBytesFree(), c.iHeld + static_cast<int>(c.echo.size()))
            << c.iHeld << " held, " << testing::PrintToString(c.input);
        const std::string rest(static_cast<size_t>(UARTTxBytesFree()), 'r');
        EXPECT_EQ(Write(rest), static_cast<int>(rest.size())) << "output still fills the ring";
        const std::string sent = Sent();
        std::string expected(16, '#');
        expected += output;
        expected += c.echo;
        expected += rest;
        EXPECT_TRUE(sent == expected)
            << c.iHeld << " held, " << testing::PrintToString(c.input) << ": the line shows "
            << testing::PrintToString(sent.substr(16 + output.size(), c.echo.size() + 8)) << "...";
        EXPECT_EQ(TakeRing(), c.ring);
    }
}

// ---- The screen shows a prefix of the line -------------------------------------

// What a terminal shows of the line it is on, from the bytes it received:
// a printable byte is written at the cursor, BS moves the cursor left, CR
// to the line's start, LF starts a new line. Trailing spaces are dropped.
std::string ScreenLine(const std::string &sent) {
    std::string line;
    size_t uCursor = 0;
    for (const char c : sent) {
        if (c == '\n') {
            line.clear();
        } else if (c == '\r') {
            uCursor = 0;
        } else if (c == '\b') {
            uCursor = uCursor != 0 ? uCursor - 1 : 0;
        } else {
            if (uCursor >= line.size()) line.resize(uCursor + 1, ' ');
            line[uCursor++] = c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// A paste whose echo overflows what the transmit ring keeps for echo: the
// screen shows the bytes up to the first one whose echo did not fit, and no
// later byte of the line even once the line has drained, until backspaces
// (silent while they rub out what the screen never showed) bring the line
// back to what it shows; from there echo goes on.
TEST_F(ConsoleTest, EchoWithheldForTheRestOfTheLineOnceAByteDidNotFit) {
    constexpr int kEchoRoom = kTxCapacity - 1024;
    struct Step {
        const char *pcInput;
        const char *pcEcho;  // what the step queues
        const char *pcScreen;
    };
    const Step steps[] = {
        {"abcdef", "abc", "abc"},  // room for three bytes of echo only
        {"g", "", "abc"},          // room again, but the line's echo is withheld
        {"\b\b\b", "", "abc"},     // g, f and e: never shown
        {"\x7f", "", "abc"},        // d: never shown
        {"\b", "\b \b", "ab"},      // c: shown
        {"x", "x", "abx"},         // the line and the screen agree again
        {"\r", "\r\n\r", ""},
        {"next", "next", "next"},  // a new line is echoed from its start
    };
    StallLine();
    const std::string output(static_cast<size_t>(kEchoRoom - 3), 'o');
    ASSERT_EQ(Write(output), kEchoRoom - 3);
    std::string before = std::string(16, '#') + output;  // on the line ahead of the echo
    std::string screen;
    for (const Step &step : steps) {
        SCOPED_TRACE(testing::PrintToString(std::string(step.pcInput)));
        Line().Receive(step.pcInput);
        const std::string sent = Sent();
        EXPECT_EQ(sent, before + step.pcEcho);
        screen += sent.substr(std::min(before.size(), sent.size()));
        before.clear();
        EXPECT_EQ(ScreenLine(screen), step.pcScreen);
    }
    EXPECT_EQ(TakeRing(), "abx\rnext");
}

// Backspaces beyond what the screen shows and beyond the line's start: the
// screen is always the line, or a prefix of it, whatever room the echo finds.
// Before each key, thread-mode output leaves the echo room for 0 to 5 bytes.
TEST_F(ConsoleTest, ScreenIsAPrefixOfTheLineUnderAnyEchoRoom) {
    constexpr int kEchoRoom = kTxCapacity - 1024;
    uint32_t ui32Seed = 12345;
    const auto next = [&ui32Seed](uint32_t ui32Bound) {
        ui32Seed = ui32Seed * 1103515245u + 12345u;
        return (ui32Seed >> 16) % ui32Bound;
    };
    for (int iRound = 0; iRound < 30; iRound++) {
        OpenConsole();
        std::string screen;
        for (int iStep = 0; iStep < 40; iStep++) {
            const size_t uFiller = fake::Uart::kFifoDepth + static_cast<size_t>(kEchoRoom) - next(6);
            ASSERT_EQ(Write(std::string(uFiller, 'o')), static_cast<int>(uFiller));
            const uint32_t ui32Pick = next(3);
            const std::string input = ui32Pick == 0 ? (next(2) ? "\b" : "\x7f") : std::string(1, static_cast<char>('a' + next(26)));
            Line().Receive(input);
            const std::string sent = Sent();
            ASSERT_EQ(sent.compare(0, uFiller, std::string(uFiller, 'o')), 0);
            screen += sent.substr(uFiller);
            const std::string line = UnreadBytes();
            const std::string shown = ScreenLine(screen);
            EXPECT_EQ(line.compare(0, shown.size(), shown), 0)
                << "round " << iRound << " step " << iStep << ": the screen shows " << testing::PrintToString(shown)
                << " of the line " << testing::PrintToString(line);
        }
    }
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
