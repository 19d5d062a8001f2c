// UART0 on a TCP socket and on a pseudo-terminal: clients that come late,
// leave and come back see what the board sends, and what they type reaches
// the firmware.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>  // NOLINT(modernize-deprecated-headers): grantpt and friends are not in <cstdlib>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <string>

#include "loopback_client.h"
#include "child_process.h"
#include "elf_builder.h"

namespace {

using emu::test::Child;
using emu::test::kGiveUpMs;
using emu::test::Outcome;

// A file descriptor that closes itself.
class Fd {
public:
    // The default of -1 stands for holding nothing, and the destructor then closes nothing.
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    // Takes ownership of fd after closing the descriptor held so far. Don't pass the one already
    // held: it would be closed and then kept.
    void reset(int fd = -1) {
        if (m_fd >= 0) close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// Reads from fd until what was read holds text; false at end of input or
// error first.
bool ReadUntil(int fd, const std::string& text, std::string& got) {
    // The search comes before the read, so text already in got returns true at once. A caller that
    // passes the same string again must therefore wait for something it does not hold yet.
    while (got.find(text) == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        // The limit applies to each wait for input, not to the whole call. A timeout (0) and an
        // error (-1) both end in false.
        if (poll(&p, 1, kGiveUpMs) <= 0) return false;
        char buf[512];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return false;
        got.append(buf, static_cast<size_t>(n));
    }
    return true;
}

using emu::test::ConnectLoopback;

// The port from "UART0 on tcp:127.0.0.1:PORT".
uint16_t PortIn(const std::string& err) {
    const std::string marker = "UART0 on tcp:127.0.0.1:";
    const size_t at = err.find(marker);
    // stoul stops at the first character that is not a digit, so the rest of the message after the
    // port does no harm. 0 means that the marker was not found.
    return at == std::string::npos ? 0 : static_cast<uint16_t>(std::stoul(err.substr(at + marker.size())));
}

TEST(TcpConsole, AClientThatConnectsLateLeavesAndComesBackSeesEverythingAndIsHeard) {
    Child emu({"--uart0", "tcp:0", ECHO_ELF});
    ASSERT_TRUE(emu.waitForErr("(the board starts when a client connects)\n")) << emu.err();
    const uint16_t port = PortIn(emu.err());
    ASSERT_NE(port, 0) << emu.err();

    std::string first;
    {
        Fd client(ConnectLoopback(port));
        ASSERT_GE(client.get(), 0);
        ASSERT_TRUE(ReadUntil(client.get(), "> ", first)) << first;
        // rfind with position 0 can match only at the start, so this is a "starts with" check: 0
        // on a match, npos otherwise.
        EXPECT_EQ(first.rfind("Console echo\r\n> ", 0), 0u) << "the banner from its first byte: " << first;
        ASSERT_EQ(write(client.get(), "hello\r", 6), 6);
        ASSERT_TRUE(ReadUntil(client.get(), "line 5: hello\r\n> ", first)) << first;
    }
    // The closing brace above hung up the first client. Waiting for the emulator to notice keeps
    // the second connection from overlapping the first.
    ASSERT_TRUE(emu.waitForErr("UART0: client left")) << emu.err();

    Fd again(ConnectLoopback(port));
    ASSERT_GE(again.get(), 0);
    // The search starts at "client left", so a "connected" printed earlier cannot satisfy it.
    ASSERT_TRUE(emu.waitForErr("connected", emu.err().find("client left"))) << emu.err();
    ASSERT_EQ(write(again.get(), "again\r", 6), 6);
    std::string second;
    ASSERT_TRUE(ReadUntil(again.get(), "line 5: again\r\n> ", second)) << second;
    // second began empty, so a banner sent again or output left from the first client would show
    // up ahead of the echo.
    EXPECT_EQ(second.rfind("again\r\n", 0), 0u) << "the echo comes first: " << second;

    kill(emu.pid(), SIGTERM);
    const Outcome o = emu.wait();
    // 143 is 128 + 15, the usual exit status for an end by SIGTERM.
    EXPECT_EQ(o.status, 143) << o.err;
    EXPECT_EQ(o.out, "");
}

// UART1 on the host as UART0 is: a TCP client that types into it and reads
// its echo while UART0 stays on standard output, then a file with a
// terminal of other settings, read as that terminal reads the line.
TEST(OtherUarts, Uart1ReachesTheHostWithUart0sModesAndItsOwnTerminal) {
    const std::string image = std::string(BARE_IMAGES) + "/uart1.elf";
    Child emu({"--uart1", "tcp:0", image});
    ASSERT_TRUE(emu.waitForErr("(the board starts when a client connects)\n")) << emu.err();
    const std::string marker = "UART1 on tcp:127.0.0.1:";
    const size_t at = emu.err().find(marker);
    ASSERT_NE(at, std::string::npos) << emu.err();
    {
        Fd client(ConnectLoopback(static_cast<uint16_t>(std::stoul(emu.err().substr(at + marker.size())))));
        ASSERT_GE(client.get(), 0);
        std::string seen;
        ASSERT_TRUE(ReadUntil(client.get(), "UART1 up\r\n", seen)) << seen;
        ASSERT_EQ(write(client.get(), "ping", 4), 4);
        ASSERT_TRUE(ReadUntil(client.get(), "ping", seen)) << seen;
    }
    kill(emu.pid(), SIGTERM);
    const Outcome o = emu.wait();
    EXPECT_EQ(o.status, 143) << o.err;
    EXPECT_EQ(o.out, "") << "UART0 sent nothing";

    const std::string file = emu::test::ProcessTempDir() + "uart1.txt";
    // The run is limited to 0.01 seconds, so it ends by itself with status 0 and needs no signal.
    const Outcome slow = emu::test::RunEmu({"--seconds", "0.01", "--uart1", "file:" + file, "--terminal1", "57600", image});
    EXPECT_EQ(slow.status, 0) << slow.err;
    EXPECT_NE(slow.err.find("UART1 sends at 115108 baud 8N1 from t="), std::string::npos) << slow.err;
    EXPECT_NE(slow.err.find("but the terminal reads 57600 baud 8N1 (--terminal1)"), std::string::npos) << slow.err;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_FALSE(bytes.empty());
    // At half the sender's rate, each bit the terminal samples spans two sent bits, so the text
    // comes out garbled. The check for an empty file is needed too, because no bytes at all would
    // also pass this one.
    EXPECT_EQ(bytes.find("UART1"), std::string::npos) << "a 57600 baud terminal cannot read 115200 baud";
}

TEST(TcpConsole, APortInUseIsBadUsage) {
    Fd taken(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0 here, so the kernel picks a free port, and getsockname below tells
    // which. The socket stays open to the end of the test, which keeps the port taken while the
    // emulator tries it.
    ASSERT_EQ(bind(taken.get(), reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(taken.get(), 1), 0);
    socklen_t length = sizeof a;
    ASSERT_EQ(getsockname(taken.get(), reinterpret_cast<sockaddr*>(&a), &length), 0);
    const std::string port = std::to_string(ntohs(a.sin_port));

    Child emu({"--uart0", "tcp:" + port, ECHO_ELF});
    // No signal is sent: the emulator has to give up by itself.
    const Outcome o = emu.wait();
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.err, "tm4c-emu: --uart0: cannot listen on 127.0.0.1:" + port +
                         ": Address already in use (another program has that port: pick another, or 0 for a free one)\n");
}

TEST(PtyConsole, ATerminalThatOpensItLateStillGetsTheBanner) {
    Child emu({"--uart0", "pty", RESET_TEST_ELF});
    ASSERT_TRUE(emu.waitForErr("(the board starts when a terminal opens it)\n")) << emu.err();
    const std::string marker = "UART0 on ";
    const size_t at = emu.err().find(marker) + marker.size();
    // The path runs from the marker to the next space, so "UART0 on /dev/pts/3 (the board" would
    // give "/dev/pts/3".
    const std::string path = emu.err().substr(at, emu.err().find(' ', at) - at);

    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    Fd terminal(open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_GE(terminal.get(), 0) << path;
    termios raw{};
    ASSERT_EQ(tcgetattr(terminal.get(), &raw), 0);
    // Raw mode stops the line discipline from changing "\r" to "\n", echoing the board's output
    // back to it or holding input until a line ends. TCSANOW applies it without discarding bytes
    // that have already arrived.
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(terminal.get(), TCSANOW, &raw), 0);
    std::string got;
    ASSERT_TRUE(ReadUntil(terminal.get(), "I2C0 MON 3", got)) << got;
    // The escape sequences that clear the screen and home the cursor must be the very first bytes,
    // which shows that nothing was lost before the terminal opened.
    EXPECT_EQ(got.rfind("\x1b[2J\x1b[HI2C0 Reset Test\r\n", 0), 0u) << got;

    kill(emu.pid(), SIGTERM);
    EXPECT_EQ(emu.wait().status, 143);
}

}  // namespace
