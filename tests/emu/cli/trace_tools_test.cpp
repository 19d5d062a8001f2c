// A trace that tm4c-emu writes opens in the tools that read it: sigrok-cli
// decodes the same console bytes from its UART0_TX edges that the run sent
// to standard output, and the project's plot script renders a window of it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "child_process.h"
#include "elf_builder.h"

namespace {

using emu::test::Child;
using emu::test::Outcome;
using emu::test::RunEmu;

class TraceTools : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const Outcome o = RunEmu({"--seconds", "0.6", "--hold", "sda:0.2:0.3", "--vcd", Vcd(), RESET_TEST_ELF});
        ASSERT_EQ(o.status, 0) << o.err;
        Console() = o.out;
    }
    static std::string Vcd() { return emu::test::ProcessTempDir() + "trace.vcd"; }
    static std::string& Console() {
        static std::string bytes;
        return bytes;
    }
};

TEST_F(TraceTools, SigrokDecodesTheBytesThatTheRunSent) {
    ASSERT_STRNE(SIGROK_CLI, "SIGROK_CLI-NOTFOUND") << "sigrok-cli is missing: scripts/setup.sh installs it";
    const Outcome o = Child({"-I", "vcd", "-i", Vcd(), "-P", "uart:rx=UART0_TX:baudrate=115200", "-A", "uart=rx-data"},
                            Child::Err::Own, SIGROK_CLI)
                          .wait();
    ASSERT_EQ(o.status, 0) << o.err;
    std::string decoded;
    std::istringstream lines(o.out);
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos) decoded += static_cast<char>(std::stoul(line.substr(colon + 2), nullptr, 16));
    }
    EXPECT_EQ(decoded, Console());
}

TEST_F(TraceTools, ThePlotScriptRendersAWindowAndDecodesItsBytes) {
    const std::string png = emu::test::ProcessTempDir() + "trace.png";
    const Outcome o = Child({Vcd(), "--from", "0", "--to", "0.6", "--out", png, "--print-bytes"}, Child::Err::Own,
                            std::string(SOURCE_DIR) + "/tools/trace_plot.py")
                          .wait();
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, Console());
    std::ifstream image(png, std::ios::binary);
    std::string magic(8, '\0');
    image.read(magic.data(), 8);
    EXPECT_EQ(magic, "\x89PNG\r\n\x1a\n");
}

}  // namespace
