#include "cli/runner.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <thread>

#include "board/board.h"
#include "cli/host_io.h"
#include "cli/vcd_writer.h"

namespace emu::cli {
namespace {

// Board time run between two looks at the host: input, signals, pacing.
constexpr Picos kSlice = kPicosPerSecond / 100;

volatile std::sig_atomic_t g_signal = 0;
// The terminal state to put back if a second signal ends the program at once.
termios g_savedTerminal{};
volatile std::sig_atomic_t g_terminalRaw = 0;

// The first SIGINT or SIGTERM asks the run loop to stop between slices and
// flush everything; a second one ends the program at once (the board may be
// stuck inside a slice), restoring the terminal first.
extern "C" void OnSignal(int sig) {
    if (g_signal == 0) {
        g_signal = sig;
        return;
    }
    if (g_terminalRaw != 0) (void)tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}

void InstallSignalHandlers() {
    struct sigaction sa {};
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A closed output is reported as a write error, not by dying silently.
    std::signal(SIGPIPE, SIG_IGN);
}

// Lines on standard error. While the terminal is in raw mode a line feed no
// longer returns the carriage, so lines end in CR LF then.
class Messages {
public:
    void say(const std::string& text) const {
        const std::string line = "tm4c-emu: " + text + (m_rawTerminal ? "\r\n" : "\n");
        (void)!::write(STDERR_FILENO, line.data(), line.size());
    }
    void setRawTerminal(bool raw) { m_rawTerminal = raw; }

private:
    bool m_rawTerminal = false;
};

std::string BoardTime(Picos t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "t=%llu.%09llu s", static_cast<unsigned long long>(t / kPicosPerSecond),
                  static_cast<unsigned long long>(t % kPicosPerSecond / 1000));
    return buf;
}

int StopStatus(StopKind kind) {
    switch (kind) {
    case StopKind::HandlerLoop:
    case StopKind::ThreadLoop: return kExitStopped;
    case StopKind::Lockup: return kExitLockup;
    case StopKind::SysResetRequest: return kExitResetRequest;
    case StopKind::Breakpoint:
    case StopKind::EmulatorError: break;
    }
    return kExitHostError;
}

// One run of the board with its host ends.
class Session {
public:
    Session(const Options& options, Messages& messages) : m_options(options), m_messages(messages) {}

