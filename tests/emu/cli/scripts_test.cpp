// scripts/run.sh as a user calls it: its options reach tm4c-emu, and its
// defaults (three board seconds unless interactive, the reset test) yield to
// the user's.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "elf_builder.h"

namespace {

using emu::test::Child;
using emu::test::Outcome;

// Runs run.sh under /bin/sh with a generated script in place of the emulator, then checks the
// README against the emulator's own help text. Each case hands the fake's path to run.sh through
// TM4C_EMU, and the fake prints the arguments it got, so comparing the lines checks content, order
// and quoting together. The README tests search the file as plain text, so they depend on its
// exact heading and backtick style.
const std::string kRunSh = std::string(SOURCE_DIR) + "/scripts/run.sh";
const std::string kDefaultImage = "build/firmware-build/firmware/reset_test.elf";

// A stand-in for tm4c-emu that prints its arguments, one a line; asked for
// its options that take a value, it names those of VALUE_OPTIONS_FROM.
std::string FakeEmulator(const std::string& valueOptionsFrom = TM4C_EMU " --list-value-options",
                         const std::string& name = "fake_tm4c_emu.sh") {
    std::string path = emu::test::ProcessTempDir() + name;
    // The temporary stream closes at the end of this statement, before the script is run: Linux
    // refuses to execute a file still open for writing. The quoted "$@" keeps an argument with a
    // space, such as my image.elf, on one line.
    std::ofstream(path) << "#!/bin/sh\n"
                        << "if [ \"$*\" = --list-value-options ]; then " << valueOptionsFrom << "; exit; fi\n"
                        << "for a in \"$@\"; do printf '%s\\n' \"$a\"; done\n";
    chmod(path.c_str(), 0755);
    return path;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct RunShCase {
    // Also the suffix of the test's name, which GoogleTest limits to letters, digits and
    // underscores and requires to be unique.
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> passed;  // what tm4c-emu gets
};

class RunSh : public ::testing::TestWithParam<RunShCase> {};

TEST_P(RunSh, PassesTheUsersOptionsAndOnlyTheDefaultsTheyLeaveOpen) {
    std::vector<std::string> args{kRunSh};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    Child child(args, Child::Err::Own, "/bin/sh", {"TM4C_EMU=" + FakeEmulator()});
    const Outcome o = child.wait();
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Lines(o.out), GetParam().passed);
}

// The defaults go to opposite ends: --seconds 3 in front of the user's arguments, the image behind
// them. Giving --seconds, --realtime or --gdb drops the first; a word that is neither an option
// nor an option's value drops the second, so x.elf after --until still leaves the default image in
// place.
INSTANTIATE_TEST_SUITE_P(
    Arguments, RunSh,
    ::testing::Values(
        RunShCase{"Nothing", {}, {"--seconds", "3", kDefaultImage}},
        RunShCase{"Seconds", {"--seconds", "10"}, {"--seconds", "10", kDefaultImage}},
        RunShCase{"SecondsInline", {"--seconds=0.5", "--realtime"}, {"--seconds=0.5", "--realtime", kDefaultImage}},
        RunShCase{"Image", {"my image.elf"}, {"--seconds", "3", "my image.elf"}},
        RunShCase{"ValuesAreNoImage",
                  {"--vcd", "t.vcd", "--send", "0.1:a b", "--until", "x.elf", "--hold=sda:1:2"},
                  {"--seconds", "3", "--vcd", "t.vcd", "--send", "0.1:a b", "--until", "x.elf", "--hold=sda:1:2",
                   kDefaultImage}},
        RunShCase{"Everything",
                  {"echo.elf", "--uart0", "pty", "--seconds", "1"},
                  {"echo.elf", "--uart0", "pty", "--seconds", "1"}},
        RunShCase{"GdbPortIsNoImage",
                  {"--gdb", "1234", "--gdb-wait"},
                  {"--gdb", "1234", "--gdb-wait", kDefaultImage}},
        RunShCase{"RealtimeRunsUntilInterrupted", {"--realtime", "echo.elf"}, {"--realtime", "echo.elf"}},
        RunShCase{"GdbInlineRunsUntilKilled", {"--gdb=0", "echo.elf"}, {"--gdb=0", "echo.elf"}},
        RunShCase{"AfterDoubleDash", {"--", "-odd.elf"}, {"--seconds", "3", "--", "-odd.elf"}}),
    [](const ::testing::TestParamInfo<RunShCase>& param) { return std::string(param.param.what); });

// run.sh keeps no list of its own: what takes a value is what the emulator
// says takes one, an option it has never heard of included.
TEST(RunSh, AsksTheEmulatorWhichOptionsTakeAValue) {
    const std::string emulator = FakeEmulator("echo --frobnicate", "fake_tm4c_emu_frobnicate.sh");
    Child child({kRunSh, "--frobnicate", "x.elf"}, Child::Err::Own, "/bin/sh", {"TM4C_EMU=" + emulator});
    const Outcome o = child.wait();
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Lines(o.out), (std::vector<std::string>{"--seconds", "3", "--frobnicate", "x.elf", kDefaultImage}));
}

// The README's table of options names every option that --help names.
TEST(Readme, ItsOptionTableNamesEveryOption) {
    std::ifstream file(std::string(SOURCE_DIR) + "/README.md");
    std::stringstream text;
    text << file.rdbuf();
    const std::string readme = text.str();
    const size_t start = readme.find("\n### Options\n");
    ASSERT_NE(start, std::string::npos);
    // The search starts one past the heading's own newline, or it would find that heading again
    // and cut nothing out. Without a later heading, find returns npos and substr stops at the end
    // of the text.
    const std::string table = readme.substr(start, readme.find("\n#", start + 1) - start);
    const Outcome help = emu::test::RunEmu({"--help"});
    const std::regex option(R"(\n  (?:-h, )?(--[a-z0-9-]+))");
    size_t named = 0;
    // The closing backtick or space ends the name, so a row for --gdb-wait does not count as one
    // for --gdb.
    for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), end; it != end; ++it, ++named)
        EXPECT_TRUE(table.find("`" + (*it)[1].str() + "`") != std::string::npos ||
                    table.find("`" + (*it)[1].str() + " ") != std::string::npos)
            << (*it)[1].str();
    // Guards against a help layout that the pattern does not match, with which the loop would
    // check nothing and pass.
    EXPECT_GE(named, 30u) << help.out;
}

// The README's contents list every section heading below it.
TEST(Readme, ItsContentsListEveryHeading) {
    std::ifstream file(std::string(SOURCE_DIR) + "/README.md");
    std::stringstream text;
    text << file.rdbuf();
    const std::string readme = text.str();
    const size_t contents = readme.find("\n## Contents\n");
    ASSERT_NE(contents, std::string::npos);
    const size_t end = readme.find("\n## ", contents + 1);
    const std::string list = readme.substr(contents, end - contents);
    const std::regex heading(R"(\n#{2,3} ([^\n]+))");
    // Starts at the newline before the first section after the contents, so that section is
    // checked and the Contents heading is not; a heading of four # signs does not match.
    for (std::sregex_iterator it(readme.begin() + static_cast<std::ptrdiff_t>(end), readme.end(), heading), last; it != last;
         ++it)
        EXPECT_NE(list.find("[" + (*it)[1].str() + "]"), std::string::npos) << (*it)[1].str();
}

}  // namespace
