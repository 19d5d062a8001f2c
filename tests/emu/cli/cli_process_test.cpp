// tm4c-emu as a user runs it: a child process with its standard output and
// error captured, and its exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "elf_builder.h"

namespace {

using emu::test::Child;
using emu::test::Outcome;
using emu::test::RunEmu;

// The name is appended as it is, with no separator added, and the same name gives the same path
// again, so a later case that reuses a name overwrites the file.
std::string Temp(const std::string& name) {
    return emu::test::ProcessTempDir() + name;
}

// A flash image whose program is code at 0x100 and whose every handler is
// `handler` (a branch to itself at 0x180 unless given).
std::string WriteImage(const std::string& name, const std::vector<uint8_t>& code, uint32_t handler = 0x181) {
    using emu::test::ElfBuilder;
    ElfBuilder b;
    // The code has the 128 bytes from 0x100 up to the default handler at 0x180. Anything longer
    // would have two of its bytes overwritten below.
    std::vector<uint8_t> flash(0x200, 0);
    // The vector table starts with the initial stack pointer, followed by the reset vector: 0x101
    // is address 0x100 with the Thumb bit set.
    ElfBuilder::Put32(flash, 0, 0x20000400);
    ElfBuilder::Put32(flash, 4, 0x101);
    // Entries 2 to 15 are the system exceptions, so whichever fault the code causes, it ends in
    // the same handler.
    for (size_t v = 2; v < 16; ++v) ElfBuilder::Put32(flash, 4 * v, handler);
    std::copy(code.begin(), code.end(), flash.begin() + 0x100);
    // Little-endian 0xE7FE, the Thumb branch to itself. It is written even if the vectors point to
    // another handler.
    flash[0x180] = 0xFE;
    flash[0x181] = 0xE7;
    b.entry = 0x101;
    b.segments.push_back({0, 0, flash, 0x200, ".text"});
    b.symbols.push_back({"ResetISR", 0x101, static_cast<uint32_t>(code.size())});
    // The symbol gives the handler the name that the stop messages are checked for.
    b.symbols.push_back({"FaultISR", 0x181, 2});
    return emu::test::WriteFile(Temp(name), b.build());
}

// ldr r0, =ADDR; ldr r1, [r0]; b .
std::vector<uint8_t> LoadFrom(uint32_t addr) {
    // The first load takes its address from the literal pool: at 0x100 the PC reads as 0x104, and
    // the offset of 4 leads to 0x108, the ninth byte here. The two zero bytes keep that word
    // aligned, so code placed in front must keep the alignment too.
    return {0x01, 0x48, 0x01, 0x68, 0xfe, 0xe7, 0x00, 0x00, static_cast<uint8_t>(addr),
            static_cast<uint8_t>(addr >> 8), static_cast<uint8_t>(addr >> 16), static_cast<uint8_t>(addr >> 24)};
}

// The arguments come from a function, so the files a case needs are written when its test runs,
// not when the list of cases is built before any test starts.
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
    // The first line end must also be the last character. An empty text would pass as well, since
    // npos equals size() - 1 there, so the check for the message above is needed beside this one.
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
        BadRun{"SegmentsOverlap",
               [] {
                   auto b = emu::test::ElfBuilder::minimal();
                   b.segments.push_back({0x100, 0x100, {0x00, 0xBF}, 2, ".patch"});
                   return std::vector<std::string>{emu::test::WriteFile(Temp("overlap.elf"), b.build())};
               },
               "overlap.elf: segments at 0x00000000 and 0x00000100 overlap with different bytes"},
        BadRun{"EmptyUntil", [] { return std::vector<std::string>{"--until", "", "x.elf"}; },
               "--until: needs a text to wait for"},
        BadRun{"PortOutOfRange", [] { return std::vector<std::string>{"--uart0", "tcp:70000", "x.elf"}; },
               "--uart0: tcp: port '70000' is not a number from 0 to 65535"},
        BadRun{"TwoI2cDevicesAtOneAddress",
               [] {
                   return std::vector<std::string>{"--i2c0", "eeprom:0x50", "--i2c0=stuck:80:1",
                                                   WriteImage("idle.elf", {0xFE, 0xE7})};
               },
               "--i2c0: two devices at address 0x50"},
        BadRun{"BadTerminalFrame", [] { return std::vector<std::string>{"--terminal", "115200,8N3", "x.elf"}; },
               "--terminal: frame '8N3' is not data bits 5-8"},
        BadRun{"UnwritableUart0File",
               [] {
                   return std::vector<std::string>{"--uart0", "file:/nonexistent/dir/out.txt",
                                                   WriteImage("idle.elf", {0xFE, 0xE7})};
               },
               "cannot open /nonexistent/dir/out.txt: No such file or directory"},
        BadRun{"BinInSram",
               [] {
                   std::ofstream(Temp("sram.bin")) << std::string("\x00\x04\x00\x20\x01\x01\x00\x00", 8);
                   return std::vector<std::string>{"--load-address", "0x20000000", Temp("sram.bin")};
               },
               "sram.bin: no vector table at address 0"},
        BadRun{"LoadAddressForAnElf", [] { return std::vector<std::string>{"--load-address", "0", RESET_TEST_ELF}; },
               "--load-address: " RESET_TEST_ELF " is an ELF file, which names its own addresses"},
        BadRun{"HexChecksum",
               [] {
                   std::ofstream(Temp("bad.hex")) << ":020000040000FA\n:0400000000040020D9\n:00000001FF\n";
                   return std::vector<std::string>{Temp("bad.hex")};
               },
               "bad.hex:2: checksum mismatch"},
        BadRun{"HexTruncated",
               [] {
                   std::ofstream(Temp("cut.hex")) << ":0400000000040020D8\n";
                   return std::vector<std::string>{Temp("cut.hex")};
               },
               "cut.hex: no end-of-file record: the HEX file is truncated"},
        BadRun{"NeitherElfNorBinNorHex",
               [] {
                   std::ofstream(Temp("image.img")) << std::string("\x00\x04\x00\x20", 4);
                   return std::vector<std::string>{Temp("image.img")};
               },
               "image.img: not an ELF file, nor a .bin or .hex image (give the .elf the build makes beside it)"},
        BadRun{"UnknownVcdSignal", [] { return std::vector<std::string>{"--vcd-signals", "PF0,PI0", "x.elf"}; },
               "--vcd-signals: unknown signal 'PI0' (a pin PA0 ... PQ7, I2C0_SCL, I2C0_SDA, UART0_TX ... UART7_RX)"},
        BadRun{"VcdSignalTwice", [] { return std::vector<std::string>{"--vcd-signals", "PF0,PF0", "x.elf"}; },
               "--vcd-signals: signal 'PF0' named twice"},
        BadRun{"UnknownTraceCategory", [] { return std::vector<std::string>{"--trace", "int,guest_errors", "x.elf"}; },
               "--trace: unknown category 'guest_errors' (int, fault, mmio, guest-errors or insn)"},
        BadRun{"TraceFileWithoutTrace", [] { return std::vector<std::string>{"--trace-file", "t.txt", "x.elf"}; },
               "--trace-file needs --trace LIST"},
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
    // A reverse search that may only start at position 0 finds the text there or not at all, so
    // this means "begins with". Other tests below use the same form.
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
    // The second is only an upper limit; the faults come within the first few instructions and end
    // the run long before.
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
        StopCase{"LoadFromAnUnmodelledPeripheral", [] { return WriteImage("ssi0.elf", LoadFrom(0x40008000)); }, 3,
                 {"stopped in handler FaultISR", "fault address 0x40008000",
                  "bus error on a load at 0x40008000: SSI0-SSI3 (not modelled by the emulator)"}}),
    [](const ::testing::TestParamInfo<StopCase>& param) { return std::string(param.param.what); });

