// Exact interrupt placement (exact_programs.S): an interrupt made takeable by
// a store, a mask change or an event due at a cycle is taken at that
// instruction boundary, not at the end of the translated block.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "core/cpu.h"
#include "exact_programs_symbols.h"

namespace {

using emu::Cpu;
using emu::Reg;
using emu::RunOutcome;
using emu::StopKind;

constexpr uint32_t kSamplePc = 0x20001000;
constexpr uint32_t kSampleR7 = 0x20001004;
constexpr uint32_t kEntries = 0x20001008;
constexpr uint32_t kReload = 0x20001100;
constexpr uint32_t kTestDevice = 0x40000000;  // a store of nonzero asserts IRQ0's line
constexpr emu::Picos kMs = emu::kPicosPerSecond / 1000;

struct ExactFixture : ::testing::Test {
    emu::Scheduler sched;
    Cpu cpu{sched};

    ExactFixture() {
        std::ifstream in(EXACT_PROGRAMS_BIN, std::ios::binary);
        const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        cpu.writeMemory(0, image);
        cpu.mapPeripheral(
            kTestDevice, 0x1000, [](uint32_t, unsigned) { return 0u; },
            [this](uint32_t, uint32_t value, unsigned) { cpu.setIrqLevel(0, value != 0); });
        cpu.reset();
    }

    // Runs from entry until the counted run ends in its self-loop: in one
    // run, or in runs of a few cycles each that may end at block boundaries
    // (as the command line's slices do).
    void run(uint32_t entry, emu::RunEnd end = emu::RunEnd::Exact) {
        cpu.setReg(Reg::PC, entry);
        emu::RunResult r;
        if (end == emu::RunEnd::Exact) {
            r = cpu.runUntil(10 * kMs);
        } else {
            const emu::Picos slice = emu::kPicosPerSecond / 2'000'000;  // 8 cycles at 16 MHz
            do {
                r = cpu.runUntil(cpu.now() + slice, end);
            } while (r.outcome == RunOutcome::TimeReached && cpu.now() < 10 * kMs);
        }
        ASSERT_EQ(r.outcome, RunOutcome::Stopped);
        EXPECT_EQ(r.stop.kind, StopKind::ThreadLoop) << r.stop.message;
        EXPECT_EQ(cpu.read32(kEntries), 1u);
    }
};

struct PendCase {
    const char* name;
    uint32_t entry;
    uint32_t after;  // the instruction after the one that makes the interrupt takeable
};

// The handler's stacked PC is the instruction right after the store or mask
// change, and none of the counted instructions ran before it.
TEST_F(ExactFixture, InterruptMadeTakeableIsTakenAtTheNextInstruction) {
    const PendCase cases[] = {
        {"ISPR store", sym::prog_ispr, sym::ispr_after},
        {"STIR store", sym::prog_stir, sym::stir_after},
        {"ICSR PENDSVSET", sym::prog_pendsv, sym::pendsv_after},
        {"ICSR NMIPENDSET", sym::prog_nmi, sym::nmi_after},
        {"ISER enables a pending line", sym::prog_iser, sym::iser_after},
        {"peripheral line raised by a store", sym::prog_aperture, sym::aperture_after},
        {"CPSIE i", sym::prog_cpsie, sym::cpsie_after},
        {"MSR BASEPRI lowered", sym::prog_basepri, sym::basepri_after},
    };
    for (const PendCase& c : cases) {
        SCOPED_TRACE(c.name);
        cpu.reset();
        cpu.write32(kEntries, 0);
        run(c.entry);
        EXPECT_EQ(cpu.read32(kSamplePc), c.after);
        EXPECT_EQ(cpu.read32(kSampleR7), 0u);
        EXPECT_EQ(cpu.reg(Reg::R7), 24u) << "every counted instruction runs once";
    }
}

// SysTick on the core clock with reload R fires R + 1 cycles after the count
// starts, at the enabling store's boundary (reloads long enough for the
// handler to stop it before it fires again): its handler is entered at that
// instruction boundary, the branch after the store and R counted
// instructions executed, wherever it falls in the block, and whether or not
// the runs may end at block boundaries.
TEST_F(ExactFixture, SysTickDueAtCycleNInterruptsAtBoundaryN) {
    for (const emu::RunEnd end : {emu::RunEnd::Exact, emu::RunEnd::AtBlockBound})
    for (const uint32_t reload : {20u, 33u, 40u, 41u, 101u, 250u, 398u}) {
        SCOPED_TRACE(testing::Message() << reload << (end == emu::RunEnd::Exact ? " exact" : " at block bounds"));
        cpu.reset();
        cpu.write32(kEntries, 0);
        cpu.write32(kReload, reload);
        uint64_t windowStart = 0;
        uint64_t entryCycle = 0;
        cpu.setBreakpoint(sym::systick_window, [&](Cpu& c) {
            windowStart = c.cycleCount();
            return false;
        });
        cpu.setBreakpoint(sym::record, [&](Cpu& c) {
            entryCycle = c.cycleCount();
            return false;
        });
        run(sym::prog_systick, end);
        EXPECT_EQ(entryCycle, windowStart + reload);
        EXPECT_EQ(cpu.read32(kSampleR7), reload);
        EXPECT_EQ(cpu.read32(kSamplePc), sym::systick_window + 2 * reload);
        EXPECT_EQ(cpu.reg(Reg::R7), 400u);
    }
}

}  // namespace
