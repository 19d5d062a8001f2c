// The idle-loop skip on the real images: with and without it, every byte
// that leaves UART0 and every traced edge at the same board time, and the
// same final cycle count, instruction count and registers. Input arrives
// while the echo image waits (its receive interrupt is due inside skipped
// time), and the runs are cut into the command line's 10 ms slices.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "image_board.h"

namespace systest {
namespace {

using emu::Picos;
using emu::Reg;

struct Input {
    Picos t;
    std::string text;
};

struct Scenario {
    const char* name;
    const char* elf;
    std::vector<Input> input;
    Picos until;
    bool skips;  // the image has idle waits in that time
};

struct Outcome {
    std::vector<std::tuple<uint8_t, Picos>> tx;
    std::vector<std::tuple<emu::Signal, bool, Picos>> edges;
    uint64_t cycles = 0;
    uint64_t instructions = 0;
    std::vector<uint32_t> regs;
    uint64_t skippedPasses = 0;
};

Outcome RunScenario(const Scenario& s, bool idleSkip) {
    ImageBoard b(s.elf);
    EXPECT_TRUE(b.ok()) << b.error();
    b.cpu().setIdleSkip(idleSkip);
    for (const Input& in : s.input) b.board().typeInto(0, in.text, in.t);
    constexpr Picos kSlice = 10 * kMilli;
    for (Picos t = 0; t < s.until;) {
        t = std::min(s.until, t + kSlice);
        const emu::RunResult r = b.runUntil(t);
        EXPECT_EQ(r.outcome, emu::RunOutcome::TimeReached) << s.name << ": " << r.stop.message;
    }
    Outcome o;
    for (const TxByte& x : b.tx()) o.tx.emplace_back(x.byte, x.t);
    for (const SignalEdge& e : b.edges()) o.edges.emplace_back(e.signal, e.level, e.t);
    o.cycles = b.cpu().cycleCount();
    o.instructions = b.cpu().instructionCount();
    for (int r = 0; r <= static_cast<int>(Reg::FPSCR); ++r) o.regs.push_back(b.cpu().reg(static_cast<Reg>(r)));
    o.skippedPasses = b.cpu().idleLoopPassesSkipped();
    return o;
}

TEST(IdleSkipOnImages, OutputEdgesCyclesAndRegistersMatchTheExactRun) {
    const Scenario scenarios[] = {
        {"echo image with typed input",
         ECHO_ELF,
         {{50 * kMilli, "hello\r"},
          {200 * kMilli, "avail\r"},
          {203 * kMilli + 17 * kMicro, "peek x\r"},
          {350 * kMilli, "ab\bc\r"},
          {420 * kMilli, "getc 2\r"},
          {460 * kMilli, "xy"}},
         600 * kMilli,
         true},
        {"reset test", RESET_TEST_ELF, {}, 2 * kSecond + 300 * kMilli, false},
    };
    for (const Scenario& s : scenarios) {
        const Outcome exact = RunScenario(s, false);
        const Outcome skip = RunScenario(s, true);
        EXPECT_EQ(exact.skippedPasses, 0u) << s.name;
        EXPECT_FALSE(exact.tx.empty()) << s.name;
        EXPECT_EQ(skip.tx, exact.tx) << s.name;
        EXPECT_EQ(skip.edges, exact.edges) << s.name;
        EXPECT_EQ(skip.cycles, exact.cycles) << s.name;
        EXPECT_EQ(skip.instructions, exact.instructions) << s.name;
        EXPECT_EQ(skip.regs, exact.regs) << s.name;
        EXPECT_EQ(skip.skippedPasses > 0, s.skips) << s.name << ": " << skip.skippedPasses << " passes skipped";
    }
}

}  // namespace
}  // namespace systest