// Guest errors name themselves once, as they happen, and are counted when
// the run ends.
TEST(Cli, GuestErrorsAreNamedOnceAndCountedAtTheEnd) {
    // ldr r0, =0xE000ED0C (AIRCR); ldr r3, =0x1F0 (flash); movs r1, #0; movs r2, #3;
    // 1: str r1, [r0] (no VECTKEY); str r1, [r3]; subs r2, #1; bne 1b; b .
    const std::vector<uint8_t> code{0x04, 0x48, 0x05, 0x4b, 0x00, 0x21, 0x03, 0x22, 0x01, 0x60, 0x19, 0x60, 0x01, 0x3a,
                                    0xfb, 0xd1, 0xfe, 0xe7, 0x00, 0x00, 0x0c, 0xed, 0x00, 0xe0, 0xf0, 0x01, 0x00, 0x00};
    // The loop runs three times with two bad stores in each pass: 3 times 2 gives the 6 errors of
    // 2 kinds expected below. The final branch to itself then ends the run as a thread-mode loop,
    // with status 3.
    const Outcome o = RunEmu({"--seconds", "1", WriteImage("mistakes.elf", code)});
    EXPECT_EQ(o.status, 3) << o.err;
    const std::string aircr = "tm4c-emu: guest error: SCS: AIRCR write without VECTKEY at 0xe000ed0c\n";
    const size_t first = o.err.find(aircr);
    ASSERT_NE(first, std::string::npos) << o.err;
    // The summary at the end cannot match here, because it reads "guest error 3 times:" where the
    // searched text has "guest error:".
    EXPECT_EQ(o.err.find(aircr, first + 1), std::string::npos) << "named once: " << o.err;
    const size_t stop = o.err.find("stopped in a thread-mode loop");
    const size_t count = o.err.find("tm4c-emu: guest errors: 6 in all, of 2 kinds\n");
    ASSERT_NE(count, std::string::npos) << o.err;
    // If the stop message were absent, stop would be npos, the largest value. This check would
    // pass, but the next one would fail.
    EXPECT_LT(first, stop);
    EXPECT_LT(stop, count) << "the count comes at the end";
    EXPECT_NE(o.err.find("tm4c-emu: guest error 3 times: SCS: AIRCR write without VECTKEY at 0xe000ed0c\n"),
              std::string::npos)
        << o.err;
}

