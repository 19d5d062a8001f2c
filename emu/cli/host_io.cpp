#include "cli/host_io.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>  // NOLINT(modernize-deprecated-headers): posix_openpt and friends
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace emu::cli {
namespace {

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

ByteOutput::ByteOutput(int fd, std::string name, bool dropWhenFull)
    : m_fd(fd), m_name(std::move(name)), m_dropWhenFull(dropWhenFull) {}

Status ByteOutput::write(uint8_t byte) {
    for (;;) {
        const ssize_t n = ::write(m_fd, &byte, 1);
        if (n == 1) return Done{};
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (m_dropWhenFull) {
                ++m_dropped;
                return Done{};
            }
            pollfd p{m_fd, POLLOUT, 0};
            (void)::poll(&p, 1, -1);  // a non-blocking descriptor that we did not set up: wait for room
            continue;
        }
        return Error{ErrnoText(m_name)};
    }
}

std::string ByteInput::poll() {
    std::string out;
    while (!m_ended) {
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        if ((p.revents & POLLNVAL) != 0) {
            m_ended = true;
            break;
        }
        char buf[256];
        const ssize_t n = ::read(m_fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            m_ended = true;  // end of file, or the input went away (EIO on a hung-up terminal)
            break;
        }
        out.append(buf, static_cast<size_t>(n));
        if (static_cast<size_t>(n) < sizeof buf) break;
    }
    return out;
}

RawTerminal::RawTerminal(int fd) : m_fd(fd) {
    if (!isatty(fd) || tcgetattr(fd, &m_saved) != 0) return;
    termios raw = m_saved;
    cfmakeraw(&raw);
    raw.c_lflag |= ISIG;  // Ctrl-C still ends the emulator
    m_active = tcsetattr(fd, TCSANOW, &raw) == 0;
}

RawTerminal::~RawTerminal() {
    if (m_active) (void)tcsetattr(m_fd, TCSANOW, &m_saved);
}

Result<std::unique_ptr<Pty>> Pty::open() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0) return Error{ErrnoText("cannot open a pseudo-terminal")};
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        Error e{ErrnoText("cannot set up the pseudo-terminal")};
        ::close(master);
        return e;
    }
    termios raw{};
    if (tcgetattr(master, &raw) == 0) {
        cfmakeraw(&raw);
        (void)tcsetattr(master, TCSANOW, &raw);
    }
    const int slave = ::open(name, O_RDWR | O_NOCTTY);
    if (slave < 0) {
        Error e{ErrnoText(std::string("cannot open ") + name)};
        ::close(master);
        return e;
    }
    (void)fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    return std::unique_ptr<Pty>(new Pty(master, slave, name));
}

Pty::~Pty() {
    ::close(m_slave);
    ::close(m_master);
}

}  // namespace emu::cli
