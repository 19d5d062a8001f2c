// Race sweep of the console on the echo image. For every instruction
// boundary of a thread-mode stretch of the console (a command's answer:
// the line take, UARTprintf's output path down to UARTwrite and the FIFO
// fill, the operation the command reaches, and the wait for the next line),
// the UART interrupt is made due exactly there, and the result is checked
// against the console's rules (uartstdio.h): the firmware's output reaches
// the line exactly once and in order, each received byte is stored, echoed
// whole and returned by the next read, and the rings end consistent.
//
// The interrupt at boundary N comes from the receive side: at the board
// time of cycle N the receive FIFO fills to its trigger level (8 bytes).
// The firmware cannot tell this from bytes that arrived over the frames
// before: thread mode never reads the UART's receive side, and the handler
// reads it only for a receive or time-out interrupt, neither of which the
// earlier bytes would have raised. The handler then runs both of its
// sides' work: it stores and echoes the bytes and moves the transmit ring
// into the FIFO, the two things thread mode races with.
//
// The interrupt can come from the transmit side instead, or from both at
// once: at the same time the transmit FIFO falls through its level (8
// bytes), as if the bytes ahead of the level had been on a faster line (the
// UART model's test support completes them there). That needs a FIFO above
// its level: the stretches that sweep it start with a full one.
//
// Every trial boots a fresh board: the image's run up to the stretch is
// the same each time, so cycle N is the same instruction in every trial.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <functional>
#include <map>
#include <ostream>
#include <cstdio>
#include <string>
#include <vector>

#include "chip/hw_memmap.h"
#include "chip/hw_uart.h"
#include "image_board.h"
#include "periph/uart.h"