// A system reset request restarts the board (one line each on standard
// error) unless --on-reset stop makes it a stop with status 6. The program
// counts its starts in SRAM and asks for a reset below three, then stops in
// a loop (status 3):
// ldr r0, =0x20000200; ldr r1, [r0]; adds r1, #1; str r1, [r0]; cmp r1, #3;
// beq 2f; ldr r0, =0xE000ED0C (AIRCR); ldr r1, =0x05FA0004 (SYSRESETREQ);
// str r1, [r0]; dsb; 1: b 1b; 2: b 2b
TEST(Cli, OnResetRestartsTheBoardOrStops) {
    const std::vector<uint8_t> code{0x06, 0x48, 0x01, 0x68, 0x01, 0x31, 0x01, 0x60, 0x03, 0x29, 0x05, 0xd0, 0x04, 0x48,
                                    0x05, 0x49, 0x01, 0x60, 0xbf, 0xf3, 0x4f, 0x8f, 0xfe, 0xe7, 0xfe, 0xe7, 0x00, 0x00,
                                    0x00, 0x02, 0x00, 0x20, 0x0c, 0xed, 0x00, 0xe0, 0x04, 0x00, 0xfa, 0x05};
    const std::string image = WriteImage("sysreset.elf", code);
    for (const char* restart : {"", "--on-reset=restart"}) {
        std::vector<std::string> args{"--seconds", "1", image};
        if (*restart != 0) args.insert(args.begin(), restart);
        const Outcome o = RunEmu(args);
        EXPECT_EQ(o.status, 3) << o.err;
        const std::string line = "tm4c-emu: system reset at t=0.000";
        const size_t first = o.err.find(line);
        ASSERT_NE(first, std::string::npos) << o.err;
        EXPECT_NE(o.err.find(line, first + 1), std::string::npos) << "two resets: " << o.err;
        EXPECT_NE(o.err.find("(AIRCR.SYSRESETREQ)"), std::string::npos) << o.err;
    }
    const Outcome stop = RunEmu({"--on-reset", "stop", "--seconds", "1", image});
    EXPECT_EQ(stop.status, 6) << stop.err;
    EXPECT_NE(stop.err.find("system reset requested"), std::string::npos) << stop.err;
    EXPECT_EQ(RunEmu({"--on-reset", "halt", image}).status, 2);
}

