// The stub's TCP end on the loopback interface: the address syntax, a
// client's packets reaching the session, a second client refused, a port
// in use, a client that disconnects mid-packet.
#include "loopback_client.h"
#include "gdb/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "gdb/fuzz/fake_target.h"
#include "gdb/packet.h"

namespace emu::gdb {
namespace {

// Checks the stub's TCP end over real loopback sockets, with the test itself playing the debugger.
// ParseEndpoint is tried alone; the fixture then opens a Server on a FakeTarget and keeps its log
// lines. The server's calls and the client's run on one thread: bytes a test sends wait in the
// kernel until it calls serve, and replies wait there until ReadSome fetches them. A test that
// talks to the session therefore connects, calls waitForClient, sends, serves and reads, in that
// order.
TEST(GdbEndpoint, ParsesHostAndPort) {
    struct Case {
        const char* text;
        const char* host;  // null: an error
        uint16_t port;
    };
    // A bare port gets the loopback host, and port 0 is accepted. An IPv6 address must stand in
    // brackets: in ::1:1234 nothing tells the address from the port. 65536 is one more than a
    // uint16_t holds, and 12a is refused, not cut short to 12.
    const std::vector<Case> cases{
        {"1234", "127.0.0.1", 1234},      {"0.0.0.0:3333", "0.0.0.0", 3333}, {"localhost:0", "localhost", 0},
        {"[::1]:1234", "::1", 1234},      {"::1:1234", nullptr, 0},          {"65536", nullptr, 0},
        {"12a", nullptr, 0},              {"", nullptr, 0},                  {":1234", nullptr, 0},
        {"host:", nullptr, 0},
    };
    for (const Case& c : cases) {
        const Result<Endpoint> e = ParseEndpoint(c.text);
        if (c.host == nullptr) {
            EXPECT_FALSE(e) << c.text;
            continue;
        }
        ASSERT_TRUE(e) << c.text << ": " << e.error();
        EXPECT_EQ(e->host, c.host);
        EXPECT_EQ(e->port, c.port);
    }
}

using emu::test::ConnectLoopback;

// Waits up to 2 s, then makes a single recv of at most 4096 bytes. The timeout text means that
// nothing came, an empty string that the peer closed or the read failed, so a test that expects an
// empty string tests the close.
std::string ReadSome(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 2000) <= 0) return "<timeout>";
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

uint16_t PortOf(const Server& s) { return static_cast<uint16_t>(std::stoul(s.address().substr(s.address().rfind(':') + 1))); }

class GdbServer : public ::testing::Test {
protected:
    void SetUp() override {
        // Port 0 lets the kernel choose a free port, which is then read back from the server's
        // address. The ASSERT has to come before the move, since s holds a server only on success.
        Result<std::unique_ptr<Server>> s =
            Server::listen(Endpoint{"127.0.0.1", 0}, target, [this](const std::string& l) { log.push_back(l); });
        ASSERT_TRUE(s) << s.error();
        server = std::move(*s);
        port = PortOf(*server);
    }
    bool logged(const std::string& text) const {
        for (const std::string& l : log)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

    // Declared before the server, so they are destroyed after it: the target and log it was given
    // outlive it.
    FakeTarget target;
    std::vector<std::string> log;
    std::unique_ptr<Server> server;
    uint16_t port = 0;
};

TEST_F(GdbServer, ListensOnLoopbackOnAFreePort) {
    EXPECT_EQ(server->address().substr(0, 10), "127.0.0.1:");
    EXPECT_NE(port, 0);
    EXPECT_EQ(server->serve(kNever, 0), Server::Served::Free);
}

TEST_F(GdbServer, AClientHaltsTheCoreAndDrivesIt) {
    const int client = ConnectLoopback(port);
    ASSERT_GE(client, 0);
    ASSERT_TRUE(server->waitForClient(2000));
    EXPECT_TRUE(logged("debugger attached from 127.0.0.1:"));
    const std::string m = Frame("m0,2");
    ASSERT_EQ(send(client, m.data(), m.size(), 0), static_cast<ssize_t>(m.size()));
    EXPECT_EQ(server->serve(kNever, 2000), Server::Served::Halted);
    EXPECT_EQ(ReadSome(client), "+" + Frame("0000"));
    EXPECT_EQ(target.resumes, 0u);

    const std::string c = Frame("c");
    send(client, c.data(), c.size(), 0);
    EXPECT_EQ(server->serve(10 * FakeTarget::kCycle, 2000), Server::Served::Ran);
    EXPECT_EQ(target.now(), 10 * FakeTarget::kCycle);
    EXPECT_EQ(ReadSome(client), "+");
    // The interrupt is a bare byte without framing. It is handled before the core runs, so the
    // clock stays at 10 cycles although the limit is 20, and the call still returns Ran.
    send(client, "\x03", 1, 0);
    EXPECT_EQ(server->serve(20 * FakeTarget::kCycle, 2000), Server::Served::Ran);
    EXPECT_EQ(ReadSome(client), Frame("T02"));
    EXPECT_EQ(target.now(), 10 * FakeTarget::kCycle);  // halted before the slice

    const std::string d = Frame("D");
    send(client, d.data(), d.size(), 0);
    EXPECT_EQ(server->serve(kNever, 2000), Server::Served::Free);
    EXPECT_EQ(ReadSome(client), "+" + Frame("OK"));
    EXPECT_FALSE(server->attached());
    EXPECT_TRUE(logged("the debugger detached; the run goes on"));
    close(client);
}

TEST_F(GdbServer, ASecondClientIsRefused) {
    const int first = ConnectLoopback(port);
    ASSERT_TRUE(server->waitForClient(2000));
    const int second = ConnectLoopback(port);
    ASSERT_GE(second, 0);
    EXPECT_EQ(server->serve(kNever, 200), Server::Served::Halted);
    EXPECT_EQ(ReadSome(second), "");  // closed at once
    EXPECT_TRUE(logged("refused a second debugger"));
    EXPECT_TRUE(server->attached());
    close(second);
    close(first);
}

TEST_F(GdbServer, AClientGoneMidPacketLeavesTheRunGoingOn) {
    const int client = ConnectLoopback(port);
    ASSERT_TRUE(server->waitForClient(2000));
    // Sets a breakpoint at 0x10 that has to go with the connection, or the free run would still
    // meet it.
    const std::string z = Frame("Z0,10,2");
    send(client, z.data(), z.size(), 0);
    server->serve(kNever, 2000);
    EXPECT_EQ(target.breakpoints.size(), 1u);
    send(client, "$m0,", 4, 0);
    close(client);
    Server::Served s = Server::Served::Halted;
    // How many calls pass before the close is noticed is not fixed, so up to ten are made, about 2
    // s in all.
    for (int i = 0; i < 10 && s != Server::Served::Free; ++i) s = server->serve(kNever, 200);
    EXPECT_EQ(s, Server::Served::Free);
    EXPECT_TRUE(target.breakpoints.empty());
    EXPECT_TRUE(logged("the debugger disconnected; the run goes on"));
    // A new debugger may come.
    const int again = ConnectLoopback(port);
    EXPECT_TRUE(server->waitForClient(2000));
    close(again);
}

// A client that asks and asks but reads nothing: its socket fills with the
// replies. Returns the client.
int StalledClient(uint16_t port) {
    const int client = ConnectLoopback(port);
    const int small = 4096;
    (void)setsockopt(client, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    return client;
}

// MSG_DONTWAIT matters: the server reads only while serve runs on this same thread, so a blocking
// send to a full socket would hang the test. What does not fit is dropped, perhaps in the middle
// of a packet.
void Ask(int client, const std::string& packet, int times) {
    const std::string frame = Frame(packet);
    std::string all;
    for (int i = 0; i < times; ++i) all += frame;
    (void)send(client, all.data(), all.size(), MSG_DONTWAIT);
}

TEST_F(GdbServer, AClientThatReadsNothingIsLetGoAsADetach) {
    server->setSendTimeout(std::chrono::milliseconds(200));
    const int client = StalledClient(port);
    ASSERT_TRUE(server->waitForClient(2000));
    const std::string z = Frame("Z0,20,2");
    send(client, z.data(), z.size(), 0);
    server->serve(kNever, 2000);
    const auto start = std::chrono::steady_clock::now();
    Server::Served s = Server::Served::Halted;
    // 0x800 bytes are 4096 hex digits, so 16 packets ask for about 64 KiB a round. 200 rounds is
    // only a cap, as how much the sockets buffer depends on the system.
    for (int i = 0; i < 200 && s != Server::Served::Free; ++i) {
        Ask(client, "m0,800", 16);  // 4 KiB of reply each
        s = server->serve(kNever, 50);
    }
    EXPECT_EQ(s, Server::Served::Free);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(logged("gdb: the debugger read nothing for 200 ms; the run goes on")) << log.back();
    EXPECT_EQ(target.breakpoints.count(0x20), 0u);
    close(client);
}

TEST_F(GdbServer, ASignalLetsAStalledClientGoAtOnce) {
    bool signalled = false;
    server->setInterrupted([&signalled] { return signalled; });
    const int client = StalledClient(port);
    ASSERT_TRUE(server->waitForClient(2000));
    // Fill the client's socket until a send must wait, then let the signal
    // come: the wait (5 s by default) ends at once.
    Server::Served s = Server::Served::Halted;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200 && s != Server::Served::Free; ++i) {
        if (i == 20) signalled = true;
        Ask(client, "m0,800", 16);
        s = server->serve(kNever, 50);
    }
    EXPECT_EQ(s, Server::Served::Free);
    // The send timeout keeps its default here, so ending sooner shows that the signal ended the
    // wait, not the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start, Server::kSendTimeout);
    EXPECT_TRUE(logged("gdb: a signal ends the run; the debugger is disconnected"));
    close(client);
}

TEST_F(GdbServer, TheEndOfTheRunIsReportedToADebuggerThatWaits) {
    struct Case {
        uint8_t status, signal;
        bool running;
        const char* reply;  // after the ack of c; empty: nothing
    };
    // Status 7 is sent as W07. Status 143 is 128 + 15, a death by signal, and the signal given
    // beside it makes the reply X0f instead. A client whose core is halted waits for no stop
    // reply, so the last case expects silence.
    for (const Case& c : {Case{0, 0, true, "W00"}, Case{7, 0, true, "W07"}, Case{143, 15, true, "X0f"},
                          Case{0, 0, false, ""}}) {
        const int client = ConnectLoopback(port);
        ASSERT_TRUE(server->waitForClient(2000));
        if (c.running) {
            const std::string cont = Frame("c");
            send(client, cont.data(), cont.size(), 0);
            EXPECT_EQ(server->serve(target.now() + 10 * FakeTarget::kCycle, 2000), Server::Served::Ran);
            EXPECT_EQ(ReadSome(client), "+");
        }
        server->runEnded(c.status, c.signal);
        EXPECT_FALSE(server->attached());
        // Frame of an empty string is still four bytes, $#00, so silence is compared with a plain
        // empty string.
        EXPECT_EQ(ReadSome(client), *c.reply != '\0' ? Frame(c.reply) : "") << c.reply;
        EXPECT_EQ(ReadSome(client), "") << "closed";
        EXPECT_TRUE(logged(c.running ? "gdb: the run ended; the debugger was told; the debugger is disconnected"
                                     : "gdb: the run ended; the debugger is disconnected"));
        close(client);
    }
}

// A connect that the kernel completes within ms, without the server
// accepting it; -1 if it does not.
int ConnectWithin(uint16_t port, int ms) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t len = sizeof error;
    // The socket turns writable when the connect ends, well or badly; SO_ERROR tells which.
    if (poll(&p, 1, ms) != 1 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST_F(GdbServer, ClientsThatConnectBackToBackAreAllTakenAtOnce) {
    // With a backlog of one the kernel drops the third connect, which the
    // client sends again only a second later.
    std::vector<int> clients;
    for (int i = 0; i < 8; ++i) {
        // Nothing calls serve here, so the connects complete in the listen queue alone. 500 ms is
        // less than the second before a client sends a dropped connect again, so a drop shows up
        // as -1.
        clients.push_back(ConnectWithin(port, 500));
        EXPECT_GE(clients.back(), 0) << "connect " << i;
    }
    for (const int fd : clients)
        if (fd >= 0) close(fd);
}

TEST_F(GdbServer, APortInUseIsAClearError) {
    const Result<std::unique_ptr<Server>> other = Server::listen(Endpoint{"127.0.0.1", port}, target, {});
    ASSERT_FALSE(other);
    EXPECT_EQ(other.error(), "cannot listen on 127.0.0.1:" + std::to_string(port) + ": Address already in use");
    // The .invalid domain is reserved and never resolves, so this case needs no real network.
    const Result<std::unique_ptr<Server>> bad = Server::listen(Endpoint{"no.such.host.invalid", 1}, target, {});
    ASSERT_FALSE(bad);
    EXPECT_NE(bad.error().find("cannot resolve 'no.such.host.invalid'"), std::string::npos);
}

}  // namespace
}  // namespace emu::gdb