namespace systest {
namespace {

using emu::Picos;

constexpr const char* kInjected = "ABCDEFGH";  // the receive trigger level's worth
constexpr uint64_t kCoreHz = 120'000'000;
constexpr const char* kBootText = "Console echo\r\n> ";
constexpr Picos kSettle = 300 * kMicro;  // the fast line carries the rest of the output
constexpr Picos kBurstAfter = 30 * kMicro;
constexpr Picos kPollTail = 2 * kMicro;  // of the wait for the next line, after the answer

// One allowed outcome: the command's answer (thread-mode output up to the
// next prompt) and the answer to the line the received bytes are left in.
struct Outcome {
    std::string answer;
    std::string lastLine;
};

// Which side of the UART raises the interrupt at the boundary.
enum class Inject { kRx, kTx, kBoth };

bool Receives(Inject i) { return i != Inject::kTx; }
bool Transmits(Inject i) { return i != Inject::kRx; }

struct Scenario {
    const char* name;
    const char* typed;              // the command line
    std::vector<Outcome> outcomes;  // each allowed variant
    bool echoAfter;                 // echo is on after the command
    const char* burst;              // received at a fixed time of the stretch ("" for none)
    bool fastLine;                  // the line is fast from the typing on: the FIFO has room
    Inject inject;
    bool fullFifo = false;  // the transmit FIFO stays above its level through the stretch
    Picos typeAfter = 0;    // typing waits this long after the first line read starts
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// True if text is exactly the strings of parts interleaved, each in its
// own order: one writer's bytes among another's.
bool IsMerge(const std::string& text, const std::vector<std::string>& parts) {
    size_t total = 0;
    for (const std::string& p : parts) total += p.size();
    if (text.size() != total) return false;
    std::map<std::vector<size_t>, bool> memo;
    const std::function<bool(std::vector<size_t>&, size_t)> reach = [&](std::vector<size_t>& pos, size_t at) {
        if (at == text.size()) return true;
        if (const auto it = memo.find(pos); it != memo.end()) return it->second;
        bool ok = false;
        for (size_t i = 0; i < parts.size() && !ok; ++i) {
            if (pos[i] < parts[i].size() && parts[i][pos[i]] == text[at]) {
                ++pos[i];
                ok = reach(pos, at + 1);
                --pos[i];
            }
        }
        memo[pos] = ok;
        return ok;
    };
    std::vector<size_t> pos(parts.size(), 0);
    return reach(pos, 0);
}

// The echo of typed bytes with echo on: a line end as CR LF CR.
std::string EchoOf(const std::string& typed) {
    std::string out;
    for (const char c : typed) out += (c == '\r') ? std::string("\r\n\r") : std::string(1, c);
    return out;
}

// What the dry run learns: when the image first waits for a line, the
// stretch's thread-mode boundaries in console code (as cycle counts), and
// the board time of one of them, to place cycle N in time.
// Bytes that fill the receive FIFO at once: with 8 of them, the receive
// interrupt is due now.
void Receive(ImageBoard& b, const char* bytes) {
    for (const char* p = bytes; *p != '\0'; ++p) b.board().uart(0).receive(static_cast<uint8_t>(*p));
}

// After the stretch the line is made fast (the UART's divisor at its
// smallest), so that the rest of the output is carried in microseconds: the
// firmware never reads the divisor, and the bytes are what is checked.
void SpeedUpLine(ImageBoard& b) {
    emu::Uart& u = b.board().uart(0);
    u.write(hw::uart::IBRD, 1, 4);  // 7.5 Mbaud from 65 at 115200
    u.write(hw::uart::FBRD, 0, 4);
    u.write(hw::uart::LCRH, u.read(hw::uart::LCRH, 4), 4);  // latches the divisor
}

struct Stretch {
    Picos typeAt = 0;
    std::vector<uint64_t> boundaries;
    size_t threadBoundaries = 0;  // console code or not
    uint64_t anchorCycle = 0;
    Picos anchorTime = 0;
    Picos done = 0;  // board time at the end of the stretch
    std::string bootText;
    std::string answer;  // thread output of the undisturbed run
};

// Console code: the console's functions, the ROM and the ROM call stubs.
bool IsConsoleCode(const emu::ElfFile& image, uint32_t addr) {
    if (addr >= hw::ROM_BASE && addr - hw::ROM_BASE < hw::ROM_SIZE) return true;
    const auto sym = image.symbolAt(addr);
    if (!sym) return false;
    static const char* const kNames[] = {"UART", "ROM_", "TakeRxByte", "MaskConsoleInt", "QueueBytes",
                                         "FormatConversion", "WriteNumber", "WriteString", "IsLineEnd",
                                         "StoreRxByte", "QueueEcho"};
    return std::any_of(std::begin(kNames), std::end(kNames),
                       [&](const char* n) { return sym->name.find(n) != std::string::npos; });
}

// Runs to the first entry of the named function at or after the current
// time; returns the board time of that entry.
Picos RunToEntry(ImageBoard& b, const char* name, Picos limit) {
    EXPECT_TRUE(b.runToFunction(name, limit)) << name;
    return b.cpu().now();
}

// The command line, received at once (below the trigger level: the
// time-out interrupt takes it in).
// A fast line is made so at `at`, and the typing waits until the byte then
// on the line (still at the slow rate) and the FIFO behind it are out.
// A scenario may also wait for the banner to be out, so that the command's
// echo is all in the FIFO before the answer starts.
Picos TypingDelay(const Scenario& s) { return s.fastLine ? 100 * kMicro : s.typeAfter; }

void ScheduleTyping(ImageBoard& b, const Scenario& s, Picos at) {
    if (s.fastLine) b.board().scheduler().at(at, [&b] { SpeedUpLine(b); });
    b.board().scheduler().at(at + TypingDelay(s), [&b, &s] { Receive(b, s.typed); });
}

// The scenario's own burst of received bytes, a fixed time into the stretch.
void ScheduleBurst(ImageBoard& b, const Scenario& s, Picos anchor) {
    if (*s.burst == '\0') return;
    b.board().scheduler().at(anchor + kBurstAfter, [&b, &s] { Receive(b, s.burst); });
}

Stretch DryRun(const Scenario& s) {
    Stretch out;
    ImageBoard b(ECHO_ELF);
    EXPECT_TRUE(b.ok()) << b.error();
    out.typeAt = RunToEntry(b, "UARTgets", 100 * kMilli);
    ScheduleTyping(b, s, out.typeAt);
    const Picos typedAt = out.typeAt + TypingDelay(s);
    b.runUntil(typedAt);  // serves the typing, as in the trials
    const std::string typed = s.typed;
    // The interrupt that takes the typed bytes in: at once if they reach the
    // trigger level, else their time-out, 32 bit times later.
    const Picos timeout = typed.size() >= std::string(kInjected).size()
                              ? typedAt
                              : typedAt + b.board().uart(0).bitTime() * emu::Uart::kRxTimeoutBits;
    b.runUntil(timeout);
    out.bootText = kBootText;
    // The stretch starts with the time-out interrupt of the last byte, the
    // first console interrupt from here on, and ends a little into the wait
    // for the next line.
    bool inStretch = false;
    std::map<uint32_t, bool> console;
    const emu::ElfFile& image = b.image();
    b.cpu().setBlockObserver([&](uint32_t addr, uint32_t instructions) {
        if (!inStretch || b.cpu().ipsr() != 0) return;
        out.threadBoundaries += instructions;
        auto it = console.find(addr);
        if (it == console.end()) it = console.emplace(addr, IsConsoleCode(image, addr)).first;
        if (!it->second) return;
        for (uint32_t i = 0; i < instructions; ++i) out.boundaries.push_back(b.cpu().cycleCount() + i);
    });
    RunToEntry(b, "UARTStdioIntHandler", timeout + kMilli);
    EXPECT_GE(b.cpu().now(), timeout) << "the stretch starts with the interrupt that takes the line in";
    inStretch = true;
    out.anchorCycle = b.cpu().cycleCount();
    out.anchorTime = b.cpu().now();
    ScheduleBurst(b, s, out.anchorTime);
    // The answer is printed, then the next line is waited for.
    RunToEntry(b, "UARTprintf", timeout + 20 * kMilli);
    out.done = RunToEntry(b, "UARTgets", timeout + 20 * kMilli) + kPollTail;
    b.runUntil(out.done);
    inStretch = false;
    b.cpu().setBlockObserver({});
    const size_t from = out.bootText.size() + EchoOf(typed).size();
    SpeedUpLine(b);
    b.runUntil(out.done + kSettle);
    out.answer = b.text().substr(std::min(from, b.text().size()));
    return out;
}

// Board time of cycle n, for a cycle of the stretch (the clock is constant
// from the anchor on); it rounds as the core does, so the event is served
// at boundary n.
Picos TimeOfCycle(const Stretch& st, uint64_t n) {
    return st.anchorTime + emu::CyclesToPicos(n - st.anchorCycle, kCoreHz);
}

struct TrialResult {
    std::string text;
    bool txCrossed = false;  // the transmit FIFO fell through its level at N
    uint64_t handlerEntry = 0;  // the first console interrupt entry at or after N
};

TrialResult Trial(const Scenario& s, const Stretch& st, uint64_t n) {
    TrialResult out;
    ImageBoard b(ECHO_ELF);
    if (!b.ok()) return out;
    ScheduleTyping(b, s, st.typeAt);
    b.board().scheduler().at(TimeOfCycle(st, n), [&b, &s, &out] {
        if (Transmits(s.inject)) out.txCrossed = b.board().uart(0).testDrainThroughTxLevel();
        if (Receives(s.inject)) Receive(b, kInjected);
    });
    ScheduleBurst(b, s, st.anchorTime);
    b.cpu().setBreakpoint(b.address("UARTStdioIntHandler"), [&](emu::Cpu& c) {
        if (out.handlerEntry == 0 && c.cycleCount() >= n) out.handlerEntry = c.cycleCount();
        return false;
    });
    // The injected bytes are a line of their own: a CR ends it once the
    // answer is out and the next line is waited for (the second line read).
    int reads = 0;
    b.cpu().setBreakpoint(b.address("UARTgets"), [&](emu::Cpu& c) {
        if (++reads == 2) {
            b.board().scheduler().at(c.now() + kPollTail, [&b, &s] {
                SpeedUpLine(b);
                if (Receives(s.inject)) Receive(b, "\r");
            });
        }
        return false;
    });
    b.runUntil(st.done + kMilli);
    out.text = b.text();
    return out;
}

// The trial's whole output against the console's rules; empty if it holds.
// After the output before the stretch, the line carries the thread's output
// (the answer, then the answer to the received bytes' line) with the echo
// of each received burst among it, each whole and in order: with echo on,
// every byte once; with echo off at the time, none of it.
std::string Check(const Scenario& s, const std::string& text) {
    const std::string head = std::string(kBootText) + EchoOf(s.typed);
    if (text.compare(0, head.size(), head) != 0) return "the output before the stretch changed";
    const std::string rest = text.substr(head.size());
    const bool rx = Receives(s.inject);
    const std::string lineEnd = s.echoAfter ? EchoOf("\r") : std::string();
    const std::vector<std::string> echoes = !rx          ? std::vector<std::string>{""}
                                            : s.echoAfter ? std::vector<std::string>{kInjected}
                                                          : std::vector<std::string>{kInjected, ""};
    for (const Outcome& o : s.outcomes) {
        const std::string thread = rx ? o.answer + lineEnd + o.lastLine + "\r\n> " : o.answer;
        for (const std::string& echo : echoes) {
            if (IsMerge(rest, {thread, echo, s.echoAfter ? s.burst : ""})) return {};
        }
    }
    return "not the answer and the echo, each whole and in order";
}

class ConsoleSweep : public ::testing::TestWithParam<Scenario> {};

TEST_P(ConsoleSweep, InterruptAtEveryBoundaryKeepsTheConsoleRules) {
    const Scenario& s = GetParam();
    const Stretch st = DryRun(s);
    ASSERT_FALSE(st.boundaries.empty());
    ASSERT_TRUE(std::any_of(s.outcomes.begin(), s.outcomes.end(),
                            [&](const Outcome& o) { return st.answer.rfind(o.answer, 0) == 0; }) ||
                std::string(s.burst).size() > 0)
        << "undisturbed answer: " << st.answer;
    size_t exact = 0;
    size_t crossed = 0;
    size_t failures = 0;
    for (const uint64_t n : st.boundaries) {
        const TrialResult r = Trial(s, st, n);
        if (r.handlerEntry == n) ++exact;
        if (r.txCrossed) ++crossed;
        const std::string why = Check(s, r.text);
        if (!why.empty() && ++failures <= 3) {
            ADD_FAILURE() << s.name << ": interrupt due at boundary " << n - st.boundaries.front() << ": " << why
                          << "\n  output after boot: " << r.text.substr(st.bootText.size());
        }
    }
    EXPECT_EQ(failures, 0u);
    // Where the console's mask does not hold it off, the interrupt is taken
    // at the boundary itself.
    EXPECT_GT(exact, 0u);
    // A transmit stretch starts with a full FIFO that the line cannot
    // drain below its level before the stretch ends: the crossing comes at
    // every boundary.
    if (Transmits(s.inject)) {
        EXPECT_GT(crossed, 0u);
        if (s.fullFifo) {
            EXPECT_EQ(crossed, st.boundaries.size());
        }
    }
    std::printf("[ sweep    ] %s: %zu boundaries in console code (of %zu in thread mode), the interrupt taken at "
                "%zu of them, at the rest once the console's mask let it; the transmit FIFO through its level at "
                "%zu\n",
                s.name, st.boundaries.size(), st.threadBoundaries, exact, crossed);
}

// The received bytes' line: with nothing typed before them, 8 bytes.
const std::string kInjectedLine = "line 8: ABCDEFGH";
// A line whose echo alone fills the transmit FIFO.
constexpr const char* kLongLine = "hello world 123\r";
const std::string kLongAnswer = "line 15: hello world 123\r\n> ";

#if defined(CONSOLE_SWEEP_FULL)
// The line the flush commands print first, as it reaches the line.
const std::string kFillSent = "0123456789abcdefghijklmnopqrstuvwxyz\r\n";
constexpr int kTxRingFree = 2047;  // an empty transmit ring's free count
constexpr int kTxQueueMax = 16;    // bytes the ring can hold when txfree reads it: echo the FIFO had no room for
constexpr int kEchoBytes = 8;      // the received bytes' echo, queued after a flush returned

// The free count is the empty ring's, less the bytes queued and not yet
// moved into the FIFO: at most `queued` of them.
std::vector<Outcome> FreeCounts(const std::string& word, const std::string& before, int queued) {
    std::vector<Outcome> out;
    for (int k = 0; k <= queued; ++k) {
        out.push_back({before + word + std::to_string(kTxRingFree - k) + "\r\n> ", kInjectedLine});
    }
    return out;
}

// A discarding flush drops what of the line the ring still held: what
// reaches the line is a prefix of it, then the next answer.
std::vector<Outcome> Dropped() {
    std::vector<Outcome> out;
    for (size_t p = 0; p <= kFillSent.size(); ++p) out.push_back({kFillSent.substr(0, p) + "dropped\r\n> ", ""});
    return out;
}
#endif

#if !defined(CONSOLE_SWEEP_FULL)
INSTANTIATE_TEST_SUITE_P(
    EchoImage, ConsoleSweep,
    ::testing::Values(
        Scenario{"line", "hello\r", {{"line 5: hello\r\n> ", kInjectedLine}}, true, "", false, Inject::kRx},
        Scenario{"avail", "avail\r", {{"avail 0\r\n> ", kInjectedLine}, {"avail 8\r\n> ", kInjectedLine}}, true, "", false, Inject::kRx},
        Scenario{"peek", "peek C\r", {{"peek -1\r\n> ", kInjectedLine}, {"peek 2\r\n> ", kInjectedLine}}, true, "", false, Inject::kRx},
        // getc waits for a byte: the scenario's burst, or the injected one if
        // it comes first; the rest of both is the next line.
        Scenario{"getc",
                 "getc 1\r",
                 {{"getc 41\r\n> ", "line 15: BCDEFGHabcdefgh"}, {"getc 61\r\n> ", "line 15: bcdefghABCDEFGH"}},
                 true,
                 "abcdefgh",
                 false,
                 Inject::kRx},
        Scenario{"echo_off", "echo off\r", {{"echo is off\r\n> ", kInjectedLine}}, false, "", false, Inject::kRx},
        // A fast line drains the FIFO while the answer is written: thread
        // mode fills it with room to spare, and the transmit interrupt
        // comes inside the stretch as well, the FIFO falling through its
        // level.
        Scenario{"line_fast_line", "hello\r", {{"line 5: hello\r\n> ", kInjectedLine}}, true, "", true, Inject::kRx},
        // A line of 15 bytes echoes 18: the transmit FIFO is full as the
        // answer is written, and the transmit interrupt is made due at each
        // boundary, alone and with the received bytes.
        Scenario{"line_tx", kLongLine, {{kLongAnswer, ""}}, true, "", false, Inject::kTx, true},
        Scenario{"line_both", kLongLine, {{kLongAnswer, kInjectedLine}}, true, "", false, Inject::kBoth, true}),
    [](const ::testing::TestParamInfo<Scenario>& p) { return std::string(p.param.name); });
#else
// The longer stretches: the transmit ring's free count, both transmit
// flushes behind a line longer than the FIFO (the draining one on a fast
// line, so that its wait is short), and the receive flush.
INSTANTIATE_TEST_SUITE_P(
    EchoImageFull, ConsoleSweep,
    ::testing::Values(
        Scenario{"txfree", "txfree\r", FreeCounts("txfree ", "", kTxQueueMax), true, "", false, Inject::kRx},
        Scenario{"flush_tx", "flush tx\r", FreeCounts("flush tx ", kFillSent, kEchoBytes), true, "", true,
                 Inject::kBoth},
        Scenario{"drop_tx", "drop tx\r", Dropped(), true, "", false, Inject::kTx, true, 2 * kMilli},
        Scenario{"flush_rx",
                 "flush rx\r",
                 {{"flush rx 0\r\n> ", kInjectedLine}, {"flush rx 8\r\n> ", kInjectedLine},
                  {"flush rx 0\r\n> ", "line 0: "}},
                 true,
                 "",
                 false,
                 Inject::kRx}),
    [](const ::testing::TestParamInfo<Scenario>& p) { return std::string(p.param.name); });
#endif

}  // namespace
}  // namespace systest
