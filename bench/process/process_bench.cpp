// The command line's speed, run by hand: tm4c-emu as a user runs it, one
// process per figure, start-up and host output included. Each figure gives
// wall time and the process's CPU time (user + system), and rates are per
// CPU second, which a busy machine disturbs less than wall time.
//
//   process_bench [--passes N] [--repeat N] [--scale X] [--emu PATH] [--only NAME]
//                 [--workload NAME]
//
// Figures:
//   workloads    the workload ELFs of bench/workloads (a mix of list, matrix,
//                state-machine and CRC code, sorting, a fixed-point matrix
//                multiply, recursion, memory operations, CRC; the mix under
//                SysTick at 1 kHz and at 100 kHz; waits for a 1 kHz tick
//                by polling SRAM, by WFI and by polling UART0's flags beside
//                SRAM, the last on tm4c-emu only, with board seconds per
//                CPU second; the RTOS image's queue ping-pong between two
//                tasks, with its 1 kHz tick, to a round-trip count), each
//                run --repeat times
//                on tm4c-emu and on qemu-system-arm -M mps2-an386 -icount
//                shift=0,align=off, taking turns: minimum, median and
//                maximum CPU time of each, peak memory, and the ratio of the
//                medians (above 1, tm4c-emu is faster). Each image's
//                iteration count (and SysTick reload) is a word the
//                benchmark writes into its copy of the ELF. QEMU's SysTick
//                counts that model's 25 MHz clock, 40 instructions a count
//                at -icount shift=0, where the board's counts one
//                instruction of its 16 MHz reset clock: QEMU's copy gets a
//                reload 40 times smaller, so both take the same interrupts.
//   busy loops   bare images (8 instructions a pass: ALU only, or one store
//                and one load) that run N passes and then request a system
//                reset; tm4c-emu stops there (--on-reset stop, exit 6), as
//                qemu-system-arm -M mps2-an386 -icount shift=0,align=off
//                -no-reboot when it is installed, on the same file. The ratio
//                is QEMU's CPU time over tm4c-emu's: above 1, tm4c-emu is
//                faster.
//   echo idle    the echo image waiting for input, its standard input an
//                open pipe with nothing in it
//   reset test   1000 board seconds of the reset test, output read by this
//                program
//   start-up     from starting tm4c-emu on the reset test to its first byte
//                of output
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host_figures.h"
#include "elf_builder.h"
#include "elf/elf_file.h"

