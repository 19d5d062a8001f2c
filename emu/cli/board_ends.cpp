#include "cli/board_ends.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/image_file.h"

namespace emu::cli {
namespace {

Cpu::StackCheck StackCheck(StackCheckMode mode) {
    switch (mode) {
    case StackCheckMode::Report: return Cpu::StackCheck::Report;
    case StackCheckMode::Stop: return Cpu::StackCheck::Stop;
    case StackCheckMode::Off: break;
    }
    return Cpu::StackCheck::Off;
}

}  // namespace

std::string BoardTime(Picos t) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "t=%llu.%09llu s", static_cast<unsigned long long>(t / kPicosPerSecond),
                  static_cast<unsigned long long>(t % kPicosPerSecond / 1000));
    return buf;
}

std::string Seconds(Picos t) {
    std::string text = std::to_string(t / kPicosPerSecond);
    std::string fraction = std::to_string(kPicosPerSecond + t % kPicosPerSecond).substr(1);
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    return fraction.empty() ? text : text + "." + fraction;
}

std::string Printable(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\\') out += "\\\\";
        else if (c >= ' ' && c <= '~') out += c;
        else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(static_cast<unsigned char>(c)));
            out += buf;
        }
    }
    return out;
}

std::string StopLine(const Board& board, const StopReport& stop) {
    return BoardTime(board.stopTime()) + ": " + board.describeStop(stop);
}

Status LoadBoard(Board& board, const Options& options, const std::function<void(const std::string&)>& say) {
    board.setStackCheck(StackCheck(options.stackCheck));
    board.setOnReset(options.onReset == OnResetMode::Stop ? Board::OnReset::Stop : Board::OnReset::Restart);
    Result<Image> image = ReadImage(options.image, options.loadAddress);
    if (!image) return Error{image.error()};
    const ImageKind kind = image->kind;
    if (Status s = board.load(std::move(image->elf)); !s) return s;
    if (kind != ImageKind::Elf)
        say(options.image + ": a " + (kind == ImageKind::Binary ? "raw binary" : "HEX") +
            " image has no symbols: stops name no functions, no stack check, and SysCtlDelay costs"
            " one cycle an instruction, not 3 a pass, so delays run short (the .elf beside it has"
            " them)");
    board.cpu().setIdleSkip(options.idleSkip);
    return Done{};
}

void ApplyHold(Board& board, const Hold& hold) {
    board.holdLine(hold.line == BusLine::Scl ? I2cBus::Line::Scl : I2cBus::Line::Sda, hold.from, hold.to);
}

std::vector<std::string> EndOfRunLines(const Board& board) {
    std::vector<std::string> lines;
    if (std::optional<std::string> deepest = board.stackOverflowSummary()) lines.push_back(*deepest);
    if (const uint64_t lost = board.lostRxBytes(0); lost > 0)
        lines.push_back(std::to_string(lost) + " bytes typed into UART0 were lost");
    if (const uint64_t dropped = board.droppedTypedBytes(0); dropped > 0)
        lines.push_back(std::to_string(dropped) + " bytes typed into UART0 dropped: more than the line's " +
                        std::to_string(SerialLine::kBacklog >> 10) + " KiB backlog at once");
    for (const std::string& line : board.guestErrors().summary()) lines.push_back(line);
    return lines;
}

// --- UART0's terminal ---------------------------------------------------------------

TerminalEnd::TerminalEnd(Board& board, const TerminalSettings& settings, ByteFn onByte, SayFn say)
    : m_board(board), m_settings(settings), m_onByte(std::move(onByte)), m_say(std::move(say)) {
    m_board.setUartSink(0, [this](uint8_t byte, Picos) {
        if (!m_receiver) m_onByte(byte);  // else the terminal's reading of the frame goes out
    });
    m_board.setUart0Terminal(m_settings.format, m_settings.bitTime());
    m_board.setUart0FrameListener([this](const Board::SentFrame& f) { onFrame(f); });
}

void TerminalEnd::onFrame(const Board::SentFrame& f) {
    const TerminalSettings& t = m_settings;
    if (!m_receiver) {
        if (SameLine(f.format, f.bitTime, t.format, t.bitTime())) return;
        m_say("UART0 sends at " + std::to_string((kPicosPerSecond + f.bitTime / 2) / f.bitTime) + " baud " +
              FrameName(f.format) + " from " + BoardTime(f.start) + ", but the terminal reads " +
              std::to_string(t.baud) + " baud " + FrameName(t.format) +
              " (--terminal): the output is what such a terminal receives");
        m_receiver = std::make_unique<FrameReceiver>(t.format, t.bitTime());
    }
    m_receiver->frame(f.start, f.bitTime, f.bits);
    takeBytes();
}

void TerminalEnd::takeBytes() {
    for (const FrameReceiver::Received& r : m_receiver->take()) {
        m_framingErrors += r.framingError ? 1 : 0;
        m_parityErrors += r.parityError ? 1 : 0;
        m_onByte(r.byte);
    }
}

// The line idles while UART0 sends nothing: frames that end after the
// last one sent can be read.
void TerminalEnd::lineIdle(Picos until) {
    if (!m_receiver || m_board.uart(0).txBusy()) return;
    m_receiver->idleUntil(until);
    takeBytes();
}

std::optional<std::string> TerminalEnd::errorSummary() const {
    if (m_framingErrors + m_parityErrors == 0) return std::nullopt;
    return "the terminal saw " + std::to_string(m_framingErrors) + " framing and " + std::to_string(m_parityErrors) +
           " parity errors";
}

// --- the trace ------------------------------------------------------------------

Result<std::unique_ptr<TraceFile>> TraceFile::open(const Board& board, const std::string& path, Picos resolution,
                                                   std::vector<bool> initial) {
    std::unique_ptr<TraceFile> trace(new TraceFile(board, path));
    trace->m_file.open(path, std::ios::binary | std::ios::trunc);
    if (!trace->m_file) return Error{"cannot open " + path + ": " + std::strerror(errno)};
    std::vector<std::string> names;
    for (const Signal s : kAllSignals) {
        names.emplace_back(SignalName(s));
        if (initial.size() < names.size()) initial.push_back(board.signalLevel(s));
    }
    trace->m_vcd = std::make_unique<VcdWriter>(trace->m_file, names, initial, resolution, resolutionName(resolution));
    return trace;
}

void TraceFile::flush() {
    const Picos now = m_board.now();
    m_vcd->flushBefore(now - std::min(now, m_board.signalLatency()));
}

void TraceFile::finish(Picos end) {
    m_vcd->finish(end);
    m_file.flush();
}

}  // namespace emu::cli
