// The reset test image on the board: its console output byte for byte, the
// PF0 marker, the order of the operations the I2C0 controller sees, line
// states read at the moment they print, and the stop when I2C0 never
// reports ready.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "image_board.h"

namespace systest {
namespace {

using emu::Picos;

const std::string kClearScreen = "\x1b[2J\x1b[H";
const std::string kBanner = "I2C0 Reset Test";
const std::string kDisableEnableLine = "I2C0 MON 3 | D/E MON 3";
const std::string kResetLine = "I2C0 MON 3 | RST MON 3";
const std::string kFirstHalf = "I2C0 MON 3 |";

// Lines before the endless cycle: banner and the three probe lines.
constexpr size_t kLinesBeforeCycle = 4;

// What the I2C0 controller goes through, one letter per event, in order:
// E clock on, D clock off, R reset asserted, r reset released, + ready,
// S the STOP command (4), C any other command word.
char EventLetter(emu::SysCtl::Event e) {
    switch (e) {
    case emu::SysCtl::Event::ClockOn: return 'E';
    case emu::SysCtl::Event::ClockOff: return 'D';
    case emu::SysCtl::Event::ResetAsserted: return 'R';
    case emu::SysCtl::Event::ResetReleased: return 'r';
    case emu::SysCtl::Event::Ready: return '+';
    }
    return '?';
}

struct I2cEvent {
    char letter;
    Picos t;
};

// A board that records what the I2C0 controller goes through.
class RecordingBoard : public ImageBoard {
public:
    RecordingBoard() : ImageBoard(RESET_TEST_ELF) {
        board().sysctl().setPeripheralEventListener(
            [this](emu::PeriphClass cls, unsigned instance, emu::SysCtl::Event e, Picos t) {
                if (cls == emu::PeriphClass::I2c && instance == 0) m_i2c.push_back({EventLetter(e), t});
            });
        board().i2c0().setCommandListener([this](uint32_t command, Picos t) {
            m_i2c.push_back({command == 4 ? 'S' : 'C', t});
        });
    }
    const std::vector<I2cEvent>& i2cEvents() const { return m_i2c; }
    std::string i2cLetters() const {
        std::string s;
        for (const I2cEvent& e : m_i2c) s.push_back(e.letter);
        return s;
    }

private:
    std::vector<I2cEvent> m_i2c;
};

// One report line on the wire: its text and when its first and last bytes
// ended.
struct WireLine {
    std::string text;
    Picos firstByte;
    Picos lastByte;  // the LF
    size_t firstIndex;  // into tx()
};

std::vector<WireLine> WireLines(const std::vector<TxByte>& tx) {
    std::vector<WireLine> lines;
    WireLine current{"", 0, 0, 0};
    bool open = false;
    for (size_t i = 0; i < tx.size(); ++i) {
        if (!open) {
            current = WireLine{"", tx[i].t, 0, i};
            open = true;
        }
        current.text.push_back(static_cast<char>(tx[i].byte));
        if (current.text.size() >= 2 && current.text.compare(current.text.size() - 2, 2, "\r\n") == 0) {
            current.text.resize(current.text.size() - 2);
            current.lastByte = tx[i].t;
            lines.push_back(current);
            open = false;
        }
    }
    return lines;
}

double Seconds(Picos t) { return static_cast<double>(t) / static_cast<double>(kSecond); }

// One run of 12 board seconds, shared by the checks that only watch it.
class ResetTestRun : public ::testing::Test {
protected:
    static constexpr Picos kRunTime = 12 * kSecond;

    static void SetUpTestSuite() {
        s_board = new RecordingBoard();
        ASSERT_TRUE(s_board->ok()) << s_board->error();
        const emu::RunResult r = s_board->runUntil(kRunTime);
        ASSERT_EQ(r.outcome, emu::RunOutcome::TimeReached) << s_board->board().describeStop(r.stop);
    }
    static void TearDownTestSuite() {
        delete s_board;
        s_board = nullptr;
    }

    static RecordingBoard& run() { return *s_board; }

