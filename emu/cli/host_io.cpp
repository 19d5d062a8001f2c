#include "cli/host_io.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>  // NOLINT(modernize-deprecated-headers): posix_openpt and friends
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace emu::cli {
namespace {

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

std::string WriteFailure(const std::string& name, int err) {
    return "writing " + name + " failed: " + std::strerror(err);
}

}  // namespace

ClosedStandardFds ReserveStandardFds() {
    ClosedStandardFds closed;
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);  // the lowest free number: fd
        if (opened >= 0 && opened != fd) {
            (void)dup2(opened, fd);
            ::close(opened);
        }
        (fd == 0 ? closed.in : fd == 1 ? closed.out : closed.err) = true;
    }
    return closed;
}

ByteOutput::ByteOutput(int fd, std::string name, bool dropWhenFull)
    : m_fd(fd), m_name(std::move(name)), m_dropWhenFull(dropWhenFull) {
    m_buffer.reserve(kChunk);
}

void ByteOutput::setFd(int fd) {
    m_fd = fd;
    m_closed = false;
    m_status = Done{};
}

Status ByteOutput::flush() {
    if (!m_status) {
        m_buffer.clear();  // the failure was reported once; what follows has nowhere to go
        return m_status;
    }
    if (m_failErrno != 0 && !m_buffer.empty()) {
        m_buffer.clear();
        m_status = Error{WriteFailure(m_name, m_failErrno)};
        return m_status;
    }
    size_t done = 0;
    Status status = Done{};
    while (done < m_buffer.size()) {
        if (m_fd < 0) {
            m_dropped += m_buffer.size() - done;
            break;
        }
        const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (m_dropWhenFull) {
                m_dropped += m_buffer.size() - done;
                break;
            }
            pollfd p{m_fd, POLLOUT, 0};
            (void)::poll(&p, 1, -1);  // a non-blocking descriptor that we did not set up: wait for room
            continue;
        }
        m_closed = n < 0 && (errno == EPIPE || errno == ECONNRESET);
        status = Error{WriteFailure(m_name, n < 0 ? errno : EIO)};
        // Where the run goes on without this reader (a TCP client that
        // left), what it did not take is counted with the other drops.
        if (m_dropWhenFull) m_dropped += m_buffer.size() - done;
        break;
    }
    m_buffer.clear();
    m_status = status;
    return status;
}

std::string ByteInput::poll(size_t max) {
    std::string out;
    while (!m_ended && out.size() < max) {
        pollfd p{m_fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        if ((p.revents & POLLNVAL) != 0) {
            m_ended = true;
            break;
        }
        char buf[256];
        const size_t want = std::min(sizeof buf, max - out.size());
        const ssize_t n = ::read(m_fd, buf, want);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n <= 0) {
            m_ended = true;  // end of file, or the input went away (EIO on a hung-up terminal)
            break;
        }
        out.append(buf, static_cast<size_t>(n));
        if (static_cast<size_t>(n) < want) break;
    }
    return out;
}

RawTerminal::RawTerminal(int fd, bool signalKeys) : m_fd(fd) {
    if (!isatty(fd) || tcgetattr(fd, &m_saved) != 0) return;
    termios raw = m_saved;
    cfmakeraw(&raw);
    if (signalKeys) raw.c_lflag |= ISIG;  // Ctrl-C still ends the emulator
    m_active = tcsetattr(fd, TCSANOW, &raw) == 0;
}

RawTerminal::~RawTerminal() {
    if (m_active) (void)tcsetattr(m_fd, TCSANOW, &m_saved);
}

Result<std::unique_ptr<Pty>> Pty::open() {
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0) return Error{ErrnoText("cannot open a pseudo-terminal")};
    char name[128];
    if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        Error e{ErrnoText("cannot set up the pseudo-terminal")};
        ::close(master);
        return e;
    }
    // Opening and closing the terminal side once puts the master into the
    // hung-up state that a client's open() ends: that is how the wait for
    // the first client sees it come.
    const int probe = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (probe < 0) {
        Error e{ErrnoText(std::string("cannot open ") + name)};
        ::close(master);
        return e;
    }
    ::close(probe);
    (void)fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    auto pty = std::unique_ptr<Pty>(new Pty(master, name));
    pty->makeRaw();
    return pty;
}

void Pty::makeRaw() const {
    termios raw{};
    if (tcgetattr(m_master, &raw) == 0) {
        cfmakeraw(&raw);
        (void)tcsetattr(m_master, TCSANOW, &raw);
    }
}

bool Pty::waitForClient(int timeoutMs) {
    if (m_slave >= 0) return true;
    pollfd p{m_master, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) < 0 || (p.revents & POLLHUP) != 0) return false;
    m_slave = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    // The terminal's settings are reset when its last user closes it: raw
    // again, so that the line discipline neither echoes the board's output
    // back as input nor rewrites line ends.
    makeRaw();
    return true;
}

void Pty::holdOpen() {
    if (m_slave < 0) m_slave = ::open(m_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
}

Pty::~Pty() {
    if (m_slave >= 0) ::close(m_slave);
    ::close(m_master);
}

}  // namespace emu::cli
