// Console input on the real images: typing into the reset test while it
// prints, a paste burst that overfills the receive ring, and the echo
// image driven byte by byte through its commands.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "chip/interrupt.h"
#include "image_board.h"

namespace systest {
namespace {

using emu::Picos;

constexpr uint32_t kConsoleException = INT_UART0;
constexpr uint32_t kRxRingBytes = 128;
constexpr Picos kFrame = 10 * kSecond / 115200;

// True if text is exactly the bytes of a and b, each in its own order,
// interleaved in any way: what one UART shows when two writers share it.
bool IsInterleaving(const std::string& text, const std::string& a, const std::string& b) {
    if (text.size() != a.size() + b.size()) return false;
    // reach[j]: text[0, i + j) can be made of a[0, i) and b[0, j).
    std::vector<bool> reach(b.size() + 1, false);
    reach[0] = true;
    for (size_t j = 1; j <= b.size(); ++j) reach[j] = reach[j - 1] && text[j - 1] == b[j - 1];
    for (size_t i = 1; i <= a.size(); ++i) {
        reach[0] = reach[0] && text[i - 1] == a[i - 1];
        for (size_t j = 1; j <= b.size(); ++j) {
            reach[j] = (reach[j] && text[i + j - 1] == a[i - 1]) || (reach[j - 1] && text[i + j - 1] == b[j - 1]);
        }
    }
    return reach[b.size()];
}

// True if text is exactly `output`, in order, with whole echo units between
// its bytes: any number of units from `units`, in any order. What a line
// shows when the firmware's own output lost nothing and echo came between.
bool IsOutputAmongEcho(const std::string& text, const std::string& output, const std::vector<std::string>& units) {
    // reach[i]: how much of `output` text[0, i) can be made of.
    std::vector<std::set<size_t>> reach(text.size() + 1);
    reach[0].insert(0);
    for (size_t i = 0; i < text.size(); ++i) {
        for (const size_t j : reach[i]) {
            if (j < output.size() && text[i] == output[j]) reach[i + 1].insert(j + 1);
            for (const std::string& u : units) {
                if (text.compare(i, u.size(), u) == 0) reach[i + u.size()].insert(j);
            }
        }
        reach[i].clear();
    }
    return reach[text.size()].count(output.size()) != 0;
}

// True if text is exactly `output`, in order, interleaved with echo units
// taken in their order from `echo`, any of them left out whole: the output
// lost nothing, echo lost only whole units.
bool IsOutputWithSomeEcho(const std::string& text, const std::string& output, const std::vector<std::string>& echo) {
    // reach[i]: for each j, the first echo unit still available after
    // text[0, i) was made of output[0, j) and echo units (the earliest is
    // best: any later continuation is open from it too).
    std::vector<std::map<size_t, size_t>> reach(text.size() + 1);
    reach[0][0] = 0;
    const auto offer = [&reach](size_t i, size_t j, size_t k) {
        const auto it = reach[i].find(j);
        if (it == reach[i].end() || k < it->second) reach[i][j] = k;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        for (const auto& [j, k] : reach[i]) {
            if (j < output.size() && text[i] == output[j]) offer(i + 1, j + 1, k);
            for (size_t u = k; u < echo.size(); ++u) {
                if (text.compare(i, echo[u].size(), echo[u]) == 0) {
                    offer(i + echo[u].size(), j, u + 1);
                    break;
                }
            }
        }
        reach[i].clear();
    }
    return reach[text.size()].count(output.size()) != 0;
}

// True if text is exactly `output`, in order, interleaved with the echo of
// the typed lines in their order, where each line's echo shows a prefix of
// it (its bytes up to the first whose echo was withheld, none after that)
// and then its line end's echo "\r\n\r", whole or not at all. What a paste
// shows when echo must yield: the screen never shows a line's bytes with a
// gap.
bool IsOutputWithEchoPrefixes(const std::string& text, const std::string& output,
                              const std::vector<std::string>& lines) {
    // A state: output bytes matched, the line being echoed, its bytes shown,
    // and whether the rest of it is withheld.
    struct State {
        size_t out;
        size_t line;
        size_t shown;
        bool withheld;
        bool operator<(const State& o) const {
            return std::tie(out, line, shown, withheld) < std::tie(o.out, o.line, o.shown, o.withheld);
        }
    };
    const std::string kLineEnd = "\r\n\r";
    std::vector<std::set<State>> reach(text.size() + 1);
    reach[0].insert({0, 0, 0, false});
    for (size_t i = 0; i <= text.size(); ++i) {
        // Closure over what consumes no byte: withholding the rest of the
        // line, or its line end echo dropped (the next line begins).
        std::vector<State> work(reach[i].begin(), reach[i].end());
        while (!work.empty()) {
            const State st = work.back();
            work.pop_back();
            if (st.line >= lines.size()) continue;
            for (const State& next : {State{st.out, st.line, st.shown, true}, State{st.out, st.line + 1, 0, false}}) {
                if (reach[i].insert(next).second) work.push_back(next);
            }
        }
        if (i == text.size()) break;
        for (const State& st : reach[i]) {
            if (st.out < output.size() && text[i] == output[st.out]) {
                reach[i + 1].insert({st.out + 1, st.line, st.shown, st.withheld});
            }
            if (st.line >= lines.size()) continue;
            const std::string& line = lines[st.line];
            if (!st.withheld && st.shown < line.size() && text[i] == line[st.shown]) {
                reach[i + 1].insert({st.out, st.line, st.shown + 1, false});
            }
            if (text.compare(i, kLineEnd.size(), kLineEnd) == 0) {
                reach[i + kLineEnd.size()].insert({st.out, st.line + 1, 0, false});
            }
        }
        reach[i].clear();
    }
    for (const State& st : reach[text.size()]) {
        if (st.out == output.size()) return true;
    }
    return false;
}

// How many times each of the lines occurs whole and unbroken in text.
size_t CountWhole(const std::string& text, const std::vector<std::string>& lines) {
    size_t n = 0;
    for (const std::string& line : lines) {
        for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + line.size())) ++n;
    }
    return n;
}

