// The core running the small programs of programs.S: exception entry and
// return, priorities, masks, faults, SysTick, time and the delay fast-forward.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chip/hw_nvic.h"
#include "core/cpu.h"
#include "core/nvic.h"
#include "programs_symbols.h"

namespace {

namespace scs = hw::scs;
using emu::Cpu;
using emu::Reg;
using emu::RunOutcome;
using emu::StopKind;

// Runs guest programs on freshly reset cores and compares what they leave: the stop report,
// registers, SRAM words, cycles and board time. Programs and tests share fixed SRAM words:
// handlers append to a log that starts at kLogCount, and parameters and results lie after it. Many
// programs end in a branch to itself, which the core reports as ThreadLoop or HandlerLoop, so the
// kind and address of that loop tell how the program went. Where the core can skip ahead, the same
// program runs with and without the skip and both must agree.
constexpr uint32_t kLogCount = 0x20001000;
// Set to 1 before prog_pend_irq0 runs in the pre-emption test, whose logs then show IRQ1's 0x11
// beside IRQ0's two entries.
constexpr uint32_t kParamPend = 0x20001100;
// A word in which programs leave progress or a result: prog_primask ends with 2 here,
// prog_exclusive with 5 if its STREX stored.
constexpr uint32_t kMarker = 0x20001104;
// Counts the SysTick interrupts taken.
constexpr uint32_t kTicks = 0x20001108;
// Holds a value that a program or handler saved for the test, such as R0 as the IRQ4 handler found
// it in the delay loop.
constexpr uint32_t kSample = 0x2000110C;
// The initial MSP from the vector table. The stack grows down from here, so a 32-byte exception
// frame pushed on an empty stack starts at 0x20007FE0.
constexpr uint32_t kStackTop = 0x20008000;
constexpr emu::Picos kMs = emu::kPicosPerSecond / 1000;

// The test programs' image, read once for every core that loads it.
const std::vector<uint8_t>& ProgramImage() {
    // A function-local static is filled at the first call and kept for the life of the process. A
    // file that cannot be opened gives an empty image, not an error here.
    static const std::vector<uint8_t> image = [] {
        std::ifstream in(CORE_TEST_PROGRAMS_BIN, std::ios::binary);
        // Braces still choose the constructor that takes two iterators, because an iterator does
        // not convert to a uint8_t element.
        return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }();
    return image;
}

// A core of its own with the programs loaded and reset, for cases that
// must not share one.
struct FreshCore {
    // Must come before core: members are built in this order and destroyed in reverse, so the
    // scheduler outlives the core that refers to it.
    emu::Scheduler sched;
    Cpu core{sched};
    FreshCore() {
        // The image goes in before the reset, because reset loads MSP and PC from its first two
        // words.
        core.writeMemory(0, ProgramImage());
        core.reset();
    }
};

// GoogleTest builds a new fixture for each TEST_F, so tests do not see each other's state. A test
// that loops over cases takes a FreshCore per case instead, since this cpu would carry registers,
// pending exceptions and time from one case to the next.
struct CoreFixture : ::testing::Test {
    emu::Scheduler sched;
    Cpu cpu{sched};

    CoreFixture() {
        cpu.writeMemory(0, ProgramImage());
        cpu.reset();
    }

    // Changes the PC alone and keeps the other registers, the memory and the clock. The deadline
    // is a point in board time, so a second run in the same test needs a later one than the first
    // used up.
    emu::RunResult run(uint32_t entry, emu::Picos until = 10 * kMs) {
        cpu.setReg(Reg::PC, entry);
        return cpu.runUntil(until);
    }

    // The first word is the count and the entries follow it: with a count of 2 they are read from
    // 0x20001004 and 0x20001008. A count of zero gives an empty list.
    std::vector<uint32_t> log() const {
        std::vector<uint32_t> out;
        const uint32_t n = cpu.read32(kLogCount);
        for (uint32_t i = 1; i <= n; ++i) out.push_back(cpu.read32(kLogCount + 4 * i));
        return out;
    }

