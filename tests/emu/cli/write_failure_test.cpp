// Writes that fail end the run with status 1 and one line, the last on
// standard error, naming what failed, after the rest of the output went
// where it could: a full device (the real /dev/full), a standard output
// that was closed before the run began.
#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "elf_builder.h"

namespace {

using emu::test::Child;
using emu::test::Outcome;

// tm4c-emu with args, its standard output redirected by the shell.
Outcome RunRedirected(const std::string& redirect, const std::vector<std::string>& args) {
    std::vector<std::string> all{"-c", "exec \"$0\" \"$@\" " + redirect, TM4C_EMU};
    all.insert(all.end(), args.begin(), args.end());
    Child child(all, Child::Err::Own, "/bin/sh");
    return child.wait();
}

std::string LastLine(const std::string& text) {
    const size_t end = text.size() > 0 && text.back() == '\n' ? text.size() - 1 : text.size();
    const size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Failure {
    const char* what;
    const char* redirect;  // of standard output
    std::vector<std::string> args;
    const char* lastLine;
};

class FailedWrite : public ::testing::TestWithParam<Failure> {};

TEST_P(FailedWrite, EndsTheRunWithStatus1AndNamesWhatFailedLast) {
    const Failure& f = GetParam();
    std::vector<std::string> args = f.args;
    args.emplace_back(RESET_TEST_ELF);
    const Outcome o = RunRedirected(f.redirect, args);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_EQ(LastLine(o.err), f.lastLine) << o.err;
    EXPECT_EQ(o.err.find(f.lastLine), o.err.rfind(f.lastLine)) << "named once: " << o.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedWrite,
    ::testing::Values(
        // Less than one chunk: written only at the final flush.
        Failure{"a full standard output", ">/dev/full", {"--seconds", "2"},
                "tm4c-emu: writing standard output failed: No space left on device"},
        // Many chunks: the run ends at the first failed one.
        Failure{"a full standard output mid-run", ">/dev/full", {"--seconds", "100000"},
                "tm4c-emu: writing standard output failed: No space left on device"},
        Failure{"a closed standard output", ">&-", {"--seconds", "2"},
                "tm4c-emu: writing standard output failed: Bad file descriptor"},
        Failure{"a full console file", ">/dev/null", {"--seconds", "2", "--uart0", "file:/dev/full"},
                "tm4c-emu: writing /dev/full failed: No space left on device"},
        Failure{"a full trace", ">/dev/null", {"--seconds", "2", "--vcd", "/dev/full"},
                "tm4c-emu: writing /dev/full failed"}),
    [](const ::testing::TestParamInfo<Failure>& p) {
        std::string name;
        for (const char* c = p.param.what; *c != '\0'; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c)) != 0) name += *c;
        return name;
    });

TEST(FailedWrite, LeavesTheOtherOutputsComplete) {
    const std::string vcd = emu::test::ProcessTempDir() + "failed_write_trace.vcd";
    const Outcome full = RunRedirected(">/dev/full", {"--seconds", "2", "--vcd", vcd, RESET_TEST_ELF});
    EXPECT_EQ(full.status, 1) << full.err;
    const std::string trace = ReadFile(vcd);
    EXPECT_NE(trace.find("\n#20000000\n"), std::string::npos) << "the trace runs to the end: " << trace.size() << " bytes";

    const Outcome fullTrace = emu::test::RunEmu({"--seconds", "2", "--vcd", "/dev/full", RESET_TEST_ELF});
    EXPECT_EQ(fullTrace.status, 1) << fullTrace.err;
    EXPECT_NE(fullTrace.out.find("I2C0 MON 3 | RST MON 3"), std::string::npos) << "the console is complete";
}

}  // namespace
