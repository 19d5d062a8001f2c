// UART0's host end as a TCP server, like a terminal server's serial port:
// one client at a time; a client may leave and another (or the same) come
// back. While no client is connected the board's bytes are lost, as on a
// serial line that nobody listens to. POSIX only.
#pragma once

#include <memory>
#include <string>

#include "cli/host_io.h"
#include "cli/options.h"
#include "base/result.h"

namespace emu::cli {

class TcpConsole {
public:
    // Listens on the address (port 0: a free port that the system picks).
    static Result<std::unique_ptr<TcpConsole>> listen(const TcpAddress& at);
    ~TcpConsole();
    TcpConsole(const TcpConsole&) = delete;
    TcpConsole& operator=(const TcpConsole&) = delete;

    // HOST:PORT as listened on, with the real port.
    const std::string& address() const { return m_address; }

    // Takes a client that is waiting, if none is connected; waits at most
    // timeoutMs for one (0: just look). Returns the new client's address,
    // empty if none came.
    std::string accept(int timeoutMs);
    bool connected() const { return m_client >= 0; }
    // What the client typed since the last call, at most max bytes (the
    // rest waits in the socket, and TCP holds the client back). A client
    // that closed its end is let go (left() tells once).
    std::string poll(size_t max);
    // True once after the client went away (it closed, or a write failed).
    bool left();
    // The board's bytes to the client.
    ByteOutput& output() { return m_output; }
    // After a failed write: the client is gone.
    void dropClient();

private:
    TcpConsole(int listener, std::string address) : m_listener(listener), m_address(std::move(address)) {}

    int m_listener;
    std::string m_address;
    int m_client = -1;
    bool m_left = false;
    ByteOutput m_output{-1, "TCP client", true};
    std::unique_ptr<ByteInput> m_input;
};

}  // namespace emu::cli