    // exception is the number of the active exception, 0 in thread mode, and at is the address of
    // the loop or instruction the stop names. A failed ASSERT here leaves this helper but not the
    // test that called it.
    void expectStop(const emu::RunResult& r, StopKind kind, uint32_t exception, uint32_t at) const {
        ASSERT_EQ(r.outcome, RunOutcome::Stopped);
        EXPECT_EQ(r.stop.kind, kind) << r.stop.message;
        EXPECT_EQ(r.stop.exception, exception) << r.stop.message;
        EXPECT_EQ(r.stop.handlerAddress, at) << r.stop.message;
    }
};

TEST_F(CoreFixture, ResetLoadsStackAndEntryFromTheTable) {
    EXPECT_EQ(cpu.reg(Reg::MSP), kStackTop);
    // The vector in the table has bit 0 set to select Thumb state; the PC reads back without it,
    // which is why it equals the plain symbol.
    EXPECT_EQ(cpu.reg(Reg::PC), sym::prog_integrity);
    EXPECT_EQ(cpu.ipsr(), 0u);
    EXPECT_EQ(cpu.peekScs(scs::VTOR), 0u);
    // STKALIGN set at reset makes exception entry align the frame to 8 bytes, which the next test
    // relies on.
    EXPECT_EQ(cpu.peekScs(scs::CCR), scs::CCR_STKALIGN);
}

TEST_F(CoreFixture, InterruptPreservesCallerSavedRegistersAndRealignsTheStack) {
    cpu.setReg(Reg::SP, kStackTop - 4);  // not 8-byte aligned
    const auto r = run(sym::prog_integrity);
    expectStop(r, StopKind::ThreadLoop, 0, sym::integrity_resume);
    // IRQ0's handler logs 0x10 when it starts and 0x1F when it ends, so another code between the
    // two means a nested handler.
    EXPECT_EQ(log(), (std::vector<uint32_t>{0x10, 0x1F}));
    EXPECT_EQ(cpu.reg(Reg::R0), 0x10101010u);
    EXPECT_EQ(cpu.reg(Reg::R1), 0x21212121u);
    EXPECT_EQ(cpu.reg(Reg::R2), 0x32323232u);
    EXPECT_EQ(cpu.reg(Reg::R3), 0x43434343u);
    EXPECT_EQ(cpu.reg(Reg::R12), 0x54545454u);
    EXPECT_EQ(cpu.reg(Reg::LR), 0x65656565u);
    // The top five bits are N, Z, C, V and Q. The program sets them all, so a flag lost on the way
    // through the frame shows.
    EXPECT_EQ(cpu.reg(Reg::XPSR) & 0xF8000000u, 0xF8000000u);
    EXPECT_EQ(cpu.reg(Reg::SP), kStackTop - 4);
    // The frame went 4 bytes further down, flagged in the stacked xPSR.
    const uint32_t frame = kStackTop - 8 - 0x20;
    // A basic frame holds R0 to R3, R12, LR, PC and xPSR, which puts the PC at 0x18 and xPSR at
    // 0x1C. From SP 0x20007FFC the core drops to 0x20007FF8 and then by 0x20, so the frame starts
    // at 0x20007FD8. Bit 9 of the stacked xPSR tells the return to add the 4 bytes back.
    EXPECT_EQ(cpu.read32(frame + 0x18), sym::integrity_resume);
    EXPECT_TRUE(cpu.read32(frame + 0x1C) & (1u << 9));
    EXPECT_EQ(cpu.exceptionStats().entries, 1u);
    EXPECT_EQ(cpu.exceptionStats().returns, 1u);
}

TEST_F(CoreFixture, InterruptPreservesTheFloatingPointFrame) {
    const auto r = run(sym::prog_integrity_fp);
    ASSERT_EQ(r.outcome, RunOutcome::Stopped);
    EXPECT_EQ(r.stop.kind, StopKind::ThreadLoop) << r.stop.message;
    EXPECT_EQ(log(), (std::vector<uint32_t>{0x12}));
    EXPECT_EQ(cpu.reg(Reg::R0), 0x10101010u);
    EXPECT_EQ(cpu.reg(Reg::R12), 0x54545454u);
    // N, Z, C and V of the FP status register, which the extended frame carries along with S0 to
    // S15.
    EXPECT_EQ(cpu.reg(Reg::FPSCR) & 0xF0000000u, 0xF0000000u);
    EXPECT_TRUE(cpu.reg(Reg::CONTROL) & 4u) << "FPCA restored from EXC_RETURN";
    EXPECT_EQ(cpu.reg(Reg::SP), kStackTop);
    // The handler loaded zeros into S0..S15; the pattern is back.
    for (unsigned i = 0; i < 16; ++i) {
        // Each register was given its index plus one as a float, so S0 must hold 1.0, or
        // 0x3F800000, and no two registers share a value that could hide a swap.
        const float f = static_cast<float>(i + 1);
        uint32_t bits = 0;
        // Copies the bits unchanged; a cast would convert the value to an integer instead.
        std::memcpy(&bits, &f, 4);
        EXPECT_EQ(cpu.fpReg(i), bits) << "S" << i;
    }
}

TEST_F(CoreFixture, InterruptFromAProcessStackThreadStacksOnPspAndRunsOnMsp) {
    const auto r = run(sym::prog_psp);
    expectStop(r, StopKind::ThreadLoop, 0, sym::psp_resume);
    EXPECT_EQ(log(), (std::vector<uint32_t>{0x10, 0x1F}));
    // Bit 1 is SPSEL: the thread is back on the process stack, so SP and PSP read the same, and
    // MSP at its start value shows that the handler popped all it pushed.
    EXPECT_EQ(cpu.reg(Reg::CONTROL), 2u);
    EXPECT_EQ(cpu.reg(Reg::PSP), 0x20006000u);
    EXPECT_EQ(cpu.reg(Reg::SP), 0x20006000u);
    EXPECT_EQ(cpu.reg(Reg::MSP), kStackTop);
    // The stacked PC lies at 0x20005FF8, that is 0x20006000 less the 32-byte frame plus 0x18.
    EXPECT_EQ(cpu.read32(0x20006000 - 0x20 + 0x18), sym::psp_resume) << "frame on the process stack";
}

TEST_F(CoreFixture, TwoPendingInterruptsTailChainInOneFrame) {
    const auto r = run(sym::prog_pend_two);
    ASSERT_EQ(r.outcome, RunOutcome::Stopped);
    // With both pending, IRQ0 runs to its 0x1F before IRQ1 logs 0x11.
    EXPECT_EQ(log(), (std::vector<uint32_t>{0x10, 0x1F, 0x11}));
    // The entry count covers pushes of a frame. IRQ1 reuses the frame that IRQ0 left, which adds a
    // tail chain instead of a second entry and return.
    EXPECT_EQ(cpu.exceptionStats().entries, 1u);
    EXPECT_EQ(cpu.exceptionStats().tailChains, 1u);
    EXPECT_EQ(cpu.exceptionStats().returns, 1u);
}

TEST_F(CoreFixture, PreemptionFollowsPriority) {
    struct Case {
        uint8_t prio0, prio1;
        std::vector<uint32_t> expected;
        // Frames pushed: 2 if IRQ1 nests inside IRQ0, 1 if it tail-chains.
        uint64_t entries;
    };
    const Case cases[] = {
        {0x40, 0x20, {0x10, 0x11, 0x1F}, 2},  // IRQ1 higher: nests inside IRQ0
        {0x20, 0x40, {0x10, 0x1F, 0x11}, 1},  // IRQ1 lower: tail-chains after
        {0x20, 0x20, {0x10, 0x1F, 0x11}, 1},  // equal: no pre-emption
    };
    for (const Case& c : cases) {
        FreshCore fresh;
        Cpu& core = fresh.core;
        core.write32(kParamPend, 1);
        // Each interrupt has one byte, IRQ0 the lowest, so the first case writes 0x2040. A smaller
        // number means a higher priority.
        core.pokeScs(scs::NVIC_IPR0, c.prio0 | (uint32_t{c.prio1} << 8));
        core.setReg(Reg::PC, sym::prog_pend_irq0);
        const auto r = core.runUntil(kMs);
        ASSERT_EQ(r.outcome, RunOutcome::Stopped);
        std::vector<uint32_t> got;
        // Reads the log by hand because log() looks at the fixture's cpu, not at this core.
        for (uint32_t i = 1; i <= core.read32(kLogCount); ++i) got.push_back(core.read32(kLogCount + 4 * i));
        EXPECT_EQ(got, c.expected) << int(c.prio0) << "/" << int(c.prio1);
        EXPECT_EQ(core.exceptionStats().entries, c.entries);
        // Nested or chained, each frame pushed must have been popped again.
        EXPECT_EQ(core.reg(Reg::SP), kStackTop);
    }
}

TEST_F(CoreFixture, PrimaskHoldsAnInterruptUntilReleased) {
    const auto r = run(sym::prog_primask);
    ASSERT_EQ(r.outcome, RunOutcome::Stopped);
    // The handler logs 0x30 plus the marker it finds. The marker is 1 before the release and 2
    // after the next store, so 0x31 places the interrupt between them; 0x32 would mean it was
    // taken too late.
    EXPECT_EQ(log(), (std::vector<uint32_t>{0x30 + 1})) << "taken after CPSIE, before the second marker";
    EXPECT_EQ(cpu.read32(kMarker), 2u);
}

TEST_F(CoreFixture, NmiIgnoresPrimaskAndFaultmask) {
    const auto r = run(sym::prog_nmi);
    ASSERT_EQ(r.outcome, RunOutcome::Stopped);
    EXPECT_EQ(r.stop.kind, StopKind::ThreadLoop);
    // The handler logs 2, NMI's exception number. It ran with both masks set, since NMI's fixed
    // priority of -2 is above the -1 that FAULTMASK raises execution to.
    EXPECT_EQ(log(), (std::vector<uint32_t>{0x02}));
    EXPECT_EQ(cpu.reg(Reg::FAULTMASK), 1u) << "returning from NMI keeps FAULTMASK";
    EXPECT_EQ(cpu.reg(Reg::PRIMASK), 1u);
}

TEST_F(CoreFixture, BusFaultFromTheBoardIsTakenOrEscalated) {
    struct Case {
        bool enabled;
        uint32_t entry, load, exception, handler, hfsr;
    };
    const Case cases[] = {
        {false, sym::prog_load_periph, sym::load_periph_insn, scs::EXC_HARDFAULT, sym::hardfault_loop,
         scs::HFSR_FORCED},
        {true, sym::prog_load_periph, sym::load_periph_insn, scs::EXC_BUSFAULT, sym::busfault_loop, 0},
        {false, sym::prog_load_periph_second, sym::load_periph_second_insn, scs::EXC_HARDFAULT, sym::hardfault_loop,
         scs::HFSR_FORCED},
    };
    for (const Case& c : cases) {
        FreshCore fresh;
        Cpu& core = fresh.core;
        // The read callback reports a bus fault from inside the access, so the core must abandon
        // the load and ignore the 0 returned after it.
        core.mapPeripheral(
            0x40000000, 0x1000,
            [&core](uint32_t off, unsigned) {
                core.raiseBusFault(0x40000000 + off, true);
                return 0u;
            },
            [](uint32_t, uint32_t, unsigned) {});
        // With the enable bit the BusFault handler runs and HFSR stays 0. Without it the same
        // fault escalates to HardFault and sets FORCED, while CFSR names the same cause in both
        // cases.
        if (c.enabled) core.pokeScs(scs::SHCSR, scs::SHCSR_BUSFAULTENA);
        core.setReg(Reg::PC, c.entry);
        const auto r = core.runUntil(kMs);
        ASSERT_EQ(r.outcome, RunOutcome::Stopped);
        EXPECT_EQ(r.stop.kind, StopKind::HandlerLoop) << r.stop.message;
        EXPECT_EQ(r.stop.exception, c.exception);
        EXPECT_EQ(r.stop.handlerAddress, c.handler);
        EXPECT_EQ(r.stop.cfsr, scs::CFSR_PRECISERR | scs::CFSR_BFARVALID);
        EXPECT_EQ(r.stop.hfsr, c.hfsr);
        EXPECT_TRUE(r.stop.faultAddressValid);
        // The programs load from offset 0x10 of the mapped block.
        EXPECT_EQ(r.stop.faultAddress, 0x40000010u);
        // Precise: the frame holds the load's own address.
        EXPECT_EQ(r.stop.stackedPc, c.load);
    }
}

TEST_F(CoreFixture, FpuUseWhileCpacrDeniesItRaisesNocp) {
    struct Case {
        uint32_t entry, faultingInsn;
    };
    // One program meets its FP instruction first and the other after ordinary instructions, so the
    // check must work both at the start of a run of code and in the middle of one.
    const Case cases[] = {{sym::prog_fp_first, sym::fp_first_insn}, {sym::prog_fp_mid, sym::fp_mid_insn}};
    for (const Case& c : cases) {
        FreshCore fresh;
        Cpu& core = fresh.core;
        // Start value for the count that the second program keeps in R0 and that is read from the
        // frame below.
        core.setReg(Reg::R0, 0);
        core.setReg(Reg::PC, c.entry);
        const auto r = core.runUntil(kMs);
        ASSERT_EQ(r.outcome, RunOutcome::Stopped);
        EXPECT_EQ(r.stop.kind, StopKind::HandlerLoop) << r.stop.message;
        EXPECT_EQ(r.stop.exception, scs::EXC_HARDFAULT);
        EXPECT_EQ(r.stop.cfsr, scs::CFSR_NOCP);
        EXPECT_EQ(r.stop.hfsr, scs::HFSR_FORCED);
        EXPECT_EQ(r.stop.stackedPc, c.faultingInsn);
        if (c.entry == sym::prog_fp_mid) {
            // R0 is the lowest word of the frame. A value of 3 shows that the work before the FP
            // instruction was kept and not undone or repeated when the fault was raised.
            EXPECT_EQ(core.read32(kStackTop - 0x20), 3u) << "the instructions before it ran (stacked r0)";
        }
    }
}

TEST_F(CoreFixture, VtorRelocatesTheVectorTable) {
    // 130 entries of 4 bytes cover the 16 system vectors and the device vectors after them, 520
    // bytes. VTOR needs a table aligned to the next power of two, 1024, which 0x20000400 meets.
    std::vector<uint8_t> table = cpu.readMemory(0, size_t{130} * 4);
    // Bit 0 must be set in a vector; an even one would fault with INVSTATE at the handler's first
    // instruction.
    const uint32_t alt = sym::alt_irq0_handler | 1u;
    // Device interrupts start at exception 16, so IRQ0's vector is at byte offset 64.
    std::memcpy(&table[size_t{16} * 4], &alt, 4);
    cpu.writeMemory(0x20000400, table);
    const auto r = run(sym::prog_vtor);
    ASSERT_EQ(r.outcome, RunOutcome::Stopped);
    EXPECT_EQ(cpu.peekScs(scs::VTOR), 0x20000400u);
    EXPECT_EQ(log(), (std::vector<uint32_t>{0x40}));
}

TEST_F(CoreFixture, SysTickInterruptsEveryReloadPlusOneCycles) {
    const auto r = run(sym::prog_systick, kMs * 21 / 2);  // 168000 cycles at 16 MHz
    EXPECT_EQ(r.outcome, RunOutcome::TimeReached);
    // Fits one tick per 1000 cycles: the cycles spent before the timer starts push the 168th tick
    // past the end of the run.
    EXPECT_EQ(cpu.read32(kTicks), 167u);
    EXPECT_GE(cpu.now(), kMs * 21 / 2);
    // One cycle is charged for an instruction and none for exception entry or return, so the two
    // counts agree even after 167 interrupts.
    EXPECT_EQ(cpu.cycleCount(), cpu.instructionCount());
}

TEST_F(CoreFixture, BoardTimeFollowsTheCoreClock) {
    cpu.setStopOnThreadLoop(false);
    cpu.setReg(Reg::PC, sym::prog_count_loop);
    cpu.runUntil(kMs);
    // 16 MHz from reset: the run ends at the instruction boundary of 1 ms.
    EXPECT_EQ(cpu.cycleCount(), 16000u);
    // Applies from the current time on. The 16000 cycles already run keep their length of 62500
    // ps, and the next millisecond holds 120000 cycles.
    cpu.setCoreClockHz(120'000'000);
    cpu.runUntil(2 * kMs);
    // The rest of the 2 ms at 120 MHz.
    EXPECT_EQ(cpu.cycleCount() - 16000u, 120000u);
    // A cycle at 120 MHz lasts 8333 and a third picoseconds, so this fails if a rounded cycle
    // length is added up 120000 times.
    EXPECT_EQ(cpu.now(), 2 * kMs);
}

TEST_F(CoreFixture, ScheduledEventIsServedAtItsInstructionBoundary) {
    emu::Picos seen = 0;
    uint64_t cyclesSeen = 0;
    // A quarter of a millisecond at 16 MHz is 4000 cycles. The callback records both clocks, since
    // the event's own time and the core's cycle count must agree while it runs.
    sched.at(kMs / 4, [&] {
        seen = sched.now();
        cyclesSeen = cpu.cycleCount();
    });
    cpu.setStopOnThreadLoop(false);
    run(sym::prog_count_loop, kMs);
    EXPECT_EQ(seen, kMs / 4) << "events run at their own time";
    EXPECT_EQ(cyclesSeen, 4000u) << "at the instruction boundary of its time";
}

// Runs the delay program with an interrupt in the middle of the delay.
struct DelayRun {
    // Board times at which the IRQ4 handler was entered and the delay call had returned.
    emu::Picos atIrq = 0, atDone = 0;
    // The delay loop's counter as the interrupt found it, which shows whether the fast path
    // stopped after the right number of passes.
    uint32_t sampledR0 = 0;
    uint64_t passes = 0, instructions = 0;
};

// Runs the same program by exact execution or by fast-forward, so that the two results can be
// compared field by field.
DelayRun RunDelay(bool fastForward) {
    FreshCore fresh;
    Cpu& core = fresh.core;
    emu::Scheduler& s = fresh.sched;
    // The loop is named by its address and its length in bytes. It is named in the exact run too,
    // so that the passes are counted there as well.
    core.setDelayLoop(sym::delay, sym::delay_end - sym::delay);
    core.setFastForward(fastForward);
    DelayRun out;
    // A callback that returns false lets the run go on, so this breakpoint records the time and
    // does not stop the core.
    core.setBreakpoint(sym::irq4_sample_handler, [&](Cpu& c) {
        out.atIrq = c.now();
        return false;
    });
    core.setBreakpoint(sym::delay_done, [&](Cpu& c) {
        out.atDone = c.now();
        return false;
    });
    // The extra 7 ps put the event inside a cycle of 62500 ps instead of on its edge, so both runs
    // must round up to the same instruction boundary.
    s.at(100 * kMs + 7, [&] { core.pendIrq(4); });
    core.setReg(Reg::PC, sym::prog_delay);
    // One second leaves ample room for the 375 ms of the delay, so the run ends at the program's
    // last loop and not at the deadline.
    const auto r = core.runUntil(emu::kPicosPerSecond);
    EXPECT_EQ(r.outcome, RunOutcome::Stopped);
    EXPECT_EQ(r.stop.kind, StopKind::ThreadLoop);
    out.sampledR0 = core.read32(kSample);
    out.passes = core.delayLoopPasses();
    out.instructions = core.instructionCount();
    return out;
}

TEST(DelayFastForward, GivesTheSameBoardTimesAsTheExactRun) {
    const DelayRun exact = RunDelay(false);
    const DelayRun fast = RunDelay(true);
    EXPECT_EQ(exact.passes, 2000000u);
    EXPECT_EQ(fast.passes, exact.passes);
    EXPECT_EQ(fast.atIrq, exact.atIrq);
    EXPECT_EQ(fast.atDone, exact.atDone);
    EXPECT_EQ(fast.sampledR0, exact.sampledR0);
    EXPECT_EQ(fast.instructions, exact.instructions);
    // 3 cycles a pass at 16 MHz: 2 M passes take 375 ms.
    EXPECT_GT(exact.atDone, 375 * kMs);
    EXPECT_LT(exact.atDone, 376 * kMs);
    EXPECT_GE(exact.atIrq, 100 * kMs);
    // Strictly between the ends, so the interrupt did fall within the delay. At 187.5 ns a pass,
    // about 533,000 of the 2 M passes are over after 100 ms.
    EXPECT_GT(exact.sampledR0, 0u);
    EXPECT_LT(exact.sampledR0, 2000000u);
}

TEST_F(CoreFixture, StopsAndFaultsOfTheGuest) {
    struct Case {
        const char* name;
        uint32_t entry;
        StopKind kind;
        // For a handler loop, at is the loop's address. A lockup or a reset request stops outside
        // any handler, so exception is 0 and at names a place in the program itself.
        uint32_t exception, at, cfsr, hfsr;
    };
    const Case cases[] = {
        {"undefined instruction", sym::prog_udf, StopKind::HandlerLoop, scs::EXC_HARDFAULT, sym::hardfault_loop,
         scs::CFSR_UNDEFINSTR, scs::HFSR_FORCED},
        {"fault under FAULTMASK", sym::prog_lockup, StopKind::Lockup, 0, sym::prog_lockup + 2, scs::CFSR_UNDEFINSTR,
         scs::HFSR_FORCED},
        {"precise bus fault under FAULTMASK", sym::prog_lockup_load, StopKind::Lockup, 0, sym::lockup_load_insn,
         scs::CFSR_PRECISERR | scs::CFSR_BFARVALID, scs::HFSR_FORCED},
        {"execute from peripheral space", sym::prog_exec_periph, StopKind::HandlerLoop, scs::EXC_HARDFAULT,
         sym::hardfault_loop, scs::CFSR_IACCVIOL, scs::HFSR_FORCED},
        {"system reset request", sym::prog_sysreset, StopKind::SysResetRequest, 0, sym::prog_sysreset + 6, 0, 0},
    };
    for (const Case& c : cases) {
        FreshCore fresh;
        Cpu& core = fresh.core;
        // Something answers at 0x40000000, so the fetch there fails because peripheral space is
        // execute-never, with IACCVIOL, and not because the address is empty, which would give
        // IBUSERR.
        core.mapPeripheral(0x40000000, 0x1000, [](uint32_t, unsigned) { return 0u; }, [](uint32_t, uint32_t, unsigned) {});
        core.setReg(Reg::PC, c.entry);
        const auto r = core.runUntil(kMs);
        ASSERT_EQ(r.outcome, RunOutcome::Stopped) << c.name;
        EXPECT_EQ(r.stop.kind, c.kind) << c.name << ": " << r.stop.message;
        EXPECT_EQ(r.stop.exception, c.exception) << c.name;
        EXPECT_EQ(r.stop.handlerAddress, c.at) << c.name << ": " << r.stop.message;
        EXPECT_EQ(r.stop.cfsr, c.cfsr) << c.name;
        EXPECT_EQ(r.stop.hfsr, c.hfsr) << c.name;
        EXPECT_FALSE(r.stop.message.empty());
    }
}

TEST_F(CoreFixture, UndefinedInstructionStacksItsOwnAddress) {
    const auto r = run(sym::prog_udf);
    // The stacked PC must be the instruction itself, not the one after it, so that a handler can
    // find what faulted.
    EXPECT_EQ(r.stop.stackedPc, sym::udf_insn);
}

TEST_F(CoreFixture, UnmappedLoadIsAPreciseBusFault) {
    const auto r = run(sym::prog_unmapped);
    expectStop(r, StopKind::HandlerLoop, scs::EXC_HARDFAULT, sym::hardfault_loop);
    EXPECT_EQ(r.stop.cfsr, scs::CFSR_PRECISERR | scs::CFSR_BFARVALID);
    EXPECT_TRUE(r.stop.faultAddressValid);
    EXPECT_EQ(r.stop.faultAddress, 0x30000000u);
}

TEST_F(CoreFixture, SvcEntersItsHandlerAndReturnsAfterIt) {
    const auto r = run(sym::prog_svc);
    // SVC is a 2-byte instruction and the frame holds the address after it, so the thread resumes
    // in the loop at prog_svc + 2. The handler logs 0x0B, which is 11, SVCall's exception number.
    expectStop(r, StopKind::ThreadLoop, 0, sym::prog_svc + 2);
    EXPECT_EQ(log(), (std::vector<uint32_t>{0x0B}));
}

TEST_F(CoreFixture, StoresToFlashChangeNothingAndAreReportedOnce) {
    std::vector<std::string> reported;
    // Collects the lines the core reports, so the test can tell one line printed from five stores
    // counted.
    cpu.guestErrors().setSink([&](const std::string& line) { reported.push_back(line); });
    const auto r = run(sym::prog_flash_store);
    ASSERT_EQ(r.outcome, RunOutcome::Stopped);
    EXPECT_EQ(r.stop.kind, StopKind::ThreadLoop);
    EXPECT_EQ(cpu.read32(sym::flash_word), 0xCAFEF00Du);
    EXPECT_EQ(cpu.reg(Reg::R7), 0xCAFEF00Du) << "a load in a later block sees the old word";
    char line[80];
    // The line carries the address of the store and is printed when that kind of error first
    // occurs; later ones raise the count alone.
    std::snprintf(line, sizeof line, "flash: store to read-only memory ignored at 0x%08x", sym::flash_word);
    EXPECT_EQ(reported, (std::vector<std::string>{line}));
    ASSERT_EQ(cpu.guestErrors().kinds().size(), 1u);
    EXPECT_EQ(cpu.guestErrors().kinds()[0].count, 5u) << "every store counted, those of a loop too";
}

// The core's own guest errors go through its channel, never to stdio: three
// AIRCR writes without the key name the mistake once and count three.
TEST_F(CoreFixture, ScsGuestErrorsGoThroughTheChannelOncePerKind) {
    std::vector<std::string> reported;
    cpu.guestErrors().setSink([&](const std::string& line) { reported.push_back(line); });
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // AIRCR takes a write only if the key stands in its upper half, so a plain 0 is refused, three
    // times in a row.
    for (int i = 0; i < 3; ++i) cpu.pokeScs(scs::AIRCR, 0);
    // A second kind of mistake, which gets its own line and count: 3 and 1 make the total of 4.
    cpu.pokeScs(scs::CPUID, 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(reported, (std::vector<std::string>{"SCS: AIRCR write without VECTKEY at 0xe000ed0c",
                                                  "SCS: write to a read-only system control register at 0xe000ed00"}));
    EXPECT_EQ(cpu.guestErrors().total(), 4u);
    EXPECT_EQ(cpu.guestErrors().kinds()[0].count, 3u);
}

TEST_F(CoreFixture, WfiSleepsUntilTheInterrupt) {
    sched.at(kMs, [&] { cpu.pendIrq(0); });
    const auto r = run(sym::prog_wfi);
    ASSERT_EQ(r.outcome, RunOutcome::Stopped);
    EXPECT_EQ(log(), (std::vector<uint32_t>{0x10, 0x1F}));
    EXPECT_GE(cpu.now(), kMs);
    // Allows 100 cycles, 6.25 us at 16 MHz, for the wake-up, the handler and the way to the final
    // loop.
    EXPECT_LT(cpu.now(), kMs + emu::CyclesToPicos(100, Cpu::kResetClockHz));
    // Running through the wait would take about 16000 instructions for the millisecond.
    EXPECT_LT(cpu.instructionCount(), 100u) << "asleep, not executing";
}

TEST_F(CoreFixture, LevelLineReentersItsHandlerWhileAsserted) {
    int entries = 0;
    cpu.pokeScs(scs::NVIC_ISER0, 1);
    // irq0_handler does not clear the line: it comes back until deasserted.
    cpu.setBreakpoint(sym::irq0_handler, [&](Cpu&) {
        // Drops the line as the third entry begins, before the handler's first instruction. That
        // pass still completes, and with the line low nothing makes the interrupt pending again.
        if (++entries == 3) cpu.setIrqLevel(0, false);
        return false;
    });
    cpu.setIrqLevel(0, true);
    const auto r = run(sym::prog_count_loop, emu::kPicosPerSecond);
    EXPECT_EQ(r.stop.kind, StopKind::ThreadLoop) << r.stop.message;
    EXPECT_EQ(entries, 3);
    // Three passes with two entries each, 0x10 and 0x1F.
    EXPECT_EQ(log().size(), 6u);
}

TEST_F(CoreFixture, BreakpointStopsBeforeTheInstructionAndResumes) {
    int hits = 0;
    // Returns true, which stops the run, at the first call alone. If resuming called it again at
    // the same place, hits would reach 2.
    cpu.setBreakpoint(sym::count_loop_done, [&](Cpu&) { return ++hits == 1; });
    auto r = run(sym::prog_count_loop, emu::kPicosPerSecond);
    ASSERT_EQ(r.outcome, RunOutcome::Stopped);
    EXPECT_EQ(r.stop.kind, StopKind::Breakpoint);
    EXPECT_EQ(cpu.reg(Reg::PC), sym::count_loop_done);
    // The loop's million passes are complete, while the instruction under the breakpoint has not
    // run.
    EXPECT_EQ(cpu.reg(Reg::R1), 1000000u);
    r = cpu.runUntil(emu::kPicosPerSecond);
    EXPECT_EQ(r.stop.kind, StopKind::ThreadLoop);
    EXPECT_EQ(hits, 1) << "resuming does not hit the same breakpoint again";
}

}  // namespace

namespace {

// An event due at the very moment a run starts (a host action scheduled
// "now") is served, and the run goes on to its end.
TEST_F(CoreFixture, EventDueWhenTheRunStartsIsServed) {
    cpu.setStopOnThreadLoop(false);
    run(sym::prog_count_loop, kMs);
    bool served = false;
    // Leaves no time between the start of the run and the event. The run must neither pass over
    // the event nor take the empty stretch for its deadline.
    sched.at(sched.now(), [&] { served = true; });
    const auto r = cpu.runUntil(cpu.now() + kMs);
    EXPECT_TRUE(served);
    EXPECT_EQ(r.outcome, RunOutcome::TimeReached);
}

// A breakpoint removed right after it stopped the run, then set again at the
// same address, stops the next time that address is reached.
TEST_F(CoreFixture, BreakpointSetAgainAfterItsStopIsHitAgain) {
    cpu.setBreakpoint(sym::count_loop_done, [](Cpu&) { return true; });
    ASSERT_EQ(run(sym::prog_count_loop, emu::kPicosPerSecond).stop.kind, StopKind::Breakpoint);
    // Resuming passes the breakpoint that caused the stop. Clearing it must end that exemption, or
    // the one set next at the same address would be passed over once.
    cpu.clearBreakpoint(sym::count_loop_done);
    int hits = 0;
    cpu.setBreakpoint(sym::count_loop_done, [&](Cpu&) { return ++hits > 0; });
    // The first run used up about 250 ms of board time and the loop needs as much again, so the
    // deadline lies at two seconds.
    const auto r = run(sym::prog_count_loop, 2 * emu::kPicosPerSecond);
    EXPECT_EQ(r.stop.kind, StopKind::Breakpoint);
    EXPECT_EQ(hits, 1);
}

// What a run leaves that the idle-loop skip must not change.
struct RunEnd {
    emu::RunResult result;
    uint64_t cycles = 0;
    uint64_t instructions = 0;
    // The registers in the order of Reg, up to FPSCR. S0 to S31 are not among them.
    std::vector<uint32_t> regs;
    uint32_t ticks = 0;
    // The one field that is meant to differ: 0 with the skip off, above 0 if a wait was skipped.
    uint64_t skippedPasses = 0;
    uint32_t sample = 0;
    std::vector<uint64_t> tickEntries;  // cycle of each SysTick handler entry
};

// Runs one program on its own core with the idle skip on or off and gathers what it left. Apart
// from the count of passes skipped, a caller expects the same values either way.
RunEnd RunProgram(uint32_t entry, bool idleSkip) {
    FreshCore fresh;
    Cpu& core = fresh.core;
    // Returns a new value at each read, so a skipped pass that reads it would leave the count
    // short and the loop would end at another cycle.
    uint32_t reads = 0;  // a register that counts its reads
    core.mapPeripheral(0x40000000, 0x1000, [&reads](uint32_t, unsigned) { return ++reads; }, [](uint32_t, uint32_t, unsigned) {});
    core.setIdleSkip(idleSkip);
    core.setReg(Reg::PC, entry);
    RunEnd end;
    // Observes without stopping. The cycle of each entry is kept because equal totals alone could
    // hide a tick that came early and another that came late.
    core.setBreakpoint(sym::systick_handler, [&end](Cpu& c) {
        end.tickEntries.push_back(c.cycleCount());
        return false;
    });
    end.result = core.runUntil(100 * kMs);
    end.cycles = core.cycleCount();
    end.instructions = core.instructionCount();
    // Walks the enumerators by value, which needs Reg to stay without gaps from 0 to FPSCR.
    for (int r = 0; r <= static_cast<int>(Reg::FPSCR); ++r) end.regs.push_back(core.reg(static_cast<Reg>(r)));
    end.ticks = core.read32(kTicks);
    end.skippedPasses = core.idleLoopPassesSkipped();
    end.sample = core.read32(kSample);
    return end;
}

// A wait on a flag in SRAM that the SysTick interrupt sets: skipped, and
// every tick interrupts it on the same cycle as without the skip; a wait on
// the NVIC's pending state ends when an event pends the exception. Loops
// whose passes leave the registers alike but read SysTick's current value,
// change SRAM, read a register with an effect, use the exclusive monitor or
// store to flash are never skipped; an LDRD checked for alignment is no
// obstacle.
TEST(IdleSkip, SkipsOnlyWaitsThatChangeNothingAndKeepsEveryCycle) {
    struct Case {
        // Given in each failure message, since all the cases run inside one test.
        const char* name;
        // Start of the program and address of the loop it ends in.
        uint32_t entry, done;
        bool skipped;
    };
    const Case cases[] = {
        {"wait on an interrupt's flag", sym::prog_wait_ticks, sym::wait_ticks_done, true},
        {"wait on a pending exception held off by PRIMASK", sym::prog_wait_pending, sym::wait_pending_done, true},
        {"a wait left on an event and entered again", sym::prog_wait_reenter, sym::wait_reenter_done, true},
        {"wait on SysTick's current value", sym::prog_wait_cvr, sym::wait_cvr_done, false},
        {"count in SRAM", sym::prog_count_sram, sym::count_sram_done, false},
        {"count a register's reads", sym::prog_count_reads, sym::count_reads_done, false},
        {"wait whose flag an LDRD reads", sym::prog_wait_ldrd, sym::wait_ldrd_done, true},
        {"wait whose flag an LDREX reads", sym::prog_wait_ldrex, sym::wait_ldrex_done, false},
        {"wait that stores to flash", sym::prog_wait_flash_store, sym::wait_flash_store_done, false},
    };
    for (const Case& c : cases) {
        const RunEnd exact = RunProgram(c.entry, false);
        const RunEnd skip = RunProgram(c.entry, true);
        // The exact run is checked first: if the program itself does not reach its end, comparing
        // the two runs would say nothing.
        ASSERT_EQ(exact.result.outcome, RunOutcome::Stopped) << c.name;
        EXPECT_EQ(exact.result.stop.handlerAddress, c.done) << c.name << ": " << exact.result.stop.message;
        ASSERT_EQ(skip.result.outcome, RunOutcome::Stopped) << c.name;
        EXPECT_EQ(skip.result.stop.handlerAddress, c.done) << c.name << ": " << skip.result.stop.message;
        EXPECT_EQ(skip.cycles, exact.cycles) << c.name;
        EXPECT_EQ(skip.instructions, exact.instructions) << c.name;
        EXPECT_EQ(skip.regs, exact.regs) << c.name;
        EXPECT_EQ(skip.ticks, exact.ticks) << c.name;
        EXPECT_EQ(skip.tickEntries, exact.tickEntries) << c.name;
        // Shows that the switch does turn the skip off, without which both runs could share one
        // mistake and still agree.
        EXPECT_EQ(exact.skippedPasses, 0u) << c.name;
        // Checked in both directions: a wait that could be skipped but is not costs speed, and a
        // loop skipped that should not be would lose its effects.
        EXPECT_EQ(skip.skippedPasses > 0, c.skipped) << c.name << ": " << skip.skippedPasses << " passes skipped";
    }
}

struct SkipCase {
    const char* name;
    uint32_t entry, done;
    bool skipped;
};

// Each program runs as without the skip, and is skipped or not.
void ExpectSkippedOnlyAsSaid(const SkipCase& c) {
    const RunEnd exact = RunProgram(c.entry, false);
    const RunEnd skip = RunProgram(c.entry, true);
    EXPECT_EQ(skip.result.stop.handlerAddress, c.done) << c.name << ": " << skip.result.stop.message;
    EXPECT_EQ(skip.cycles, exact.cycles) << c.name;
    EXPECT_EQ(skip.regs, exact.regs) << c.name;
    EXPECT_EQ(skip.sample, exact.sample) << c.name;
    EXPECT_EQ(skip.tickEntries, exact.tickEntries) << c.name;
    EXPECT_EQ(skip.skippedPasses > 0, c.skipped) << c.name << ": " << skip.skippedPasses << " passes skipped";
}

// A wait's pass is verified by what it stores, never by a copy of SRAM, so
// its cost does not grow with SRAM: a pass that runs no store needs nothing;
// one whose stores write back what was there (a call that pushes and pops,
// a store through a register the block sets, a frame built and dropped
// through a moved SP) is skipped from the log of the bytes it stored; one
// whose store changes SRAM (in a block after the head's, or below SP through
// an SP the block moved) is never skipped. All run as without the skip.
TEST(IdleSkip, PassesAreVerifiedByWhatTheyStore) {
    const SkipCase cases[] = {
        {"wait on a flag by loads alone", sym::prog_wait_flag, sym::wait_flag_done, true},
        {"wait on a flag through a call that pushes", sym::prog_wait_ticks, sym::wait_ticks_done, true},
        {"wait that counts its passes in SRAM", sym::prog_count_while_waiting, sym::count_while_waiting_done, false},
        {"wait that stores back through a register it sets", sym::prog_wait_store_back, sym::wait_store_back_done, true},
        {"wait through a frame it builds and drops", sym::prog_wait_frame, sym::wait_frame_done, true},
        {"wait that counts its passes below a moved SP", sym::prog_count_in_frame, sym::count_in_frame_done, false},
    };
    // The helper's checks do not abort, so one failing program still lets the others run.
    for (const SkipCase& c : cases) ExpectSkippedOnlyAsSaid(c);
}

// A pass compares the FP registers once it runs an FP instruction: a wait
// that compares in them is skipped, one that counts in one never is.
TEST(IdleSkip, PassesThatRunFpInstructionsKeepTheFpRegisters) {
    // RunEnd holds no S registers, so a lost count in one shows through what the program does with
    // it: the cycle it ends on, a core register or the word at kSample.
    const SkipCase cases[] = {
        {"wait that compares in FP registers", sym::prog_wait_fp_compare, sym::wait_fp_compare_done, true},
        {"wait that counts its passes in an FP register", sym::prog_count_in_fp, sym::count_in_fp_done, false},
    };
    for (const SkipCase& c : cases) ExpectSkippedOnlyAsSaid(c);
}

// A thread-mode branch to itself and WFI, with the SysTick interrupt on,
// idle to each tick without running a pass per cycle: every tick is taken on
// the same cycle with and without the idle skip, and the core runs little
// more than the handler.
TEST(IdleSkip, SelfBranchAndWfiIdleToEachTick) {
    // 100 ms at 16 MHz are 1,600,000 cycles; with a tick each 4998 cycles that makes 320 whole
    // periods.
    constexpr uint32_t kTicksIn100Ms = 1'600'000 / 4998;
    for (const uint32_t entry : {sym::prog_idle_branch, sym::prog_idle_wfi}) {
        std::vector<RunEnd> ends;
        for (const bool idleSkip : {false, true}) {
            FreshCore fresh;
            Cpu& core = fresh.core;
            // A branch to itself in thread mode otherwise ends the run. In this mode it ends only
            // if nothing can interrupt it, and here SysTick can, so the run goes on to the
            // deadline.
            core.setThreadLoopMode(Cpu::ThreadLoopMode::StopIfNothingCanRun);
            core.setIdleSkip(idleSkip);
            core.setReg(Reg::PC, entry);
            RunEnd end;
            core.setBreakpoint(sym::systick_handler, [&end](Cpu& c) {
                end.tickEntries.push_back(c.cycleCount());
                return false;
            });
            uint64_t blocks = 0;
            // Counts the blocks the core really runs. The cycle count cannot tell that, because
            // time passed over in idling is charged as well.
            core.setBlockObserver([&blocks](uint32_t, uint32_t) { ++blocks; });
            end.result = core.runUntil(100 * kMs);
            end.cycles = core.cycleCount();
            end.ticks = core.read32(kTicks);
            for (int r = 0; r <= static_cast<int>(Reg::FPSCR); ++r) end.regs.push_back(core.reg(static_cast<Reg>(r)));
            EXPECT_EQ(end.result.outcome, RunOutcome::TimeReached) << end.result.stop.message;
            EXPECT_EQ(end.ticks, kTicksIn100Ms);
            // The limit is 1280 blocks for 320 ticks. Running a wait of 1.6 million cycles pass by
            // pass would exceed it many times over.
            EXPECT_LT(blocks, 4 * uint64_t{kTicksIn100Ms}) << "blocks run: the core ran the wait pass by pass";
            ends.push_back(end);
        }
        // ends[0] ran without the idle skip and ends[1] with it.
        EXPECT_EQ(ends[1].cycles, ends[0].cycles);
        EXPECT_EQ(ends[1].regs, ends[0].regs);
        EXPECT_EQ(ends[1].tickEntries, ends[0].tickEntries);
    }
}

}  // namespace

namespace {

// Faults as the Cortex-M4 raises them, each from a small program: the
// handler that ends the run, the status bits, the stacked PC, and that
// nothing after a precise fault ran (r7 stays 0).
struct FaultCase {
    const char* name;
    uint32_t entry;
    uint32_t r0;  // the program's parameter
    // Fault handlers to enable. With 0 a configurable fault escalates to HardFault.
    uint32_t shcsr;
    uint32_t exception, handler, cfsr, hfsr;
    uint32_t stackedPc;  // 0: a later instruction than `faulting` (imprecise)
    // Used where stackedPc is 0: the lower bound for the address found in the frame.
    uint32_t faulting;
    bool addressValid;
    uint32_t address;
    const char* note;  // part of the stop message, or ""
};

// Lies above SRAM and below the peripherals, and nothing answers there.
constexpr uint32_t kUnmapped = 0x30000000;
// Lies in peripheral space. A load from it is a bus error whose message names the block, while a
// fetch is refused as execute-never.
constexpr uint32_t kTimer0 = 0x40030000;

// Two rules hold across the rows. With its enable bit set, a fault enters its own handler and HFSR
// is 0; with shcsr 0 it ends in HardFault with FORCED, and CFSR still tells the cause. For the
// walk off SRAM, R0 starts at 0x2003FFFC, the last word: that load succeeds, the base moves on by
// 4 and the next load faults at 0x20040000.
const FaultCase kFaults[] = {
    {"unaligned LDRD mid-block", sym::prog_ldrd_unaligned, 0, 0, scs::EXC_HARDFAULT, sym::hardfault_loop,
     scs::CFSR_UNALIGNED, scs::HFSR_FORCED, sym::ldrd_unaligned_insn, 0, false, 0, ""},
    {"unaligned LDRD through a base the block moved", sym::prog_ldrd_moved_base, 0x20001000, 0, scs::EXC_HARDFAULT,
     sym::hardfault_loop, scs::CFSR_UNALIGNED, scs::HFSR_FORCED, sym::ldrd_moved_base_insn, 0, false, 0, ""},
    {"unaligned STM at a block start", sym::prog_stm_unaligned, 0, scs::SHCSR_USGFAULTENA, scs::EXC_USAGEFAULT,
     sym::usagefault_loop, scs::CFSR_UNALIGNED, 0, sym::stm_unaligned_insn, 0, false, 0, ""},
    {"unaligned LDR with UNALIGN_TRP", sym::prog_ldr_unaligned, scs::CCR_UNALIGN_TRP, scs::SHCSR_USGFAULTENA,
     scs::EXC_USAGEFAULT, sym::usagefault_loop, scs::CFSR_UNALIGNED, 0, sym::ldr_unaligned_insn, 0, false, 0, ""},
    {"divide by zero with DIV_0_TRP", sym::prog_div_zero, scs::CCR_DIV_0_TRP, scs::SHCSR_USGFAULTENA,
     scs::EXC_USAGEFAULT, sym::usagefault_loop, scs::CFSR_DIVBYZERO, 0, sym::div_zero_insn, 0, false, 0, ""},
    {"BX to an even address", sym::prog_bx_even, 0, 0, scs::EXC_HARDFAULT, sym::hardfault_loop, scs::CFSR_INVSTATE,
     scs::HFSR_FORCED, sym::even_target, 0, false, 0, ""},
    {"POP to an even address", sym::prog_pop_even, 0, scs::SHCSR_USGFAULTENA, scs::EXC_USAGEFAULT,
     sym::usagefault_loop, scs::CFSR_INVSTATE, 0, sym::even_target, 0, false, 0, ""},
    {"LDR to PC of an even address", sym::prog_ldr_pc_even, 0, scs::SHCSR_USGFAULTENA, scs::EXC_USAGEFAULT,
     sym::usagefault_loop, scs::CFSR_INVSTATE, 0, sym::even_target, 0, false, 0, ""},
    {"load from nothing", sym::prog_unmapped, 0, scs::SHCSR_BUSFAULTENA, scs::EXC_BUSFAULT, sym::busfault_loop,
     scs::CFSR_PRECISERR | scs::CFSR_BFARVALID, 0, sym::prog_unmapped + 4, 0, true, kUnmapped,
     "bus error on a load at 0x30000000 (nothing is behind this address)"},
    {"load from nothing through a pointer loaded between two loads of one encoding", sym::prog_pointer_then_load,
     0x20001000, scs::SHCSR_BUSFAULTENA, scs::EXC_BUSFAULT, sym::busfault_loop,
     scs::CFSR_PRECISERR | scs::CFSR_BFARVALID, 0, sym::pointer_then_load_insn, 0, true, kUnmapped, ""},
    {"the first of such loads in a later pass of a loop", sym::prog_pointer_loads_loop, 0x20001000,
     scs::SHCSR_BUSFAULTENA, scs::EXC_BUSFAULT, sym::busfault_loop, scs::CFSR_PRECISERR | scs::CFSR_BFARVALID,
     0, sym::pointer_loads_loop_insn, 0, true, kUnmapped, ""},
    {"such loads past the code hooks' limit", sym::prog_pointer_loads_past_hooks, 0x20001000,
     scs::SHCSR_BUSFAULTENA, scs::EXC_BUSFAULT, sym::busfault_loop, scs::CFSR_PRECISERR | scs::CFSR_BFARVALID,
     0, sym::pointer_loads_past_hooks_insn, 0, true, kUnmapped, ""},
    {"post-indexed loads walking off the end of SRAM", sym::prog_post_indexed_past_sram, 0x2003FFFC,
     scs::SHCSR_BUSFAULTENA, scs::EXC_BUSFAULT, sym::busfault_loop, scs::CFSR_PRECISERR | scs::CFSR_BFARVALID, 0,
     sym::post_indexed_past_sram_insn, 0, true, 0x20040000u, ""},
    {"load from a block not modelled", sym::prog_load_timer0, 0, 0, scs::EXC_HARDFAULT, sym::hardfault_loop,
     scs::CFSR_PRECISERR | scs::CFSR_BFARVALID, scs::HFSR_FORCED, sym::load_timer0_insn, 0, true, kTimer0,
     "bus error on a load at 0x40030000: 16/32-Bit Timers 0-5 (not modelled by the emulator)"},
    {"load from the DWT (not modelled)", sym::prog_load_dwt, 0, 0, scs::EXC_HARDFAULT, sym::hardfault_loop,
     scs::CFSR_PRECISERR | scs::CFSR_BFARVALID, scs::HFSR_FORCED, sym::load_dwt_insn, 0, true, 0xE0001004u,
     "bus error on a load at 0xe0001004: DWT (not modelled by the emulator)"},
    {"fetch from nothing", sym::prog_fetch_unmapped, 0, scs::SHCSR_BUSFAULTENA, scs::EXC_BUSFAULT,
     sym::busfault_loop, scs::CFSR_IBUSERR, 0, kUnmapped, 0, false, 0, "bus error on a fetch at 0x30000000"},
    {"fetch from a block not modelled (execute-never)", sym::prog_fetch_timer0, 0, 0, scs::EXC_HARDFAULT,
     sym::hardfault_loop, scs::CFSR_IACCVIOL, scs::HFSR_FORCED, kTimer0, 0, false, 0, ""},
    {"buffered store to nothing", sym::prog_store_unmapped, 0, scs::SHCSR_BUSFAULTENA, scs::EXC_BUSFAULT,
     sym::busfault_loop, scs::CFSR_IMPRECISERR, 0, 0, sym::store_unmapped_insn, false, 0,
     "bus error on a store at 0x30000000"},
    {"unbuffered store to nothing", sym::prog_store_unmapped, scs::ACTLR_DISDEFWBUF, scs::SHCSR_BUSFAULTENA,
     scs::EXC_BUSFAULT, sym::busfault_loop, scs::CFSR_PRECISERR | scs::CFSR_BFARVALID, 0, sym::store_unmapped_insn,
     0, true, kUnmapped, ""},
    {"buffered store to nothing, BusFault disabled", sym::prog_store_unmapped, 0, 0, scs::EXC_HARDFAULT,
     sym::hardfault_loop, scs::CFSR_IMPRECISERR, scs::HFSR_FORCED, 0, sym::store_unmapped_insn, false, 0, ""},
    {"frame push to nothing", sym::prog_stack_unmapped, 0, 0, scs::EXC_HARDFAULT, sym::hardfault_loop,
     scs::CFSR_STKERR, scs::HFSR_FORCED, 0, sym::prog_stack_unmapped, false, 0, ""},
    {"frame push to nothing, BusFault enabled", sym::prog_stack_unmapped, 0, scs::SHCSR_BUSFAULTENA,
     scs::EXC_BUSFAULT, sym::busfault_loop, scs::CFSR_STKERR, 0, 0, sym::prog_stack_unmapped, false, 0, ""},
};

TEST_F(CoreFixture, FaultsAsTheCoreRaisesThem) {
    for (const FaultCase& c : kFaults) {
        FreshCore fresh;
        Cpu& core = fresh.core;
        // Set from outside before the program starts, so the programs need no code of their own to
        // enable the handlers.
        core.pokeScs(scs::SHCSR, c.shcsr);
        core.setReg(Reg::R0, c.r0);
        // The mark for instructions after the fault: they would change R7, so it must start at a
        // known 0.
        core.setReg(Reg::R7, 0);
        core.setReg(Reg::PC, c.entry);
        const auto r = core.runUntil(kMs);
        ASSERT_EQ(r.outcome, RunOutcome::Stopped) << c.name;
        EXPECT_EQ(r.stop.kind, StopKind::HandlerLoop) << c.name << ": " << r.stop.message;
        EXPECT_EQ(r.stop.exception, c.exception) << c.name;
        EXPECT_EQ(r.stop.handlerAddress, c.handler) << c.name << ": " << r.stop.message;
        EXPECT_EQ(r.stop.cfsr, c.cfsr) << c.name << ": " << r.stop.message;
        EXPECT_EQ(r.stop.hfsr, c.hfsr) << c.name;
        EXPECT_EQ(r.stop.faultAddressValid, c.addressValid) << c.name;
        if (c.addressValid) {
            // Compared only when the address is valid, since an imprecise or stacking fault leaves
            // no address to rely on.
            EXPECT_EQ(r.stop.faultAddress, c.address) << c.name;
        }
        if (c.stackedPc != 0) {
            EXPECT_EQ(r.stop.stackedPc, c.stackedPc) << c.name << ": " << r.stop.message;
            EXPECT_EQ(core.reg(Reg::R7), 0u) << c.name << ": an instruction after the fault ran";
        } else {
            // The fault arrives after the store has left the core, so the frame holds some later
            // instruction. The window of 32 bytes allows for that without fixing the exact one.
            EXPECT_GT(r.stop.stackedPc, c.faulting) << c.name << ": imprecise, taken later";
            EXPECT_LT(r.stop.stackedPc, c.faulting + 32) << c.name;
        }
        EXPECT_NE(r.stop.message.find(c.note), std::string::npos) << c.name << ": " << r.stop.message;
    }
}

// What the same programs do without the traps: no fault.
TEST_F(CoreFixture, WithoutTheTrapsUnalignedWordsAndDivisionByZeroRun) {
    struct Case {
        // at is the loop the program ends in, past the instruction that would have trapped.
        uint32_t entry, at;
        Reg reg;
        uint32_t value;
    };
    // Division by zero without the trap gives 0. The aligned LDRD is the counterpart of the
    // unaligned ones: R7 becomes 1, which shows that the instruction after it ran.
    const Case cases[] = {
        {sym::prog_ldr_unaligned, sym::ldr_unaligned_insn + 4, Reg::R1, 0x00000000u},
        {sym::prog_div_zero, sym::div_zero_insn + 6, Reg::R1, 0u},
        {sym::prog_ldrd_aligned, sym::prog_ldrd_aligned + 8, Reg::R7, 1u},
    };
    for (const Case& c : cases) {
        FreshCore fresh;
        Cpu& core = fresh.core;
        // These programs take their trap bits from R0, so 0 leaves both traps off.
        core.setReg(Reg::R0, 0);
        core.setReg(Reg::PC, c.entry);
        const auto r = core.runUntil(kMs);
        ASSERT_EQ(r.outcome, RunOutcome::Stopped);
        EXPECT_EQ(r.stop.kind, StopKind::ThreadLoop) << r.stop.message;
        EXPECT_EQ(r.stop.handlerAddress, c.at) << r.stop.message;
        EXPECT_EQ(core.reg(c.reg), c.value);
    }
}

// A store to a peripheral that answers with an error is buffered: the
// fault is imprecise, BFAR is not valid; unbuffered (ACTLR.DISDEFWBUF) it
// is precise at the store.
TEST_F(CoreFixture, PeripheralStoreErrorIsImpreciseUnlessUnbuffered) {
    for (const uint32_t actlr : {0u, scs::ACTLR_DISDEFWBUF}) {
        FreshCore fresh;
        Cpu& core = fresh.core;
        // Reads succeed and writes report a bus fault, so the store alone can cause the stop.
        core.mapPeripheral(
            0x40000000, 0x1000, [](uint32_t, unsigned) { return 0u; },
            [&core](uint32_t off, uint32_t, unsigned) { core.raiseBusFault(0x40000000 + off, true); });
        core.pokeScs(scs::SHCSR, scs::SHCSR_BUSFAULTENA);
        // The program puts R0 into ACTLR before its store.
        core.setReg(Reg::R0, actlr);
        core.setReg(Reg::PC, sym::prog_store_periph);
        const auto r = core.runUntil(kMs);
        ASSERT_EQ(r.outcome, RunOutcome::Stopped);
        EXPECT_EQ(r.stop.exception, scs::EXC_BUSFAULT) << r.stop.message;
        if (actlr == 0) {
            EXPECT_EQ(r.stop.cfsr, scs::CFSR_IMPRECISERR) << r.stop.message;
            EXPECT_FALSE(r.stop.faultAddressValid);
            EXPECT_GT(r.stop.stackedPc, sym::store_periph_insn);
            // BFAR holds nothing valid here, but the message still names the store's address,
            // which the emulator knows and the guest does not.
            EXPECT_NE(r.stop.message.find("bus error on a store at 0x40000010"), std::string::npos) << r.stop.message;
        } else {
            EXPECT_EQ(r.stop.cfsr, scs::CFSR_PRECISERR | scs::CFSR_BFARVALID) << r.stop.message;
            EXPECT_EQ(r.stop.faultAddress, 0x40000010u);
            // Without the write buffer the core waits for the store's answer, so the frame points
            // at the store itself.
            EXPECT_EQ(r.stop.stackedPc, sym::store_periph_insn);
        }
    }
}

// A reset vector without the Thumb bit: the first instruction faults with
// INVSTATE, escalated to HardFault (UsageFault is disabled at reset).
TEST_F(CoreFixture, ResetVectorWithoutTheThumbBitFaultsAtTheFirstInstruction) {
    // Word 1 of the vector table, at address 4, is the reset vector. Symbols carry no Thumb bit,
    // so writing one as it stands makes the vector even.
    cpu.write32(4, sym::prog_count_loop);  // bit 0 clear
    // A second reset is needed for the core to read the changed vector, as the fixture has already
    // reset it once.
    cpu.reset();
    const auto r = cpu.runUntil(kMs);
    expectStop(r, StopKind::HandlerLoop, scs::EXC_HARDFAULT, sym::hardfault_loop);
    EXPECT_EQ(r.stop.cfsr, scs::CFSR_INVSTATE);
    EXPECT_EQ(r.stop.hfsr, scs::HFSR_FORCED);
    EXPECT_EQ(r.stop.stackedPc, sym::prog_count_loop);
    EXPECT_EQ(cpu.instructionCount(), 0u) << "nothing ran but the hard fault handler's loop";
}

// An exception return with an invalid EXC_RETURN: UsageFault INVPC on the
// same frame (escalated here), not a return.
TEST_F(CoreFixture, InvalidExcReturnIsAnInvpcUsageFault) {
    // Three ways to be invalid. The first ends in a mode code that does not exist, the second
    // returns to handler mode although no other exception is active, and the third ends in a good
    // code but has bits 23 to 16 clear where ones are required.
    for (const uint32_t excReturn : {0xFFFFFFF5u, 0xFFFFFFF1u, 0xFF00FFF9u}) {
        emu::Scheduler s;
        Cpu core(s);
        core.writeMemory(0, ProgramImage());
        // SVCall is exception 11, so its vector is at 0x2C. It is replaced before the reset, which
        // is why this core is built by hand and not as a FreshCore.
        core.write32(4 * scs::EXC_SVCALL, sym::svc_bad_return | 1u);
        core.reset();
        // The handler returns through the value the test leaves in R4.
        core.setReg(Reg::R4, excReturn);
        core.setReg(Reg::PC, sym::prog_bad_return);
        const auto r = core.runUntil(kMs);
        ASSERT_EQ(r.outcome, RunOutcome::Stopped);
        EXPECT_EQ(r.stop.kind, StopKind::HandlerLoop) << std::hex << excReturn << ": " << r.stop.message;
        EXPECT_EQ(r.stop.exception, scs::EXC_HARDFAULT) << std::hex << excReturn;
        EXPECT_EQ(r.stop.cfsr, scs::CFSR_INVPC) << std::hex << excReturn;
        EXPECT_EQ(r.stop.hfsr, scs::HFSR_FORCED);
    }
}

// A store to flash changes nothing, and a load in the same block sees the
// old word.
TEST_F(CoreFixture, StoreToFlashIsNotSeenByALoadInTheSameBlock) {
    const auto r = run(sym::prog_flash_store_same_block);
    ASSERT_EQ(r.outcome, RunOutcome::Stopped);
    EXPECT_EQ(r.stop.kind, StopKind::ThreadLoop) << r.stop.message;
    // Taking the stored value from a buffer or from a register kept within the block would give
    // the new word here.
    EXPECT_EQ(cpu.reg(Reg::R7), 0xCAFEF00Du);
    EXPECT_EQ(cpu.reg(Reg::R0), 0xCAFEF00Du);
    EXPECT_EQ(cpu.read32(sym::flash_word), 0xCAFEF00Du);
    EXPECT_EQ(cpu.guestErrors().total(), 1u);
}

// WFI wakes for a pending interrupt that PRIMASK alone holds off, and goes
// on after the WFI without taking it; one that BASEPRI masks does not wake
// it (ARMv7-M B1.5.19).
TEST_F(CoreFixture, WfiWakesUnderPrimaskButNotUnderBasepri) {
    for (const bool primask : {true, false}) {
        FreshCore fresh;
        Cpu& core = fresh.core;
        // Selects the mask in the program: 1 for PRIMASK, 0 for BASEPRI.
        core.setReg(Reg::R0, primask ? 1 : 0);
        core.setReg(Reg::PC, sym::prog_wfi_masked);
        const auto r = core.runUntil(kMs);
        EXPECT_EQ(core.read32(kLogCount), 0u) << "the handler is not taken";
        if (primask) {
            ASSERT_EQ(r.outcome, RunOutcome::Stopped);
            EXPECT_EQ(r.stop.handlerAddress, sym::wfi_masked_woke) << r.stop.message;
        } else {
            EXPECT_EQ(r.outcome, RunOutcome::TimeReached) << r.stop.message;
            // The PC already stands after the WFI while the core sleeps, so the PC alone does not
            // tell sleeping from waking; the outcome does.
            EXPECT_EQ(core.reg(Reg::PC), sym::wfi_masked_woke) << "asleep after the WFI";
            // Few instructions in a whole millisecond show that the core slept and did not spin.
            EXPECT_LT(core.instructionCount(), 40u);
        }
    }
}

// BASEPRI implements the three priority bits of this core, as the
// priority registers do.
TEST_F(CoreFixture, BasepriAndPrioritiesKeepThreeBits) {
    const auto r = run(sym::prog_basepri_bits);
    ASSERT_EQ(r.outcome, RunOutcome::Stopped);
    // 0xE0 is the top three bits of the byte; the lower five read as zero whatever was written.
    EXPECT_EQ(cpu.reg(Reg::R1), 0xE0u);
    cpu.pokeScs(scs::NVIC_IPR0, 0xFFFFFFFFu);
    cpu.pokeScs(scs::SHPR3, 0xFFFFFFFFu);
    EXPECT_EQ(cpu.peekScs(scs::NVIC_IPR0), 0xE0E0E0E0u);
    // The bytes belong to exceptions 12 to 15, and 13 is not assigned, so its byte stays 0.
    EXPECT_EQ(cpu.peekScs(scs::SHPR3), 0xE0E000E0u) << "byte 1 is reserved";
}

// A tail-chained handler starts with CONTROL.FPCA clear, though the handler
// before it used the FPU (B1.5.6: every exception entry clears it).
TEST_F(CoreFixture, TailChainedHandlerStartsWithoutAnFpContext) {
    const auto r = run(sym::prog_fpca_tail_chain);
    ASSERT_EQ(r.outcome, RunOutcome::Stopped);
    EXPECT_EQ(cpu.exceptionStats().tailChains, 1u);
    ASSERT_EQ(log().size(), 2u);
    // The first entry is the code of the handler that used the FPU. The second is CONTROL as the
    // chained handler read it, of which bit 2 is FPCA.
    EXPECT_EQ(log()[0], 0x12u);
    EXPECT_EQ(log()[1] & 4u, 0u) << "CONTROL.FPCA in the tail-chained handler";
    EXPECT_EQ(cpu.reg(Reg::CONTROL) & 4u, 0u) << "the thread had no FP context";
}

// Exception entry and return clear the exclusive monitor: a STREX with an
// SVC between it and its LDREX fails; without one it stores.
TEST_F(CoreFixture, ExceptionBetweenLdrexAndStrexMakesTheStoreFail) {
    for (const bool svc : {false, true}) {
        FreshCore fresh;
        Cpu& core = fresh.core;
        // A nonzero R4 makes the program issue the SVC between its LDREX and STREX.
        core.setReg(Reg::R4, svc ? 1 : 0);
        core.setReg(Reg::PC, sym::prog_exclusive);
        const auto r = core.runUntil(kMs);
        ASSERT_EQ(r.outcome, RunOutcome::Stopped);
        EXPECT_EQ(r.stop.kind, StopKind::ThreadLoop) << r.stop.message;
        // STREX writes 0 to its status register if it stored and 1 if it did not. The marker is
        // checked as well, since a status of 1 must also mean that the 5 was not written.
        EXPECT_EQ(core.reg(Reg::R2), svc ? 1u : 0u) << "STREX status, svc " << svc;
        EXPECT_EQ(core.read32(kMarker), svc ? 0u : 5u);
        EXPECT_EQ(core.exceptionStats().entries, svc ? 1u : 0u);
    }
}

}  // namespace
