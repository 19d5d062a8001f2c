// tm4c-emu as a user runs it: a child process with its standard output and
// error captured, and its exit status.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>  // environ

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "elf_builder.h"

namespace {

struct Outcome {
    int status = -1;  // exit status, or 128 + signal if killed
    std::string out;
    std::string err;
};

// Runs tm4c-emu with args and standard input from /dev/null. onOutput is
// called with the child's pid whenever standard output grows.
Outcome RunEmu(const std::vector<std::string>& args,
               const std::function<void(pid_t, const std::string&)>& onOutput = {}) {
    int outPipe[2];
    int errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, outPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errPipe[0]);
    std::vector<std::string> all{TM4C_EMU};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(all.size() + 1);
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, TM4C_EMU, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(outPipe[1]);
    close(errPipe[1]);
    Outcome o;
    if (spawned != 0) return o;
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buf[4096];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? o.out : o.err).append(buf, static_cast<size_t>(n));
            if (i == 0 && onOutput) onOutput(pid, o.out);
        }
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    o.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    return o;
}

std::string Temp(const std::string& name) {
    return ::testing::TempDir() + "cli_process_test_" + std::to_string(::getpid()) + "_" + name;
}

// A flash image whose program is code at 0x100 and whose every handler is
// `handler` (a branch to itself at 0x180 unless given).
std::string WriteImage(const std::string& name, const std::vector<uint8_t>& code, uint32_t handler = 0x181) {
    using emu::test::ElfBuilder;
    ElfBuilder b;
    std::vector<uint8_t> flash(0x200, 0);
    ElfBuilder::Put32(flash, 0, 0x20000400);
    ElfBuilder::Put32(flash, 4, 0x101);
    for (size_t v = 2; v < 16; ++v) ElfBuilder::Put32(flash, 4 * v, handler);
    std::copy(code.begin(), code.end(), flash.begin() + 0x100);
    flash[0x180] = 0xFE;
    flash[0x181] = 0xE7;
    b.entry = 0x101;
    b.segments.push_back({0, 0, flash, 0x200, ".text"});
    b.symbols.push_back({"ResetISR", 0x101, static_cast<uint32_t>(code.size())});
    b.symbols.push_back({"FaultISR", 0x181, 2});
    return emu::test::WriteFile(Temp(name), b.build());
}

// ldr r0, =ADDR; ldr r1, [r0]; b .
std::vector<uint8_t> LoadFrom(uint32_t addr) {
    return {0x01, 0x48, 0x01, 0x68, 0xfe, 0xe7, 0x00, 0x00, static_cast<uint8_t>(addr),
            static_cast<uint8_t>(addr >> 8), static_cast<uint8_t>(addr >> 16), static_cast<uint8_t>(addr >> 24)};
}

struct BadRun {
    const char* what;
    std::function<std::vector<std::string>()> args;
    const char* message;  // part of standard error
};

class CliRejects : public ::testing::TestWithParam<BadRun> {};

