// The core's debugger support on the core test programs: breakpoints at
// any address with exact board time, one-instruction steps, watchpoints.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "chip/hw_nvic.h"
#include "core/cpu.h"
#include "programs_symbols.h"

namespace {

using emu::Cpu;
using emu::Reg;
using emu::RunOutcome;
using emu::StopKind;
using emu::WatchAccess;

// Drives the debugger calls of a Cpu over small guest programs and compares the stop report,
// registers and cycle count with values worked out from the instructions. The fixture writes the
// program image at address 0 and then resets the core, and the tests set the PC and run or step
// from there. Deadlines are absolute board times, not durations. The cycle checks carry the main
// rule: stopping, stepping and resuming must leave the count as an undisturbed run would have it.
constexpr uint32_t kLogCount = 0x20001000;
constexpr emu::Picos kMs = emu::kPicosPerSecond / 1000;
// prog_count_loop: ldr r0, =N (2 bytes), then the loop add.w r1 (4),
// eor.w r2 (4), subs r0 (2), bne (2): one translated block.
constexpr uint32_t kLoop = sym::prog_count_loop + 2;
// The subs follows at kLoop + 8 and the bne at kLoop + 10, the offsets used below.
constexpr uint32_t kLoopEor = kLoop + 4;

struct CoreDebug : ::testing::Test {
    // Declared before cpu, which is built on it and destroyed first.
    emu::Scheduler sched;
    Cpu cpu{sched};

