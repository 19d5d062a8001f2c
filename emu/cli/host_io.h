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

// Writes bytes to a file descriptor as they come, unbuffered, so that a pipe
// sees each byte at once.
class ByteOutput {
public:
    // dropWhenFull: a pseudo-terminal that nobody reads fills up; like a
    // serial line with no one listening, bytes are then lost instead of
    // stopping the board.
    ByteOutput(int fd, std::string name, bool dropWhenFull);
    Status write(uint8_t byte);
    uint64_t dropped() const { return m_dropped; }

private:
    int m_fd;
    std::string m_name;
    bool m_dropWhenFull;
    uint64_t m_dropped = 0;
};

// Reads what a file descriptor has to offer right now, without blocking and
// without changing the descriptor's flags (standard input may be shared with
// the shell).
class ByteInput {
public:
    explicit ByteInput(int fd) : m_fd(fd) {}
    // Bytes available now; empty if none. Once the input ended (end of file,
    // or an error such as a closed descriptor) it returns nothing more.
    std::string poll();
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
    explicit RawTerminal(int fd);
    ~RawTerminal();
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;
    bool active() const { return m_active; }

private:
    int m_fd;
    termios m_saved{};
    bool m_active = false;
};

// A new pseudo-terminal in raw mode. The emulator keeps the terminal side
// open as well, so that a client (picocom, screen) can come and go.
class Pty {
public:
    static Result<std::unique_ptr<Pty>> open();
    ~Pty();
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    const std::string& path() const { return m_path; }
    int fd() const { return m_master; }  // non-blocking

private:
    Pty(int master, int slave, std::string path) : m_master(master), m_slave(slave), m_path(std::move(path)) {}
    int m_master;
    int m_slave;
    std::string m_path;
};

}  // namespace emu::cli
