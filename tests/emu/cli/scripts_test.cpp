// scripts/run.sh as a user calls it: its options reach tm4c-emu, and its
// defaults (three board seconds, the reset test) yield to the user's.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "elf_builder.h"

namespace {

using emu::test::Child;
using emu::test::Outcome;

// SOURCE_DIR comes from the build, so the script is found from whatever directory the test runs
// in.
const std::string kRunSh = std::string(SOURCE_DIR) + "/scripts/run.sh";
const std::string kDefaultImage = "build/firmware-build/firmware/reset_test.elf";

// A stand-in for tm4c-emu that prints its arguments, one a line.
std::string FakeEmulator() {
    std::string path = emu::test::ProcessTempDir() + "fake_tm4c_emu.sh";
    // The unnamed stream is closed at the end of this statement, so the script is complete before
    // it is run. The quoted "$@" keeps an argument with spaces on one line.
    std::ofstream(path) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done\n";
    chmod(path.c_str(), 0755);
    return path;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // Empty lines are kept, and the newline at the end adds no extra entry.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

struct RunShCase {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> passed;  // what tm4c-emu gets
};

class RunSh : public ::testing::TestWithParam<RunShCase> {};

TEST_P(RunSh, PassesTheUsersOptionsAndOnlyTheDefaultsTheyLeaveOpen) {
    std::vector<std::string> args{kRunSh};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    // The shell gets the script's path and then the user's arguments; TM4C_EMU puts the fake in
    // the emulator's place, so its output is what the script passed on.
    Child child(args, Child::Err::Own, "/bin/sh", {"TM4C_EMU=" + FakeEmulator()});
    const Outcome o = child.wait();
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(Lines(o.out), GetParam().passed);
}

// The default time goes in front and the default image at the end. "x.elf" after --until is a
// value, so the default image is still added. With "--" the time has to come first, as after it
// "--seconds" would be read as an image.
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
        RunShCase{"AfterDoubleDash", {"--", "-odd.elf"}, {"--seconds", "3", "--", "-odd.elf"}}),
    [](const ::testing::TestParamInfo<RunShCase>& param) { return std::string(param.param.what); });

// run.sh knows which options take a value, to tell a value from an image:
// its list must name every such option of tm4c-emu --help.
TEST(RunSh, KnowsEveryOptionOfTheEmulatorThatTakesAValue) {
    const Outcome help = emu::test::RunEmu({"--help"});
    std::set<std::string> withValue;
    // Matches a help line whose option is followed by one space and a capital, such as "--seconds
    // S"; a flag without a value does not match.
    const std::regex option(R"(\n  (--[a-z0-9-]+) [A-Z])");
    for (std::sregex_iterator it(help.out.begin(), help.out.end(), option), end; it != end; ++it)
        withValue.insert((*it)[1]);
    // If the help's layout changed, the set could be empty and the loop below would pass without
    // checking anything.
    ASSERT_GE(withValue.size(), 6u) << help.out;
    std::ifstream script(kRunSh);
    std::stringstream text;
    text << script.rdbuf();
    const std::string body = text.str();
    const size_t list = body.find("takes_value=\"");
    ASSERT_NE(list, std::string::npos);
    // The list is read up to the end of its line, so it must stay on one line. Names are searched
    // with a space on both sides, so that "--vcd" is not found inside "--vcd-resolution".
    const std::string names = body.substr(list, body.find('\n', list) - list) + " ";
    for (const std::string& name : withValue) EXPECT_NE(names.find(" " + name + " "), std::string::npos) << name;
}

}  // namespace