// The reset test's output for n complete report lines after the probe.
std::string ResetTestOutput(size_t cycleLines) {
    std::string s = "\x1b[2J\x1b[HI2C0 Reset Test\r\nI2C0 MON 3\r\nI2C0 RST MON 3\r\nI2C0 MON 3 | D/E MON 3\r\n";
    for (size_t i = 0; i < cycleLines; ++i) s += i % 2 == 0 ? "I2C0 MON 3 | D/E MON 3\r\n" : "I2C0 MON 3 | RST MON 3\r\n";
    return s;
}

struct RxRing {
    uint32_t read;
    uint32_t write;
    std::string bytes;  // the unread bytes
};

RxRing ReadRxRing(ImageBoard& b) {
    RxRing r{b.word("g_ui32UARTRxReadIndex"), b.word("g_ui32UARTRxWriteIndex"), ""};
    const std::vector<uint8_t> storage = b.cpu().readMemory(b.address("g_pcUARTRxBuffer"), kRxRingBytes);
    for (uint32_t i = r.read; i != r.write; i = (i + 1) % kRxRingBytes) r.bytes.push_back(static_cast<char>(storage[i]));
    return r;
}

// Runs the reset test to the moment a report line has started to leave.
void RunToReportLineStart(ImageBoard& b, Picos after) {
    ASSERT_EQ(b.runUntil(after).outcome, emu::RunOutcome::TimeReached);
    const size_t sent = b.tx().size();
    ASSERT_TRUE(b.runUntilBytes(sent + 1, after + kSecond));
}

