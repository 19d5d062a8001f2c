/*
 * Checks how a command line becomes an Options value or an error message, down to the parsers for
 * times, escapes, terminals and resolutions. Tests build an argv array, hand it to parseOptions
 * and compare the fields or the whole error text, so a reworded message fails here. The last tests
 * walk the option table and hold the parser, the help text, the manual page and the list of value
 * options against it. A new option that takes a value therefore needs a row in kSampleValues
 * before they pass.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace emu::cli {
namespace {

// Times are whole picoseconds, 10^9 to the millisecond, so 2.5 s is exactly 2500 * kMs and can be
// compared with ==.
constexpr Picos kMs = kPicosPerSecond / 1000;

// Adds the program name that main would receive as argv[0]. The array has no null pointer after
// its last entry, unlike main's, so argc is the only end the parser gets. The array is gone when
// this returns, so the result must not point into it.
Result<Options> Parse(std::initializer_list<const char*> args) {
    std::vector<const char*> argv{"tm4c-emu"};
    argv.insert(argv.end(), args.begin(), args.end());
    return parseOptions(static_cast<int>(argv.size()), argv.data());
}

TEST(ParseOptions, ImageAloneRunsUntilInterruptedOnStdio) {
    Result<Options> o = Parse({"fw.elf"});
    // An assertion rather than an expectation, because the lines below reach through o, which
    // holds no Options after an error.
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->image, "fw.elf");
    EXPECT_FALSE(o->runTime);
    EXPECT_EQ(o->uart0, Uart0Mode::Stdio);
    EXPECT_TRUE(o->sends.empty());
    EXPECT_TRUE(o->holds.empty());
    EXPECT_FALSE(o->vcdPath);
    EXPECT_FALSE(o->realtime);
    EXPECT_TRUE(o->idleSkip);
    EXPECT_EQ(o->onReset, OnResetMode::Restart);
    EXPECT_FALSE(o->help);
    Result<Options> drives = Parse({"--drive", "PJ0:0.5:0", "--drive=pq7:1:z", "--drive", "PA1:2:1", "fw.elf"});
    ASSERT_TRUE(drives) << drives.error();
    EXPECT_EQ(drives->drives, (std::vector<Drive>{{8, 0, 500 * kMs, false}, {14, 7, 1000 * kMs, std::nullopt},
                                                 {0, 1, 2000 * kMs, true}}));
    // The address may be hex or decimal: 72 is 0x48. Only the stuck device is given a time; the
    // other two leave that field at 0.
    Result<Options> devices = Parse({"--i2c0", "eeprom:0x50", "--i2c0=sensor:72", "--i2c0", "stuck:0x51:0.5", "fw.elf"});
    ASSERT_TRUE(devices) << devices.error();
    EXPECT_EQ(devices->i2c0Devices,
              (std::vector<I2cDevice>{{I2cDevice::Kind::Eeprom, 0x50, 0}, {I2cDevice::Kind::Sensor, 0x48, 0},
                                      {I2cDevice::Kind::Stuck, 0x51, 500 * kMs}}));
    Result<Options> stop = Parse({"--on-reset", "stop", "fw.elf"});
    ASSERT_TRUE(stop) << stop.error();
    EXPECT_EQ(stop->onReset, OnResetMode::Stop);
}

TEST(ParseOptions, EveryOptionInBothSpellings) {
    // The value may be the next argument or follow an equals sign. Repeated sends and holds
    // append, so they must come out in command-line order.
    Result<Options> o = Parse({"--seconds", "2.5", "--uart0=file:/tmp/out.txt", "--send", "0.1:ab\\r", "--send=1:x:y",
                               "--hold", "scl:0.5:0.75", "--hold=sda:1:1", "--vcd", "t.vcd", "--realtime", "--no-idle-skip",
                               "fw.elf"});
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->runTime, 2500 * kMs);
    EXPECT_EQ(o->uart0, Uart0Mode::File);
    EXPECT_EQ(o->uart0Path, "/tmp/out.txt");
    // --send splits at its first colon alone, so 1:x:y is the text x:y at 1 s. The C++ literal
    // ab\\r reaches the parser as a backslash and an r, which it turns into one carriage return.
    EXPECT_EQ(o->sends, (std::vector<Send>{{100 * kMs, "ab\r"}, {1000 * kMs, "x:y"}}));
    // A hold may end at the moment it starts; only an earlier end is refused (HoldEndsBeforeStart
    // below).
    EXPECT_EQ(o->holds, (std::vector<Hold>{{BusLine::Scl, 500 * kMs, 750 * kMs}, {BusLine::Sda, 1000 * kMs, 1000 * kMs}}));
    EXPECT_EQ(o->vcdPath, "t.vcd");
    EXPECT_TRUE(o->realtime);
    EXPECT_FALSE(o->idleSkip);
    EXPECT_EQ(o->image, "fw.elf");
}

TEST(ParseOptions, Uart1To7TakeUart0sModesAndTheirOwnTerminals) {
    // UART0 has to leave stdio, its default, before UART1 can take it; Uart1StdioBesideUart0s
    // below is the refused case.
    Result<Options> o = Parse({"--uart0", "pty", "--uart1", "stdio", "--uart7=tcp:0,nowait", "--uart4", "file:u4.txt",
                               "--terminal7", "57600,7E1", "fw.elf"});
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->uartHost(0).mode, UartMode::Pty);
    EXPECT_EQ(o->uartHost(1).mode, UartMode::Stdio);
    // A UART that was not mentioned is off, unlike UART0, which falls back to stdio.
    EXPECT_EQ(o->uartHost(2).mode, UartMode::Off);
    EXPECT_EQ(o->uartHost(4).mode, UartMode::File);
    EXPECT_EQ(o->uartHost(4).path, "u4.txt");
    EXPECT_EQ(o->uartHost(7).mode, UartMode::Tcp);
    EXPECT_FALSE(o->uartHost(7).waitForClient);
    EXPECT_EQ(o->uartHost(7).terminal.baud, 57600u);
    EXPECT_EQ(o->uartHost(1).terminal, TerminalSettings{});
}

TEST(ParseOptions, OptionsMayFollowTheImageAndDoubleDashEndsThem) {
    Result<Options> o = Parse({"fw.elf", "--uart0", "pty"});
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->uart0, Uart0Mode::Pty);
    // After the double dash, arguments are not read as options, so an image whose name starts with
    // dashes can be given.
    Result<Options> dashed = Parse({"--", "--odd-name.elf"});
    ASSERT_TRUE(dashed) << dashed.error();
    EXPECT_EQ(dashed->image, "--odd-name.elf");
}

TEST(ParseOptions, ConsoleModesUntilTextsAndTraceResolution) {
    struct Case {
        std::vector<const char*> args;
        Uart0Mode mode;
        TcpAddress tcp;
        bool wait;
    };
    for (const Case& c : {Case{{"--uart0", "pty"}, Uart0Mode::Pty, {}, true},
                          Case{{"--uart0", "pty,nowait"}, Uart0Mode::Pty, {}, false},
                          Case{{"--uart0", "tcp:5555"}, Uart0Mode::Tcp, {"127.0.0.1", 5555}, true},
                          Case{{"--uart0", "tcp:0.0.0.0:0,nowait"}, Uart0Mode::Tcp, {"0.0.0.0", 0}, false},
                          Case{{"--uart0=tcp:localhost:65535"}, Uart0Mode::Tcp, {"localhost", 65535}, true}}) {
        // Parse takes an initializer list, which cannot be made from the vector in a Case, so the
        // array is built by hand.
        std::vector<const char*> argv{"tm4c-emu"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        argv.push_back("fw.elf");
        Result<Options> o = parseOptions(static_cast<int>(argv.size()), argv.data());
        ASSERT_TRUE(o) << c.args.back() << ": " << o.error();
        EXPECT_EQ(o->uart0, c.mode) << c.args.back();
        if (c.mode == Uart0Mode::Tcp) {
            EXPECT_EQ(o->uart0Tcp, c.tcp) << c.args.back();
        }
        EXPECT_EQ(o->uart0WaitForClient, c.wait) << c.args.back();
    }
    // --until may be repeated, and escapes in its texts are decoded as for --send. A resolution is
    // kept in picoseconds, so 1us is 1'000'000.
    Result<Options> o = Parse({"--until", "ready\\r\\n", "--until=MON 3", "--vcd-resolution", "1us", "fw.elf"});
    ASSERT_TRUE(o) << o.error();
    EXPECT_EQ(o->untilTexts, (std::vector<std::string>{"ready\r\n", "MON 3"}));
    EXPECT_EQ(o->vcdResolution, 1'000'000u);
    EXPECT_EQ(Parse({"fw.elf"})->vcdResolution, kDefaultVcdResolution);
}

TEST(ParseTerminal, BaudAndFrame) {
    // A baud rate alone means frame 8N1. A frame reads as data bits, parity letter and stop bits,
    // so 7E2 is seven bits, even parity and two stop bits.
    EXPECT_EQ(parseTerminal("57600").value(), (TerminalSettings{57600, FrameFromName("8N1").value()}));
    EXPECT_EQ(parseTerminal("9600,7E2").value(), (TerminalSettings{9600, FrameFromName("7E2").value()}));
    EXPECT_EQ(parseTerminal("115200,5S1").value(), (TerminalSettings{115200, FrameFromName("5S1").value()}));
    EXPECT_EQ(Parse({"fw.elf"})->terminal, (TerminalSettings{115200, FrameFromName("8N1").value()}));
    EXPECT_EQ(Parse({"--terminal", "57600,8O1", "fw.elf"})->terminal, (TerminalSettings{57600, FrameFromName("8O1").value()}));
}

// The two functions must undo each other: 10us parses to 10'000'000, and that count is named 10us
// again, not 10000ns.
TEST(ParseResolution, NamesAndPicosecondsBothWays) {
    for (const auto& [name, picos] : std::vector<std::pair<std::string, Picos>>{
             {"1ps", 1}, {"100ps", 100}, {"1ns", 1000}, {"100ns", 100'000}, {"10us", 10'000'000}, {"1ms", 1'000'000'000}}) {
        EXPECT_EQ(parseResolution(name).value(), picos) << name;
        EXPECT_EQ(resolutionName(picos), name);
    }
}

TEST(ParseOptions, HelpNeedsNoImage) {
    for (const char* flag : {"--help", "-h", "--version"}) {
        // This line has no image and has an unknown option after the flag, either of which would
        // be an error by itself. Help and version win over both, so a user with a broken command
        // line can still read the help.
        Result<Options> o = Parse({"--seconds", "1", flag, "--bogus"});
        ASSERT_TRUE(o) << o.error();
        // flag is a char pointer, so one side is made a std::string to compare the characters
        // rather than two addresses.
        EXPECT_EQ(o->help, flag != std::string("--version"));
        EXPECT_EQ(o->version, flag == std::string("--version"));
    }
}

struct BadCommandLine {
    // Becomes the test's name suffix, so it must be unique in the list and hold only letters,
    // digits and underscores, as GoogleTest demands.
    const char* what;
    std::vector<const char*> args;
    const char* message;
};

class ParseOptionsRejects : public ::testing::TestWithParam<BadCommandLine> {};

TEST_P(ParseOptionsRejects, WithAMessage) {
    std::vector<const char*> argv{"tm4c-emu"};
    argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
    Result<Options> o = parseOptions(static_cast<int>(argv.size()), argv.data());
    ASSERT_FALSE(o);
    EXPECT_EQ(o.error(), GetParam().message);
}

// A message about a value has the option's name in front, and the same wording returns under
// several options: a negative time reads alike for --seconds, --drive and --send. Boundary rows
// sit just past a limit: port 65536, pin PA8, I2C address 0x78 and load address 4294967296, which
// is 2^32. An unknown option gets a hint when a known name is close: --second is one letter short
// of --seconds, while --turbo gets none.
INSTANTIATE_TEST_SUITE_P(
    BadInput, ParseOptionsRejects,
    ::testing::Values(
        BadCommandLine{"NoImage", {"--seconds", "1"}, "no image given (tm4c-emu [options] IMAGE.elf)"},
        BadCommandLine{"TwoImages", {"a.elf", "b.elf"}, "more than one image given: 'a.elf' and 'b.elf'"},
        BadCommandLine{"UnknownOption", {"--second", "1", "fw.elf"}, "unknown option '--second' (did you mean --seconds?)"},
        BadCommandLine{"MistypedOption", {"--vcd-signal=PF0", "fw.elf"},
                       "unknown option '--vcd-signal=PF0' (did you mean --vcd-signals?)"},
        BadCommandLine{"UnknownOptionFarFromAny", {"--turbo", "fw.elf"}, "unknown option '--turbo'"},
        BadCommandLine{"UnknownShortOption", {"-x", "fw.elf"}, "unknown option '-x'"},
        BadCommandLine{"MissingValue", {"fw.elf", "--seconds"}, "--seconds: needs a value"},
        BadCommandLine{"NegativeTime", {"--seconds", "-1", "fw.elf"}, "--seconds: time '-1' is negative"},
        BadCommandLine{"NotANumber", {"--seconds", "two", "fw.elf"},
                       "--seconds: time 'two' is not a decimal number of seconds"},
        BadCommandLine{"Exponent", {"--seconds=1e3", "fw.elf"},
                       "--seconds: time '1e3' is not a decimal number of seconds"},
        BadCommandLine{"SecondsTwice", {"--seconds", "1", "--seconds", "2", "fw.elf"},
                       "--seconds: given more than once"},
        BadCommandLine{"UnknownUart0Mode", {"--uart0", "serial", "fw.elf"},
                       "--uart0: unknown mode 'serial' (stdio, pty[,nowait], tcp:[HOST:]PORT[,nowait] or file:PATH)"},
        BadCommandLine{"TcpPortTooLarge", {"--uart0", "tcp:65536", "fw.elf"},
                       "--uart0: tcp: port '65536' is not a number from 0 to 65535"},
        BadCommandLine{"TcpPortNotANumber", {"--uart0", "tcp:localhost:ssh", "fw.elf"},
                       "--uart0: tcp: port 'ssh' is not a number from 0 to 65535"},
        BadCommandLine{"TcpPortMissing", {"--uart0", "tcp:", "fw.elf"},
                       "--uart0: tcp: port '' is not a number from 0 to 65535"},
        BadCommandLine{"TcpHostEmpty", {"--uart0", "tcp::5555", "fw.elf"}, "--uart0: tcp: empty host in ':5555'"},
        BadCommandLine{"Uart0Twice", {"--uart0", "pty", "--uart0", "stdio", "fw.elf"}, "--uart0: given more than once"},
        BadCommandLine{"UntilEmpty", {"--until", "", "fw.elf"}, "--until: needs a text to wait for"},
        BadCommandLine{"UntilBadEscape", {"--until=\\q", "fw.elf"},
                       "--until: unknown escape \\q (use \\r, \\n, \\\\ or \\xNN)"},
        BadCommandLine{"VcdResolutionUnknown", {"--vcd-resolution", "3ns", "fw.elf"},
                       "--vcd-resolution: unknown time unit '3ns' (1, 10 or 100 ps, ns or us, or 1ms; e.g. 100ns)"},
        BadCommandLine{"VersionWithValue", {"--version=1"}, "--version: takes no value"},
        BadCommandLine{"TerminalBaudZero", {"--terminal", "0", "fw.elf"},
                       "--terminal: baud rate '0' is not a number from 50 to 10000000"},
        BadCommandLine{"TerminalBaudWord", {"--terminal", "fast,8N1", "fw.elf"},
                       "--terminal: baud rate 'fast' is not a number from 50 to 10000000"},
        BadCommandLine{"TerminalNineBits", {"--terminal", "115200,9N1", "fw.elf"},
                       "--terminal: frame '9N1' is not data bits 5-8, parity N/E/O/M/S and stop bits 1-2 (e.g. 8N1)"},
        BadCommandLine{"TerminalUnknownParity", {"--terminal", "115200,8X1", "fw.elf"},
                       "--terminal: frame '8X1' is not data bits 5-8, parity N/E/O/M/S and stop bits 1-2 (e.g. 8N1)"},
        BadCommandLine{"OnResetUnknown", {"--on-reset", "halt", "fw.elf"},
                       "--on-reset: unknown mode 'halt' (restart or stop)"},
        BadCommandLine{"DriveUnknownPort", {"--drive", "PI0:1:0", "fw.elf"},
                       "--drive: unknown pin 'PI0' (P, a port letter A-H, J-N, P or Q, and a pin 0-7, e.g. PJ0)"},
        BadCommandLine{"DrivePinEight", {"--drive", "PA8:1:0", "fw.elf"},
                       "--drive: unknown pin 'PA8' (P, a port letter A-H, J-N, P or Q, and a pin 0-7, e.g. PJ0)"},
        BadCommandLine{"DriveBadLevel", {"--drive", "PJ0:1:low", "fw.elf"}, "--drive: unknown level 'low' (0, 1 or z)"},
        BadCommandLine{"DriveNoLevel", {"--drive", "PJ0:1", "fw.elf"}, "--drive: expected PIN:T:LEVEL, got 'PJ0:1'"},
        BadCommandLine{"DriveBadTime", {"--drive", "PJ0:-1:0", "fw.elf"}, "--drive: time '-1' is negative"},
        BadCommandLine{"DriveI2cLine", {"--drive", "PB3:1:0", "fw.elf"},
                       "--drive: PB2 and PB3 are the I2C0 bus lines: hold them low with --hold"},
        BadCommandLine{"I2cUnknownDevice", {"--i2c0", "rtc:0x68", "fw.elf"},
                       "--i2c0: unknown device 'rtc' (eeprom, sensor or stuck)"},
        BadCommandLine{"I2cReservedAddress", {"--i2c0", "eeprom:0x78", "fw.elf"},
                       "--i2c0: address '0x78' is not a 7-bit address from 0x08 to 0x77"},
        BadCommandLine{"I2cAddressNotANumber", {"--i2c0", "sensor:0x4g", "fw.elf"},
                       "--i2c0: address '0x4g' is not a 7-bit address from 0x08 to 0x77"},
        BadCommandLine{"I2cStuckWithoutTime", {"--i2c0", "stuck:0x50", "fw.elf"},
                       "--i2c0: expected stuck:ADDRESS:T, got 'stuck:0x50'"},
        BadCommandLine{"StackCheckUnknown", {"--stack-check", "warn", "fw.elf"},
                       "--stack-check: unknown mode 'warn' (report, stop or off)"},
        BadCommandLine{"Uart0FileWithoutPath", {"--uart0", "file:", "fw.elf"}, "--uart0: file: needs a path"},
        BadCommandLine{"SendWithoutColon", {"--send", "hello", "fw.elf"}, "--send: expected T:TEXT, got 'hello'"},
        BadCommandLine{"SendBadTime", {"--send", "-0.5:hi", "fw.elf"}, "--send: time '-0.5' is negative"},
        BadCommandLine{"SendShortHexEscape", {"--send", "0:\\x4", "fw.elf"}, "--send: \\x needs two hex digits"},
        BadCommandLine{"SendUnknownEscape", {"--send", "0:\\t", "fw.elf"},
                       "--send: unknown escape \\t (use \\r, \\n, \\\\ or \\xNN)"},
        BadCommandLine{"HoldUnknownLine", {"--hold", "clk:0:1", "fw.elf"}, "--hold: unknown line 'clk' (scl or sda)"},
        BadCommandLine{"HoldMissingEnd", {"--hold", "scl:0", "fw.elf"}, "--hold: expected LINE:T0:T1, got 'scl:0'"},
        BadCommandLine{"HoldEndsBeforeStart", {"--hold", "sda:2:1", "fw.elf"},
                       "--hold: the hold ends (1 s) before it starts (2 s)"},
        BadCommandLine{"RealtimeWithValue", {"--realtime=yes", "fw.elf"}, "--realtime: takes no value"},
        BadCommandLine{"NoIdleSkipWithValue", {"--no-idle-skip=1", "fw.elf"}, "--no-idle-skip: takes no value"},
        BadCommandLine{"VcdEmptyPath", {"--vcd=", "fw.elf"}, "--vcd: needs a path"},
        BadCommandLine{"Uart3UnknownMode", {"--uart3", "serial", "fw.elf"},
                       "--uart3: unknown mode 'serial' (stdio, pty[,nowait], tcp:[HOST:]PORT[,nowait] or file:PATH)"},
        BadCommandLine{"Uart1StdioBesideUart0s", {"--uart1", "stdio", "fw.elf"},
                       "--uart1: stdio is UART0's (give --uart0 another mode first)"},
        BadCommandLine{"Uart2StdioTakenByUart1", {"--uart0", "pty", "--uart1", "stdio", "--uart2", "stdio", "fw.elf"},
                       "--uart2: stdio is taken by --uart1"},
        BadCommandLine{"Terminal7BadBaud", {"--terminal7", "fast", "fw.elf"},
                       "--terminal7: baud rate 'fast' is not a number from 50 to 10000000"},
        BadCommandLine{"SemihostingFileEmpty", {"--semihosting-file=", "fw.elf"}, "--semihosting-file: needs a path"},
        BadCommandLine{"SemihostingWithValue", {"--semihosting=1", "fw.elf"}, "--semihosting: takes no value"},
        BadCommandLine{"LoadAddressWord", {"--load-address", "flash", "fw.bin"},
                       "--load-address: 'flash' is not an address (0x and up to 8 hex digits, or decimal, below 2^32)"},
        BadCommandLine{"LoadAddressTooLarge", {"--load-address=4294967296", "fw.bin"},
                       "--load-address: '4294967296' is not an address (0x and up to 8 hex digits, or decimal, below 2^32)"},
        BadCommandLine{"LoadAddressBareHexPrefix", {"--load-address=0x", "fw.bin"},
                       "--load-address: '0x' is not an address (0x and up to 8 hex digits, or decimal, below 2^32)"}),
    [](const ::testing::TestParamInfo<BadCommandLine>& param) { return std::string(param.param.what); });

TEST(ParseSeconds, DecimalSecondsToPicosecondsExactly) {
    struct Case {
        const char* text;
        Picos picos;
    };
    // Twelve decimal places reach down to one picosecond, so 1.000025 is one second plus
    // 25'000'000 ps. Either side of the point may be empty, and leading zeros do not switch to
    // octal: 007 is 7 s.
    for (const Case& c : {Case{"0", 0}, Case{"2", 2 * kPicosPerSecond}, Case{"0.5", kPicosPerSecond / 2},
                          Case{".25", kPicosPerSecond / 4}, Case{"3.", 3 * kPicosPerSecond},
                          Case{"0.000000000001", 1}, Case{"1.000025", kPicosPerSecond + 25'000'000},
                          Case{"007", 7 * kPicosPerSecond}}) {
        Result<Picos> t = parseSeconds(c.text);
        ASSERT_TRUE(t) << c.text << ": " << t.error();
        EXPECT_EQ(*t, c.picos) << c.text;
    }
}

TEST(ParseSeconds, RejectsWhatIsNoTime) {
    // Several of these, such as +1, 0x10, inf and the leading space, are accepted by strtod, so a
    // parser that relied on it alone would fail here.
    for (const char* text : {"", ".", "-0", "+1", "1.2.3", "1,5", " 1", "0x10", "inf", "0.0000000000001",
                             "99999999999"}) {
        EXPECT_FALSE(parseSeconds(text)) << "'" << text << "'";
    }
    // A thirteenth decimal place is refused rather than rounded to 0. At the other end,
    // 99999999999 s is about 10^23 ps, beyond the 1.8 * 10^19 or so that 64 bits can count, so it
    // must be reported and not wrap.
    EXPECT_EQ(parseSeconds("0.0000000000001").error(), "time '0.0000000000001' is finer than 1 ps");
    EXPECT_EQ(parseSeconds("99999999999").error(), "time '99999999999' is too large");
}

TEST(ParseEscapes, TranslatesTheFourEscapes) {
    struct Case {
        const char* text;
        std::string bytes;
    };
    // \x takes exactly two digits, so \x414 is A followed by 4. An escaped backslash is consumed
    // as a pair, which leaves the x41 behind it as plain text. The row with \x00 gives std::string
    // a length of 3, because a string built from the bare literal would end at its zero byte.
    for (const Case& c : {Case{"", ""}, Case{"plain text", "plain text"}, Case{"a\\r\\n", "a\r\n"},
                          Case{"back\\\\slash", "back\\slash"}, Case{"\\x1b[2J", "\x1b[2J"},
                          Case{"\\x00\\xFF\\xaB", std::string("\x00\xff\xab", 3)}, Case{"\\\\x41", "\\x41"},
                          Case{"\\x414", "A4"}}) {
        Result<std::string> b = parseEscapes(c.text);
        ASSERT_TRUE(b) << c.text << ": " << b.error();
        EXPECT_EQ(*b, c.bytes) << c.text;
    }
}

TEST(ParseEscapes, RejectsMalformedEscapes) {
    struct Case {
        const char* text;
        const char* message;
    };
    // The digits after \x may be missing, cut short or wrong in either place, and the message is
    // the same. \0 is not taken as an octal escape, and a backslash at the end has nothing to
    // escape.
    for (const Case& c : {Case{"\\x", "\\x needs two hex digits"}, Case{"\\x4", "\\x needs two hex digits"},
                          Case{"\\x4g", "\\x needs two hex digits"}, Case{"\\xg4", "\\x needs two hex digits"},
                          Case{"end\\", "text ends in a lone backslash"},
                          Case{"\\t", "unknown escape \\t (use \\r, \\n, \\\\ or \\xNN)"},
                          Case{"\\0", "unknown escape \\0 (use \\r, \\n, \\\\ or \\xNN)"}}) {
        Result<std::string> b = parseEscapes(c.text);
        ASSERT_FALSE(b) << c.text;
        EXPECT_EQ(b.error(), c.message) << c.text;
    }
}

TEST(Usage, ListsEveryOptionAndExitStatus) {
    const std::string text = usage();
    // Statuses are looked for with the newline, the indent and the space after them, so 1 is not
    // satisfied by the line for 130 or by a digit inside a sentence.
    for (const char* item : {"--seconds S", "--until TEXT", "--uart0 MODE", "--send T:TEXT", "--hold LINE:T0:T1",
                             "--vcd PATH", "--vcd-resolution U", "--realtime", "--no-idle-skip", "--version", "--help", "\n  0 ",
                             "\n  1 ", "\n  2 ", "\n  3 ", "\n  4 ", "\n  5 ", "\n  6 ", "\n  7 ", "\n  8 ", "\n  130 ",
                             "\n  141 "}) {
        EXPECT_NE(text.find(item), std::string::npos) << item;
    }
}

// A valid value of every option that takes one: a new option adds its own.
const std::map<std::string_view, const char*> kSampleValues = {
    {"--seconds", "1"},        {"--until", "x"},         {"--terminal", "9600"}, {"--uart0", "pty"},
    {"--send", "0:a"},         {"--hold", "scl:0:1"},    {"--vcd", "t.vcd"},     {"--vcd-resolution", "1ns"},
    {"--stack-check", "stop"}, {"--gdb", "1234"},        {"--load-address", "0x0"},
    {"--semihosting-file", "semi.txt"}, {"--on-reset", "stop"}, {"--drive", "PJ0:0:1"}, {"--i2c0", "sensor:0x48"},
    {"--vcd-signals", "PF0"}, {"--trace", "int"}, {"--trace-file", "t.txt"}, {"--uart1", "pty"}, {"--uart2", "pty"},
    {"--uart3", "pty"}, {"--uart4", "pty"}, {"--uart5", "pty"}, {"--uart6", "pty"}, {"--uart7", "pty"},
    {"--terminal1", "9600"}, {"--terminal2", "9600"}, {"--terminal3", "9600"}, {"--terminal4", "9600"},
    {"--terminal5", "9600"}, {"--terminal6", "9600"}, {"--terminal7", "9600"},
};

// Returns the arguments that give the option a single time: its name alone, or its name and sample
// value. An empty result means that the sample is missing, which the caller reports. The data()
// pointers are used as C strings, so names in the option table must end in a null byte.
std::vector<const char*> GivenOnce(const OptionSpec& option) {
    if (!option.takesValue()) return {option.name.data()};
    const auto sample = kSampleValues.find(option.name);
    if (sample == kSampleValues.end()) return {};
    return {option.name.data(), sample->second};
}

TEST(OptionTable, EveryOnceOnlyOptionGivenTwiceIsRefusedAndEveryRepeatableOneIsTaken) {
    for (const OptionSpec& option : optionTable()) {
        const std::vector<const char*> once = GivenOnce(option);
        ASSERT_FALSE(once.empty()) << option.name << " has no sample value in kSampleValues";
        // Builds a line in which the option under test appears exactly twice. For --vcd it is:
        // tm4c-emu --gdb-wait --gdb 1 --vcd t.vcd --vcd t.vcd fw.elf. For --gdb the leading --gdb
        // 1 is left out, since it would be a third.
        std::vector<const char*> argv{"tm4c-emu", "--gdb-wait"};
        if (option.name != "--gdb") argv.insert(argv.end(), {"--gdb", "1"});
        // resize(1) cuts the line back to the program name and takes --gdb 1 with it, leaving just
        // the two copies of --gdb-wait added next.
        if (option.name == "--gdb-wait") argv.resize(1);
        for (int i = 0; i < 2; ++i) argv.insert(argv.end(), once.begin(), once.end());
        argv.push_back("fw.elf");
        Result<Options> o = parseOptions(static_cast<int>(argv.size()), argv.data());
        if (option.count == OptionSpec::Count::Once) {
            ASSERT_FALSE(o) << option.name;
            EXPECT_EQ(o.error(), std::string(option.name) + ": given more than once");
        } else {
            EXPECT_TRUE(o) << option.name << ": " << o.error();
        }
    }
}

TEST(OptionTable, HelpAndManualPageNameEveryOptionAndHideTheScriptsOnes) {
    const std::string help = usage();
    const std::string man = manPage();
    for (const OptionSpec& option : optionTable()) {
        std::string roffName;
        // The manual page is roff source, where a plain hyphen may be set as a typographic one, so
        // --vcd is searched for as \-\-vcd.
        for (const char c : option.name) roffName += c == '-' ? std::string("\\-") : std::string(1, c);
        const bool inHelp = help.find("  " + std::string(option.name)) != std::string::npos ||
                            help.find(", " + std::string(option.name)) != std::string::npos;
        EXPECT_EQ(inHelp, !option.hidden) << option.name;
        // The font changes close the name on both sides, so --vcd is not satisfied by the entry
        // for --vcd-signals.
        EXPECT_EQ(man.find("\\fB" + roffName + "\\fR") != std::string::npos, !option.hidden) << option.name;
        // The newline put in front lets the first entry match as a whole line too. A hidden option
        // that takes a value must still be in this list, whereas the help and the manual page
        // leave it out.
        const bool listed = ("\n" + valueOptionList()).find("\n" + std::string(option.name) + "\n") != std::string::npos;
        EXPECT_EQ(listed, option.takesValue()) << option.name;
    }
}

}  // namespace
}  // namespace emu::cli
