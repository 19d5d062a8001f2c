/*
 * Ties one UART of the board to its host end: standard output, a file, a pseudo-terminal or a TCP
 * client. open() comes first and builds the output and the terminal; waitForClient() may then hold
 * the start. While the board runs, afterSlice() flushes and takes new clients, checkOutput() looks
 * for failed writes and pollInput() fetches typed bytes, until finish() ends the run. With the
 * UART off, m_output stays null, and the methods that depend on it return at once.
 */
#include "cli/uart_port.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace emu::cli {
namespace {

// How long one wait for a client lasts before `interrupted` is asked again.
constexpr int kClientPollMs = 100;

}  // namespace

UartPort::UartPort(Board& board, Config config, Say say)
    : m_board(board), m_config(std::move(config)), m_say(std::move(say)), m_deliver([this](uint8_t b) { put(b); }) {}

// The terminal goes first because its callback reaches into this object. Only a file opened here
// is closed; standard output is left open.
UartPort::~UartPort() {
    m_terminal.reset();
    if (m_fileFd >= 0) ::close(m_fileFd);
}

// Returns nothing on success, otherwise the exit status and a message. A bad path or listening
// address counts as a usage error, a failed pseudo-terminal as a host error.
std::optional<std::pair<int, std::string>> UartPort::open() {
    const UartHost& host = m_config.host;
    const std::string option = "--uart" + std::to_string(m_config.uart);
    switch (host.mode) {
    case UartMode::Off: return std::nullopt;
    case UartMode::Stdio:
        m_ownOutput = std::make_unique<ByteOutput>(STDOUT_FILENO, "standard output", false);
        // A closed descriptor 1 can be handed out again to the next file opened, so the output is
        // marked as failed and the number is not relied on.
        if (m_config.stdoutClosed) m_ownOutput->failWith(EBADF);
        m_flushEverySlice = m_config.realtime || isatty(STDOUT_FILENO) != 0;
        break;
    case UartMode::File:
        m_fileFd = ::open(host.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (m_fileFd < 0) return std::make_pair(kExitUsage, "cannot open " + host.path + ": " + std::strerror(errno));
        m_ownOutput = std::make_unique<ByteOutput>(m_fileFd, host.path, false);
        m_flushEverySlice = m_config.realtime;
        break;
    case UartMode::Pty: {
        Result<std::unique_ptr<Pty>> pty = Pty::open();
        if (!pty) return std::make_pair(kExitHostError, pty.error());
        m_pty = std::move(*pty);
        m_ownOutput = std::make_unique<ByteOutput>(m_pty->fd(), m_pty->path(), true);
        m_ptyInput = std::make_unique<ByteInput>(m_pty->fd());
        m_flushEverySlice = true;
        break;
    }
    case UartMode::Tcp: {
        Result<std::unique_ptr<TcpConsole>> tcp = TcpConsole::listen(host.tcp);
        if (!tcp) return std::make_pair(kExitUsage, option + ": " + tcp.error());
        m_tcp = std::move(*tcp);
        m_flushEverySlice = true;
        break;
    }
    }
    // The TCP output belongs to the console and stays the same object from client to client; only
    // its descriptor changes, so this pointer remains valid.
    m_output = m_tcp ? &m_tcp->output() : m_ownOutput.get();
    // The callback looks up m_deliver for each byte, so it uses whatever function m_deliver holds
    // at that moment.
    m_terminal = std::make_unique<TerminalEnd>(
        m_board, host.terminal, [this](uint8_t byte) { m_deliver(byte); }, m_say, m_config.uart);
    return std::nullopt;
}

// False means interrupted before a client came. Waiting goes in steps of kClientPollMs so that an
// interrupt is noticed between them.
bool UartPort::waitForClient(const std::function<bool()>& interrupted) {
    const bool wait = m_config.host.waitForClient;
    if (m_pty) {
        if (!wait) {
            m_pty->holdOpen();
            m_say(name() + " on " + m_pty->path());
            return true;
        }
        m_say(name() + " on " + m_pty->path() + " (the board starts when a terminal opens it)");
        while (!m_pty->waitForClient(kClientPollMs))
            if (interrupted()) return false;
    }
    if (m_tcp) {
        m_say(name() + " on tcp:" + m_tcp->address() + (wait ? " (the board starts when a client connects)" : ""));
        while (wait && !m_tcp->connected()) {
            acceptClient(kClientPollMs);
            // A client that connected in this same step wins over the interrupt, and the result is
            // true.
            if (interrupted() && !m_tcp->connected()) return false;
        }
    }
    return true;
}

void UartPort::acceptClient(int timeoutMs) {
    const std::string client = m_tcp->accept(timeoutMs);
    if (!client.empty()) m_say(name() + ": client " + client + " connected at " + BoardTime(m_board.now()));
}

// The flush follows lineIdle() so that anything it puts out leaves in the same slice. The
// departure is told before a new client is taken, which keeps the messages in order, and the
// timeout of 0 does not hold up the board.
void UartPort::afterSlice(Picos now, bool wantFlush) {
    if (m_output == nullptr) return;
    m_terminal->lineIdle(now);
    if (wantFlush || m_flushEverySlice) flush();
    if (m_tcp) {
        if (m_tcp->left()) m_say(name() + ": client left at " + BoardTime(now));
        if (!m_tcp->connected()) acceptClient(0);
    }
}

// A failed write to a TCP client costs only that client: the run goes on, and the next
// afterSlice() reports the departure. For other outputs the failure goes to the caller.
Status UartPort::checkOutput() {
    if (m_output == nullptr) return Done{};
    const Status& status = m_output->lastStatus();
    if (status) return Done{};
    if (m_tcp) {
        m_tcp->dropClient();
        return Done{};
    }
    return status;
}

// Standard input is not read here: in the stdio, file and off modes the result is empty.
std::string UartPort::pollInput(size_t max) {
    if (m_tcp) return m_tcp->poll(max);
    if (m_ptyInput && !m_ptyInput->ended()) return m_ptyInput->poll(max);
    return std::string();
}

// No slice follows, so lineIdle() gets kNever in place of a time, and the flush comes last to push
// out what is still held.
void UartPort::finish() {
    if (m_output == nullptr) return;
    m_terminal->lineIdle(kNever);
    if (std::optional<std::string> errors = m_terminal->errorSummary()) m_say(*errors);
    flush();
}

}  // namespace emu::cli
