// The idle-loop skip on the real images and on bare waits on peripheral
// registers: with and without it, every byte that leaves UART0 and every
// traced edge at the same board time, and the same final cycle count,
// instruction count and registers. Input arrives while the echo image waits
// (its receive interrupt is due inside skipped time), and the runs are cut
// into the command line's 10 ms slices.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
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
    uint32_t stopPc = 0;  // where a run that stopped stopped
    Picos stopTime = 0;
};

void Collect(ImageBoard& b, Outcome& o) {
    for (const TxByte& x : b.tx()) o.tx.emplace_back(x.byte, x.t);
    for (const SignalEdge& e : b.edges()) o.edges.emplace_back(e.signal, e.level, e.t);
    o.cycles = b.cpu().cycleCount();
    o.instructions = b.cpu().instructionCount();
    for (int r = 0; r <= static_cast<int>(Reg::FPSCR); ++r) o.regs.push_back(b.cpu().reg(static_cast<Reg>(r)));
    o.skippedPasses = b.cpu().idleLoopPassesSkipped();
}

void ExpectSameRun(const Outcome& skip, const Outcome& exact, const char* name) {
    EXPECT_EQ(exact.skippedPasses, 0u) << name;
    EXPECT_EQ(skip.tx, exact.tx) << name;
    EXPECT_EQ(skip.edges, exact.edges) << name;
    EXPECT_EQ(skip.cycles, exact.cycles) << name;
    EXPECT_EQ(skip.instructions, exact.instructions) << name;
    EXPECT_EQ(skip.regs, exact.regs) << name;
    EXPECT_EQ(skip.stopPc, exact.stopPc) << name;
    EXPECT_EQ(skip.stopTime, exact.stopTime) << name;
}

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
    Collect(b, o);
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
        // The bring-up's bounded waits for the crystal and the PLL.
        {"reset test", RESET_TEST_ELF, {}, 2 * kSecond + 300 * kMilli, true},
    };
    for (const Scenario& s : scenarios) {
        const Outcome exact = RunScenario(s, false);
        const Outcome skip = RunScenario(s, true);
        EXPECT_FALSE(exact.tx.empty()) << s.name;
        ExpectSameRun(skip, exact, s.name);
        EXPECT_EQ(skip.skippedPasses > 0, s.skips) << s.name << ": " << skip.skippedPasses << " passes skipped";
    }
}

// A bare wait (idle_waits.S) with what arrives from outside while it runs.
struct Wait {
    const char* name;
    const char* entry;
    const char* done;  // where it ends, in a branch to itself
    std::optional<Input> typed;
    std::optional<std::pair<Picos, Picos>> sdaHeld;  // a device holds SDA low
    bool skips;
};

Outcome RunWait(const Wait& w, bool idleSkip) {
    ImageBoard b(IDLE_WAITS_ELF);
    EXPECT_TRUE(b.ok()) << b.error();
    b.cpu().setIdleSkip(idleSkip);
    b.cpu().setReg(Reg::PC, b.address(w.entry));
    if (w.typed) b.board().typeInto(0, w.typed->text, w.typed->t);
    if (w.sdaHeld) b.board().holdLine(emu::I2cBus::Line::Sda, w.sdaHeld->first, w.sdaHeld->second);
    constexpr Picos kSlice = 10 * kMilli;
    Outcome o;
    for (Picos t = kSlice; t <= 100 * kMilli; t += kSlice) {
        const emu::RunResult r = b.runUntil(t);
        if (r.outcome == emu::RunOutcome::Stopped) {
            o.stopPc = r.stop.handlerAddress;
            o.stopTime = b.board().stopTime();
            break;
        }
    }
    EXPECT_EQ(o.stopPc, b.address(w.done)) << w.name;
    Collect(b, o);
    return o;
}

// Waits on registers whose reads have no effect and change only at an
// event (a byte's stop bit, the crystal's start-up, the PLL's lock, a
// device taking the I2C bus) are skipped up to each event; a loop that pops
// the receive FIFO or reads SysTick's current value is not. Either way the
// run is the exact one.
TEST(IdleSkipOnBareWaits, PureReadsAreSkippedToTheEventAndTheRunIsTheExactOne) {
    const Wait waits[] = {
        {"UART FR while bytes shift out", "wait_uart_tx", "wait_uart_tx_done", {}, {}, true},
        {"crystal ready, then PLL lock", "wait_clocks", "wait_clocks_done", {}, {}, true},
        {"bounded polls: the crystal comes, the PLL's count runs out", "poll_clocks", "poll_clocks_done", {}, {},
         true},
        {"a bounded poll that compares its count", "poll_naming_count", "poll_naming_count_done", {}, {}, false},
        {"I2C bus busy, then free", "wait_i2c_bus", "wait_i2c_bus_done", {}, {{2 * kMilli, 5 * kMilli}}, true},
        {"UART DR until a byte comes", "read_uart_dr", "read_uart_dr_done", {{3 * kMilli, "x"}}, {}, false},
        {"SysTick current value", "wait_systick_current", "wait_systick_current_done", {}, {}, false},
        // Interrupts inside a wait nested in a loop, at every point of its
        // pass, and FR moving between ticks as bytes shift out.
        {"UART FR and a count in SRAM between ticks", "wait_ticks_uart", "wait_ticks_uart_done", {}, {}, true},
        {"a tick, with a loop inside the pass", "wait_ticks_inner", "wait_ticks_inner_done", {}, {}, true},
    };
    for (const Wait& w : waits) {
        const Outcome exact = RunWait(w, false);
        const Outcome skip = RunWait(w, true);
        EXPECT_GT(exact.stopTime, 0u) << w.name;
        ExpectSameRun(skip, exact, w.name);
        EXPECT_EQ(skip.skippedPasses > 0, w.skips) << w.name << ": " << skip.skippedPasses << " passes skipped";
    }
}

// A byte that arrives while a late read of the verifying pass runs the
// event (the pass began with RXFE set and ends with a byte in the FIFO):
// that pass proves nothing, and the run stays the exact one wherever in
// the loop's first passes the byte arrives.
TEST(IdleSkipOnBareWaits, AnEventThatALateReadRunsEndsTheCheck) {
    Picos head = 0;
    Picos frame = 0;
    {
        ImageBoard b(IDLE_WAITS_ELF);
        ASSERT_TRUE(b.ok()) << b.error();
        b.cpu().setReg(Reg::PC, b.address("wait_rx_two_reads"));
        b.cpu().setBreakpoint(b.address("wait_rx_head"), [&](emu::Cpu& c) {
            head = c.now();
            frame = b.board().uart(0).frameTime();
            return true;
        });
        ASSERT_EQ(b.runUntil(10 * kMilli).stop.kind, emu::StopKind::Breakpoint);
    }
    constexpr Picos kCycle = kSecond / 16'000'000;
    constexpr Picos kPass = 71;  // cycles: ldr, tst, beq, 64 movs, ldr, mov, b
    for (Picos offset = 0; offset < 4 * kPass * kCycle; offset += 3 * kCycle) {
        const Wait w{"a byte in the late read", "wait_rx_two_reads", "wait_rx_done", {{head + offset - frame, "x"}},
                     {}, false};
        const Outcome exact = RunWait(w, false);
        const Outcome skip = RunWait(w, true);
        ExpectSameRun(skip, exact, w.name);
        if (::testing::Test::HasFailure()) FAIL() << "the byte " << offset / kCycle << " cycles after the first pass";
    }
}

}  // namespace
}  // namespace systest