    // The marker's levels from its first rise on, as (level, start, end).
    struct Half {
        bool high;
        Picos start;
        Picos end;
    };
    static std::vector<Half> MarkerHalves() {
        std::vector<Half> halves;
        const SignalEdge* last = nullptr;
        for (const SignalEdge& e : run().edges()) {
            if (e.signal != emu::Signal::PF0) continue;
            if (last != nullptr && last->level != e.level && (last->level || !halves.empty())) {
                halves.push_back({last->level, last->t, e.t});
            }
            if (last == nullptr || last->level != e.level) last = &e;
        }
        // The half in progress when the run ended.
        if (last != nullptr && !halves.empty()) halves.push_back({last->level, last->t, kRunTime});
        // The first entry may be the low level from reset to the first rise.
        if (!halves.empty() && !halves.front().high) halves.erase(halves.begin());
        return halves;
    }

    static RecordingBoard* s_board;
};

RecordingBoard* ResetTestRun::s_board = nullptr;

TEST_F(ResetTestRun, ConsoleShowsBannerProbeAndAlternatingReportsByteForByte) {
    const std::string text = run().text();
    std::string expected = kClearScreen + kBanner + "\r\n" + "I2C0 MON 3\r\n" + "I2C0 RST MON 3\r\n" +
                           kDisableEnableLine + "\r\n";
    const std::vector<std::string> lines = CompleteLines(text);
    ASSERT_GE(lines.size(), kLinesBeforeCycle + 20) << "fewer than ten cycles in 12 board seconds:\n" << text;
    for (size_t i = kLinesBeforeCycle; i < lines.size(); ++i) {
        expected += ((i - kLinesBeforeCycle) % 2 == 0 ? kDisableEnableLine : kResetLine) + "\r\n";
    }
    // Everything up to the last line end, byte for byte; what follows it is
    // the start of the next line.
    const size_t lastEnd = text.rfind("\r\n") + 2;
    EXPECT_EQ(text.substr(0, lastEnd), expected);
    EXPECT_EQ(expected.compare(0, text.size() - lastEnd, text, lastEnd, std::string::npos), 0)
        << "the line in flight does not start like the next report: " << text.substr(lastEnd);
}

TEST_F(ResetTestRun, MarkerIsHighForTheDisableEnableHalfAndLowForTheResetHalf) {
    std::vector<Half> halves = MarkerHalves();
    ASSERT_GE(halves.size(), 20u);
    const Half inProgress = halves.back();
    halves.pop_back();
    // Each half: 20000000 delay passes of 3 cycles at 120 MHz (0.5 s) plus
    // the half's own operations, which take microseconds.
    for (const Half& h : halves) {
        EXPECT_GE(h.end - h.start, 500 * kMilli) << (h.high ? "high" : "low") << " half at " << Seconds(h.start);
        EXPECT_LE(h.end - h.start, 501 * kMilli) << (h.high ? "high" : "low") << " half at " << Seconds(h.start);
    }
    Picos highMin = ~Picos{0}, highMax = 0, lowMin = ~Picos{0}, lowMax = 0;
    for (const Half& h : halves) {
        const Picos d = h.end - h.start;
        (h.high ? highMin : lowMin) = std::min(h.high ? highMin : lowMin, d);
        (h.high ? highMax : lowMax) = std::max(h.high ? highMax : lowMax, d);
    }
    std::printf("[ figure ] marker PF0 half-periods over %zu halves: high %.6f..%.6f s, low %.6f..%.6f s\n",
                halves.size(), Seconds(highMin), Seconds(highMax), Seconds(lowMin), Seconds(lowMax));

    halves.push_back(inProgress);
    // Every byte of a disable/enable line leaves while the marker is high,
    // every byte of a reset line while it is low.
    const auto levelAt = [&halves](Picos t) -> int {
        for (const Half& h : halves) {
            if (t >= h.start && t < h.end) return h.high ? 1 : 0;
        }
        return -1;
    };
    const std::vector<WireLine> lines = WireLines(run().tx());
    for (size_t i = kLinesBeforeCycle; i + 1 < lines.size(); ++i) {
        const int want = lines[i].text == kDisableEnableLine ? 1 : 0;
        EXPECT_EQ(levelAt(lines[i].firstByte), want) << "line " << i << " \"" << lines[i].text << "\"";
        EXPECT_EQ(levelAt(lines[i].lastByte), want) << "line " << i << " \"" << lines[i].text << "\"";
    }
    // And each restart happens inside its own half.
    for (const I2cEvent& e : run().i2cEvents()) {
        if (e.t < halves.front().start) continue;
        if (e.letter == 'D') {
            EXPECT_EQ(levelAt(e.t), 1) << "disable at " << Seconds(e.t);
        } else if (e.letter == 'R') {
            EXPECT_EQ(levelAt(e.t), 0) << "reset at " << Seconds(e.t);
        }
    }
}

TEST_F(ResetTestRun, TwoReportLinesPerBoardSecond) {
    const std::vector<WireLine> lines = WireLines(run().tx());
    ASSERT_GE(lines.size(), kLinesBeforeCycle + 20);
    const WireLine& first = lines[kLinesBeforeCycle];
    const WireLine& last = lines.back();
    const double perSecond =
        static_cast<double>(lines.size() - 1 - kLinesBeforeCycle) / Seconds(last.lastByte - first.lastByte);
    std::printf("[ figure ] report lines per board second: %.4f (%zu lines)\n", perSecond,
                lines.size() - kLinesBeforeCycle);
    EXPECT_NEAR(perSecond, 2.0, 0.01);
}

TEST_F(ResetTestRun, I2c0SeesAStopAfterEveryRestartButTheProbesReset) {
    // Bring-up: clock on, ready, reset, ready; the probe's reset without a
    // STOP; then the probe's disable/enable and the cycle, each restart
    // followed by its STOP.
    std::string expected = "E+Rr+" "Rr+" "DE+S";
    const std::string seen = run().i2cLetters();
    while (expected.size() < seen.size()) expected += "DE+S" "Rr+S";
    ASSERT_GE(seen.size(), 5u + 3u + 4u + 10u * 8u);
    EXPECT_EQ(seen, expected.substr(0, seen.size()));
}

TEST_F(ResetTestRun, FirstHalfOfEachReportIsStillLeavingWhileTheExperimentRuns) {
    // The experiment of a report line begins with its disable (D) or reset
    // (R); the first two resets (bring-up and the probe's own) belong to no
    // report line. From the probe's disable/enable line on, restart n goes
    // with line 3 + n.
    std::vector<Picos> restarts;
    unsigned resets = 0;
    for (const I2cEvent& e : run().i2cEvents()) {
        if (e.letter == 'R' && ++resets <= 2) continue;
        if (e.letter == 'D' || e.letter == 'R') restarts.push_back(e.t);
    }
    const std::vector<WireLine> lines = WireLines(run().tx());
    ASSERT_GE(lines.size(), kLinesBeforeCycle + 20);
    size_t checked = 0;
    for (size_t i = kLinesBeforeCycle - 1; i < lines.size() && checked < restarts.size(); ++i, ++checked) {
        const std::vector<TxByte>& tx = run().tx();
        const size_t lastOfFirstHalf = lines[i].firstIndex + kFirstHalf.size() - 1;
        ASSERT_EQ(lines[i].text.substr(0, kFirstHalf.size()), kFirstHalf);
        // The experiment begins before even the first byte of the line has
        // left: it does not wait for the line.
        EXPECT_LT(restarts[checked], tx[lines[i].firstIndex].t) << "line " << i << ": the experiment waited";
        EXPECT_GT(tx[lastOfFirstHalf].t, restarts[checked]);
    }
    EXPECT_GE(checked, 20u);
}

// An external device holds a line low over a window: reports read inside it
// show that line low, reports outside show 3, and the firmware goes on.
struct HoldCase {
    const char* name;
    std::vector<emu::I2cBus::Line> lines;
    char reading;
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class LineHeldLow : public ::testing::TestWithParam<HoldCase> {};

TEST_P(LineHeldLow, ReportsInsideTheWindowShowItAndTheFirmwareGoesOn) {
    constexpr Picos kFrom = 3250 * kMilli;
    constexpr Picos kTo = 5250 * kMilli;
    ImageBoard b(RESET_TEST_ELF);
    ASSERT_TRUE(b.ok()) << b.error();
    for (emu::I2cBus::Line line : GetParam().lines) b.board().holdLine(line, kFrom, kTo);
    ASSERT_EQ(b.runUntil(8 * kSecond).outcome, emu::RunOutcome::TimeReached);

    const std::string held(1, GetParam().reading);
    // Disable/enable lines and reset lines alternate from the first cycle.
    const std::string inside[2] = {"I2C0 MON " + held + " | D/E MON " + held,
                                   "I2C0 MON " + held + " | RST MON " + held};
    unsigned linesInside = 0;
    unsigned after = 0;
    const std::vector<WireLine> lines = WireLines(b.tx());
    for (size_t i = kLinesBeforeCycle; i < lines.size(); ++i) {
        const WireLine& l = lines[i];
        const size_t kind = (i - kLinesBeforeCycle) % 2;
        // A line's readings are taken within a millisecond before its bytes.
        const Picos readFrom = l.firstByte - 2 * kMilli;
        if (readFrom >= kFrom && l.lastByte < kTo) {
            EXPECT_EQ(l.text, inside[kind]) << "line " << i << " inside the hold";
            ++linesInside;
        } else if (l.lastByte < kFrom || readFrom > kTo) {
            EXPECT_EQ(l.text, kind == 0 ? kDisableEnableLine : kResetLine) << "line " << i << " outside the hold";
            after += readFrom > kTo ? 1 : 0;
        }
    }
    EXPECT_GE(linesInside, 3u);
    EXPECT_GE(after, 4u) << "the firmware did not go on after the hold";
}

INSTANTIATE_TEST_SUITE_P(
    Lines, LineHeldLow,
    ::testing::Values(HoldCase{"SdaLow", {emu::I2cBus::Line::Sda}, '1'},
                      HoldCase{"SclLow", {emu::I2cBus::Line::Scl}, '2'},
                      HoldCase{"BothLow", {emu::I2cBus::Line::Scl, emu::I2cBus::Line::Sda}, '0'}),
    [](const ::testing::TestParamInfo<HoldCase>& param) { return std::string(param.param.name); });

TEST(ResetTestNotReady, I2c0ThatNeverReportsReadyStopsAllFurtherOutput) {
    ImageBoard b(RESET_TEST_ELF);
    ASSERT_TRUE(b.ok()) << b.error();
    ASSERT_EQ(b.runUntil(3200 * kMilli).outcome, emu::RunOutcome::TimeReached);
    b.board().sysctl().holdNotReady(emu::PeriphClass::I2c, 0, true);
    const size_t linesBefore = CompleteLines(b.text()).size();

    // The next experiment's first half still goes out; then nothing more.
    ASSERT_TRUE(b.runUntilBytes(b.tx().size() + kFirstHalf.size(), 4 * kSecond));
    ASSERT_EQ(b.runUntil(b.board().now() + 20 * kMilli).outcome, emu::RunOutcome::TimeReached);
    const std::string stopped = b.text();
    EXPECT_EQ(CompleteLines(stopped).size(), linesBefore);
    EXPECT_EQ(stopped.substr(stopped.rfind("\r\n") + 2), kFirstHalf);

    // The core is still running, spinning in the wait for ready: about one
    // instruction per cycle at 120 MHz.
    const uint64_t instructions = b.cpu().instructionCount();
    const emu::RunResult r = b.runUntil(b.board().now() + 50 * kMilli);
    EXPECT_EQ(r.outcome, emu::RunOutcome::TimeReached) << b.board().describeStop(r.stop);
    EXPECT_EQ(b.text(), stopped);
    EXPECT_GT(b.cpu().instructionCount() - instructions, 5'000'000u) << "the core is not spinning";
}

}  // namespace
}  // namespace systest