// A timer's PWM output on the pin muxed to it (PL4: T0CCP0), in the trace:
// 10 us periods, high for the first 2.5 us, from the enable at 3 us on.
TEST(CliTrace, APwmOutputDrivesItsPinInTheTrace) {
    const std::string vcd = Temp("pwm.vcd");
    const Outcome o = RunEmu({"--seconds", "0.00003", "--vcd", vcd, "--vcd-signals", "PL4", "--vcd-resolution", "1ns",
                              std::string(BARE_IMAGES) + "/timer_pwm.elf"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    std::ifstream in(vcd);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("#0\n$dumpvars\n0!\n$end\n#3000\n1!\n#5500\n0!\n#13000\n1!\n#15500\n0!\n#23000\n1!\n"
                              "#25500\n0!\n"),
              std::string::npos)
        << text.str();
}

// The reset test image on the board: the banner first, as the console sends
// it, and an orderly end when the time is up.
TEST(CliResetTest, TwoSecondsPrintTheClearScreenAndTheBanner) {
    // Reaching the time limit is a normal end: status 0 and nothing on standard error, unlike a
    // stop of the guest.
    const Outcome o = RunEmu({"--seconds", "2", RESET_TEST_ELF});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    const std::string banner = "\x1b[2J\x1b[H" "I2C0 Reset Test\r\n";
    EXPECT_EQ(o.out.substr(0, banner.size()), banner);
}

// --vcd-signals: lines of the user's choice, in the order given: a byte
// typed into UART0's receive line, frame for frame, a pin, and UART1's
// transmit line; a GTKWave save file beside the trace names them all.
TEST(CliTrace, SignalsOfTheUsersChoiceAndASaveFileThatShowsThem) {
    const std::string vcd = Temp("chosen.vcd");
    const Outcome o = RunEmu({"--seconds", "0.2", "--send", "0.1:a", "--vcd", vcd, "--vcd-signals",
                              "UART0_RX,PF0,UART1_TX", ECHO_ELF});
    ASSERT_EQ(o.status, 0) << o.err;
    std::ifstream in(vcd);
    std::stringstream text;
    text << in.rdbuf();
    const std::string trace = text.str();
    for (const char* decl : {"$var wire 1 ! UART0_RX $end", "$var wire 1 \" PF0 $end", "$var wire 1 # UART1_TX $end"})
        EXPECT_NE(trace.find(decl), std::string::npos) << decl;
    EXPECT_EQ(trace.find("I2C0_SCL"), std::string::npos) << "only the signals named";
    // 'a' (0x61) at 115200 baud from 0.1 s: start bit, 1, four 0s, 1, 1, 0, stop bit; 8.68 us a bit.
    EXPECT_NE(trace.find("#1000000\n0!\n#1000087\n1!\n#1000174\n0!\n#1000521\n1!\n#1000694\n0!\n#1000781\n1!\n"),
              std::string::npos)
        << trace;
    std::ifstream save(Temp("chosen.gtkw"));
    std::stringstream saved;
    saved << save.rdbuf();
    EXPECT_NE(saved.str().find("[dumpfile] \"chosen.vcd\"\n"), std::string::npos) << saved.str();
    EXPECT_NE(saved.str().find("board.UART0_RX\nboard.PF0\nboard.UART1_TX\n"), std::string::npos) << saved.str();
}

// --trace: the interrupts, faults, peripheral accesses by register name and
// every guest error, each with its board time, in the file named; the
// instructions on standard error.
TEST(CliTrace, TheCoresEventsWithBoardTime) {
    const std::string file = Temp("trace.txt");
    const std::string image = std::string(BARE_IMAGES) + "/print_fault.elf";
    const Outcome o = RunEmu({"--seconds", "0.1", "--trace", "int,fault,mmio,guest-errors", "--trace-file", file, image});
    EXPECT_EQ(o.status, 3) << o.err;
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    const std::string trace = text.str();
    for (const char* line : {"t=0.000000812 s mmio: write SYSCTL.RCGCUART (0x400fe618, 4 bytes) <- 0x00000001\n",
                             "s mmio: write GPIO_PORTA(APB).PCTL (0x4000452c, 4 bytes) <- 0x00000011\n",
                             "s mmio: write UART0.CTL (0x4000c030, 4 bytes) <- 0x00000301\n",
                             "s guest-error: UART0: read of write-only UART ICR at offset 0x00000044\n",
                             "t=0.001220812 s fault: BusFault at PC 0x0000022c, CFSR bits 0x00008200\n",
                             "t=0.001220812 s int: enter 3 (HardFault), return to 0x0000022c\n"})
        EXPECT_NE(trace.find(line), std::string::npos) << line << "\n" << trace.substr(0, 2000);
    EXPECT_EQ(o.err.find(" mmio: "), std::string::npos) << "the trace went to its file";

    const Outcome insn = RunEmu({"--seconds", "0.000001", "--trace", "insn", image});
    EXPECT_EQ(insn.err.rfind("t=0.000000000 s insn: 0x", 0), 0u) << insn.err.substr(0, 300);
}

// The bench test's purpose: a device stranded mid-read holds SDA low, and
// neither the reset nor the disable/enable of the controller frees it.
TEST(CliResetTest, AStrandedDeviceHoldsSdaThroughBothResets) {
    const Outcome o = RunEmu({"--seconds", "3", "--i2c0", "stuck:0x50:1.2", RESET_TEST_ELF});
    EXPECT_EQ(o.status, 0) << o.err;
    const size_t free = o.out.find("I2C0 MON 3 | RST MON 3\r\n");
    const size_t heldRst = o.out.find("I2C0 MON 1 | RST MON 1\r\n");
    const size_t heldDe = o.out.find("I2C0 MON 1 | D/E MON 1\r\n");
    ASSERT_NE(free, std::string::npos) << o.out;
    ASSERT_NE(heldRst, std::string::npos) << o.out;
    ASSERT_NE(heldDe, std::string::npos) << o.out;
    EXPECT_LT(free, heldRst) << "a free bus until 1.2 s";
    EXPECT_EQ(o.out.find("MON 3", heldRst), std::string::npos) << "never freed: " << o.out;
}

// A test image that reports through semihosting: its writes, its clock, a
// byte of standard input, and its exit code as the run's status. Without
// --semihosting its BKPT 0xAB is a HardFault (DEBUGEVT), as on the chip.
TEST(CliSemihosting, ServesTheCallsAndEndsWithTheGuestsStatus) {
    const std::string image = std::string(BARE_IMAGES) + "/semihosting.elf";
    const std::string file = Temp("semihosting.txt");
    Child child({"-c", "printf Q | \"$0\" --seconds 1 --semihosting-file \"$1\" \"$2\"", TM4C_EMU, file, image},
                Child::Err::Own, "/bin/sh");
    const Outcome o = child.wait();
    EXPECT_EQ(o.status, 42) << o.err;
    EXPECT_EQ(o.err, "tm4c-emu: t=0.050000000 s: the firmware exited with status 42 (semihosting)\n");
    std::ifstream in(file, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, "hello\n!tt\n5TQ");

    const Outcome toStderr = RunEmu({"--seconds", "1", "--semihosting", image});
    EXPECT_EQ(toStderr.status, 42);
    EXPECT_EQ(toStderr.err.rfind("hello\n!tt\n5T\xff", 0), 0u) << "SYS_READC at the end of input is -1: " << toStderr.err;

    const Outcome chip = RunEmu({"--seconds", "1", image});
    EXPECT_EQ(chip.status, 3);
    EXPECT_NE(chip.err.find("stopped in handler FaultISR, exception 3 (HardFault), CFSR 0x00000000, HFSR 0x80000000"),
              std::string::npos)
        << chip.err;
}

// The .bin and .hex the build makes beside the .elf run the same program,
// with one line that says what they lack. Without the symbols SysCtlDelay
// is not known, so its delays run short and more lines come in the time.
TEST(CliResetTest, BinAndHexImagesRunTheProgramOfTheElf) {
    const Outcome elf = RunEmu({"--seconds", "0.2", RESET_TEST_ELF});
    ASSERT_EQ(elf.status, 0) << elf.err;
    ASSERT_NE(elf.out.find("I2C0 RST MON 3"), std::string::npos) << elf.out;
    const std::string stem = std::string(RESET_TEST_ELF).substr(0, std::string(RESET_TEST_ELF).size() - 4);
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--seconds", "0.2", stem + ".bin"},
                                                 std::vector<std::string>{"--seconds", "0.2", "--load-address=0x0", stem + ".bin"},
                                                 std::vector<std::string>{"--seconds", "0.2", stem + ".hex"}}) {
        const Outcome o = RunEmu(args);
        EXPECT_EQ(o.status, 0) << args.back() << ": " << o.err;
        EXPECT_EQ(o.out.substr(0, elf.out.size()), elf.out) << args.back();
        EXPECT_NE(o.err.find("image has no symbols"), std::string::npos) << o.err;
    }
}