TEST(ResetTestInput, TypedTextIsEchoedAmongTheReportsAndEveryReportArrivesWhole) {
    ImageBoard b(RESET_TEST_ELF);
    ASSERT_TRUE(b.ok()) << b.error();
    RunToReportLineStart(b, 2 * kSecond);
    b.board().typeInto(0, "hello\r", b.board().now());
    ASSERT_EQ(b.runUntil(5 * kSecond).outcome, emu::RunOutcome::TimeReached);

    // Echo of a CR: the line end CR LF, then the stored CR itself.
    const std::string echo = "hello\r\n\r";
    const std::string text = b.text();
    // Less the banner, the probe lines and the echo's own line end; the run
    // ends in a 0.5 s wait, with no line in flight.
    const size_t lines = CompleteLines(text).size() - 4 - 1;
    EXPECT_TRUE(IsInterleaving(text, ResetTestOutput(lines), echo)) << text;

    // Nothing reads: the line stays in the receive ring.
    const RxRing ring = ReadRxRing(b);
    EXPECT_EQ(ring.read, 0u);
    EXPECT_EQ(ring.bytes, "hello\r");
    EXPECT_EQ(b.board().lostRxBytes(0), 0u);
}

// A paste at full line rate into the reset test, which never reads: the
// ring keeps the first 127 bytes, the receive branch drops the rest.
class PasteBurst : public ::testing::TestWithParam<size_t> {};

std::string PasteText(size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s.push_back(static_cast<char>('A' + i % 26));
    return s;
}

// Pastes n bytes during a report line and runs on for three more lines.
RxRing Paste(ImageBoard& b, const std::string& paste) {
    RunToReportLineStart(b, 2 * kSecond);
    b.board().typeInto(0, paste, b.board().now());
    const emu::RunResult r = b.runUntil(b.board().now() + 1600 * kMilli);
    EXPECT_EQ(r.outcome, emu::RunOutcome::TimeReached) << b.board().describeStop(r.stop);
    return ReadRxRing(b);
}

TEST_P(PasteBurst, StoresTheFirst127BytesAndTheFirmwareKeepsCycling) {
    const size_t n = GetParam();
    ImageBoard b(RESET_TEST_ELF);
    ASSERT_TRUE(b.ok()) << b.error();
    const std::string paste = PasteText(n);
    const size_t linesBefore = CompleteLines(ResetTestOutput(0)).size();
    const RxRing ring = Paste(b, paste);

    const size_t kept = std::min<size_t>(n, kRxRingBytes - 1);
    EXPECT_EQ(ring.read, 0u);
    EXPECT_EQ(ring.write, kept);
    EXPECT_EQ(ring.bytes, paste.substr(0, kept));
    // Every byte reached the firmware: the drops are the ring's, not the
    // FIFO's.
    EXPECT_EQ(b.board().lostRxBytes(0), 0u);
    // The stored bytes are echoed, the dropped ones are not; the reports go
    // on whole.
    const std::string text = b.text();
    const size_t lines = CompleteLines(text).size() - linesBefore;
    EXPECT_GE(lines, 4u + 3u);
    EXPECT_TRUE(IsInterleaving(text, ResetTestOutput(lines), paste.substr(0, kept))) << text;
}

INSTANTIATE_TEST_SUITE_P(Sizes, PasteBurst, ::testing::Values(size_t{127}, size_t{128}, size_t{200}));

TEST(ResetTestInput, LargestPasteWithoutADropWhileNothingReads) {
    size_t largest = 0;
    for (size_t n = 120; n <= 150; ++n) {
        ImageBoard b(RESET_TEST_ELF);
        ASSERT_TRUE(b.ok()) << b.error();
        const RxRing ring = Paste(b, PasteText(n));
        if (ring.bytes.size() != n || b.board().lostRxBytes(0) != 0) break;
        largest = n;
    }
    // The receive branch empties the FIFO into the ring on every entry and
    // drops at the ring, so the FIFO adds nothing: the ring's 127 bytes.
    std::printf("[ figure ] largest paste at full line rate without a drop while nothing reads: %zu bytes\n", largest);
    EXPECT_EQ(largest, kRxRingBytes - 1);
}

