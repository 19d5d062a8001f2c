/*
 * Connects a board run to the host: it sets the board up from options, words times and stops as
 * text, passes UART bytes on and records signal levels. A TerminalEnd relays bytes as sent until a
 * frame comes that its settings cannot read, and from then on decodes the line through a
 * FrameReceiver. A TraceFile gives each signal a position in a VcdWriter; its change() calls fill
 * that writer, flush() writes out what is settled and finish() ends the trace.
 */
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
    // The remainder is cut, not rounded, from picoseconds to nanoseconds and padded to nine
    // digits, so 1.25 s reads t=1.250000000 s.
    std::snprintf(buf, sizeof buf, "t=%llu.%09llu s", static_cast<unsigned long long>(t / kPicosPerSecond),
                  static_cast<unsigned long long>(t % kPicosPerSecond / 1000));
    return buf;
}

std::string Seconds(Picos t) {
    std::string text = std::to_string(t / kPicosPerSecond);
    // Adding a whole second puts a 1 before the remainder, which keeps its leading zeros;
    // substr(1) takes the 1 off again. For 0.25 s this gives 250000000000, which the loop trims to
    // 25; for 3 s the fraction becomes empty and no point is printed.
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
            // Goes through unsigned char because a plain char may be negative: byte 0xff would
            // otherwise be widened to ffffffff.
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
    // These two settings are applied before the image is read, so they stay in force even when
    // loading fails; idle skip is set only after a successful load.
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
    // Dropped bytes never reached the line, while the lost ones above arrived at the UART and were
    // not taken. The shift turns bytes into KiB: 1048576 >> 10 is 1024.
    if (const uint64_t dropped = board.droppedTypedBytes(0); dropped > 0)
        lines.push_back(std::to_string(dropped) + " bytes typed into UART0 dropped: more than the line's " +
                        std::to_string(SerialLine::kBacklog >> 10) + " KiB backlog at once");
    for (const std::string& line : board.guestErrors().summary()) lines.push_back(line);
    return lines;
}

// --- UART0's terminal ---------------------------------------------------------------

TerminalEnd::TerminalEnd(Board& board, const TerminalSettings& settings, ByteFn onByte, SayFn say, unsigned uart)
    : m_board(board), m_settings(settings), m_uart(uart), m_onByte(std::move(onByte)), m_say(std::move(say)) {
    // Once a receiver exists the raw byte is ignored here, since takeBytes() delivers the decoded
    // one; passing on both would print the output twice.
    m_board.setUartSink(m_uart, [this](uint8_t byte, Picos) {
        if (!m_receiver) m_onByte(byte);  // else the terminal's reading of the frame goes out
    });
    m_board.setUartTerminal(m_uart, m_settings.format, m_settings.bitTime());
    m_board.setUartFrameListener(m_uart, [this](const Board::SentFrame& f) { onFrame(f); });
}

TerminalEnd::~TerminalEnd() {
    // The board's callbacks hold this object's address, so they are cleared before it goes away.
    m_board.setUartSink(m_uart, {});
    m_board.setUartFrameListener(m_uart, {});
}

void TerminalEnd::onFrame(const Board::SentFrame& f) {
    const TerminalSettings& t = m_settings;
    if (!m_receiver) {
        // Matching frames need no work here, because the sink passes their bytes on. This test
        // runs only until the first mismatch: the receiver is never removed, so later matching
        // frames are decoded as well and the message appears once.
        if (SameLine(f.format, f.bitTime, t.format, t.bitTime())) return;
        const std::string option = m_uart == 0 ? "--terminal" : "--terminal" + std::to_string(m_uart);
        // Adding half the divisor rounds the rate to the nearest baud: a bit time of 8680556 ps
        // gives 115200, where plain division would give 115199.
        m_say("UART" + std::to_string(m_uart) + " sends at " + std::to_string((kPicosPerSecond + f.bitTime / 2) / f.bitTime) +
              " baud " + FrameName(f.format) + " from " + BoardTime(f.start) + ", but the terminal reads " +
              std::to_string(t.baud) + " baud " + FrameName(t.format) + " (" + option +
              "): the output is what such a terminal receives");
        m_receiver = std::make_unique<FrameReceiver>(t.format, t.bitTime());
    }
    // The frame that caused the switch is fed in as well, so the decoded output starts with it.
    m_receiver->frame(f.start, f.bitTime, f.bits);
    takeBytes();
}

void TerminalEnd::takeBytes() {
    for (const FrameReceiver::Received& r : m_receiver->take()) {
        // A byte with errors is counted and still passed on, and one byte can raise both counts.
        m_framingErrors += r.framingError ? 1 : 0;
        m_parityErrors += r.parityError ? 1 : 0;
        m_onByte(r.byte);
    }
}

// The line idles while the UART sends nothing: frames that end after the
// last one sent can be read.
void TerminalEnd::lineIdle(Picos until) {
    // While a frame is being sent the line is not known to be at 1, so the receiver must not be
    // told that it idles.
    if (!m_receiver || m_board.uart(m_uart).txBusy()) return;
    m_receiver->idleUntil(until);
    takeBytes();
}

std::optional<std::string> TerminalEnd::errorSummary() const {
    if (m_framingErrors + m_parityErrors == 0) return std::nullopt;
    const std::string on = m_uart == 0 ? std::string() : "on UART" + std::to_string(m_uart) + " ";
    return "the terminal " + on + "saw " + std::to_string(m_framingErrors) + " framing and " +
           std::to_string(m_parityErrors) + " parity errors";
}

// --- the trace ------------------------------------------------------------------