TEST(CliResetTest, AVcdTraceHoldsTheMarkerAndTheConsoleLine) {
    const std::string vcd = Temp("reset.vcd");
    // The hold gives the trace two SDA edges at known times, whatever the firmware itself does
    // with the bus.
    const Outcome o = RunEmu({"--seconds", "1.2", "--vcd", vcd, "--hold", "sda:0.1:0.2", RESET_TEST_ELF});
    ASSERT_EQ(o.status, 0) << o.err;
    std::ifstream in(vcd);
    std::stringstream text;
    text << in.rdbuf();
    const std::string trace = text.str();
    // Each declaration ties a signal to its one-character code, and the value lines checked below
    // use only those codes: ! is PF0, a double quote is SCL, # is SDA and $ is UART0_TX.
    for (const char* decl : {"$timescale 100ns $end", "$var wire 1 ! PF0 $end", "$var wire 1 \" I2C0_SCL $end",
                             "$var wire 1 # I2C0_SDA $end", "$var wire 1 $ UART0_TX $end"}) {
        EXPECT_NE(trace.find(decl), std::string::npos) << decl;
    }
    // The marker starts low, while both I2C lines and the UART line start high, their idle level.
    EXPECT_NE(trace.find("#0\n$dumpvars\n0!\n1\"\n1#\n1$\n$end\n"), std::string::npos) << "initial values";
    // One tick is 100 ns, so 0.1 s is 1,000,000 ticks and 0.2 s is 2,000,000.
    EXPECT_NE(trace.find("#1000000\n0#\n"), std::string::npos) << "SDA held from 0.1 s";
    EXPECT_NE(trace.find("#2000000\n1#\n"), std::string::npos) << "released at 0.2 s";
    EXPECT_NE(trace.find("\n1!\n"), std::string::npos) << "the marker goes high in the first cycle";
    EXPECT_NE(trace.find("\n0$\n"), std::string::npos) << "start bits on UART0_TX";
    // The trace ends at the run's end: 1.2 s, rounded up to a core cycle,
    // then to the nearest 100 ns.
    const size_t last = trace.rfind('#');
    // The character # begins a time but is also the code of SDA. The last one in the file is a
    // time only because the trace closes with a time line and no value after it.
    ASSERT_NE(last, std::string::npos);
    // 1.2 s divided by 100 ns is 12,000,000; the conversion stops at the line end that follows the
    // digits.
    EXPECT_EQ(std::stoull(trace.substr(last + 1)), 12'000'000u);
    EXPECT_EQ(trace.back(), '\n');
}

TEST(CliResetTest, SigintEndsTheRunWithStatus130AfterTheOutput) {
    bool sent = false;
    const Outcome o = RunEmu({RESET_TEST_ELF}, [&sent](Child& child) {
        // The search covers all output so far, not just the newest piece, because a read can end
        // in the middle of the banner. The flag keeps later output from sending a second signal.
        if (!sent && child.out().find("I2C0 Reset Test") != std::string::npos) {
            sent = true;
            kill(child.pid(), SIGINT);
        }
    });
    // Without the signal the status below would say nothing about SIGINT, so the test ends here if
    // the banner never came.
    ASSERT_TRUE(sent);
    EXPECT_EQ(o.status, 130);
    // A child killed outright by SIGINT would also be reported as 130, that is 128 + 2. This
    // message shows that the emulator caught the signal and ended the run itself.
    EXPECT_NE(o.err.find("stopped by SIGINT at t="), std::string::npos) << o.err;
}

TEST(CliResetTest, SentTextReachesTheConsoleAndIsEchoed) {
    // The console echoes what it receives; a line typed after start-up
    // comes back among the report lines.
    const Outcome o = RunEmu({"--seconds", "1.2", "--send", "0.7:hello\\r", RESET_TEST_ELF});
    EXPECT_EQ(o.status, 0) << o.err;
    // Only the word itself is searched for, because report lines may come before and after the
    // echo.
    EXPECT_NE(o.out.find("hello"), std::string::npos) << o.out;
}

std::string BareImage(const char* name) { return std::string(BARE_IMAGES) + "/" + name + ".elf"; }