// Input at the full line rate for five board seconds while the reset test
// prints: a flood of CR (each echoed as CR LF CR, three bytes for one), of
// typing rubbed out again, and of CR LF. The reset test's output arrives
// byte for byte as it does without input; only echo comes between, in whole
// units, and echo that did not fit is dropped.
struct FloodCase {
    const char* name;
    std::string pattern;
    std::vector<std::string> echoUnits;
};

void PrintTo(const FloodCase& c, std::ostream* os) { *os << c.name; }

class LineRateFlood : public ::testing::TestWithParam<FloodCase> {};

TEST_P(LineRateFlood, EveryReportLineArrivesWhole) {
    const FloodCase& c = GetParam();
    // From 2 s to 7 s; at 8.25 s the echo has drained and the reset test is
    // in the middle of a half cycle's wait, with no line in flight.
    constexpr Picos kFrom = 2 * kSecond;
    constexpr Picos kEnd = 8250 * kMilli;
    const size_t bytes = static_cast<size_t>(5 * kSecond / kFrame);
    std::string flood;
    while (flood.size() < bytes) flood += c.pattern;

    ImageBoard quiet(RESET_TEST_ELF);
    ASSERT_TRUE(quiet.ok()) << quiet.error();
    ASSERT_EQ(quiet.runUntil(kEnd).outcome, emu::RunOutcome::TimeReached);
    ImageBoard b(RESET_TEST_ELF);
    ASSERT_TRUE(b.ok()) << b.error();
    b.board().typeInto(0, flood, kFrom);
    const emu::RunResult r = b.runUntil(kEnd);
    ASSERT_EQ(r.outcome, emu::RunOutcome::TimeReached) << b.board().describeStop(r.stop);

    const std::string reports = quiet.text();
    const std::string text = b.text();
    const std::vector<std::string> lines = {"I2C0 MON 3 | D/E MON 3\r\n", "I2C0 MON 3 | RST MON 3\r\n"};
    std::printf("[ figure ] %s flood, %zu bytes at line rate: %zu of %zu report lines unbroken, %zu bytes out\n",
                c.name, flood.size(), CountWhole(text, lines), CountWhole(reports, lines), text.size());
    EXPECT_EQ(b.board().lostRxBytes(0), 0u);
    EXPECT_TRUE(IsOutputAmongEcho(text, reports, c.echoUnits))
        << "the reset test's own output lost bytes under the flood";
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, LineRateFlood,
    ::testing::Values(FloodCase{"CR", "\r", {"\r\n\r", "\r\n"}},
                      FloodCase{"ab-BS-BS", "ab\b\b", {"a", "b", "\b \b"}},
                      FloodCase{"CR-LF", "\r\n", {"\r\n\r", "\r\n"}}),
    [](const ::testing::TestParamInfo<FloodCase>& param) {
        std::string name = param.param.name;
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    });

// The echo image, driven byte by byte: each step types its input and waits
// for the prompt that follows the answer.
struct Step {
    const char* input;
    const char* echo;    // what the receive branch writes back
    const char* answer;  // what the program prints, prompt included
};

class EchoImage : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_board.ok()) << m_board.error();
        ASSERT_TRUE(m_board.runUntilText("Console echo\r\n> ", 50 * kMilli)) << m_board.text();
    }

    // Types the step's input and checks that the output that follows is
    // exactly its echo and its answer.
    void Run(const Step& step) {
        const size_t from = m_board.text().size();
        const std::string input = step.input;
        const std::string echo = step.echo;
        const std::string answer = step.answer;
        m_board.board().typeInto(0, input, m_board.board().now());
        const Picos limit = m_board.board().now() + (input.size() + echo.size() + answer.size() + 40) * kFrame;
        m_board.runUntil(limit);
        EXPECT_TRUE(IsInterleaving(m_board.text().substr(from), answer, echo))
            << "after typing \"" << Printable(input) << "\" the console shows \""
            << Printable(m_board.text().substr(from)) << "\"";
    }

    static std::string Printable(const std::string& s) {
        std::string out;
        for (const char c : s) {
            if (c == '\r') {
                out += "\\r";
            } else if (c == '\n') {
                out += "\\n";
            } else if (c == '\b') {
                out += "\\b";
            } else {
                out.push_back(c);
            }
        }
        return out;
    }

    ImageBoard m_board{ECHO_ELF};
};

