// One UART's far end on the host (--uart0 ... --uart7 with --terminal ...):
// where the bytes it sends go (standard output, a PTY, a TCP client or a
// file), what types into its receive line (a PTY's or TCP client's
// keyboard; standard input is the run's), and the line settings of the
// terminal there (a TerminalEnd: bytes sent at settings the terminal cannot
// read reach the host as that terminal decodes them).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "board/board.h"
#include "cli/board_ends.h"
#include "cli/host_io.h"
#include "cli/options.h"
#include "cli/tcp_console.h"

namespace emu::cli {

class UartPort {
public:
    struct Config {
        unsigned uart = 0;
        UartHost host;
        bool realtime = false;
        bool stdoutClosed = false;  // standard output was closed when the program started
    };
    using Say = std::function<void(const std::string& line)>;

    UartPort(Board& board, Config config, Say say);
    ~UartPort();
    UartPort(const UartPort&) = delete;
    UartPort& operator=(const UartPort&) = delete;

    // Opens the host end: none if that worked, else the exit status and why.
    std::optional<std::pair<int, std::string>> open();
    // Every byte the UART sends goes through deliver (default: put), after
    // the terminal's decoding.
    void setDeliver(std::function<void(uint8_t)> deliver) { m_deliver = std::move(deliver); }
    void put(uint8_t byte) { m_output->put(byte); }

    // Before the board starts: a PTY or TCP port (unless ,nowait) waits for
    // its first client. False if `interrupted` said to stop waiting.
    bool waitForClient(const std::function<bool()>& interrupted);
    // After each slice: the idle line's last frames, a TCP client gone or
    // come. `wantFlush`: written out now (else only if the port writes
    // every slice).
    void afterSlice(Picos now, bool wantFlush);
    // What a PTY's or TCP client's keyboard typed since the last look, at
    // most `max` bytes.
    std::string pollInput(size_t max);
    void flush() { (void)m_output->flush(); }
    // The output's last write: a failure of a TCP client drops it; any other
    // is returned for the run to end on.
    Status checkOutput();
    bool outputClosed() const { return m_output != nullptr && m_output->closed(); }
    // Bytes a PTY or TCP client did not take (nobody read them).
    uint64_t dropped() const { return m_output != nullptr ? m_output->dropped() : 0; }
    // The end of the run: the line's last frames, then a summary of errors
    // and losses.
    void finish();

    UartMode mode() const { return m_config.host.mode; }
    std::string name() const { return "UART" + std::to_string(m_config.uart); }
    // The terminal's PTY input, for the run's input loop.
    const Pty* pty() const { return m_pty.get(); }

private:
    void acceptClient(int timeoutMs);

    Board& m_board;
    Config m_config;
    Say m_say;
    std::function<void(uint8_t)> m_deliver;
    int m_fileFd = -1;
    std::unique_ptr<Pty> m_pty;
    std::unique_ptr<ByteInput> m_ptyInput;
    std::unique_ptr<TcpConsole> m_tcp;
    std::unique_ptr<ByteOutput> m_ownOutput;
    ByteOutput* m_output = nullptr;  // m_ownOutput or the TCP client's
    bool m_flushEverySlice = false;
    std::unique_ptr<TerminalEnd> m_terminal;
};

}  // namespace emu::cli