// Messages on standard error come where they belong among UART0's bytes:
// the output is written in chunks, but always before a message.
TEST(CliOutput, StandardOutputAndErrorStayInBoardTimeOrder) {
    // Both outputs share one pipe, so out holds their bytes in the order they were written and err
    // stays empty. With separate pipes that order would be lost.
    Child child({"--seconds", "1", BareImage("print_fault")}, Child::Err::WithOut);
    const Outcome o = child.wait();
    EXPECT_EQ(o.status, 3);
    const std::string expected =
        "hello\r\n"
        "tm4c-emu: guest error: UART0: read of write-only UART ICR at offset 0x00000044\n"
        "after\r\n"
        "tm4c-emu: t=";
    // The expected text stops at "t=", so the exact time of the stop is left open.
    EXPECT_EQ(o.out.substr(0, expected.size()), expected);
    EXPECT_NE(o.out.find("stopped in handler FaultISR"), std::string::npos) << o.out;
}

// The output is compared as a whole, so a byte lost at the end of a run fails the case just as an
// extra one does.
struct EndCase {
    const char* what;
    const char* image;
    int status;
    std::string out;      // all of standard output
    const char* message;  // part of standard error ("" for none)
};

class CliEnds : public ::testing::TestWithParam<EndCase> {};

// At a stop the core halts but the UART sends what its FIFO and shift
// register hold; a thread-mode loop is a stop only where nothing can run.
TEST_P(CliEnds, WithEveryByteSentAndAThreadLoopAStopOnlyWhereNothingCanRun) {
    const Outcome o = RunEmu({"--seconds", "0.02", BareImage(GetParam().image)});
    EXPECT_EQ(o.status, GetParam().status) << o.err;
    EXPECT_EQ(o.out, GetParam().out);
    // An empty message means silence, and it needs its own branch: a search for an empty text
    // succeeds in any output.
    if (*GetParam().message == '\0') {
        EXPECT_EQ(o.err, "");
    } else {
        EXPECT_NE(o.err.find(GetParam().message), std::string::npos) << o.err;
    }
}

// In the SysTick case the main code also loops, yet dots keep coming and the run goes on to its
// time limit with status 0. The same kind of loop with interrupts masked, or with none enabled,
// ends as a stop with status 3.
INSTANTIATE_TEST_SUITE_P(
    LastBytes, CliEnds,
    ::testing::Values(
        EndCase{"FaultWithBytesQueued", "fault_with_bytes_queued", 3, "crash soon!\r\n", "stopped in handler FaultISR"},
        EndCase{"SpinMasked", "spin_masked", 3, "bye\r\n", "stopped in a thread-mode loop"},
        EndCase{"SpinWithNoInterruptEnabled", "spin_no_interrupts", 3, "bye\r\n", "stopped in a thread-mode loop"},
        EndCase{"SpinWhileSysTickRuns", "spin_with_systick", 0, std::string(19, '.'), ""},
        EndCase{"AbortStaysAStop", "abort_with_systick", 3, "", "(abort), exception 0 (thread mode)"}),
    [](const ::testing::TestParamInfo<EndCase>& param) { return std::string(param.param.what); });

struct StackCase {
    const char* what;
    const char* mode;
    int status;
    const char* out;
    std::vector<const char*> lines;  // the lines of standard error begin so, in this order
};

class CliStackCheck : public ::testing::TestWithParam<StackCase> {};

// The image's .stack is 512 bytes; a recursion takes SP 2688 bytes below it.
TEST_P(CliStackCheck, ReportsTheFirstOverflowOnceAndHowDeepItWent) {
    // The time limit is only a backstop: each mode expects a stop, with status 8 if the check
    // itself ends the run and 3 if the program gets to its own end.
    const Outcome o = RunEmu({"--seconds", "0.1", "--stack-check", GetParam().mode, BareImage("stack_overflow")});
    EXPECT_EQ(o.status, GetParam().status) << o.err;
    EXPECT_EQ(o.out, GetParam().out);
    std::vector<std::string> lines;
    std::istringstream err(o.err);
    for (std::string line; std::getline(err, line);) lines.push_back(line);
    // The loop below indexes both lists with one counter, so a difference in length must end the
    // test here.
    ASSERT_EQ(lines.size(), GetParam().lines.size()) << o.err;
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].rfind(GetParam().lines[i], 0), 0u) << lines[i];
}

// The stack spans 0x20001000 to 0x20001200, 512 bytes. SP 0x20000fe0 is 0x20 or 32 bytes below it,
// and the deepest SP, 0x20000580, is 0xA80 or 2688 bytes below. In report mode the program still
// prints "done"; in stop mode it ends before any output.
INSTANTIATE_TEST_SUITE_P(
    StackOverflow, CliStackCheck,
    ::testing::Values(
        StackCase{"Report",
                  "report",
                  3,
                  "done\r\n",
                  {"tm4c-emu: stack overflow at t=0.000002750 s: SP 0x20000fe0 is 32 bytes below the stack "
                   "(0x20001000-0x20001200) after 0x",
                   "tm4c-emu: t=", "tm4c-emu: stack overflow went down to SP 0x20000580, 2688 bytes below the stack"}},
        StackCase{"Stop", "stop", 8, "", {"tm4c-emu: stack overflow at t=", "tm4c-emu: t=0.000002750 s: stack overflow at 0x"}},
        StackCase{"Off", "off", 3, "done\r\n", {"tm4c-emu: t="}}),
    [](const ::testing::TestParamInfo<StackCase>& param) { return std::string(param.param.what); });

