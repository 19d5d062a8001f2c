// Board speed, run by hand: board seconds per host second for the reset test
// image with and without the delay fast-forward, and MIPS on busy code, in
// this process (no start-up, no host output: process_bench has those). Wall
// time and the process's CPU time are both given.
//
//   build/bench/board/board_bench [RESET_TEST.elf]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "host_figures.h"
#include "board/board.h"
#include "elf_builder.h"

namespace {

using bench::CpuModel;
using bench::CpuSeconds;

using emu::Board;
using emu::Picos;
using emu::kPicosPerSecond;

double HostSeconds(const std::chrono::steady_clock::time_point& start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Speed {
    double boardSeconds;
    double hostSeconds;
    double cpuSeconds;
    double mips;  // per CPU second
};

// Runs the loaded board for boardSeconds and measures it.
bool Measure(Board& board, double boardSeconds, Speed& speed) {
    const uint64_t instructions = board.cpu().instructionCount();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    const emu::RunResult r = board.runFor(static_cast<Picos>(boardSeconds * static_cast<double>(kPicosPerSecond)));
    speed.hostSeconds = HostSeconds(start);
    speed.cpuSeconds = CpuSeconds() - cpuStart;
    if (r.outcome != emu::RunOutcome::TimeReached) {
        std::fprintf(stderr, "board stopped: %s\n", board.describeStop(r.stop).c_str());
        return false;
    }
    speed.boardSeconds = boardSeconds;
    speed.mips = static_cast<double>(board.cpu().instructionCount() - instructions) / speed.cpuSeconds / 1e6;
    return true;
}

bool ResetTest(const std::string& image, bool fastForward, double boardSeconds) {
    Board board;
    uint64_t bytes = 0;
    board.setUartSink(0, [&bytes](uint8_t, Picos) { ++bytes; });
    if (emu::Status s = board.load(image); !s) {
        std::fprintf(stderr, "%s\n", s.error().c_str());
        return false;
    }
    board.cpu().setFastForward(fastForward);
    Speed speed{};
    if (!Measure(board, boardSeconds, speed)) return false;
    // With fast-forward on, skipped delay passes count as executed
    // instructions, so the MIPS figure is an equivalent rate.
    std::printf("reset test, fast-forward %-3s  %6.1f board s in %7.3f wall s, %7.3f CPU s: %9.2f board s per CPU s"
                " (%.0f %s, %llu console bytes)\n",
                fastForward ? "on" : "off", speed.boardSeconds, speed.hostSeconds, speed.cpuSeconds,
                speed.boardSeconds / speed.cpuSeconds, speed.mips, fastForward ? "equivalent MIPS" : "MIPS",
                static_cast<unsigned long long>(bytes));
    return true;
}

// Busy loops: no delay loop, no peripheral access, a taken branch each pass.
// The core runs at the reset clock (16 MHz); MIPS does not depend on it.
//   alu:    1: adds r0, #1 ; eors r1, r0 ; adds r2, r1, r0 ; lsls r3, r2, #3 ;
//              orrs r4, r3 ; subs r5, r4, r1 ; ands r6, r5 ; b 1b
//   memory: 1: adds r0, #1 ; eors r1, r0 ; adds r2, r1, r0 ; str r2, [sp] ;
//              ldr r3, [sp] ; lsls r3, r3, #3 ; orrs r4, r3 ; b 1b
const std::vector<uint8_t> kAluLoop{0x01, 0x30, 0x41, 0x40, 0x0a, 0x18, 0xd3, 0x00,
                                    0x1c, 0x43, 0x65, 0x1a, 0x2e, 0x40, 0xf7, 0xe7};
const std::vector<uint8_t> kMemoryLoop{0x01, 0x30, 0x41, 0x40, 0x0a, 0x18, 0x00, 0x92,
                                       0x00, 0x9b, 0xdb, 0x00, 0x1c, 0x43, 0xf7, 0xe7};

bool BusyCode(const char* name, const std::vector<uint8_t>& loop) {
    using emu::test::ElfBuilder;
    std::vector<uint8_t> flash(0x200, 0);
    ElfBuilder::Put32(flash, 0, 0x20000400);
    ElfBuilder::Put32(flash, 4, 0x101);
    std::copy(loop.begin(), loop.end(), flash.begin() + 0x100);
    ElfBuilder b;
    b.entry = 0x101;
    b.segments.push_back({0, 0, flash, 0x200, ".text"});
    emu::Result<emu::ElfFile> image = emu::ElfFile::parse(b.build(), "busy loop");
    if (!image) {
        std::fprintf(stderr, "%s\n", image.error().c_str());
        return false;
    }

    Board board;
    const emu::Status s = board.load(std::move(*image));
    if (!s) {
        std::fprintf(stderr, "%s\n", s.error().c_str());
        return false;
    }
    Speed speed{};
    if (!Measure(board, 4.0, speed)) return false;
    std::printf("busy code, %-6s            %6.1f board s in %7.3f wall s, %7.3f CPU s: %9.2f board s per CPU s"
                " (%.0f MIPS)\n",
                name, speed.boardSeconds, speed.hostSeconds, speed.cpuSeconds, speed.boardSeconds / speed.cpuSeconds,
                speed.mips);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string arg = argc > 1 ? argv[1] : "";
    if (arg == "--help" || arg == "-h") {
        std::printf("usage: board_bench [RESET_TEST.elf]\n");
        return 0;
    }
    if (argc > 2 || (!arg.empty() && arg[0] == '-')) {
        std::fprintf(stderr, "usage: board_bench [RESET_TEST.elf]\n");
        return 2;
    }
    const std::string image = argc > 1 ? arg : RESET_TEST_ELF;
    std::printf("machine: %u hardware threads, %s\nbuild: %s\n", std::thread::hardware_concurrency(),
                CpuModel().c_str(), BUILD_TYPE);
    const bool ok = ResetTest(image, true, 60.0) && ResetTest(image, false, 3.0) && BusyCode("alu", kAluLoop) &&
                    BusyCode("memory", kMemoryLoop);
    return ok ? 0 : 1;
}
