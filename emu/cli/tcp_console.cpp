/*
 * Serves one TCP client at a time on non-blocking sockets. listen() resolves and binds the address
 * and returns an object that owns the listening socket; accept() then fills the single client
 * slot, and poll() and output() carry the bytes. A client is let go through dropClient(), which
 * empties the slot for the next accept() and sets the mark that left() hands out once.
 */
#include "cli/tcp_console.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace emu::cli {
namespace {

std::string AddressText(const sockaddr_in& a) {
    char host[INET_ADDRSTRLEN] = "?";
    (void)inet_ntop(AF_INET, &a.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(a.sin_port));
}

// AF_INET in the hints makes the result a sockaddr_in, so the fixed-size copy fits. The first
// address found is taken; no service is looked up, so the port is filled in afterwards in network
// byte order.
Result<sockaddr_in> Resolve(const TcpAddress& at) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (const int rc = getaddrinfo(at.host.c_str(), nullptr, &hints, &found); rc != 0 || found == nullptr)
        return Error{"cannot find the address of '" + at.host + "': " + gai_strerror(rc)};
    sockaddr_in address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    freeaddrinfo(found);
    address.sin_port = htons(at.port);
    return address;
}

}  // namespace

Result<std::unique_ptr<TcpConsole>> TcpConsole::listen(const TcpAddress& at) {
    Result<sockaddr_in> address = Resolve(at);
    if (!address) return Error{address.error()};
    const std::string wanted = at.host + ":" + std::to_string(at.port);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return Error{std::string("cannot open a TCP socket: ") + std::strerror(errno)};
    const int yes = 1;
    (void)setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);  // a port that a last run left in TIME_WAIT
    socklen_t length = sizeof *address;
    // getsockname() overwrites the address with the bound one, which turns a requested port 0 into
    // the port that the system picked.
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&*address), &length) != 0) {
        // The message is built before close(), which may change errno.
        Error e{"cannot listen on " + wanted + ": " + std::strerror(errno)};
        ::close(fd);
        return e;
    }
    return std::unique_ptr<TcpConsole>(new TcpConsole(fd, AddressText(*address)));
}

TcpConsole::~TcpConsole() {
    if (m_client >= 0) ::close(m_client);
    ::close(m_listener);
}

std::string TcpConsole::accept(int timeoutMs) {
    if (m_client >= 0) return {};
    pollfd p{m_listener, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return {};
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    const int fd = ::accept4(m_listener, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // The listener does not block, so a client that gave up between poll() and accept4() gives an
    // error here and not a hang.
    if (fd < 0) return {};
    const int yes = 1;
    (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);  // a terminal's bytes, not bulk data
    m_client = fd;
    m_output.setFd(fd);
    m_input = std::make_unique<ByteInput>(fd);
    return AddressText(peer);
}

std::string TcpConsole::poll(size_t max) {
    if (m_client < 0) return {};
    std::string bytes = m_input->poll(max);
    // The last bytes are already in the local string, so they still reach the caller although
    // m_input is destroyed here.
    if (m_input->ended()) dropClient();
    return bytes;
}

// Flushing comes first because it needs the descriptor open. A second call finds m_client at -1
// and does nothing, so one departure is marked once.
void TcpConsole::dropClient() {
    if (m_client < 0) return;
    (void)m_output.flush();
    ::close(m_client);
    m_client = -1;
    m_input.reset();
    m_output.setFd(-1);
    m_left = true;
}

bool TcpConsole::left() {
    const bool was = m_left;
    m_left = false;
    return was;
}

}  // namespace emu::cli
