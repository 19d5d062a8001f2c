// The host's ends of a board run, shared by tm4c-emu and the Python module
// so that both show the same: the board set up from the options, UART0's
// far end as the terminal reads it, the trace file, and the texts that name
// board times and stops.
#pragma once

#include <fstream>
#include <array>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"
#include "board/board.h"
#include "board/frame_receiver.h"
#include "cli/options.h"
#include "cli/vcd_writer.h"

namespace emu::cli {

// "t=1.250000000 s": board time as every message names it.
std::string BoardTime(Picos t);
// Seconds as the user writes them: "3", "0.25".
std::string Seconds(Picos t);
// A text for the user: printable ASCII as it is, the rest escaped as in
// --send.
std::string Printable(const std::string& bytes);
// The line that names a stop: "t=... s: stopped in handler ...".
std::string StopLine(const Board& board, const StopReport& stop);

// Applies the options that set up the board itself (stack check, idle
// skip) and loads the image (ELF, raw binary or Intel HEX); an error is the
// user's message. `say` hears what the user should know of the image (a
// raw image has no symbols).
Status LoadBoard(Board& board, const Options& options, const std::function<void(const std::string&)>& say);
// A --hold on the board.
void ApplyHold(Board& board, const Hold& hold);
// What a run leaves to say at its end: how deep the stack went, bytes
// typed into UART0 that were lost or dropped, the guest errors' counts.
std::vector<std::string> EndOfRunLines(const Board& board);

// UART0's far end: a terminal with the --terminal settings. While the
// firmware sends what the terminal reads as sent, its bytes go out as they
// are. From the first frame that the terminal cannot read so (another
// rate or frame), everything goes out as the terminal decodes the line, with
// its framing and parity errors counted.
class TerminalEnd {
public:
    using ByteFn = std::function<void(uint8_t byte)>;
    using SayFn = std::function<void(const std::string& line)>;

    // Takes UART n's sink and frame listener (UART0's by default), and sets
    // the board's terminal for it.
    TerminalEnd(Board& board, const TerminalSettings& settings, ByteFn onByte, SayFn say, unsigned uart = 0);
    ~TerminalEnd();
    TerminalEnd(const TerminalEnd&) = delete;
    TerminalEnd& operator=(const TerminalEnd&) = delete;

    // The line has idled up to `until` if UART0 sends nothing now: frames
    // that end before it can be read. kNever at the end of a run.
    void lineIdle(Picos until);
    // "the terminal saw N framing and M parity errors", if it saw any.
    std::optional<std::string> errorSummary() const;

private:
    void onFrame(const Board::SentFrame& f);
    void takeBytes();

    Board& m_board;
    TerminalSettings m_settings;
    unsigned m_uart;
    ByteFn m_onByte;
    SayFn m_say;
    std::unique_ptr<FrameReceiver> m_receiver;  // from the first frame the terminal cannot read as sent
    uint64_t m_framingErrors = 0;
    uint64_t m_parityErrors = 0;
};

// A --vcd trace of the board's signals (kAllSignals, in that order, or the
// --vcd-signals) in a file. The caller hands it the board's signal and line
// changes.
class TraceFile {
public:
    // Opens the file; the trace starts at time 0 with the levels given
    // (empty: the board's levels now).
    static Result<std::unique_ptr<TraceFile>> open(const Board& board, const std::string& path, Picos resolution,
                                                   std::vector<bool> initial = {});
    // A trace of the signals named (see traceSignal()), in that order,
    // from the board's levels now.
    static Result<std::unique_ptr<TraceFile>> open(const Board& board, const std::string& path, Picos resolution,
                                                   const std::vector<std::string>& signals);
    // A GTKWave save file beside the trace (PATH less .vcd, plus .gtkw) that
    // shows every signal on opening; an error names it.
    Status writeGtkwaveSave() const;
    ~TraceFile() = default;
    TraceFile(const TraceFile&) = delete;
    TraceFile& operator=(const TraceFile&) = delete;

    void change(Signal s, bool level, Picos t) {
        if (const std::optional<size_t> i = m_signalIndex[static_cast<size_t>(s)]) m_vcd->change(*i, level, t);
    }
    // A line of Board::Line; repeats of a level are dropped.
    void change(const Board::Line& line, bool level, Picos t);
    // Whether the trace records lines beyond the board's signals.
    bool wantsLines() const { return !m_lines.empty(); }
    // Writes the changes that no report still to come can precede.
    void flush();
    // Writes the rest and closes the trace at `end`.
    void finish(Picos end);
    // Writing the file failed (a full disk; the stream reports no errno).
    bool failed() const { return !m_file; }
    std::string failure() const { return "writing " + m_path + " failed"; }

private:
    TraceFile(const Board& board, std::string path) : m_board(board), m_path(std::move(path)) {}

    static Result<std::unique_ptr<TraceFile>> create(const Board& board, const std::string& path, Picos resolution,
                                                     const std::vector<std::string>& signals, std::vector<bool> initial);
    static uint32_t key(const Board::Line& line);

    const Board& m_board;
    std::string m_path;
    std::ofstream m_file;
    std::unique_ptr<VcdWriter> m_vcd;
    std::vector<std::string> m_names;
    std::array<std::optional<size_t>, kAllSignals.size()> m_signalIndex;  // the board's signals in the trace
    std::map<uint32_t, std::pair<size_t, bool>> m_lines;                  // other lines: index, last level
};

}  // namespace emu::cli
