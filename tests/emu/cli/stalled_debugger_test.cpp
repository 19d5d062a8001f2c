// A debugger that stops reading cannot hold the run: SIGTERM ends it at
// once, and one that reads nothing for the send time-out is let go as if it
// had detached.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>

#include "child_process.h"
#include "loopback_client.h"

namespace {

using emu::test::Child;

// Far below the stub's five-second send time-out.
constexpr int kPromptlyMs = 2000;

std::string Frame(const std::string& payload) {
    unsigned sum = 0;
    for (const char c : payload) sum += static_cast<unsigned char>(c);
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02x", sum & 0xFF);
    return "$" + payload + "#" + digits;
}

// The client's receive buffer: small, so that the stub's socket fills soon.
constexpr int kSmallReceiveBuffer = 4096;

// Attaches, lets the core run, then asks for memory for two seconds
// without reading a reply: the stub's socket fills and its sends wait.
// Returns the client.
int StallTheStub(Child& emu) {
    const std::string marker = "gdb: listening on 127.0.0.1:";
    EXPECT_TRUE(emu.waitForErr(marker)) << emu.err();
    const size_t at = emu.err().find(marker) + marker.size();
    const int client = emu::test::ConnectLoopback(static_cast<uint16_t>(std::stoul(emu.err().substr(at))), kSmallReceiveBuffer);
    EXPECT_TRUE(emu.waitForErr("debugger attached")) << emu.err();
    const std::string cont = Frame("c");
    (void)send(client, cont.data(), cont.size(), 0);
    std::string asks;
    for (int i = 0; i < 16; ++i) asks += Frame("m0,800");  // 64 KiB of replies
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < end) {
        pollfd p{client, POLLOUT, 0};
        if (poll(&p, 1, 20) > 0) (void)send(client, asks.data(), asks.size(), MSG_DONTWAIT);
    }
    return client;
}

TEST(StalledDebugger, SigtermEndsTheRunPromptly) {
    Child emu({"--realtime", "--gdb", "0", RESET_TEST_ELF});
    const int client = StallTheStub(emu);
    ASSERT_GE(client, 0);
    kill(emu.pid(), SIGTERM);
    const bool ended = emu.exitsWithin(kPromptlyMs);
    if (!ended) kill(emu.pid(), SIGKILL);
    EXPECT_TRUE(ended) << "still running " << kPromptlyMs << " ms after SIGTERM";
    const emu::test::Outcome o = emu.wait();
    EXPECT_EQ(o.status, 143) << o.err;
    close(client);
}

TEST(StalledDebugger, IsLetGoAfterTheSendTimeOutAndTheRunGoesOn) {
    Child emu({"--realtime", "--gdb", "0", RESET_TEST_ELF});
    const int client = StallTheStub(emu);
    ASSERT_GE(client, 0);
    const size_t from = emu.err().size();
    EXPECT_TRUE(emu.waitForErr("gdb: the debugger read nothing for 5000 ms; the run goes on\n", from)) << emu.err();
    kill(emu.pid(), SIGTERM);
    EXPECT_EQ(emu.wait().status, 143);
    close(client);
}

}  // namespace