Result<std::unique_ptr<TraceFile>> TraceFile::open(const Board& board, const std::string& path, Picos resolution,
                                                   std::vector<bool> initial) {
    std::vector<std::string> names;
    names.reserve(kAllSignals.size());
    for (const Signal s : kAllSignals) names.emplace_back(SignalName(s));
    return create(board, path, resolution, names, std::move(initial));
}

Result<std::unique_ptr<TraceFile>> TraceFile::open(const Board& board, const std::string& path, Picos resolution,
                                                   const std::vector<std::string>& signals) {
    return create(board, path, resolution, signals, {});
}

Result<std::unique_ptr<TraceFile>> TraceFile::create(const Board& board, const std::string& path, Picos resolution,
                                                     const std::vector<std::string>& signals, std::vector<bool> initial) {
    // The constructor is private, which rules out make_unique. The object lives on the heap so
    // that m_file keeps its address for the VcdWriter that writes to it.
    std::unique_ptr<TraceFile> trace(new TraceFile(board, path));
    trace->m_file.open(path, std::ios::binary | std::ios::trunc);
    if (!trace->m_file) return Error{"cannot open " + path + ": " + std::strerror(errno)};
    std::vector<bool> levels;
    for (size_t i = 0; i < signals.size(); ++i) {
        const std::optional<TraceSignal> s = traceSignal(signals[i]);
        if (!s) return Error{"unknown signal '" + signals[i] + "'"};
        bool level = true;
        // Signals that the board reports as a Signal go into m_signalIndex and reach the trace
        // through change(Signal). The rest go into m_lines, keyed by line, for the other change().
        // A pin belongs to the first group only under the name of PF0.
        if (s->kind == TraceSignal::Kind::I2c0Scl || s->kind == TraceSignal::Kind::I2c0Sda ||
            (s->kind == TraceSignal::Kind::UartTx && s->unit == 0) ||
            (s->kind == TraceSignal::Kind::Pin && signals[i] == SignalName(Signal::PF0))) {
            // The board's own signals, as the default trace has recorded them.
            Signal boardSignal = Signal::PF0;
            for (const Signal b : kAllSignals)
                if (signals[i] == SignalName(b)) boardSignal = b;
            trace->m_signalIndex[static_cast<size_t>(boardSignal)] = i;
            level = board.signalLevel(boardSignal);
        } else {
            const Board::Line line{s->kind == TraceSignal::Kind::Pin      ? Board::Line::Kind::Pin
                                   : s->kind == TraceSignal::Kind::UartTx ? Board::Line::Kind::UartTx
                                                                          : Board::Line::Kind::UartRx,
                                   s->unit, s->pin};
            level = board.lineLevel(line);
            trace->m_lines.emplace(key(line), std::make_pair(i, level));
        }
        // A level given by the caller wins over the board's present one; a short or empty list
        // falls back to the board for the remaining signals.
        levels.push_back(i < initial.size() ? initial[i] : level);
    }
    trace->m_names = signals;
    trace->m_vcd = std::make_unique<VcdWriter>(trace->m_file, signals, levels, resolution, resolutionName(resolution));
    return trace;
}

uint32_t TraceFile::key(const Board::Line& line) {
    // Packs kind from bit 16 up, unit in bits 8 to 15 and pin in bits 0 to 7, so unit 5, pin 1
    // puts 0x0501 in the low half. Unit and pin must stay below 256 or two lines could share a
    // key.
    return static_cast<uint32_t>(line.kind) << 16 | line.unit << 8 | line.pin;
}

void TraceFile::change(const Board::Line& line, bool level, Picos t) {
    const auto it = m_lines.find(key(line));
    // Lines that were not asked for are ignored, so the caller can hand over every change.
    if (it == m_lines.end() || it->second.second == level) return;
    it->second.second = level;
    m_vcd->change(it->second.first, level, t);
}

Status TraceFile::writeGtkwaveSave() const {
    // With the suffix, run.vcd becomes run.gtkw; any other name keeps its ending, so run.out
    // becomes run.out.gtkw. A path of just .vcd fails the length test and does not end up with an
    // empty stem.
    const bool dotVcd = m_path.size() > 4 && m_path.compare(m_path.size() - 4, 4, ".vcd") == 0;
    const std::string path = (dotVcd ? m_path.substr(0, m_path.size() - 4) : m_path) + ".gtkw";
    std::ofstream save(path, std::ios::trunc);
    // The save file sits in the trace's directory, so it names the trace without its path.
    const size_t slash = m_path.rfind('/');
    save << "[*] GTKWave save file written by tm4c-emu for the trace beside it\n"
         << "[dumpfile] \"" << (slash == std::string::npos ? m_path : m_path.substr(slash + 1)) << "\"\n"
         << "[timestart] 0\n@28\n";
    for (const std::string& name : m_names) save << "board." << name << '\n';
    // Flushing here makes a write error show now, while it can still be returned; the destructor
    // would swallow it.
    if (!save.flush()) return Error{"cannot write " + path + ": " + std::strerror(errno)};
    return Done{};
}

void TraceFile::flush() {
    const Picos now = m_board.now();
    // A change can be reported up to signalLatency() after it happened, so only older ones are
    // written. With now at 2000 and a latency of 500 the limit is 1500; the min() holds it at 0
    // early in a run, when now is below the latency.
    m_vcd->flushBefore(now - std::min(now, m_board.signalLatency()));
}

void TraceFile::finish(Picos end) {
    m_vcd->finish(end);
    // Pushes the buffered text to the file so that failed() can see a late write error.
    m_file.flush();
}

}  // namespace emu::cli