TEST_P(CliRejects, WithStatus2AndAMessageOnStandardError) {
    const Outcome o = RunEmu(GetParam().args());
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "") << "standard output carries UART0 bytes only";
    EXPECT_NE(o.err.find(GetParam().message), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    BadInput, CliRejects,
    ::testing::Values(
        BadRun{"NoArguments", [] { return std::vector<std::string>{}; }, "tm4c-emu: no image given"},
        BadRun{"UnknownOption", [] { return std::vector<std::string>{"--fast", "x.elf"}; },
               "unknown option '--fast' (see tm4c-emu --help)"},
        BadRun{"MalformedTime", [] { return std::vector<std::string>{"--seconds", "1s", "x.elf"}; },
               "--seconds: time '1s' is not a decimal number of seconds"},
        BadRun{"HoldBackwards", [] { return std::vector<std::string>{"--hold", "scl:2:1", "x.elf"}; },
               "--hold: the hold ends"},
        BadRun{"BadEscape", [] { return std::vector<std::string>{"--send", "0:\\q", "x.elf"}; },
               "--send: unknown escape \\q"},
        BadRun{"MissingFile", [] { return std::vector<std::string>{Temp("absent.elf")}; },
               "absent.elf: cannot open: No such file or directory"},
        BadRun{"Directory", [] { return std::vector<std::string>{"/"}; }, "tm4c-emu: /: cannot read: Is a directory"},
        BadRun{"NotElf",
               [] {
                   std::ofstream(Temp("text.elf")) << "not an image\n";
                   return std::vector<std::string>{Temp("text.elf")};
               },
               "text.elf: not an ELF file"},
        BadRun{"NotArm",
               [] {
                   auto b = emu::test::ElfBuilder::minimal();
                   b.machine = EM_X86_64;
                   return std::vector<std::string>{emu::test::WriteFile(Temp("x86.elf"), b.build())};
               },
               "x86.elf: not an ARM ELF file"},
        BadRun{"SegmentOutside",
               [] {
                   auto b = emu::test::ElfBuilder::minimal();
                   b.segments.push_back({0x60000000, 0x60000000, {1, 2}, 2, ".ext"});
                   return std::vector<std::string>{emu::test::WriteFile(Temp("ext.elf"), b.build())};
               },
               "segment at 0x60000000 (2 bytes, loaded at 0x60000000) lies outside flash"},
        BadRun{"EntryOutside",
               [] {
                   auto b = emu::test::ElfBuilder::minimal();
                   b.entry = 0x20001001;
                   return std::vector<std::string>{emu::test::WriteFile(Temp("entry.elf"), b.build())};
               },
               "entry point 0x20001001 lies outside the image"},
        BadRun{"UnwritableUart0File",
               [] {
                   return std::vector<std::string>{"--uart0", "file:/nonexistent/dir/out.txt",
                                                   WriteImage("idle.elf", {0xFE, 0xE7})};
               },
               "cannot open /nonexistent/dir/out.txt: No such file or directory"},
        BadRun{"UnwritableVcd",
               [] {
                   return std::vector<std::string>{"--vcd", "/nonexistent/dir/t.vcd",
                                                   WriteImage("idle.elf", {0xFE, 0xE7})};
               },
               "cannot open /nonexistent/dir/t.vcd"}),
    [](const ::testing::TestParamInfo<BadRun>& param) { return std::string(param.param.what); });

