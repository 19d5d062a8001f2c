// Typed floods: a client that writes into UART0's line as fast as the host
// lets it, from a TCP socket, a pseudo-terminal or standard input. The
// emulator reads only as fast as the line takes the bytes, so its peak
// memory (VmHWM in /proc) stays small: while the reset test runs (its UART
// drops what it receives, so only the host side costs memory), and while
// the echo image takes every byte in its interrupt handler and echoes it
// (where the core's translations of the handler must stay bounded too).
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>  // NOLINT(modernize-deprecated-headers): grantpt and friends are not in <cstdlib>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "loopback_client.h"

namespace {

using emu::test::Child;

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer's shadow memory and its quarantine of freed blocks count
// in VmHWM too (some 120 MB here); an unbounded queue still passes this by far.
constexpr long kCeilingKiB = 400L * 1024;
#else
constexpr long kCeilingKiB = 100L * 1024;
#endif
constexpr std::chrono::milliseconds kFloodTime{1500};

// The process's peak resident set so far, in KiB; 0 if it is gone.
long PeakKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

// Writes zeros into fd (non-blocking) as fast as it takes them for
// kFloodTime, reading what comes back where fd is two-way (as a terminal
// does); returns how many bytes it took.
size_t Flood(int fd, bool twoWay) {
    (void)fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    std::vector<char> chunk(size_t{64} * 1024, 0);
    size_t written = 0;
    const auto end = std::chrono::steady_clock::now() + kFloodTime;
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{fd, static_cast<short>(POLLOUT | (twoWay ? POLLIN : 0)), 0};
        if (poll(&p, 1, 10) <= 0) continue;
        if ((p.revents & POLLIN) != 0) (void)read(fd, chunk.data(), chunk.size());
        if ((p.revents & POLLOUT) == 0) continue;
        std::fill(chunk.begin(), chunk.end(), 0);
        const ssize_t n = write(fd, chunk.data(), chunk.size());
        if (n > 0) written += static_cast<size_t>(n);
    }
    return written;
}

// Ends the child and checks what it said about its peak memory and input.
void EndAndCheck(Child& emu, size_t written) {
    const long peak = PeakKiB(emu.pid());
    kill(emu.pid(), SIGTERM);
    const emu::test::Outcome o = emu.wait();
    EXPECT_GT(written, size_t{11520}) << "the flood did not reach the emulator";
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, kCeilingKiB) << written << " bytes typed";
    EXPECT_EQ(o.status, 143) << o.err;
    EXPECT_EQ(o.err.find("dropped"), std::string::npos) << o.err;
}

std::string After(const std::string& text, const std::string& marker, char end) {
    const size_t at = text.find(marker);
    if (at == std::string::npos) return {};
    const size_t from = at + marker.size();
    return text.substr(from, text.find(end, from) - from);
}

class TypedFlood : public ::testing::TestWithParam<const char*> {};

TEST_P(TypedFlood, FromATcpClientCostsNoMemory) {
    Child emu({"--uart0", "tcp:127.0.0.1:0", GetParam()});
    ASSERT_TRUE(emu.waitForErr("(the board starts when a client connects)\n")) << emu.err();
    const auto port = static_cast<uint16_t>(std::stoul(After(emu.err(), "UART0 on tcp:127.0.0.1:", ' ')));
    const int client = emu::test::ConnectLoopback(port);
    ASSERT_GE(client, 0);
    const size_t written = Flood(client, true);
    EndAndCheck(emu, written);
    close(client);
}

TEST_P(TypedFlood, FromAPseudoTerminalCostsNoMemory) {
    Child emu({"--uart0", "pty", GetParam()});
    ASSERT_TRUE(emu.waitForErr("(the board starts when a terminal opens it)\n")) << emu.err();
    const std::string path = After(emu.err(), "UART0 on ", ' ');
    const int terminal = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0) << path;
    termios raw{};
    ASSERT_EQ(tcgetattr(terminal, &raw), 0);
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(terminal, TCSANOW, &raw), 0);
    const size_t written = Flood(terminal, true);
    EndAndCheck(emu, written);
    close(terminal);
}

TEST_P(TypedFlood, FromStandardInputCostsNoMemory) {
    int in[2];
    ASSERT_EQ(pipe2(in, O_CLOEXEC), 0);
    Child emu({"--uart0", "file:/dev/null", GetParam()}, Child::Err::Own, TM4C_EMU, {}, in[0]);
    close(in[0]);
    const size_t written = Flood(in[1], false);
    EndAndCheck(emu, written);
    close(in[1]);
}

INSTANTIATE_TEST_SUITE_P(Images, TypedFlood, ::testing::Values(RESET_TEST_ELF, ECHO_ELF),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                             return std::string(p.param).find("echo") != std::string::npos ? "Echo" : "ResetTest";
                         });

}  // namespace
