// Speed of the core: guest MIPS of busy loops with exact board time, and
// the host cost of a long delay with and without the fast-forward.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>
#include <vector>

#include "core/cpu.h"
#include "programs_symbols.h"

namespace {

std::vector<uint8_t> ProgramImage() {
    std::ifstream in(CORE_TEST_PROGRAMS_BIN, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs an endless loop for 100 ms of board time at 120 MHz per iteration.
void RunLoop(benchmark::State& state, uint32_t entry) {
    emu::Scheduler sched;
    emu::Cpu cpu(sched);
    cpu.writeMemory(0, ProgramImage());
    cpu.reset();
    cpu.setCoreClockHz(120'000'000);
    cpu.setReg(emu::Reg::PC, entry);
    const uint64_t start = cpu.instructionCount();
    for (auto _ : state) {
        (void)_;
        cpu.runFor(emu::kPicosPerSecond / 10);
    }
    const double instructions = static_cast<double>(cpu.instructionCount() - start);
    state.counters["MIPS"] = benchmark::Counter(instructions / 1e6, benchmark::Counter::kIsRate);
}

void BM_BusyLoop(benchmark::State& state) { RunLoop(state, sym::prog_busy); }
void BM_BusyLoopWithLoads(benchmark::State& state) { RunLoop(state, sym::prog_busy_loads); }

// A delay of 2 M passes (0.375 s at 16 MHz) with a scheduler event every
// 10 ms of board time, as a board with a running UART would have.
void BM_Delay(benchmark::State& state) {
    const bool fastForward = state.range(0) != 0;
    for (auto _ : state) {
        (void)_;
        emu::Scheduler sched;
        emu::Cpu cpu(sched);
        cpu.writeMemory(0, ProgramImage());
        cpu.reset();
        cpu.setDelayLoop(sym::delay, sym::delay_end - sym::delay);
        cpu.setFastForward(fastForward);
        std::function<void()> tick = [&] { sched.after(emu::kPicosPerSecond / 100, tick); };
        sched.after(emu::kPicosPerSecond / 100, tick);
        cpu.setReg(emu::Reg::PC, sym::prog_delay);
        benchmark::DoNotOptimize(cpu.runUntil(emu::kPicosPerSecond));
    }
}

}  // namespace

BENCHMARK(BM_BusyLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BusyLoopWithLoads)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Delay)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
