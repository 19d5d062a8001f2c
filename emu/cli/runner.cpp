#include "cli/runner.h"

#include <fcntl.h>
#include <termios.h>
#include <unicorn/unicorn.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "board/board.h"
#include "cli/board_ends.h"
#include "build_id.h"
#include "cli/escape_keys.h"
#include "cli/host_io.h"
#include "cli/image_file.h"
#include "cli/semihosting.h"
#include "cli/tcp_console.h"
#include "cli/text_sequence.h"
#include "cli/trace_log.h"
#include "cli/uart_port.h"
#include "cli/vcd_writer.h"
#include "gdb/board_target.h"
#include "gdb/server.h"

namespace emu::cli {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Board time run between two looks at the host: input, signals, pacing,
// the debugger.
constexpr Picos kSlice = kPicosPerSecond / 100;
// Output to a pipe or file is written at least this often (wall time), so
// that a reader sees it soon without a system call per slice.
constexpr milliseconds kFlushInterval{100};
// The progress line appears after this much wall time, and is redrawn at
// this interval.
constexpr milliseconds kProgressDelay{1000};
constexpr milliseconds kProgressInterval{250};
// How long a halted core waits for the debugger before the loop looks at
// signals again.
constexpr int kGdbWaitMs = 100;
// Typed bytes are read from the host only while UART0's line holds fewer
// than this many (a terminal's own input buffer is as large): the rest waits
// in the socket, terminal or pipe, whose writer is held back, so a flood
// costs no memory here and loses nothing.
constexpr size_t kTypeAhead = 4096;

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
    // A closed output shows as EPIPE: the run cleans up (terminal, trace)
    // before it ends the way a closed pipe ends a program.
    std::signal(SIGPIPE, SIG_IGN);
}

void WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Lines on standard error. Before each line the UART0 output that came
// before it in board time is written out, so that a terminal or a log that
// holds both streams shows them in order. While the terminal is in raw mode
// a line feed no longer returns the carriage, so lines end in CR LF then.
class Messages {
public:
    void say(const std::string& text) {
        if (m_beforeLine) m_beforeLine();
        clearProgress();
        WriteAll(STDERR_FILENO, "tm4c-emu: " + text + (m_rawTerminal ? "\r\n" : "\n"));
    }
    // A line that the next one overwrites (a terminal only).
    void progress(const std::string& text) {
        WriteAll(STDERR_FILENO, "\rtm4c-emu: " + text + "\x1b[K");
        m_progressShown = true;
    }
    void clearProgress() {
        if (m_progressShown) WriteAll(STDERR_FILENO, "\r\x1b[K");
        m_progressShown = false;
    }
    // Bytes as they are (a guest's semihosting output), after the UART0
    // output that came before them; in raw mode a line feed returns the
    // carriage too.
    void raw(std::string_view bytes) {
        if (m_beforeLine) m_beforeLine();
        clearProgress();
        std::string text;
        for (const char c : bytes) {
            if (c == '\n' && m_rawTerminal) text += '\r';
            text += c;
        }
        WriteAll(STDERR_FILENO, text);
    }
    void setBeforeLine(std::function<void()> fn) { m_beforeLine = std::move(fn); }
    void setRawTerminal(bool raw) { m_rawTerminal = raw; }

private:
    std::function<void()> m_beforeLine;
    bool m_rawTerminal = false;
    bool m_progressShown = false;
};

int StopStatus(StopKind kind) {
    switch (kind) {
    case StopKind::HandlerLoop:
    case StopKind::ThreadLoop: return kExitStopped;
    case StopKind::Lockup: return kExitLockup;
    case StopKind::SysResetRequest: return kExitResetRequest;
    case StopKind::StackOverflow: return kExitStackOverflow;
    case StopKind::Breakpoint:
    case StopKind::Watchpoint:
    case StopKind::EmulatorError:
    case StopKind::GuestExit: break;  // the guest's own status: see outcome()
    }
    return kExitHostError;
}

// A port in use: what to do about it.
std::string WithPortHint(const std::string& error) {
    if (error.find(std::strerror(EADDRINUSE)) == std::string::npos) return error;
    return error + " (another program has that port: pick another, or 0 for a free one)";
}

bool StdioUsed(const Options& options) {
    for (unsigned n = 0; n < kUartCount; ++n)
        if (options.uartHost(n).mode == UartMode::Stdio) return true;
    return false;
}