// The project's images keep within their stack: a stop would end the run.
TEST(CliStackCheck, NeverTriggersOnTheResetTestAndTheEchoImage) {
    // With the stop mode an overflow would end the run with status 8, so status 0 and an empty
    // standard error together show that none was found.
    const Outcome reset = RunEmu({"--seconds", "3", "--stack-check", "stop", RESET_TEST_ELF});
    EXPECT_EQ(reset.status, 0) << reset.err;
    EXPECT_EQ(reset.err, "");
    // The texts are sent 0.1 s apart, and the last one holds two commands and two further
    // characters in a single burst.
    const Outcome echo = RunEmu({"--seconds", "0.45", "--stack-check", "stop", "--send", "0.1:hello there\\r",
                                 "--send", "0.2:avail\\r", "--send", "0.3:peek h\\rgetc 2\\rab", ECHO_ELF});
    EXPECT_EQ(echo.status, 0) << echo.err;
    EXPECT_EQ(echo.err, "");
    // The 11 is the length of "hello there", counted without the carriage return that ended it.
    EXPECT_NE(echo.out.find("line 11: hello there"), std::string::npos) << echo.out;
}

struct TerminalCase {
    const char* what;
    std::vector<std::string> args;
    const char* image;
    std::string out;                 // all of standard output
    std::vector<const char*> parts;  // in standard error
    // The exact number of lines matters as much as the parts: it shows that no further warning
    // came, which a search for known texts could not.
    size_t errLines;
};

class CliTerminal : public ::testing::TestWithParam<TerminalCase> {};

// The terminal reads the UART's bit stream with its own settings; typed
// bytes go out at them.
TEST_P(CliTerminal, ReadsAndTypesAtItsOwnLineSettings) {
    // The case's own options go between the time limit and the image, so a case with none runs
    // with the terminal's default settings.
    std::vector<std::string> args{"--seconds", "0.01"};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    args.push_back(BareImage(GetParam().image));
    const Outcome o = RunEmu(args);
    // Each image ends in a stop, so even a run with matching settings has one line on standard
    // error.
    EXPECT_EQ(o.status, 3) << o.err;
    EXPECT_EQ(o.out, GetParam().out);
    for (const char* part : GetParam().parts) EXPECT_NE(o.err.find(part), std::string::npos) << part << " in " << o.err;
    EXPECT_EQ(static_cast<size_t>(std::count(o.err.begin(), o.err.end(), '\n')), GetParam().errLines) << o.err;
}

// At half the terminal's speed each UART bit is read twice. For "h", 0x68, the terminal takes half
// the start bit as its own, then reads seven lows and one high: 0x80. With 7E1 read as 8N1 the
// parity bit becomes bit 7: "h" has three ones, so it arrives as 0xE8, while "e" has four and is
// unchanged. The typed zero byte is low for 9 bit times, 18 at twice the speed, so the receiver
// finds a low where its stop bit belongs.
INSTANTIATE_TEST_SUITE_P(
    LineSettings, CliTerminal,
    ::testing::Values(
        TerminalCase{"SlowerUartGarbles",
                     {},
                     "print_57600",
                     std::string("\x80\x9e" "f\x06\x9e\xe0\x9e\xfe\x9e\xe6\x80\x98\x80"),
                     {"UART0 sends at 57606 baud 8N1 from t=", "but the terminal reads 115200 baud 8N1 (--terminal)",
                      "the terminal saw 2 framing and 0 parity errors"},
                     3},
        TerminalCase{"SlowerTerminalReadsIt", {"--terminal", "57600"}, "print_57600", "hello\r\n", {}, 1},
        TerminalCase{"ParityBitReadAsData",
                     {},
                     "print_7e1",
                     "\xe8" "ello\x8d\n",
                     {"UART0 sends at 115108 baud 7E1", "terminal reads 115200 baud 8N1"},
                     2},
        TerminalCase{"SevenBitTerminalReadsIt", {"--terminal=115200,7E1"}, "print_7e1", "hello\r\n", {}, 1},
        TerminalCase{"TypedByteIsAFramingErrorForAFasterUart",
                     {"--send", "0.0005:\\x00"},
                     "rx_230400",
                     "rx 1\r\n",
                     {},
                     1}),
    [](const ::testing::TestParamInfo<TerminalCase>& param) { return std::string(param.param.what); });

TEST(CliOutput, AClosedStandardOutputEndsTheRunQuietlyAsSigpipeDoes) {
    // The time limit is far beyond what the test waits for, so the run can end only because its
    // output was closed.
    Child child({"--seconds", "100000", RESET_TEST_ELF});
    // Output must have arrived before the pipe is closed, so that the emulator is known to be
    // running and writing.
    ASSERT_TRUE(child.waitForOut("I2C0 Reset Test"));
    child.closeOut();
    // From here on only standard error is read; the closed descriptor is -1, which poll skips.
    const Outcome o = child.wait();
    // The same status a shell shows for a program that SIGPIPE killed.
    EXPECT_EQ(o.status, 128 + SIGPIPE);
    EXPECT_EQ(o.err, "");
}