TEST(Cli, HelpGoesToStandardOutputWithStatus0) {
    const Outcome o = RunEmu({"--help"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.rfind("Usage: tm4c-emu [options] IMAGE.elf\n", 0), 0u) << o.out;
    EXPECT_EQ(o.err, "");
}

struct StopCase {
    const char* what;
    std::function<std::string()> image;
    int status;
    std::vector<const char*> messages;  // parts of the one line on standard error
};

class CliStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(CliStops, WithItsStatusAndOneLineThatNamesIt) {
    const Outcome o = RunEmu({"--seconds", "1", GetParam().image()});
    EXPECT_EQ(o.status, GetParam().status) << o.err;
    EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
    for (const char* part : GetParam().messages) EXPECT_NE(o.err.find(part), std::string::npos) << part << " in " << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    Stops, CliStops,
    ::testing::Values(
        StopCase{"StopHandler", [] { return WriteImage("gated.elf", LoadFrom(0x4000C000)); }, 3,
                 {"stopped in handler FaultISR", "exception 3 (HardFault)", "CFSR 0x", "HFSR 0x",
                  "fault address 0x4000c000", "stacked PC 0x"}},
        StopCase{"Lockup", [] { return WriteImage("lockup.elf", LoadFrom(0x4000C000), 0x101); }, 4,
                 {"locked up", "exception 3 (HardFault)"}},
        // Nothing behind the address, or a block of the chip the emulator
        // does not model: a bus fault the firmware takes, named in the stop.
        StopCase{"LoadFromNothing", [] { return WriteImage("unmapped.elf", LoadFrom(0x60000000)); }, 3,
                 {"stopped in handler FaultISR", "fault address 0x60000000",
                  "bus error on a load at 0x60000000 (nothing is behind this address)"}},
        StopCase{"LoadFromAnUnmodelledPeripheral", [] { return WriteImage("timer0.elf", LoadFrom(0x40030000)); }, 3,
                 {"stopped in handler FaultISR", "fault address 0x40030000",
                  "bus error on a load at 0x40030000: 16/32-Bit Timers 0-5 (not modelled by the emulator)"}}),
    [](const ::testing::TestParamInfo<StopCase>& param) { return std::string(param.param.what); });

// The reset test image on the board: the banner first, as the console sends
// it, and an orderly end when the time is up.
TEST(CliResetTest, TwoSecondsPrintTheClearScreenAndTheBanner) {
    const Outcome o = RunEmu({"--seconds", "2", RESET_TEST_ELF});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const std::string banner = "\x1b[2J\x1b[H" "I2C0 Reset Test\r\n";
    EXPECT_EQ(o.out.substr(0, banner.size()), banner);
}

TEST(CliResetTest, AVcdTraceHoldsTheMarkerAndTheConsoleLine) {
    const std::string vcd = Temp("reset.vcd");
    const Outcome o = RunEmu({"--seconds", "1.2", "--vcd", vcd, "--hold", "sda:0.1:0.2", RESET_TEST_ELF});
    ASSERT_EQ(o.status, 0) << o.err;
    std::ifstream in(vcd);
    std::stringstream text;
    text << in.rdbuf();
    const std::string trace = text.str();
    for (const char* decl : {"$timescale 1ps $end", "$var wire 1 ! PF0 $end", "$var wire 1 \" I2C0_SCL $end",
                             "$var wire 1 # I2C0_SDA $end", "$var wire 1 $ UART0_TX $end"}) {
        EXPECT_NE(trace.find(decl), std::string::npos) << decl;
    }
    EXPECT_NE(trace.find("#0\n$dumpvars\n0!\n1\"\n1#\n1$\n$end\n"), std::string::npos) << "initial values";
    EXPECT_NE(trace.find("#100000000000\n0#\n"), std::string::npos) << "SDA held from 0.1 s";
    EXPECT_NE(trace.find("#200000000000\n1#\n"), std::string::npos) << "released at 0.2 s";
    EXPECT_NE(trace.find("\n1!\n"), std::string::npos) << "the marker goes high in the first cycle";
    EXPECT_NE(trace.find("\n0$\n"), std::string::npos) << "start bits on UART0_TX";
    // The trace ends at the run's end: 1.2 s, rounded up to a core cycle.
    const size_t last = trace.rfind('#');
    ASSERT_NE(last, std::string::npos);
    const uint64_t end = std::stoull(trace.substr(last + 1));
    EXPECT_GE(end, 1'200'000'000'000u);
    EXPECT_LT(end, 1'200'001'000'000u);
    EXPECT_EQ(trace.back(), '\n');
}

TEST(CliResetTest, SigintEndsTheRunWithStatus130AfterTheOutput) {
    bool sent = false;
    const Outcome o = RunEmu({RESET_TEST_ELF}, [&sent](pid_t pid, const std::string& out) {
        if (!sent && out.find("I2C0 Reset Test") != std::string::npos) {
            sent = true;
            kill(pid, SIGINT);
        }
    });
    ASSERT_TRUE(sent);
    EXPECT_EQ(o.status, 130);
    EXPECT_NE(o.err.find("stopped by SIGINT at t="), std::string::npos) << o.err;
}

TEST(CliResetTest, SentTextReachesTheConsoleAndIsEchoed) {
    // The console echoes what it receives; a line typed after start-up
    // comes back among the report lines.
    const Outcome o = RunEmu({"--seconds", "1.2", "--send", "0.7:hello\\r", RESET_TEST_ELF});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.out.find("hello"), std::string::npos) << o.out;
}

}  // namespace