TEST_F(EchoImage, LinesCommandsAndEditingByteByByte) {
    const std::vector<Step> session = {
        {"hi\r", "hi\r\n\r", "line 2: hi\r\n> "},
        // Backspace rubs out on the screen and in the ring.
        {"hex\b\bi\r", "hex\b \b\b \bi\r\n\r", "line 2: hi\r\n> "},
        // The LF of a CR LF is dropped: one line, not an empty second one.
        {"ab\r\n", "ab\r\n\r", "line 2: ab\r\n> "},
        // An LF alone and ESC end lines too.
        {"cd\n", "cd\r\n\r", "line 2: cd\r\n> "},
        {"e\x1b", "e\r\n\r", "line 1: e\r\n> "},
        // A line longer than the 31 bytes the program's buffer holds is cut.
        {"0123456789abcdefghijklmnopqrstuvwxyz\r", "0123456789abcdefghijklmnopqrstuvwxyz\r\n\r",
         "line 31: 0123456789abcdefghijklmnopqrstu\r\n> "},
        // The command line and the byte after it arrive as one FIFO batch
        // (eight bytes, the receive trigger level): one byte is unread
        // when the program answers.
        {"avail\rx", "avail\r\n\rx", "avail 1\r\n> "},
        {"\r", "\r\n\r", "line 1: x\r\n> "},
        {"peek a\ra", "peek a\r\n\ra", "peek 0\r\n> "},
        {"\r", "\r\n\r", "line 1: a\r\n> "},
        {"peek z\ra", "peek z\r\n\ra", "peek -1\r\n> "},
        {"\r", "\r\n\r", "line 1: a\r\n> "},
        {"getc 2\r", "getc 2\r\n\r", ""},
        {"AB", "AB", "getc 41\r\ngetc 42\r\n> "},
        // Echo off: nothing comes back, CR and LF are two line ends and a
        // backspace is an ordinary byte.
        {"echo off\r", "echo off\r\n\r", "echo is off\r\n> "},
        {"abc\r\n", "", "line 3: abc\r\n> line 0: \r\n> "},
        {"a\bb\r", "", "line 3: a\bb\r\n> "},
        {"echo on\r", "", "echo is on\r\n> "},
        {"q\r", "q\r\n\r", "line 1: q\r\n> "},
    };
    for (const Step& step : session) {
        SCOPED_TRACE(Printable(step.input));
        Run(step);
        if (HasFailure()) break;
    }
}

// Keys typed one at a time, as a person types, 100 to 200 ms apart: the line
// read in progress has taken every key before the next arrives, and a
// backspace (BS, or DEL as most terminals send it) still edits it.
struct TypedLine {
    const char* name;
    std::string keys;
    std::string screen;  // echo and answer, prompt included
};

void PrintTo(const TypedLine& c, std::ostream* os) { *os << c.name; }

class EchoImageTyping : public EchoImage, public ::testing::WithParamInterface<TypedLine> {};