struct UntilCase {
    const char* what;
    std::vector<std::string> args;
    int status;
    const char* outEnd;  // standard output ends with this
    const char* err;     // part of the one line on standard error, or "" for none
};

class CliUntil : public ::testing::TestWithParam<UntilCase> {};

TEST_P(CliUntil, EndsTheRunWhenTheTextsHaveComeOrTheTimeRanOut) {
    std::vector<std::string> args = GetParam().args;
    args.emplace_back(RESET_TEST_ELF);
    const Outcome o = RunEmu(args);
    EXPECT_EQ(o.status, GetParam().status) << o.err;
    const std::string end = GetParam().outEnd;
    // Shorter output would make the subtraction below wrap round to a huge position and substr
    // throw, so the test ends here instead.
    ASSERT_GE(o.out.size(), end.size());
    EXPECT_EQ(o.out.substr(o.out.size() - end.size()), end) << o.out;
    const std::string err = GetParam().err;
    if (err.empty()) {
        EXPECT_EQ(o.err, "");
    } else {
        EXPECT_NE(o.err.find(err), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find('\n'), o.err.size() - 1) << "one line: " << o.err;
    }
}

// The backslashes are doubled so that the emulator receives the escapes and decodes them itself.
// In the first two cases the output ends exactly with the last text, so nothing after the match is
// printed. Both spellings, with a space and with an equals sign, are used. In the third only one
// of two texts comes within 1.5 s, which gives status 7.
INSTANTIATE_TEST_SUITE_P(
    Until, CliUntil,
    ::testing::Values(
        UntilCase{"OneText", {"--seconds", "30", "--until", "MON 3\\r\\n"}, 0, "I2C0 Reset Test\r\nI2C0 MON 3\r\n", ""},
        UntilCase{"TextsInOrder", {"--until", "RST MON", "--until=D/E MON 3"}, 0, "I2C0 MON 3 | D/E MON 3", ""},
        UntilCase{"TimeRanOutFirst",
                  {"--seconds", "1.5", "--until", "MON", "--until", "never\\r"},
                  7,
                  "I2C0 MON 3 | D/E MON 3\r\n",
                  "s: --until text 'never\\r' not seen (1 of 2 texts seen)\n"}),
    [](const ::testing::TestParamInfo<UntilCase>& param) { return std::string(param.param.what); });

TEST(Cli, WarnsOfAHoldOrSendThatBeginsAfterTheRun) {
    // The hold begins well after the end, the send exactly at it: a start equal to the end of the
    // run already counts as too late.
    const Outcome o = RunEmu({"--seconds", "1", "--hold", "sda:2:2.5", "--send", "1:x", RESET_TEST_ELF});
    EXPECT_EQ(o.status, 0);
    // The whole text is compared, so the order is fixed as well: the hold's warning first, then
    // the send's.
    EXPECT_EQ(o.err,
              "tm4c-emu: --hold sda:2:2.5 begins after the run's end at 1 s: it has no effect\n"
              "tm4c-emu: --send at 1 s begins after the run's end at 1 s: it has no effect\n");
}

// A long run whose console goes elsewhere shows its board time and speed
// on a terminal's standard error, and clears that line before a message.
TEST(Cli, ShowsProgressOnATerminalAndClearsItBeforeAMessage) {
    // Only standard error is a terminal; standard output remains a pipe, which is the situation in
    // which progress is shown.
    Child child({RESET_TEST_ELF}, Child::Err::Terminal);
    // The signal must wait for the first progress line, or there would be nothing on the terminal
    // to clear.
    ASSERT_TRUE(child.waitForErr("x real time")) << child.err();
    kill(child.pid(), SIGINT);
    const Outcome o = child.wait();
    EXPECT_EQ(o.status, 130);
    EXPECT_EQ(o.err.rfind("\rtm4c-emu: t=", 0), 0u) << o.err;
    // The carriage return goes back to the start of the line and the escape sequence erases to its
    // end, so no remains of a longer progress text are left behind the message. No line end is
    // part of the search, because a terminal normally turns it into two characters.
    EXPECT_NE(o.err.find("\r\x1b[Ktm4c-emu: stopped by SIGINT at t="), std::string::npos) << o.err;
    EXPECT_NE(o.out.find("I2C0 Reset Test"), std::string::npos);
}

TEST(Cli, VersionGoesToStandardOutputWithStatus0) {
    const Outcome o = RunEmu({"--version"});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.out.rfind("tm4c-emu 0.", 0), 0u) << o.out;
    // The build: its commit (or that there is none) and its type.
    EXPECT_TRUE(std::regex_search(o.out, std::regex(R"(^tm4c-emu 0\.\S+ \((commit \S+|no git commit), \w+; Unicorn \d+\.\d+\.\d+\)\n$)")))
        << o.out;
    EXPECT_EQ(o.err, "");
}

}  // namespace
