#include "gdb/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cerrno>
#include <cstring>

namespace emu::gdb {

namespace {

constexpr size_t kReadChunk = 4096;
constexpr std::chrono::milliseconds kLookInterval{5};
// How often a send that waits for the client looks at the time and signals.
constexpr std::chrono::milliseconds kSendPoll{50};
// How long a refused client may take to read why before it is closed.
constexpr std::chrono::milliseconds kRefusalLinger{500};

std::string Describe(const sockaddr* sa, socklen_t len) {
    std::array<char, NI_MAXHOST> host{};
    std::array<char, NI_MAXSERV> port{};
    // Numeric forms only, so no name lookup delays the log line.
    if (getnameinfo(sa, len, host.data(), host.size(), port.data(), port.size(), NI_NUMERICHOST | NI_NUMERICSERV) != 0)
        return "?";
    const bool v6 = sa->sa_family == AF_INET6;
    return (v6 ? "[" : "") + std::string(host.data()) + (v6 ? "]:" : ":") + port.data();
}

std::string LocalAddress(int fd) {
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
    return Describe(reinterpret_cast<sockaddr*>(&ss), len);
}

// A listening socket on the first address the host resolves to, or why not.
Result<int> OpenListener(const Endpoint& where) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(where.port);
    if (const int rc = getaddrinfo(where.host.c_str(), port.c_str(), &hints, &found); rc != 0)
        return Error{"cannot resolve '" + where.host + "': " + gai_strerror(rc)};
    std::string why = "no address";
    int fd = -1;
    for (const addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) {
            why = std::strerror(errno);
            continue;
        }
        const int one = 1;
        // A restarted emulator may take the port while old connections linger.
        (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // A full backlog makes the kernel drop a connect, which the client
        // retries a second later: room for every client that comes at once.
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd, SOMAXCONN) != 0) {
            why = std::strerror(errno);
            ::close(fd);
            fd = -1;
        }
    }
    freeaddrinfo(found);
    if (fd < 0) return Error{"cannot listen on " + where.host + ":" + port + ": " + why};
    return fd;
}

}  // namespace

Result<std::unique_ptr<Server>> Server::listen(const Endpoint& where, DebugTarget& target, Log log) {
    Result<int> fd = OpenListener(where);
    if (!fd) return Error{fd.error()};
    // The address is read back from the socket because port 0 lets the system choose; the text
    // then shows the real port.
    return std::unique_ptr<Server>(new Server(*fd, LocalAddress(*fd), target, std::move(log)));
}

Server::Server(int listener, std::string address, DebugTarget& target, Log log)
    : m_listener(listener), m_address(std::move(address)), m_target(target), m_log(std::move(log)) {}

// Owns both descriptors; m_client is -1 while nobody is attached.
Server::~Server() {
    if (m_client >= 0) ::close(m_client);
    ::close(m_listener);
}

// Returns at once if a client is attached. Otherwise it waits up to waitMs, where 0 only looks and
// a negative value waits without limit, as poll() defines it.
bool Server::waitForClient(int waitMs) {
    pollfd p{m_listener, POLLIN, 0};
    if (!attached() && poll(&p, 1, waitMs) > 0) acceptPending();
    return attached();
}

// Takes a connection waiting on the listener: the first becomes the
// session (the core halts, as GDB expects on connect); while one is
// attached, others are told why in an error reply and closed.
// GDB shows an "E.text" reply to its first packet (qSupported) as the
// text. The socket is closed only once the client has read the reply: a
// close with its bytes unread would reset the connection, and the client
// would see only that. The emulator waits at most kRefusalLinger for this.
void Server::refuse(int fd, const std::string& why) {
    const auto until = std::chrono::steady_clock::now() + kRefusalLinger;
    std::array<char, 512> buf{};
    std::string seen;
    bool replied = false;
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(kLookInterval.count())) <= 0) continue;
        const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) break;  // the client closed its side
        seen.append(buf.data(), static_cast<size_t>(n));
        const size_t hash = seen.find('#');
        if (!replied && hash != std::string::npos && seen.size() >= hash + 3) {
            const std::string reply = "+" + Frame("E." + why);
            (void)::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
            (void)::shutdown(fd, SHUT_WR);
            replied = true;
        }
    }
    ::close(fd);
}

