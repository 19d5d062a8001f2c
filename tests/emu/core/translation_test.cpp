// Translated code is kept (busy_programs.S): code that does not change is
// translated once, however many interrupts land inside its blocks and
// however many checked instructions it runs, and a long interrupt-heavy
// run ends normally with its memory bounded.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "busy_programs_symbols.h"
#include "core/cpu.h"

namespace {

using emu::Cpu;
using emu::RunOutcome;

constexpr uint32_t kTicks = 0x20001000;
constexpr uint32_t kPasses = 0x20001004;
constexpr uint32_t kFpErrors = 0x20001008;
constexpr uint32_t kReload = 0x20001100;
constexpr uint32_t kPair = 0x20001200;
constexpr emu::Picos kMs = emu::kPicosPerSecond / 1000;
constexpr uint64_t kResetClockHz = 16'000'000;

// The process's peak resident size (VmHWM), in KiB. ctest runs each test
// case in a process of its own.
uint64_t PeakResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
    }
    return 0;
}

struct BusyFixture : ::testing::Test {
    emu::Scheduler sched;
    Cpu cpu{sched};

    // SysTick every reload + 1 cycles of the 16 MHz reset clock.
    void start(uint32_t reload) {
        std::ifstream in(BUSY_PROGRAMS_BIN, std::ios::binary);
        const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        cpu.writeMemory(0, image);
        cpu.write32(kReload, reload);
        cpu.write32(kPair, 0x11111111u);
        cpu.write32(kPair + 4, 0x22222222u);
        cpu.reset();
    }

    void runTo(emu::Picos t) {
        const emu::RunResult r = cpu.runUntil(t);
        ASSERT_EQ(r.outcome, RunOutcome::TimeReached) << r.stop.message;
    }
};

// An interrupt every 160 cycles, at every place in the loop in turn: once
// each place has been met, nothing more is translated.
TEST_F(BusyFixture, InterruptsInsideBusyCodeTranslateNothingOnceItHasRun) {
    start(159);
    runTo(20 * kMs);  // 2,000 interrupts: every place in the loop, many times over
    const uint64_t translated = cpu.translations();
    const uint32_t ticks = cpu.read32(kTicks);
    const uint64_t dropped = cpu.translationDrops();
    runTo(120 * kMs);
    EXPECT_GE(cpu.read32(kTicks) - ticks, 9'900u);
    EXPECT_EQ(cpu.translations(), translated) << "code that did not change was translated again";
    EXPECT_EQ(cpu.translationDrops(), dropped) << "translations of code that did not change were dropped";
    EXPECT_EQ(cpu.translationFlushes(), 0u);
}

// Every interrupt of a thread with an FP context reserves a lazy FP frame,
// which the handler's first FP instruction pushes: the core sees that
// instruction before it runs (behind an IT or alone, further into a block)
// without translating anything again, and the thread's FP registers
// survive every interrupt.
TEST_F(BusyFixture, LazyFpFramesTranslateNothingOnceTheCodeHasRun) {
    start(1599);
    cpu.setReg(emu::Reg::PC, sym::fp_main);
    runTo(20 * kMs);  // 200 interrupts
    const uint64_t translated = cpu.translations();
    const uint64_t dropped = cpu.translationDrops();
    const uint32_t ticks = cpu.read32(kTicks);
    runTo(120 * kMs);
    EXPECT_GE(cpu.read32(kTicks) - ticks, 990u);
    EXPECT_EQ(cpu.read32(kFpErrors), 0u) << "passes that found the thread's S1 or S2 changed";
    EXPECT_EQ(cpu.translations(), translated) << "code that did not change was translated again";
    EXPECT_EQ(cpu.translationDrops(), dropped) << "translations of code that did not change were dropped";
}

// The shape of the crash that long runs met: a million interrupts taken
// inside busy code (100 kHz for 10 board seconds) end normally, with every
// interrupt and pass counted, and the peak resident size bounded.
TEST_F(BusyFixture, AMillionInterruptsInBusyCodeEndNormallyInBoundedMemory) {
    start(kResetClockHz / 100'000 - 1);
    runTo(10'000 * kMs);
    EXPECT_GE(cpu.read32(kTicks), 999'990u);
    EXPECT_LE(cpu.read32(kTicks), 1'000'000u);
    EXPECT_GT(cpu.read32(kPasses), 1'000'000u);
    EXPECT_LT(PeakResidentKib(), 100u * 1024) << "peak resident size in KiB";
}

// The stack check measures the main stack against its bounds, not a
// thread that runs on the process stack (as an RTOS's tasks do), nor that
// thread's exception entries.
TEST(StackCheck, WatchesTheMainStackNotAThreadOnTheProcessStack) {
    struct Case {
        const char* name;
        uint32_t entry;
        unsigned reports;
    };
    const Case cases[] = {{"a thread on PSP below the bounds, and its SVC", sym::psp_push, 0},
                          {"MSP below the bounds", sym::msp_push, 1}};
    for (const Case& c : cases) {
        emu::Scheduler sched;
        Cpu cpu{sched};
        std::ifstream in(BUSY_PROGRAMS_BIN, std::ios::binary);
        const std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        cpu.writeMemory(0, image);
        cpu.reset();
        unsigned reports = 0;
        cpu.setStackCheck(0x20007000, 0x20008000, Cpu::StackCheck::Report, [&](uint32_t, uint32_t) { ++reports; });
        cpu.setReg(emu::Reg::PC, c.entry);
        const emu::RunResult r = cpu.runUntil(kMs);
        ASSERT_EQ(r.outcome, RunOutcome::Stopped) << c.name;
        EXPECT_EQ(r.stop.kind, emu::StopKind::ThreadLoop) << c.name << ": " << r.stop.message;
        EXPECT_EQ(reports, c.reports) << c.name;
    }
}

}  // namespace