// One run of the board with its host ends.
class Session {
public:
    Session(const Options& options, Messages& messages, ClosedStandardFds closedFds)
        : m_options(options), m_messages(messages), m_closedFds(closedFds) {}

    ~Session() { m_messages.setBeforeLine({}); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Sets everything up; an exit status if that failed.
    std::optional<int> open() {
        m_board.setMessageLog([this](const std::string& line) { m_messages.say(line); });
        if (Status s = LoadBoard(m_board, m_options, [this](const std::string& line) { m_messages.say(line); }); !s)
            return fail(kExitUsage, s.error());
        if (std::optional<int> status = openSemihosting()) return status;
        if (std::optional<int> status = openUarts()) return status;
        if (std::optional<int> status = openVcd()) return status;
        if (std::optional<int> status = openTrace()) return status;
        if (std::optional<int> status = openGdb()) return status;
        for (const Send& send : m_options.sends) m_board.typeInto(0, send.bytes, send.at);
        for (const Hold& hold : m_options.holds) ApplyHold(m_board, hold);
        for (const Drive& drive : m_options.drives) m_board.drivePin(drive.port, drive.pin, drive.level, drive.at);
        if (std::optional<int> status = attachI2cDevices()) return status;
        warnOutsideTheRun();
        if (!m_options.untilTexts.empty()) m_until = std::make_unique<TextSequence>(m_options.untilTexts);
        openInput();
        return std::nullopt;
    }

    // The --i2c0 devices; two at one address are a usage error.
    std::optional<int> attachI2cDevices() {
        std::set<uint8_t> addresses;
        for (const I2cDevice& device : m_options.i2c0Devices) {
            if (!addresses.insert(device.address).second) {
                char text[64];
                std::snprintf(text, sizeof text, "--i2c0: two devices at address 0x%02x", device.address);
                return fail(kExitUsage, text);
            }
            switch (device.kind) {
            case I2cDevice::Kind::Eeprom: m_board.attachEeprom(device.address); break;
            case I2cDevice::Kind::Sensor: m_board.attachSensor(device.address); break;
            case I2cDevice::Kind::Stuck: m_board.strandInRead(m_board.attachEeprom(device.address), device.at); break;
            }
        }
        return std::nullopt;
    }

    // --semihosting: the guest's writes to standard error or the file.
    std::optional<int> openSemihosting() {
        if (!m_options.semihosting) return std::nullopt;
        if (m_options.semihostingFile) {
            m_semihostingFile.open(*m_options.semihostingFile, std::ios::binary | std::ios::trunc);
            if (!m_semihostingFile)
                return fail(kExitUsage, "cannot open " + *m_options.semihostingFile + ": " + std::strerror(errno));
        }
        Semihosting::Host host;
        host.write = [this](std::string_view bytes) {
            if (m_semihostingFile.is_open()) m_semihostingFile.write(bytes.data(), static_cast<std::streamsize>(bytes.size())).flush();
            else m_messages.raw(bytes);
        };
        host.readChar = [] {
            unsigned char c = 0;
            for (;;) {
                const ssize_t n = ::read(STDIN_FILENO, &c, 1);
                if (n == 1) return static_cast<int>(c);
                if (n < 0 && errno == EINTR) continue;
                return -1;
            }
        };
        host.say = [this](const std::string& line) { m_messages.say(line); };
        m_semihosting = std::make_unique<Semihosting>(m_board, std::move(host));
        m_board.cpu().setBkptHandler([this](Cpu& cpu, uint8_t imm) { return m_semihosting->serve(cpu, imm); });
        return std::nullopt;
    }

    int run() {
        if (std::optional<int> status = waitForClient()) return finish(*status);
        if (std::optional<int> status = waitForDebugger()) return finish(*status);
        const Picos end = m_options.runTime.value_or(kNever);
        m_wallStart = Clock::now();
        m_lastFlush = m_wallStart;
        m_lastProgress = m_wallStart;
        m_boardStart = m_board.now();
        for (;;) {
            const std::optional<RunResult> result = runSlice(std::min(end, m_board.now() + kSlice), end);
            afterSlice();
            if (m_gdbKilled) return finish(fail(kExitTimeUp, "the debugger ended the run at " + BoardTime(m_board.now())));
            if (!result) {
                // Halted by the debugger: board time stands still, and the
                // pacing of --realtime starts again from here.
                if (g_signal != 0) return finish(stoppedBySignal("at " + BoardTime(m_board.now())));
                m_wallStart = Clock::now();
                m_boardStart = m_board.now();
                continue;
            }
            if (std::optional<int> status = outcome(*result, end)) return finish(*status);
            typeInput();
            if (m_options.realtime) {
                const auto boardElapsed = std::chrono::nanoseconds((m_board.now() - m_boardStart) / 1000);
                std::this_thread::sleep_until(m_wallStart + boardElapsed);
            }
        }
    }

private:
    std::optional<int> openGdb() {
        if (!m_options.gdb) return std::nullopt;
        m_target = std::make_unique<gdb::BoardTarget>(m_board);
        Result<std::unique_ptr<gdb::Server>> server =
            gdb::Server::listen(*m_options.gdb, *m_target, [this](const std::string& line) { m_messages.say(line); });
        if (!server) return fail(kExitUsage, "--gdb: " + WithPortHint(server.error()));
        m_gdb = std::move(*server);
        m_gdb->setInterrupted([] { return g_signal != 0; });
        m_messages.say("gdb: listening on " + m_gdb->address());
        return std::nullopt;
    }

    // --gdb-wait: the core stays at the reset vector until a debugger comes.
    std::optional<int> waitForDebugger() {
        if (!m_gdb || !m_options.gdbWait) return std::nullopt;
        m_messages.say("gdb: waiting for a debugger (target remote " + m_gdb->address() + ")");
        while (!m_gdb->waitForClient(kGdbWaitMs)) {
            if (g_signal != 0) return stoppedBySignal("while waiting for a debugger");
        }
        return std::nullopt;
    }

    // One slice of board time, up to the run's end at the most. With a
    // debugger attached, it decides whether the board runs (and takes the
    // stops); none when the core is halted. A slice that is not the run's
    // last may end at a block boundary: nothing happens at its end but a
    // look at the host.
    std::optional<RunResult> runSlice(Picos sliceEnd, Picos end) {
        if (!m_gdb) return m_board.runUntil(sliceEnd, sliceEnd < end ? RunEnd::AtBlockBound : RunEnd::Exact);
        switch (m_gdb->serve(sliceEnd, kGdbWaitMs)) {
        case gdb::Server::Served::Free: return m_board.runUntil(sliceEnd);
        case gdb::Server::Served::Ran: return RunResult{};
        case gdb::Server::Served::Halted: return std::nullopt;
        case gdb::Server::Served::Killed: m_gdbKilled = true; return std::nullopt;
        }
        return std::nullopt;
    }

    int fail(int status, const std::string& message) {
        m_messages.say(message);
        return status;
    }

    // How the run ends after this slice, if it does.
    std::optional<int> outcome(const RunResult& result, Picos end) {
        if (m_stdoutClosed) return kExitOutputClosed;
        if (m_outputError || traceFailed()) return kExitHostError;  // finish() names what failed
        // The texts came before a stop in the same slice: bytes reach the
        // host only while the board runs.
        if (m_until && m_until->done()) return kExitTimeUp;
        if (result.outcome == RunOutcome::Stopped && result.stop.kind == StopKind::GuestExit && m_semihosting &&
            m_semihosting->exitStatus()) {
            const int status = *m_semihosting->exitStatus();
            if (status == kExitTimeUp) return status;
            return fail(status, BoardTime(m_board.stopTime()) + ": the firmware exited with status " +
                                    std::to_string(status) + " (semihosting)");
        }
        if (result.outcome == RunOutcome::Stopped)
            return fail(StopStatus(result.stop.kind), StopLine(m_board, result.stop));
        if (m_board.now() >= end) {
            if (!m_until) return kExitTimeUp;
            return fail(kExitUntilMissed, BoardTime(m_board.now()) + ": --until text '" + Printable(m_until->next()) +
                                              "' not seen (" + std::to_string(m_until->seen()) + " of " +
                                              std::to_string(m_until->size()) + " texts seen)");
        }
        if (g_signal != 0) return stoppedBySignal("at " + BoardTime(m_board.now()));
        return std::nullopt;
    }

    int stoppedBySignal(const std::string& when) {
        return fail(kExitSignalBase + g_signal,
                    std::string("stopped by ") + (g_signal == SIGINT ? "SIGINT" : "SIGTERM") + " " + when);
    }

    // --- the UARTs' host ends --------------------------------------------------

    std::optional<int> openUarts() {
        for (unsigned n = 0; n < kUartCount; ++n) {
            const UartHost host = m_options.uartHost(n);
            if (host.mode == UartMode::Off) continue;
            auto port = std::make_unique<UartPort>(
                m_board, UartPort::Config{n, host, m_options.realtime, m_closedFds.out},
                [this](const std::string& line) { m_messages.say(line); });
            if (std::optional<std::pair<int, std::string>> error = port->open())
                return fail(error->first, WithPortHint(error->second));
            if (host.mode == UartMode::Stdio) m_stdioUart = n;
            m_ports[n] = std::move(port);
        }
        if (m_ports[0]) m_ports[0]->setDeliver([this](uint8_t byte) { onUart0Byte(byte); });
        m_messages.setBeforeLine([this] { flushOutput(); });
        return std::nullopt;
    }

    void onUart0Byte(uint8_t byte) {
        if (m_until && m_until->done()) return;  // the run ends with the byte that completed the texts
        m_ports[0]->put(byte);
        if (m_until) (void)m_until->feed(byte);
    }

    // A PTY or TCP console waits for its first client before the board
    // starts (unless ,nowait), so that the client sees the first byte.
    std::optional<int> waitForClient() {
        for (const std::unique_ptr<UartPort>& port : m_ports) {
            if (port && !port->waitForClient([] { return g_signal != 0; }))
                return stoppedBySignal("while waiting for " + port->name() + "'s client");
        }
        return std::nullopt;
    }

    // Writes the held UART bytes; a failure is looked at by checkOutput().
    void flushOutput() {
        if (m_stdoutClosed) return;
        for (const std::unique_ptr<UartPort>& port : m_ports)
            if (port) port->flush();
        m_lastFlush = Clock::now();
    }

    // What a failed write means: a TCP client left (the port drops it);
    // standard output closed by its reader (the run ends quietly); any
    // other failure ends the run.
    void checkOutput() {
        for (const std::unique_ptr<UartPort>& port : m_ports) {
            if (!port) continue;
            const Status status = port->checkOutput();
            if (status) continue;
            if (port->mode() == UartMode::Stdio && port->outputClosed()) m_stdoutClosed = true;
            else if (!m_outputError) m_outputError = status.error();
        }
    }

    // The trace's stream failed (a full disk): it reports no errno.
    bool traceFailed() const { return m_vcd && m_vcd->failed(); }

    void afterSlice() {
        if (m_vcd) m_vcd->flush();
        const Clock::time_point wall = Clock::now();
        const bool flushDue = wall - m_lastFlush >= kFlushInterval || (m_until && m_until->done());
        for (const std::unique_ptr<UartPort>& port : m_ports)
            if (port && !m_stdoutClosed) port->afterSlice(m_board.now(), flushDue);
        if (flushDue) m_lastFlush = wall;
        checkOutput();
        showProgress(wall);
    }

    // --- the trace ------------------------------------------------------------

    std::optional<int> openVcd() {
        if (!m_options.vcdPath) return std::nullopt;
        Result<std::unique_ptr<TraceFile>> trace =
            TraceFile::open(m_board, *m_options.vcdPath, m_options.vcdResolution, m_options.vcdSignals);
        if (!trace) return fail(kExitUsage, trace.error());
        m_vcd = std::move(*trace);
        if (Status s = m_vcd->writeGtkwaveSave(); !s) return fail(kExitUsage, s.error());
        m_board.setSignalListener([this](Signal s, bool level, Picos t) { m_vcd->change(s, level, t); });
        if (m_vcd->wantsLines())
            m_board.setLineListener([this](const Board::Line& line, bool level, Picos t) { m_vcd->change(line, level, t); });
        return std::nullopt;
    }

    // --trace: to standard error (after the UART output before it) or the file.
    std::optional<int> openTrace() {
        if (m_options.trace == 0) return std::nullopt;
        if (m_options.traceFile) {
            m_traceFile.open(*m_options.traceFile, std::ios::trunc);
            if (!m_traceFile) return fail(kExitUsage, "cannot open " + *m_options.traceFile + ": " + std::strerror(errno));
        }
        m_trace = std::make_unique<TraceLog>(m_board, m_options.trace, [this](const std::string& line) {
            if (m_traceFile.is_open()) m_traceFile << line << '\n';
            else m_messages.raw(line + "\n");
        });
        return std::nullopt;
    }

    // --- typed input ----------------------------------------------------------

    // Standard input types into the UART on stdio when no --send scripts
    // UART0's line and semihosting's SYS_READC does not read it (a PTY's or
    // TCP client's keyboard is read by its port).
    void openInput() {
        if (!m_stdioUart || m_options.semihosting) return;
        if (*m_stdioUart == 0 && !m_options.sends.empty()) return;
        if (isatty(STDIN_FILENO) != 0) (void)tcgetattr(STDIN_FILENO, &g_savedTerminal);
        // A terminal's every key goes to the firmware, Ctrl-C included; Ctrl-A
        // is the escape key (EscapeKeys).
        m_raw = std::make_unique<RawTerminal>(STDIN_FILENO, false);
        m_messages.setRawTerminal(m_raw->active());
        if (m_raw->active()) m_messages.say(std::string(EscapeKeys::kHelp));
        g_terminalRaw = m_raw->active() ? 1 : 0;
        m_input = std::make_unique<ByteInput>(STDIN_FILENO);
    }

    // Typing is taken from the host only as fast as the line takes it, with
    // kTypeAhead bytes queued at most.
    void typeInput() {
        for (unsigned n = 0; n < kUartCount; ++n) {
            if (!m_ports[n]) continue;
            const size_t pending = m_board.typedPending(n);
            const size_t room = pending < kTypeAhead ? kTypeAhead - pending : 0;
            std::string bytes = m_ports[n]->pollInput(room);
            if (m_stdioUart == n && m_input && !m_input->ended() && bytes.size() < room)
                bytes += typedAtTheTerminal(room - bytes.size());
            if (!bytes.empty()) m_board.typeInto(n, bytes, m_board.now());
        }
    }

    // Standard input; at a raw terminal, after its escape keys.
    std::string typedAtTheTerminal(size_t max) {
        std::string typed = m_input->poll(max);
        if (!m_raw || !m_raw->active()) return typed;
        EscapeKeys::Keys keys = m_escape.feed(typed);
        if (keys.help) m_messages.say(EscapeKeys::kHelp);
        if (keys.quit && g_signal == 0) g_signal = SIGINT;  // ends the run as Ctrl-C did
        return std::move(keys.bytes);
    }

    // --- user feedback ----------------------------------------------------------

    // A --hold or --send that begins when the run is over does nothing: most
    // likely a typo in a time.
    void warnOutsideTheRun() {
        if (!m_options.runTime) return;
        const Picos end = *m_options.runTime;
        const std::string after = " begins after the run's end at " + Seconds(end) + " s: it has no effect";
        for (const Hold& hold : m_options.holds) {
            if (hold.from < end) continue;
            m_messages.say(std::string("--hold ") + (hold.line == BusLine::Scl ? "scl" : "sda") + ":" +
                           Seconds(hold.from) + ":" + Seconds(hold.to) + after);
        }
        for (const Send& send : m_options.sends)
            if (send.at >= end) m_messages.say("--send at " + Seconds(send.at) + " s" + after);
    }

    // Board time and speed on a terminal's standard error, for runs that
    // take a while; not where the console's own output shares the terminal.
    void showProgress(Clock::time_point wall) {
        if (!m_progressWanted) return;
        if (wall - m_wallStart < kProgressDelay || wall - m_lastProgress < kProgressInterval) return;
        m_lastProgress = wall;
        const double wallSeconds = std::chrono::duration<double>(wall - m_wallStart).count();
        const double boardSeconds = static_cast<double>(m_board.now() - m_boardStart) / kPicosPerSecond;
        char buf[96];
        std::snprintf(buf, sizeof buf, "t=%.2f s", static_cast<double>(m_board.now()) / kPicosPerSecond);
        std::string line = buf;
        if (m_options.runTime) line += " of " + Seconds(*m_options.runTime) + " s";
        std::snprintf(buf, sizeof buf, ", %.0fx real time", boardSeconds / wallSeconds);
        m_messages.progress(line + buf);
    }

    int finish(int status) {
        for (const std::unique_ptr<UartPort>& port : m_ports)
            if (port && !m_stdoutClosed) port->finish();
        checkOutput();
        if (m_stdoutClosed) status = kExitOutputClosed;
        if (m_vcd) m_vcd->finish(m_board.now());
        for (const std::unique_ptr<UartPort>& port : m_ports) {
            if (port && port->dropped() > 0)
                m_messages.say(std::to_string(port->dropped()) + " " + port->name() + " bytes dropped: nobody read the " +
                               (port->mode() == UartMode::Tcp ? "TCP console" : "PTY"));
        }
        for (const std::string& line : EndOfRunLines(m_board)) m_messages.say(line);
        // Failed writes make the status 1 and are named last, so that a
        // log shows them at its end.
        std::vector<std::string> failures;
        if (m_outputError) failures.push_back(*m_outputError);
        if (traceFailed()) failures.push_back(m_vcd->failure());
        if (!failures.empty()) status = kExitHostError;
        if (m_gdb) {
            const bool bySignal = status > kExitSignalBase && status != kExitOutputClosed;
            m_gdb->runEnded(static_cast<uint8_t>(status), static_cast<uint8_t>(bySignal ? status - kExitSignalBase : 0));
        }
        for (const std::string& line : failures) m_messages.say(line);
        m_messages.clearProgress();
        g_terminalRaw = 0;
        m_raw.reset();
        m_messages.setRawTerminal(false);
        return status;
    }

    const Options& m_options;
    Messages& m_messages;
    ClosedStandardFds m_closedFds;  // closed when the program started
    Board m_board;
    std::array<std::unique_ptr<UartPort>, kUartCount> m_ports;  // the UARTs on the host
    std::optional<unsigned> m_stdioUart;                         // the one on standard output and input
    bool m_stdoutClosed = false;
    std::optional<std::string> m_outputError;
    std::unique_ptr<TextSequence> m_until;
    std::ofstream m_semihostingFile;
    std::unique_ptr<Semihosting> m_semihosting;
    std::ofstream m_traceFile;
    std::unique_ptr<TraceLog> m_trace;  // after m_board, which it hooks
    std::unique_ptr<TraceFile> m_vcd;
    std::unique_ptr<RawTerminal> m_raw;
    EscapeKeys m_escape;
    std::unique_ptr<ByteInput> m_input;
    std::unique_ptr<gdb::BoardTarget> m_target;  // before m_gdb, which uses it
    std::unique_ptr<gdb::Server> m_gdb;
    bool m_gdbKilled = false;
    // Not where a UART's output shares the terminal.
    const bool m_progressWanted = isatty(STDERR_FILENO) != 0 && !(StdioUsed(m_options) && isatty(STDOUT_FILENO) != 0);
    Clock::time_point m_wallStart;
    Clock::time_point m_lastFlush;
    Clock::time_point m_lastProgress;
    Picos m_boardStart = 0;
};

// The build's commit and type (build_id.h, written by the build).
#ifndef TM4C_EMU_BUILD
#define TM4C_EMU_BUILD "unnamed build"
#endif
constexpr const char* kBuild = TM4C_EMU_BUILD;

std::string VersionText() {
    const unsigned unicorn = uc_version(nullptr, nullptr);
    std::string text = std::string("tm4c-emu ") + kVersion + " (" + kBuild + "; Unicorn ";
    text += std::to_string((unicorn >> 24) & 0xFF) + "." + std::to_string((unicorn >> 16) & 0xFF) + "." +
            std::to_string((unicorn >> 8) & 0xFF) + ")\n";
    return text;
}

}  // namespace

int Run(const Options& options) {
    InstallSignalHandlers();
    const ClosedStandardFds closedFds = ReserveStandardFds();
    Messages messages;
    Session session(options, messages, closedFds);
    if (std::optional<int> status = session.open()) return *status;
    return session.run();
}

int Main(int argc, const char* const* argv) {
    Result<Options> options = parseOptions(argc, argv);
    if (!options) {
        Messages().say(options.error() + " (see tm4c-emu --help)");
        return kExitUsage;
    }
    if (options->printsOnly()) {
        std::cout << (options->help       ? usage()
                      : options->version  ? VersionText()
                      : options->manPage  ? manPage()
                                          : valueOptionList())
                  << std::flush;
        return kExitTimeUp;
    }
    const int status = Run(*options);
    if (status == kExitOutputClosed) {
        // End as a program whose reader went away ends: by SIGPIPE, which a
        // shell does not report.
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
    }
    return status;
}

}  // namespace emu::cli