void Server::acceptPending() {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    const int fd = accept4(m_listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    const std::string who = Describe(reinterpret_cast<sockaddr*>(&peer), len);
    if (attached()) {
        m_log("gdb: refused a second debugger from " + who + ": " + m_peer + " is attached");
        refuse(fd, "another debugger (" + m_peer + ") is attached to this board");
        return;
    }
    const int one = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_client = fd;
    m_peer = who;
    m_session = std::make_unique<Session>(
        m_target, [this](std::string_view bytes) { send(bytes); },
        [this](const std::string& line) { m_log("gdb: " + line); });
    m_log("gdb: debugger attached from " + who + "; the core is halted");
}

// Waits while the client's socket is full, as a halted core would: a slow
// client holds the board. One that takes nothing for the send time-out, or
// a signal that ends the run, lets it go.
void Server::send(std::string_view bytes) {
    using Clock = std::chrono::steady_clock;
    Clock::time_point deadline = Clock::now() + m_sendTimeout;
    while (!bytes.empty() && m_client >= 0 && m_pendingClose.empty()) {
        const ssize_t n = ::send(m_client, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n > 0) {
            bytes.remove_prefix(static_cast<size_t>(n));
            deadline = Clock::now() + m_sendTimeout;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (m_interrupted && m_interrupted()) {
                m_pendingClose = "a signal ends the run";
                m_closeForSignal = true;
            } else if (Clock::now() >= deadline) {
                m_pendingClose = "the debugger read nothing for " + std::to_string(m_sendTimeout.count()) + " ms";
            } else {
                pollfd p{m_client, POLLOUT, 0};
                (void)poll(&p, 1, static_cast<int>(std::min(kSendPoll, m_sendTimeout).count()));
            }
        } else if (n < 0 && errno != EINTR) {
            m_pendingClose = std::string("sending to the debugger failed: ") + std::strerror(errno);
        }
    }
}

void Server::runEnded(uint8_t status, uint8_t signal) {
    if (!attached()) return;
    const bool waiting = m_session->mode() != Session::Mode::Halted;
    if (m_pendingClose.empty()) m_session->runEnded(status, signal);
    else m_session->clientGone();
    ::close(m_client);
    m_client = -1;
    m_session.reset();
    m_log(std::string("gdb: the run ended") + (waiting && m_pendingClose.empty() ? "; the debugger was told" : "") +
          "; the debugger is disconnected");
    m_pendingClose.clear();
    m_closeForSignal = false;
}

void Server::readClient(int waitMs) {
    // The listener is watched too, so a second debugger is refused promptly even during a long
    // wait on the first.
    std::array<pollfd, 2> p{{{m_client, POLLIN, 0}, {m_listener, POLLIN, 0}}};
    if (poll(p.data(), p.size(), waitMs) <= 0) return;
    if (p[1].revents != 0) acceptPending();
    if (p[0].revents == 0) return;
    std::array<char, kReadChunk> buf{};
    const ssize_t n = ::recv(m_client, buf.data(), buf.size(), 0);
    if (n > 0) {
        m_session->receive(std::string_view(buf.data(), static_cast<size_t>(n)));
    } else if (n == 0 || errno == ECONNRESET) {
        m_pendingClose = "the debugger disconnected";
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        m_pendingClose = std::string("reading from the debugger failed: ") + std::strerror(errno);
    }
}

void Server::closeClient(const std::string& why) {
    m_session->clientGone();
    ::close(m_client);
    m_client = -1;
    m_session.reset();
    m_log("gdb: " + why + (m_closeForSignal ? "; the debugger is disconnected" : "; the run goes on"));
    m_closeForSignal = false;
}

// Looks at the sockets at most once per kLookInterval of host time while the
// core runs: a slice of board time may take microseconds (the delay
// fast-forward), and a poll per slice would cost more than the run.
bool Server::timeToLook() {
    const auto now = std::chrono::steady_clock::now();
    if (now < m_nextLook) return false;
    m_nextLook = now + kLookInterval;
    return true;
}

// Handles one slice: take input, advance the board up to until, then deal with the end of the
// session. Free means no debugger is attached, and the caller has the run to itself.
Server::Served Server::serve(Picos until, int waitMs) {
    if (!attached()) {
        if (timeToLook()) waitForClient(0);
        if (!attached()) return Served::Free;
    }
    // Sampled before reading, since the bytes read may change the mode.
    const bool halted = m_session->mode() == Session::Mode::Halted;
    // A halted core has nothing else to do, so the call may block for waitMs; a running one is
    // only glanced at, and no more often than timeToLook() allows.
    if (halted || timeToLook()) readClient(halted ? waitMs : 0);
    // Skipped once the connection is lost or the session has ended, so the board does not move for
    // a client that is gone.
    if (m_pendingClose.empty() && m_session->end() == Session::End::None) m_session->advance(until);
    if (m_session->end() == Session::End::Killed) return Served::Killed;
    if (!m_pendingClose.empty() || m_session->end() == Session::End::Detached) {
        closeClient(m_pendingClose.empty() ? "the debugger detached" : m_pendingClose);
        // Cleared after the close, or the old reason would end the next session too.
        m_pendingClose.clear();
        return Served::Free;
    }
    // Halted needs both the mode at entry and the mode now; a client that resumed in this call and
    // is still running yields Ran.
    return halted && m_session->mode() == Session::Mode::Halted ? Served::Halted : Served::Ran;
}

}  // namespace emu::gdb