    CoreDebug() {
        std::ifstream in(CORE_TEST_PROGRAMS_BIN, std::ios::binary);
        // Written before the reset, which takes the stack pointer and entry point from the vector
        // table in it.
        cpu.writeMemory(0, std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        cpu.reset();
    }
    emu::RunResult run(uint32_t entry, emu::Picos until = 10 * kMs) {
        cpu.setReg(Reg::PC, entry);
        return cpu.runUntil(until);
    }
};

TEST_F(CoreDebug, BreakpointInsideABlockStopsBeforeItsInstructionWithExactTime) {
    const uint64_t start = cpu.cycleCount();
    cpu.insertDebugBreakpoint(kLoopEor);
    auto r = run(sym::prog_count_loop, emu::kPicosPerSecond);
    ASSERT_EQ(r.outcome, RunOutcome::Stopped);
    EXPECT_EQ(r.stop.kind, StopKind::Breakpoint) << r.stop.message;
    EXPECT_EQ(r.stop.handlerAddress, kLoopEor);
    EXPECT_EQ(cpu.reg(Reg::PC), kLoopEor);
    EXPECT_EQ(cpu.reg(Reg::R1), 1u);           // add.w ran
    EXPECT_EQ(cpu.reg(Reg::R2), 0u);           // eor.w did not
    EXPECT_EQ(cpu.cycleCount() - start, 2u);   // ldr and add.w only
    // Each later pass adds four cycles, for eor.w, subs, bne and add.w, so the stop of pass 2 is
    // at 6 and that of pass 4 at 14. The step runs the eor.w under the breakpoint and runUntil the
    // other three.
    for (uint32_t pass = 2; pass <= 4; ++pass) {
        ASSERT_EQ(cpu.step().outcome, RunOutcome::TimeReached);  // off the breakpoint
        r = cpu.runUntil(emu::kPicosPerSecond);
        ASSERT_EQ(r.stop.kind, StopKind::Breakpoint);
        EXPECT_EQ(cpu.reg(Reg::R1), pass);
        EXPECT_EQ(cpu.cycleCount() - start, 2 + 4 * (pass - 1));
    }
    cpu.removeDebugBreakpoint(kLoopEor);
    r = cpu.runUntil(emu::kPicosPerSecond);
    EXPECT_EQ(r.stop.kind, StopKind::ThreadLoop);
    EXPECT_EQ(cpu.reg(Reg::R1), 1000000u);
    // The same total as a run that never stopped: 1 + 4 per pass.
    EXPECT_EQ(cpu.cycleCount() - start, 1 + 4 * 1000000u);
}

TEST_F(CoreDebug, BreakpointsAnywhereNeverWriteGuestMemory) {
    const std::vector<uint8_t> before = cpu.readMemory(sym::prog_count_loop, 16);
    // Covers both 4-byte and 2-byte instructions. Patching a breakpoint opcode into the code would
    // show in the read-back below, and a guest that reads its own flash would see it too.
    for (uint32_t a : {kLoop, kLoopEor, kLoop + 8, kLoop + 10}) cpu.insertDebugBreakpoint(a);
    EXPECT_EQ(cpu.readMemory(sym::prog_count_loop, 16), before);
    const auto r = run(sym::prog_count_loop);
    EXPECT_EQ(r.stop.handlerAddress, kLoop);
}

TEST_F(CoreDebug, StepRunsOneInstructionAndChargesOneCycle) {
    cpu.setReg(Reg::PC, sym::prog_count_loop);
    std::vector<uint32_t> pcs{kLoop};
    // One step for the ldr, twelve for three passes and one more for the fourth add.w: fourteen
    // steps, and R1 ends at 4.
    for (int pass = 0; pass < 3; ++pass) pcs.insert(pcs.end(), {kLoop + 4, kLoop + 8, kLoop + 10, kLoop});
    pcs.push_back(kLoop + 4);
    uint64_t cycles = cpu.cycleCount();
    for (const uint32_t pc : pcs) {
        const auto r = cpu.step();
        ASSERT_EQ(r.outcome, RunOutcome::TimeReached) << r.stop.message;
        EXPECT_EQ(cpu.reg(Reg::PC), pc);
        EXPECT_EQ(cpu.cycleCount(), ++cycles);
    }
    EXPECT_EQ(cpu.reg(Reg::R1), 4u);
    cpu.insertDebugBreakpoint(kLoop + 8);  // a breakpoint does not stop a step onto it...
    cpu.step();
    EXPECT_EQ(cpu.reg(Reg::PC), kLoop + 8);
    cpu.step();  // ...nor off it
    EXPECT_EQ(cpu.reg(Reg::PC), kLoop + 10);
}

TEST_F(CoreDebug, StepsThroughFpCodeOneInstructionAtATime) {
    // Gives full access to coprocessors 10 and 11; without it the first FP instruction would raise
    // a NOCP usage fault.
    cpu.pokeScs(hw::scs::CPACR, 0x00F00000);
    // 0x3FC00000 in little-endian order, 1.5f; doubled it gives the 3.0f expected in R1.
    const std::vector<uint8_t> onePointFive{0x00, 0x00, 0xC0, 0x3F};
    cpu.writeMemory(0x20002000, onePointFive);
    cpu.setReg(Reg::PC, sym::prog_fp_step);
    // movw, movt, vldr, vadd, vmov (4 bytes each): a vldr is checked before
    // it runs, so it starts a block of its own; a step must still advance.
    for (uint32_t pc = sym::prog_fp_step + 4; pc <= sym::prog_fp_step + 20; pc += 4) {
        const auto r = cpu.step();
        ASSERT_EQ(r.outcome, RunOutcome::TimeReached) << r.stop.message;
        ASSERT_EQ(cpu.reg(Reg::PC), pc);
    }
    EXPECT_EQ(cpu.reg(Reg::R1), 0x40400000u);  // 3.0f
}

TEST_F(CoreDebug, StepsInAnIdleLoopRunOneInstructionEach) {
    ASSERT_EQ(run(sym::prog_wait_ticks, kMs / 4).outcome, RunOutcome::TimeReached);  // in the wait, skipping
    for (int i = 0; i < 40; ++i) {
        const uint64_t cycles = cpu.cycleCount();
        ASSERT_EQ(cpu.step().outcome, RunOutcome::TimeReached);
        // A step that let the idle skip act would jump many cycles at once instead of at most one.
        EXPECT_LE(cpu.cycleCount(), cycles + 1) << "step " << i;
    }
}

TEST_F(CoreDebug, StepEntersAPendingInterruptFirst) {
    cpu.pokeScs(hw::scs::NVIC_ISER0, 1);
    cpu.setReg(Reg::PC, sym::prog_count_loop);
    cpu.pendIrq(0);
    cpu.step();
    // The step ends with PC on the handler's first instruction, itself not yet run.
    EXPECT_EQ(cpu.ipsr(), hw::scs::EXC_DEVICE_FIRST);
    EXPECT_EQ(cpu.reg(Reg::PC), sym::irq0_handler);
}

TEST_F(CoreDebug, WatchpointsSeeSramStoresAndLoads) {
    cpu.pokeScs(hw::scs::NVIC_ISER0, 1);
    sched.at(kMs, [&] { cpu.pendIrq(0); });
    cpu.insertWatchpoint(kLogCount, 4, WatchAccess::Write);
    auto r = run(sym::prog_wfi);
    ASSERT_EQ(r.stop.kind, StopKind::Watchpoint) << r.stop.message;
    EXPECT_EQ(r.stop.watchAddress, kLogCount);
    EXPECT_TRUE(r.stop.watchWrite);
    EXPECT_EQ(cpu.read32(kLogCount), 1u);  // the store happened
    EXPECT_EQ(cpu.ipsr(), hw::scs::EXC_DEVICE_FIRST);
    cpu.removeWatchpoint(kLogCount, 4, WatchAccess::Write);

    // The load covers four bytes from kLogCount, and the stop must name the watched byte at +2
    // rather than the start of the access.
    cpu.insertWatchpoint(kLogCount + 2, 1, WatchAccess::Read);  // a byte of the word the loop loads
    r = run(sym::prog_busy_loads);
    ASSERT_EQ(r.stop.kind, StopKind::Watchpoint) << r.stop.message;
    EXPECT_EQ(r.stop.watchAddress, kLogCount + 2);
    EXPECT_FALSE(r.stop.watchWrite);
    cpu.removeWatchpoint(kLogCount + 2, 1, WatchAccess::Read);
    r = cpu.runUntil(cpu.now() + kMs);
    EXPECT_EQ(r.outcome, RunOutcome::TimeReached) << r.stop.message;
    EXPECT_EQ(cpu.read32(kLogCount), 1u);
}

TEST_F(CoreDebug, WatchpointsOnFlashAndPeripherals) {
    cpu.insertWatchpoint(sym::flash_word, 4, WatchAccess::Any);
    auto r = run(sym::prog_busy_loads);
    ASSERT_EQ(r.stop.kind, StopKind::Watchpoint) << r.stop.message;
    EXPECT_EQ(r.stop.watchAddress, sym::flash_word);
    cpu.removeWatchpoint(sym::flash_word, 4, WatchAccess::Any);

    // Flash ignores the store, but the watchpoint must still report the attempt.
    cpu.insertWatchpoint(sym::flash_word, 4, WatchAccess::Write);
    r = run(sym::prog_flash_store);
    ASSERT_EQ(r.stop.kind, StopKind::Watchpoint) << r.stop.message;
    EXPECT_TRUE(r.stop.watchWrite);
    cpu.removeWatchpoint(sym::flash_word, 4, WatchAccess::Write);

    cpu.insertWatchpoint(hw::scs::NVIC_ISER0, 4, WatchAccess::Write);  // the SCS page
    r = run(sym::prog_wfi);
    ASSERT_EQ(r.stop.kind, StopKind::Watchpoint) << r.stop.message;
    EXPECT_EQ(r.stop.watchAddress, hw::scs::NVIC_ISER0);
}

}  // namespace