namespace {

using bench::CpuModel;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// --- child processes --------------------------------------------------------

struct ProcessRun {
    int exitStatus = -1;     // exit code, or 128 + signal
    double wallSeconds = 0;  // start to exit
    double cpuSeconds = 0;   // user + system of the child
    double peakMib = 0;      // the child's peak resident size
    double firstByteSeconds = -1;  // start to the first byte on standard output
    uint64_t outputBytes = 0;
    std::string errorText;  // what the child wrote on standard error
};

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// Runs argv with standard output and standard error read here (output
// counted, errors kept), standard input an open pipe that never gets data.
// With stopAtFirstByte the child is ended by SIGTERM on its first byte.
ProcessRun Run(const std::vector<std::string>& argv, bool stopAtFirstByte = false) {
    int out[2];
    int err[2];
    int in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) {
        std::perror("process_bench: pipe");
        std::exit(1);
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    const Clock::time_point start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("process_bench: fork");
        std::exit(1);
    }
    if (pid == 0) {
        dup2(in[0], STDIN_FILENO);
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execvp(args[0], args.data());
        std::fprintf(stderr, "cannot run %s: %s\n", args[0], std::strerror(errno));
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    close(in[0]);

    ProcessRun run;
    std::vector<pollfd> fds{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    char buffer[65536];
    int open = 2;
    while (open > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (pollfd& p : fds) {
            if (p.fd < 0 || p.revents == 0) continue;
            const ssize_t n = read(p.fd, buffer, sizeof buffer);
            if (n <= 0) {
                close(p.fd);
                p.fd = -1;
                --open;
                continue;
            }
            if (p.fd == err[0]) {
                run.errorText.append(buffer, static_cast<size_t>(n));
                continue;
            }
            if (run.outputBytes == 0) {
                run.firstByteSeconds = std::chrono::duration<double>(Clock::now() - start).count();
                if (stopAtFirstByte) kill(pid, SIGTERM);
            }
            run.outputBytes += static_cast<uint64_t>(n);
        }
    }
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.wallSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    close(in[1]);
    run.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    run.peakMib = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

bool Expect(const ProcessRun& run, int status, const char* what) {
    if (run.exitStatus == status) return true;
    std::fprintf(stderr, "process_bench: %s exited %d, expected %d:\n%s", what, run.exitStatus, status,
                 run.errorText.c_str());
    return false;
}

std::optional<std::string> FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    std::string dirs = path;
    for (size_t begin = 0; begin <= dirs.size();) {
        size_t end = dirs.find(':', begin);
        if (end == std::string::npos) end = dirs.size();
        const fs::path candidate = fs::path(dirs.substr(begin, end - begin)) / name;
        if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
        begin = end + 1;
    }
    return std::nullopt;
}

// --- busy-loop images ---------------------------------------------------------

// Code at 0x100, after the two vectors (initial SP, reset). Each image loads
// the pass count into r7, runs its 8-instruction loop (the last two are
// subs r7, #1 ; bne), then requests a system reset through AIRCR:
//   ldr r7, passes ; 1: LOOP ; subs r7, #1 ; bne 1b
//   ldr r0, =AIRCR ; ldr r1, =VECTKEY|SYSRESETREQ ; str r1, [r0] ; dsb ; b .
constexpr size_t kCodeAt = 0x100;
constexpr size_t kPassesAt = 0x128;
// alu:   adds r0, #1 ; eors r1, r0 ; adds r2, r1, r0 ; lsls r3, r2, #3 ;
//        orrs r4, r3 ; subs r5, r4, r1
// store: adds r0, #1 ; eors r1, r0 ; adds r2, r1, r0 ; str r2, [sp] ;
//        ldr r3, [sp] ; orrs r4, r3
const std::vector<uint8_t> kAluBody{0x01, 0x30, 0x41, 0x40, 0x0a, 0x18, 0xd3, 0x00, 0x1c, 0x43, 0x65, 0x1a};
const std::vector<uint8_t> kStoreBody{0x01, 0x30, 0x41, 0x40, 0x0a, 0x18, 0x00, 0x92, 0x00, 0x9b, 0x1c, 0x43};
const std::vector<uint8_t> kLoadPasses{0x09, 0x4f};  // ldr r7, [pc, #36]
const std::vector<uint8_t> kLoopEndAndReset{
    0x01, 0x3f, 0xf7, 0xd1,              // subs r7, #1 ; bne 1b
    0x03, 0x48, 0x03, 0x49, 0x01, 0x60,  // ldr r0, [pc, #12] ; ldr r1, [pc, #12] ; str r1, [r0]
    0xbf, 0xf3, 0x4f, 0x8f, 0xfe, 0xe7,  // dsb sy ; b .
    0x00, 0xbf,                          // nop (literal alignment)
    0x0c, 0xed, 0x00, 0xe0,              // 0xe000ed0c: AIRCR
    0x04, 0x00, 0xfa, 0x05};             // 0x05fa0004: VECTKEY | SYSRESETREQ
// Instructions executed: the pass count load, 8 a pass, then the five of the
// reset request (the core stops at the store or the branch after it).
uint64_t BusyInstructions(uint32_t passes) { return 1 + 8ULL * passes + 3; }

std::vector<uint8_t> BusyImage(const std::vector<uint8_t>& body, uint32_t passes) {
    using emu::test::ElfBuilder;
    std::vector<uint8_t> flash(0x200, 0);
    ElfBuilder::Put32(flash, 0, 0x20000400);
    ElfBuilder::Put32(flash, 4, kCodeAt + 1);
    std::vector<uint8_t> code = kLoadPasses;
    code.insert(code.end(), body.begin(), body.end());
    code.insert(code.end(), kLoopEndAndReset.begin(), kLoopEndAndReset.end());
    std::copy(code.begin(), code.end(), flash.begin() + kCodeAt);
    ElfBuilder::Put32(flash, kPassesAt, passes);
    ElfBuilder b;
    b.entry = kCodeAt + 1;
    b.segments.push_back({0, 0, flash, 0x200, ".text"});
    return b.build();
}

fs::path WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// --- workloads ----------------------------------------------------------------

// The emulator the workloads run on (--emu: another build, for a before and after).
std::string g_emu = TM4C_EMU;
// --workload NAME: that workload alone (all of them when empty).
std::string g_onlyWorkload;

// Where an image keeps the words the benchmark patches: the address of a
// symbol, or (without one) right after bench/workloads' 16-entry vector
// table; the iteration count and the reload at these offsets from it.
struct Params {
    const char* symbol;
    uint32_t iterationsAt;
    uint32_t reloadAt;
};
constexpr Params kWorkloadParams{nullptr, 0, 4};
constexpr uint32_t kWorkloadParamsAddress = 0x40;
// firmware/rtos: g_rtosParams {tickReload, doneTick, resetAfter}; the
// iterations are the ping-pong's round trips before it resets the system.
constexpr Params kRtosParams{"g_rtosParams", 8, 0};

struct Workload {
    const char* name;
    const char* elf;       // built from bench/workloads (or the firmware's RTOS image)
    uint32_t iterations;
    uint32_t reload;       // the board's SysTick reload (core clock), 0 without SysTick
    bool waitsTicks = false;  // each iteration waits for one tick: board time is known
    bool onQemu = true;       // false: uses the board's peripherals, tm4c-emu only
    Params params = kWorkloadParams;
};

constexpr double kBoardClockHz = 16e6;  // the reset clock SysTick counts

constexpr uint32_t kQemuInstructionsPerSysTickCount = 40;  // 1 ns instructions, 25 MHz SysTick

std::optional<std::vector<uint8_t>> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file offset of the byte at addr in a loaded segment of an ELF.
std::optional<size_t> FileOffset(const std::vector<uint8_t>& elf, uint32_t addr) {
    auto get32 = [&elf](size_t at) {
        uint32_t v = 0;
        std::memcpy(&v, elf.data() + at, 4);
        return v;
    };
    if (elf.size() < 52) return std::nullopt;
    const uint32_t phoff = get32(28);
    uint16_t phnum = 0;
    std::memcpy(&phnum, elf.data() + 44, 2);
    for (uint32_t i = 0; i < phnum; ++i) {
        const size_t ph = phoff + 32 * i;
        if (ph + 32 > elf.size()) return std::nullopt;
        const uint32_t vaddr = get32(ph + 8);
        if (get32(ph) == 1 && addr >= vaddr && addr - vaddr < get32(ph + 16))  // PT_LOAD, p_filesz
            return get32(ph + 4) + (addr - vaddr);
    }
    return std::nullopt;
}

std::optional<uint32_t> ParamsAddress(const Workload& w) {
    if (w.params.symbol == nullptr) return kWorkloadParamsAddress;
    emu::Result<emu::ElfFile> elf = emu::ElfFile::read(w.elf);
    if (!elf) return std::nullopt;
    const std::optional<emu::ElfSymbol> sym = elf->symbol(w.params.symbol);
    if (!sym) return std::nullopt;
    return sym->address();
}

std::optional<fs::path> PatchedCopy(const Workload& w, uint32_t iterations, uint32_t reload, const fs::path& path) {
    std::optional<std::vector<uint8_t>> elf = ReadFile(w.elf);
    if (!elf) return std::nullopt;
    const std::optional<uint32_t> params = ParamsAddress(w);
    if (!params) return std::nullopt;
    const std::optional<size_t> iterationsAt = FileOffset(*elf, *params + w.params.iterationsAt);
    const std::optional<size_t> reloadAt = FileOffset(*elf, *params + w.params.reloadAt);
    if (!iterationsAt || !reloadAt || *iterationsAt + 4 > elf->size() || *reloadAt + 4 > elf->size())
        return std::nullopt;
    std::memcpy(elf->data() + *iterationsAt, &iterations, 4);
    std::memcpy(elf->data() + *reloadAt, &reload, 4);
    return WriteFile(path, *elf);
}

struct Spread {
    double min = 0, median = 0, max = 0;
};

Spread SpreadOf(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    const double median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    return {v.front(), median, v.back()};
}

void PrintSpread(const char* label, const std::vector<double>& cpu, const std::vector<double>& peak) {
    const Spread c = SpreadOf(cpu);
    const Spread m = SpreadOf(peak);
    std::printf("  %-9s CPU s min %7.3f median %7.3f max %7.3f   peak MiB median %6.1f max %6.1f\n", label, c.min,
                c.median, c.max, m.median, m.max);
}

bool RunWorkload(const Workload& w, double scale, int repeat, const fs::path& dir,
                 const std::optional<std::string>& qemu) {
    const auto iterations = static_cast<uint32_t>(std::max(1.0, w.iterations * scale));
    const uint32_t qemuReload = w.reload == 0 ? 0 : (w.reload + 1) / kQemuInstructionsPerSysTickCount - 1;
    const std::optional<fs::path> emuElf = PatchedCopy(w, iterations, w.reload, dir / (std::string(w.name) + ".elf"));
    const std::optional<fs::path> qemuElf =
        PatchedCopy(w, iterations, qemuReload, dir / (std::string(w.name) + "-qemu.elf"));
    if (!emuElf || !qemuElf) {
        std::fprintf(stderr, "process_bench: cannot read or patch %s\n", w.elf);
        return false;
    }
    std::printf("workload %s: %u iterations", w.name, iterations);
    if (w.reload != 0) std::printf(", SysTick every %u cycles", w.reload + 1);
    std::printf(", %d runs each\n", repeat);
    std::vector<double> emuCpu, emuPeak, qemuCpu, qemuPeak;
    for (int i = 0; i < repeat; ++i) {
        const ProcessRun e = Run({g_emu, "--on-reset", "stop", emuElf->string()});
        if (!Expect(e, 6, w.name)) return false;
        emuCpu.push_back(e.cpuSeconds);
        emuPeak.push_back(e.peakMib);
        if (!qemu || !w.onQemu) continue;
        const ProcessRun q = Run({*qemu, "-M", "mps2-an386", "-icount", "shift=0,align=off", "-display", "none",
                                  "-serial", "none", "-monitor", "none", "-no-reboot", "-kernel", qemuElf->string()});
        if (!Expect(q, 0, w.name)) return false;
        qemuCpu.push_back(q.cpuSeconds);
        qemuPeak.push_back(q.peakMib);
    }
    PrintSpread("tm4c-emu", emuCpu, emuPeak);
    if (w.waitsTicks) {
        const double boardSeconds = iterations * (w.reload + 1.0) / kBoardClockHz;
        const Spread c = SpreadOf(emuCpu);
        std::printf("  tm4c-emu  board s per CPU s min %7.0f median %7.0f max %7.0f\n", boardSeconds / c.max,
                    boardSeconds / c.median, boardSeconds / c.min);
    }
    if (!w.onQemu) {
        std::printf("  tm4c-emu only: no ratio\n");
        return true;
    }
    if (!qemu) {
        std::printf("  qemu-system-arm not installed: no ratio\n");
        return true;
    }
    PrintSpread("qemu", qemuCpu, qemuPeak);
    std::printf("  ratio of medians %.2f x QEMU -icount (CPU)\n", SpreadOf(qemuCpu).median / SpreadOf(emuCpu).median);
    return true;
}

bool Workloads(double scale, int repeat, const fs::path& dir, const std::optional<std::string>& qemu) {
    static const Workload kWorkloads[] = {
        {"mix", WORKLOAD_DIR "/mix.elf", 20000, 0},
        {"sort", WORKLOAD_DIR "/sort.elf", 20000, 0},
        {"matrix", WORKLOAD_DIR "/matrix.elf", 30000, 0},
        {"recursion", WORKLOAD_DIR "/recursion.elf", 100000, 0},
        {"memops", WORKLOAD_DIR "/memops.elf", 100000, 0},
        {"crc", WORKLOAD_DIR "/crc.elf", 20000, 0},
        {"tick-1k", WORKLOAD_DIR "/mix-tick.elf", 20000, 15999},
        {"tick-100k", WORKLOAD_DIR "/mix-tick.elf", 20000, 159},
        {"poll-1k", WORKLOAD_DIR "/poll.elf", 50000, 15999, true},
        {"wfi-1k", WORKLOAD_DIR "/wfi.elf", 50000, 15999, true},
        {"poll-uart-1k", WORKLOAD_DIR "/poll-uart.elf", 50000, 15999, true, false},
        {"rtos-pingpong", RTOS_ELF, 30000, 15999, false, true, kRtosParams},
    };
    for (const Workload& w : kWorkloads) {
        if (!g_onlyWorkload.empty() && g_onlyWorkload != w.name) continue;
        if (!RunWorkload(w, scale, repeat, dir, qemu)) return false;
    }
    return true;
}

// --- figures ------------------------------------------------------------------

void PrintRun(const char* label, const ProcessRun& run) {
    std::printf("  %-10s %8.3f s wall %8.3f s CPU", label, run.wallSeconds, run.cpuSeconds);
}

// Best (least CPU time) of `repeat` runs, tm4c-emu and QEMU taking turns:
// processes on a shared machine swing by up to 2x, the best run is the one
// least disturbed.
bool BusyLoop(const char* name, const std::vector<uint8_t>& body, uint32_t passes, int repeat, const fs::path& dir,
              const std::optional<std::string>& qemu) {
    const fs::path image = WriteFile(dir / (std::string(name) + ".elf"), BusyImage(body, passes));
    const double instructions = static_cast<double>(BusyInstructions(passes));
    std::printf("busy loop, %s: %u passes, %.3g instructions, best of %d\n", name, passes, instructions, repeat);
    const std::vector<std::string> emuArgs{TM4C_EMU, "--on-reset", "stop", image.string()};
    std::vector<std::string> qemuArgs;
    if (qemu) {
        qemuArgs = {*qemu,    "-M",     "mps2-an386", "-icount",    "shift=0,align=off", "-display", "none",
                    "-serial", "none", "-monitor",   "none",        "-no-reboot",        "-kernel",  image.string()};
    }
    std::optional<ProcessRun> emu;
    std::optional<ProcessRun> peer;
    for (int i = 0; i < repeat; ++i) {
        const ProcessRun e = Run(emuArgs);
        if (!Expect(e, 6, "tm4c-emu on the busy loop")) return false;
        if (!emu || e.cpuSeconds < emu->cpuSeconds) emu = e;
        if (!qemu) continue;
        const ProcessRun q = Run(qemuArgs);
        if (!Expect(q, 0, "qemu-system-arm on the busy loop")) return false;
        if (!peer || q.cpuSeconds < peer->cpuSeconds) peer = q;
    }
    PrintRun("tm4c-emu", *emu);
    std::printf(" %7.0f MIPS per CPU s\n", instructions / emu->cpuSeconds / 1e6);
    if (!peer) {
        std::printf("  qemu-system-arm not installed: no ratio\n");
        return true;
    }
    PrintRun("qemu", *peer);
    std::printf(" %7.0f MIPS per CPU s\n", instructions / peer->cpuSeconds / 1e6);
    std::printf("  ratio      %8.2f x QEMU -icount (CPU), %.2f x (wall)\n", peer->cpuSeconds / emu->cpuSeconds,
                peer->wallSeconds / emu->wallSeconds);
    return true;
}

std::string SecondsArg(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", seconds);
    return text;
}

// Board seconds per CPU second of a tm4c-emu run of the given board time.
bool BoardRate(const char* label, const char* image, double boardSeconds, ProcessRun& run) {
    run = Run({TM4C_EMU, "--seconds", SecondsArg(boardSeconds), image});
    if (!Expect(run, 0, label)) return false;
    return true;
}

void PrintBoardRate(const char* label, double boardSeconds, const ProcessRun& run) {
    std::printf("%s: %.6g board s\n", label, boardSeconds);
    PrintRun("tm4c-emu", run);
    std::printf(" %9.1f board s per CPU s (%.1f per wall s), %llu output bytes\n", boardSeconds / run.cpuSeconds,
                boardSeconds / run.wallSeconds, static_cast<unsigned long long>(run.outputBytes));
}

// The echo image's rate changes by orders of magnitude with the emulator's
// idle handling, so the board time grows until a run takes half a CPU
// second or more (start-up then weighs little).
bool EchoIdle() {
    double boardSeconds = 0.5;
    ProcessRun run;
    for (;;) {
        if (!BoardRate("tm4c-emu on the echo image", ECHO_ELF, boardSeconds, run)) return false;
        if (run.cpuSeconds >= 0.5 || boardSeconds >= 1e6) break;
        boardSeconds *= std::clamp(1.0 / std::max(run.cpuSeconds, 1e-3), 2.0, 100.0);
    }
    PrintBoardRate("echo image waiting for input", boardSeconds, run);
    return true;
}

bool ResetTest() {
    ProcessRun run;
    if (!BoardRate("tm4c-emu on the reset test", RESET_TEST_ELF, 1000, run)) return false;
    PrintBoardRate("reset test, whole process", 1000, run);
    return true;
}

bool StartUp() {
    constexpr int kRuns = 21;
    std::vector<double> times;
    for (int i = 0; i < kRuns; ++i) {
        const ProcessRun run = Run({TM4C_EMU, "--seconds", "10", RESET_TEST_ELF}, true);
        if (run.firstByteSeconds < 0) {
            std::fprintf(stderr, "process_bench: no output from tm4c-emu:\n%s", run.errorText.c_str());
            return false;
        }
        times.push_back(run.firstByteSeconds);
    }
    std::sort(times.begin(), times.end());
    std::printf("start-up to the first byte of output, reset test, %d runs: min %.2f ms, median %.2f ms, max %.2f ms\n",
                kRuns, times.front() * 1e3, times[kRuns / 2] * 1e3, times.back() * 1e3);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t passes = 125'000'000;
    int repeat = 3;
    double scale = 1.0;
    std::string only;
    const char* usage =
        "usage: process_bench [--passes N] [--repeat N] [--scale X] [--emu PATH] [--only busy|workloads|echo|reset|startup]\n"
        "                     [--workload NAME]\n";
    for (int i = 1; i < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "process_bench: %s needs a value\n%s", option.c_str(), usage);
            return 2;
        }
        if (option == "--passes") {
            passes = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        } else if (option == "--repeat") {
            repeat = std::max(1, std::atoi(argv[i + 1]));
        } else if (option == "--emu") {
            g_emu = argv[i + 1];
        } else if (option == "--scale") {
            scale = std::strtod(argv[i + 1], nullptr);
        } else if (option == "--workload") {
            g_onlyWorkload = argv[i + 1];
        } else if (option == "--only") {
            only = argv[i + 1];
            if (only != "busy" && only != "workloads" && only != "echo" && only != "reset" && only != "startup") {
                std::fprintf(stderr, "process_bench: --only: unknown benchmark '%s'\n%s", only.c_str(), usage);
                return 2;
            }
        } else {
            std::fprintf(stderr, "process_bench: unknown option '%s'\n%s", option.c_str(), usage);
            return 2;
        }
    }
    cpu_set_t cpus;
    const int online = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
    std::printf("machine: nproc %d (%u hardware threads), %s; build type %s\n", online,
                std::thread::hardware_concurrency(), CpuModel().c_str(), BUILD_TYPE);
    const std::optional<std::string> qemu = FindOnPath("qemu-system-arm");

    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/process_bench.XXXXXX";
    std::vector<char> dirName(pattern.begin(), pattern.end());
    dirName.push_back('\0');
    if (mkdtemp(dirName.data()) == nullptr) {
        std::perror("process_bench: mkdtemp");
        return 1;
    }
    const fs::path dir = dirName.data();

    const auto wanted = [&only](const char* name) { return only.empty() || only == name; };
    bool ok = true;
    if (ok && wanted("busy")) ok = BusyLoop("alu", kAluBody, passes, repeat, dir, qemu);
    if (ok && wanted("busy")) ok = BusyLoop("store", kStoreBody, passes, repeat, dir, qemu);
    if (ok && wanted("workloads")) ok = Workloads(scale, repeat, dir, qemu);
    if (ok && wanted("echo")) ok = EchoIdle();
    if (ok && wanted("reset")) ok = ResetTest();
    if (ok && wanted("startup")) ok = StartUp();
    fs::remove_all(dir);
    return ok ? 0 : 1;
}
