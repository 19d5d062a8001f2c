// Runs the reset test image on the board emulator and reports how fast the
// emulator goes (board seconds per host second over a 60-board-second run)
// and whether one board hour of the test (7,200 report lines) comes out
// exactly as expected. Host time (wall and this process's CPU time) is
// measured here only, never in tests.
//
//   system_bench [soak-board-seconds]   (default 3600)

#include <sched.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

#include "host_figures.h"
#include "board/board.h"

namespace {

using bench::CpuModel;
using bench::CpuSeconds;

constexpr emu::Picos kSecond = emu::kPicosPerSecond;

const std::string kHeader =
    "\x1b[2J\x1b[HI2C0 Reset Test\r\nI2C0 MON 3\r\nI2C0 RST MON 3\r\nI2C0 MON 3 | D/E MON 3\r\n";
const std::string kDisableEnableLine = "I2C0 MON 3 | D/E MON 3\r\n";
const std::string kResetLine = "I2C0 MON 3 | RST MON 3\r\n";

// Checks the console output as it arrives, line by line, keeping only the
// line in progress.
class OutputChecker {
public:
    void add(uint8_t byte) {
        if (m_bad) return;
        const std::string& want = expectedLine();
        if (m_pos >= want.size() || static_cast<char>(byte) != want[m_pos]) {
            m_bad = true;
            m_badAt = m_lines;
            return;
        }
        if (++m_pos == want.size()) {
            m_pos = 0;
            ++m_lines;
        }
    }
    // Report lines after the banner and the probe.
    uint64_t reportLines() const { return m_lines == 0 ? 0 : m_lines - 1; }
    bool ok() const { return !m_bad; }
    uint64_t badLine() const { return m_badAt; }

private:
    // Line 0 stands for the whole header; line n >= 1 is the n-th cycle line.
    const std::string& expectedLine() const {
        if (m_lines == 0) return kHeader;
        return (m_lines - 1) % 2 == 0 ? kDisableEnableLine : kResetLine;
    }
    uint64_t m_lines = 0;
    size_t m_pos = 0;
    bool m_bad = false;
    uint64_t m_badAt = 0;
};

struct RunFigures {
    double hostSeconds;
    double cpuSeconds;
    uint64_t instructions;
    uint64_t bytes;
    uint64_t reportLines;
    bool outputOk;
    uint64_t badLine;
    bool stopped;
};

RunFigures Run(emu::Picos boardTime, bool fastForward = true) {
    emu::Board board;
    board.cpu().setFastForward(fastForward);
    if (emu::Status s = board.load(RESET_TEST_ELF); !s) {
        std::fprintf(stderr, "system_bench: %s\n", s.error().c_str());
        std::exit(2);
    }
    OutputChecker checker;
    uint64_t bytes = 0;
    board.setUartSink(0, [&](uint8_t byte, emu::Picos) {
        ++bytes;
        checker.add(byte);
    });
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    const emu::RunResult r = board.runUntil(boardTime);
    const std::chrono::duration<double> host = std::chrono::steady_clock::now() - start;
    const double cpu = CpuSeconds() - cpuStart;
    if (r.outcome == emu::RunOutcome::Stopped) std::printf("  stopped: %s\n", board.describeStop(r.stop).c_str());
    return {host.count(), cpu, board.cpu().instructionCount(), bytes, checker.reportLines(), checker.ok(),
            checker.badLine(), r.outcome == emu::RunOutcome::Stopped};
}

}  // namespace

int main(int argc, char** argv) {
    const char* usage = "usage: system_bench [soak-board-seconds]   (default 3600)\n";
    const std::string arg = argc > 1 ? argv[1] : "3600";
    if (arg == "--help" || arg == "-h") {
        std::fputs(usage, stdout);
        return 0;
    }
    char* end = nullptr;
    const long soakSeconds = std::strtol(arg.c_str(), &end, 10);
    if (argc > 2 || end == arg.c_str() || *end != '\0' || soakSeconds <= 0) {
        std::fprintf(stderr, "system_bench: '%s' is not a number of board seconds\n%s", arg.c_str(), usage);
        return 2;
    }
    cpu_set_t cpus;
    const int online = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::printf("machine: nproc %d (%u hardware threads), %s; build type %s\n", online,
                std::thread::hardware_concurrency(), CpuModel().c_str(), BUILD_TYPE);

    const RunFigures speed = Run(60 * kSecond);
    std::printf("speed: 60 board seconds in %.3f wall s, %.3f CPU s = %.1f board seconds per CPU second "
                "(delay loop fast-forwarded)\n",
                speed.hostSeconds, speed.cpuSeconds, 60.0 / speed.cpuSeconds);
    // Every instruction executed, the delay loop included: the core's own
    // speed.
    const RunFigures exact = Run(2 * kSecond, false);
    std::printf("exact: 2 board seconds without fast-forward in %.3f wall s, %.3f CPU s = %.3f board seconds per "
                "CPU second, %.1f M guest instructions per CPU second\n",
                exact.hostSeconds, exact.cpuSeconds, 2.0 / exact.cpuSeconds,
                static_cast<double>(exact.instructions) / exact.cpuSeconds / 1e6);

    const RunFigures soak = Run(soakSeconds * kSecond);
    const uint64_t expectedLines = static_cast<uint64_t>(soakSeconds) * 2;
    std::printf("soak: %ld board seconds in %.3f wall s, %.3f CPU s, %llu bytes, %llu report lines (expected about "
                "%llu), output %s\n",
                soakSeconds, soak.hostSeconds, soak.cpuSeconds, static_cast<unsigned long long>(soak.bytes),
                static_cast<unsigned long long>(soak.reportLines), static_cast<unsigned long long>(expectedLines),
                soak.outputOk ? "exactly as expected" : "WRONG");
    if (!soak.outputOk) std::printf("  first wrong byte in line %llu\n", static_cast<unsigned long long>(soak.badLine));
    const bool linesOk = soak.reportLines + 2 >= expectedLines && soak.reportLines <= expectedLines;
    const bool pass = soak.outputOk && !soak.stopped && linesOk && !speed.stopped && speed.outputOk && exact.outputOk;
    std::printf("result: %s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}