    ~Session() {
        if (m_fileFd >= 0) ::close(m_fileFd);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Sets everything up; an exit status if that failed.
    std::optional<int> open() {
        m_board.setMessageLog([this](const std::string& line) { m_messages.say(line); });
        if (Status s = m_board.load(m_options.image); !s) return fail(kExitUsage, s.error());
        if (std::optional<int> status = openUart0()) return status;
        if (std::optional<int> status = openVcd()) return status;
        for (const Send& send : m_options.sends) m_board.typeInto(0, send.bytes, send.at);
        for (const Hold& hold : m_options.holds)
            m_board.holdLine(hold.line == BusLine::Scl ? I2cBus::Line::Scl : I2cBus::Line::Sda, hold.from, hold.to);
        openInput();
        return std::nullopt;
    }

    int run() {
        const Picos end = m_options.runTime.value_or(kNever);
        const auto wallStart = std::chrono::steady_clock::now();
        const Picos boardStart = m_board.now();
        for (;;) {
            const Picos sliceEnd = std::min(end, m_board.now() + kSlice);
            const RunResult result = m_board.runUntil(sliceEnd);
            if (m_vcd) m_vcd->flushBefore(m_board.now() - std::min(m_board.now(), m_board.signalLatency()));
            if (m_outputError) return finish(fail(kExitHostError, *m_outputError));
            if (result.outcome == RunOutcome::Stopped) {
                m_messages.say(BoardTime(m_board.now()) + ": " + m_board.describeStop(result.stop));
                return finish(StopStatus(result.stop.kind));
            }
            if (m_board.now() >= end) return finish(kExitTimeUp);
            if (g_signal != 0) {
                m_messages.say(std::string("stopped by ") + (g_signal == SIGINT ? "SIGINT" : "SIGTERM") + " at " +
                               BoardTime(m_board.now()));
                return finish(kExitSignalBase + g_signal);
            }
            typeInput();
            if (m_options.realtime) {
                const auto boardElapsed = std::chrono::nanoseconds((m_board.now() - boardStart) / 1000);
                std::this_thread::sleep_until(wallStart + boardElapsed);
            }
        }
    }

private:
    int fail(int status, const std::string& message) const {
        m_messages.say(message);
        return status;
    }

    std::optional<int> openUart0() {
        switch (m_options.uart0) {
        case Uart0Mode::Stdio: m_output = std::make_unique<ByteOutput>(STDOUT_FILENO, "standard output", false); break;
        case Uart0Mode::File:
            m_fileFd = ::open(m_options.uart0Path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
            if (m_fileFd < 0) return fail(kExitUsage, "cannot open " + m_options.uart0Path + ": " + std::strerror(errno));
            m_output = std::make_unique<ByteOutput>(m_fileFd, m_options.uart0Path, false);
            break;
        case Uart0Mode::Pty: {
            Result<std::unique_ptr<Pty>> pty = Pty::open();
            if (!pty) return fail(kExitHostError, pty.error());
            m_pty = std::move(*pty);
            m_output = std::make_unique<ByteOutput>(m_pty->fd(), m_pty->path(), true);
            m_messages.say("UART0 on " + m_pty->path());
            break;
        }
        }
        m_board.setUartSink(0, [this](uint8_t byte, Picos) {
            if (m_outputError) return;
            if (Status s = m_output->write(byte); !s) m_outputError = s.error();
        });
        return std::nullopt;
    }

    std::optional<int> openVcd() {
        if (!m_options.vcdPath) return std::nullopt;
        m_vcdFile.open(*m_options.vcdPath, std::ios::binary | std::ios::trunc);
        if (!m_vcdFile) return fail(kExitUsage, "cannot open " + *m_options.vcdPath + ": " + std::strerror(errno));
        std::vector<std::string> names;
        std::vector<bool> levels;
        for (const Signal s : kAllSignals) {
            names.emplace_back(SignalName(s));
            levels.push_back(m_board.signalLevel(s));
        }
        m_vcd = std::make_unique<VcdWriter>(m_vcdFile, names, levels);
        m_board.setSignalListener(
            [this](Signal s, bool level, Picos t) { m_vcd->change(static_cast<size_t>(s), level, t); });
        return std::nullopt;
    }

    // The PTY's keyboard, or standard input when no --send scripts the line.
    void openInput() {
        if (m_pty) {
            m_input = std::make_unique<ByteInput>(m_pty->fd());
        } else if (m_options.sends.empty()) {
            if (isatty(STDIN_FILENO) != 0) (void)tcgetattr(STDIN_FILENO, &g_savedTerminal);
            m_raw = std::make_unique<RawTerminal>(STDIN_FILENO);
            m_messages.setRawTerminal(m_raw->active());
            g_terminalRaw = m_raw->active() ? 1 : 0;
            m_input = std::make_unique<ByteInput>(STDIN_FILENO);
        }
    }

    void typeInput() {
        if (!m_input || m_input->ended()) return;
        const std::string bytes = m_input->poll();
        if (!bytes.empty()) m_board.typeInto(0, bytes, m_board.now());
    }

    int finish(int status) {
        if (m_vcd) {
            m_vcd->finish(m_board.now());
            if (!m_vcdFile) {
                m_messages.say("writing " + *m_options.vcdPath + " failed");
                status = status == kExitTimeUp ? kExitHostError : status;
            }
        }
        if (m_output && m_output->dropped() > 0)
            m_messages.say(std::to_string(m_output->dropped()) + " UART0 bytes dropped: nobody read the PTY");
        if (const uint64_t lost = m_board.lostRxBytes(0); lost > 0)
            m_messages.say(std::to_string(lost) + " bytes typed into UART0 were lost");
        g_terminalRaw = 0;
        m_raw.reset();
        m_messages.setRawTerminal(false);
        return status;
    }

    const Options& m_options;
    Messages& m_messages;
    Board m_board;
    int m_fileFd = -1;
    std::unique_ptr<Pty> m_pty;
    std::unique_ptr<ByteOutput> m_output;
    std::optional<std::string> m_outputError;
    std::ofstream m_vcdFile;
    std::unique_ptr<VcdWriter> m_vcd;
    std::unique_ptr<RawTerminal> m_raw;
    std::unique_ptr<ByteInput> m_input;
};

}  // namespace

int Run(const Options& options) {
    InstallSignalHandlers();
    Messages messages;
    Session session(options, messages);
    if (std::optional<int> status = session.open()) return *status;
    return session.run();
}

int Main(int argc, const char* const* argv) {
    Result<Options> options = parseOptions(argc, argv);
    if (!options) {
        Messages().say(options.error() + " (see tm4c-emu --help)");
        return kExitUsage;
    }
    if (options->help) {
        std::cout << usage() << std::flush;
        return kExitTimeUp;
    }
    return Run(*options);
}

}  // namespace emu::cli
