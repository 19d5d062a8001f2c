// The host ends of the console line: where UART0's bytes go (standard output,
// a file, a pseudo-terminal) and where typed bytes come from (standard input,
// the pseudo-terminal). POSIX only.
#pragma once

#include <termios.h>

#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"

namespace emu::cli {

// Collects bytes and writes them to a file descriptor in chunks: one system
// call per flush, not one per byte. The owner flushes at the points where
// the bytes must be out (slice ends on a terminal, before messages, at the
// end); put() flushes by itself when a chunk is full.
class ByteOutput {
public:
    static constexpr size_t kChunk = size_t{64} * 1024;

    // dropWhenFull: a pseudo-terminal or socket that nobody reads fills up;
    // like a serial line with no one listening, bytes are then lost instead
    // of stopping the board. fd -1: nobody listens, every byte is lost.
    ByteOutput(int fd, std::string name, bool dropWhenFull);

    void put(uint8_t byte) {
        m_buffer.push_back(static_cast<char>(byte));
        if (m_buffer.size() >= kChunk) m_status = flush();
    }
    // Writes every held byte. A failure is final (later bytes are dropped):
    // closed() tells whether the reader went away (EPIPE, ECONNRESET)
    // rather than the write failing.
    Status flush();
    // The descriptor is known to be unusable (closed before the program
    // started): the first flush that has bytes fails with this errno.
    void failWith(int err) { m_failErrno = err; }
    // The first failure of a flush that put() did by itself.
    const Status& lastStatus() const { return m_status; }
    bool closed() const { return m_closed; }
    uint64_t dropped() const { return m_dropped; }
    // Another descriptor from now on (a new client), failures forgotten.
    void setFd(int fd);

private:
    int m_fd;
    std::string m_name;
    bool m_dropWhenFull;
    bool m_closed = false;
    uint64_t m_dropped = 0;
    std::string m_buffer;
    Status m_status = Done{};
    int m_failErrno = 0;
};

// Standard input, output and error that are closed when the program starts
// (`>&-`) are opened on /dev/null, so that no file or socket the program
// opens later takes their numbers and receives bytes meant for them.
// Returns which of the three were closed.
struct ClosedStandardFds {
    bool in = false;
    bool out = false;
    bool err = false;
};
ClosedStandardFds ReserveStandardFds();

// Reads what a file descriptor has to offer right now, without blocking and
// without changing the descriptor's flags (standard input may be shared with
// the shell).
class ByteInput {
public:
    explicit ByteInput(int fd) : m_fd(fd) {}
    // Bytes available now, at most max of them (the rest stays in the
    // descriptor's own buffer, where the writer waits for room); empty if
    // none. Once the input ended (end of file, or an error such as a closed
    // descriptor) it returns nothing more.
    std::string poll(size_t max);
    bool ended() const { return m_ended; }

private:
    int m_fd;
    bool m_ended = false;
};

// Puts a terminal into raw mode (no echo, no line editing, no output
// processing) but keeps Ctrl-C and Ctrl-\ as signals; restores it when
// destroyed.
class RawTerminal {
public:
    // signalKeys: Ctrl-C and Ctrl-\ still signal the emulator; without,
    // they are keys like any other (for a console with an escape key).
    explicit RawTerminal(int fd, bool signalKeys = true);
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;
    bool active() const { return m_active; }

private:
    int m_fd;
    termios m_saved{};
    bool m_active = false;
};

// A new pseudo-terminal in raw mode. Once a client has opened it, the
// emulator keeps the terminal side open as well, so that a client (picocom,
// screen) can come and go.
class Pty {
public:
    static Result<std::unique_ptr<Pty>> open();
    // True once a client has opened the terminal side; waits at most
    // timeoutMs for that (0: just look).
    bool waitForClient(int timeoutMs);
    // Opens the terminal side now, without waiting for a client.
    void holdOpen();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& path() const { return m_path; }
    int fd() const { return m_master; }  // non-blocking

private:
    Pty(int master, std::string path) : m_master(master), m_path(std::move(path)) {}
    void makeRaw() const;
    int m_master;
    int m_slave = -1;  // opened when the first client came
    std::string m_path;
};

}  // namespace emu::cli