TEST_P(EchoImageTyping, BackspaceEditsTheLineAtHumanSpeed) {
    const TypedLine& c = GetParam();
    const size_t from = m_board.text().size();
    Picos t = m_board.board().now();
    for (size_t i = 0; i < c.keys.size(); ++i) {
        t += (i % 2 == 0 ? 100 : 200) * kMilli;
        m_board.board().typeInto(0, c.keys.substr(i, 1), t);
    }
    ASSERT_TRUE(m_board.runUntilText("\r\n> ", t + 50 * kMilli, from)) << Printable(m_board.text().substr(from));
    EXPECT_EQ(m_board.text().substr(from), c.screen) << Printable(m_board.text().substr(from));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, EchoImageTyping,
    ::testing::Values(TypedLine{"BS", "helo\blo\r", "helo\b \blo\r\n\rline 5: hello\r\n> "},
                      TypedLine{"DEL", "helo\x7flo\r", "helo\b \blo\r\n\rline 5: hello\r\n> "},
                      TypedLine{"past the line start", "ab\x7f\b\bc\r", "ab\b \b\b \bc\r\n\rline 1: c\r\n> "}),
    [](const ::testing::TestParamInfo<TypedLine>& param) {
        std::string name = param.param.name;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

// A 2000-byte paste of 80 lines at the full line rate. The image answers
// every line (37 bytes for 25 received), so the paste needs more of the
// line than it brings, and its echo more again: the answers arrive whole
// and in order, and only echo is lost, in whole units; of each line the
// screen shows a beginning, never bytes after a gap.
TEST_F(EchoImage, PasteLosesOnlyEcho) {
    std::string paste;
    std::string answers;
    std::vector<std::string> echo;
    std::vector<std::string> pasted;
    for (int n = 0; n < 80; ++n) {
        char line[32];
        std::snprintf(line, sizeof line, "pasted line %02d: %c%c%c%c%c%c%c%c", n, 'a' + n % 26, 'b' + n % 25,
                      'c' + n % 24, 'd' + n % 23, 'e' + n % 22, 'f' + n % 21, 'g' + n % 20, 'h' + n % 19);
        paste += std::string(line) + "\r";
        pasted.emplace_back(line);
        answers += "line 24: " + std::string(line) + "\r\n> ";
        for (const char ch : std::string(line)) echo.emplace_back(1, ch);
        echo.emplace_back("\r\n\r");
    }
    ASSERT_EQ(paste.size(), 2000u);
    const size_t from = m_board.text().size();
    m_board.board().typeInto(0, paste, m_board.board().now());
    // The answers and whatever echo was kept drain within a ring's worth of
    // line time after the paste.
    m_board.runUntil(m_board.board().now() + (paste.size() + 2048 + 100) * kFrame);
    const std::string text = m_board.text().substr(from);

    size_t echoBytes = 0;
    for (const std::string& u : echo) echoBytes += u.size();
    std::vector<std::string> answerLines;
    for (size_t at = 0; at < answers.size(); at = answers.find("> ", at) + 2) {
        answerLines.push_back(answers.substr(at, answers.find("> ", at) + 2 - at));
    }
    std::printf("[ figure ] 2000-byte paste into the echo image: %zu of %zu answers unbroken, %zu bytes out of "
                "%zu answer and %zu echo bytes\n",
                CountWhole(text, answerLines), answerLines.size(), text.size(), answers.size(), echoBytes);
    EXPECT_EQ(m_board.board().lostRxBytes(0), 0u);
    EXPECT_TRUE(IsOutputWithSomeEcho(text, answers, echo)) << "an answer lost bytes: " << Printable(text);
    EXPECT_TRUE(IsOutputWithEchoPrefixes(text, answers, pasted)) << "a line's echo has a gap: " << Printable(text);
}

// A paste of 60-byte lines, longer than the image's line buffer: its
// answers (the first 31 bytes) take less of the line than the paste brings,
// so the transmit ring climbs past the half kept for output, sheds echo,
// falls back under it, and echo comes back: at a line end only, so each line
// shows on the screen from its start, up to where its echo was withheld.
TEST_F(EchoImage, PasteOfLongLinesShowsEachLineFromItsStart) {
    std::string paste;
    std::string answers;
    std::vector<std::string> pasted;
    for (int n = 0; n < 60; ++n) {
        std::string line = "long pasted line " + std::to_string(100 + n) + ": ";
        while (line.size() < 60) line.push_back(static_cast<char>('A' + (line.size() + n) % 26));
        paste += line + "\r";
        answers += "line 31: " + line.substr(0, 31) + "\r\n> ";
        pasted.push_back(line);
    }
    const size_t from = m_board.text().size();
    m_board.board().typeInto(0, paste, m_board.board().now());
    m_board.runUntil(m_board.board().now() + (paste.size() + 2048 + 100) * kFrame);
    const std::string text = m_board.text().substr(from);
    size_t shown = 0;
    for (const std::string& line : pasted) shown += text.find(line) != std::string::npos ? 1 : 0;
    std::printf("[ figure ] paste of 60 lines of 60 bytes into the echo image: %zu lines echoed whole, %zu bytes out\n",
                shown, text.size());
    EXPECT_EQ(m_board.board().lostRxBytes(0), 0u);
    EXPECT_GT(shown, 0u);
    EXPECT_LT(shown, pasted.size()) << "the paste did not overflow the echo's room";
    EXPECT_TRUE(IsOutputWithEchoPrefixes(text, answers, pasted)) << "a line's echo has a gap: " << Printable(text);
}

// Instructions the console's interrupt spends per received byte, in entries
// that stored bytes (the receive branch, its echo's FIFO fill included) and
// over all entries (the transmit refills of the echo as well).
struct ReceiveCost {
    double branchPerByte;
    double handlerPerByte;
};

ReceiveCost MeasureReceive(ImageBoard& b, const std::string& typed) {
    const uint32_t writeIndex = b.address("g_ui32UARTRxWriteIndex");
    uint64_t all = 0;
    uint64_t branch = 0;
    uint64_t entry = 0;
    uint32_t writeAtEntry = 0;
    bool inside = false;
    uint64_t stored = 0;
    b.cpu().setBlockObserver([&](uint32_t, uint32_t instructions) {
        const bool handler = b.cpu().ipsr() == kConsoleException;
        if (handler != inside) {
            inside = handler;
            const uint32_t w = b.cpu().read32(writeIndex);
            if (handler) {
                writeAtEntry = w;
                entry = 0;
            } else if (w != writeAtEntry) {
                stored += (w - writeAtEntry) % kRxRingBytes;
                branch += entry;
            }
        }
        if (handler) {
            entry += instructions;
            all += instructions;
        }
    });
    b.board().typeInto(0, typed, b.board().now());
    b.runUntil(b.board().now() + (typed.size() + 80) * kFrame);
    b.cpu().setBlockObserver({});
    EXPECT_EQ(stored, typed.size());
    const double n = static_cast<double>(typed.size());
    return {static_cast<double>(branch) / n, static_cast<double>(all) / n};
}

TEST_F(EchoImage, InstructionsPerReceivedByte) {
    const std::string typed = "abcdefghijklmnopqrstuvwxyz0123";  // fits the line, no line end
    const ReceiveCost on = MeasureReceive(m_board, typed);
    Run({"\r", "\r\n\r", "line 30: abcdefghijklmnopqrstuvwxyz0123\r\n> "});
    Run({"echo off\r", "echo off\r\n\r", "echo is off\r\n> "});
    const ReceiveCost off = MeasureReceive(m_board, typed);
    Run({"\r", "", "line 30: abcdefghijklmnopqrstuvwxyz0123\r\n> "});
    std::printf("[ figure ] receive branch per received byte: echo on %.1f instructions (%.1f with the echo's "
                "transmit refills), echo off %.1f (%.1f)\n",
                on.branchPerByte, on.handlerPerByte, off.branchPerByte, off.handlerPerByte);
    EXPECT_LT(off.branchPerByte, on.branchPerByte);
}

}  // namespace
}  // namespace systest
