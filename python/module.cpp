// tm4c_emu._native: the board that tm4c-emu runs, driven from Python.
//
// A Board owns an emu::Board set up through the command line's own option
// parser and host ends (cli/board_ends.h), so that a test sees what
// tm4c-emu shows: the same output (as the --terminal reads it), the same
// stop line, the same error texts. Board time runs only inside run() and
// run_until(), with the GIL released; the board's sinks record everything
// the host could see (UART output with its times, signal edges), so that
// nothing calls back into Python while the board runs.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "board/board.h"
#include "cli/board_ends.h"
#include "cli/options.h"

namespace py = pybind11;

namespace tm4c_py {
namespace {

using emu::Picos;
using emu::kPicosPerSecond;

// Board time run between two looks at the host (a pending KeyboardInterrupt),
// as the command line's slices. A slice that is not the run's last ends at
// a block boundary: nothing happens at its end.
constexpr Picos kSlice = kPicosPerSecond / 10;
// Python's signal handlers are looked at no more often than this (wall time).
constexpr std::chrono::milliseconds kSignalCheck{50};
// A time given as a float that lies this little before the board's time is
// the board's time (the float could not hold it exactly).
constexpr Picos kFloatSlack = 1000;
// What a Timeout shows of what came instead, at most (the last bytes).
constexpr size_t kShownOutput = 300;

// Going back and forth through a double is not exact: a double holds whole numbers up to 2^53,
// about 9007 seconds' worth of picoseconds, and most decimal fractions are rounded too.
// kFloatSlack absorbs this when a time read here comes back as an argument.
double ToSeconds(Picos t) { return static_cast<double>(t) / static_cast<double>(kPicosPerSecond); }

// Python's exceptions of the module, created at import.
struct Exceptions {
    // The base of the other two, so that "except Error" in Python catches both.
    py::object error;
    py::object timeout;
    py::object stopped;
};
// Allocated once and leaked on purpose: a static object's destructor would drop Python references
// at process exit, when the interpreter is already gone.
Exceptions& Errors() {
    static Exceptions* e = new Exceptions();  // lives as long as the interpreter (never destroyed)
    return *e;
}

// Calls the exception type to make an instance, hangs the attributes on that instance, then sets
// it as Python's current error. error_already_set picks that error up and pybind11 hands it on to
// the caller. The GIL must be held.
[[noreturn]] void Raise(const py::object& type, const std::string& message, const py::dict& attributes) {
    py::object e = type(message);
    for (const auto& item : attributes) e.attr(item.first) = item.second;
    PyErr_SetObject(type.ptr(), e.ptr());
    throw py::error_already_set();
}

// For trace files that cannot be opened or written. The exception carries a message but no errno.
[[noreturn]] void RaiseOsError(const std::string& message) {
    PyErr_SetString(PyExc_OSError, message.c_str());
    throw py::error_already_set();
}

// Fixed width, so 16 gives "0x00000010". The ten characters and the terminating zero fit the
// buffer for every 32-bit value.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// A number of seconds from Python: a str as the command line takes it
// ("0.25"), or a number, written out in decimal for the same parser.
std::string SecondsText(const py::handle& value) {
    // Passed on untouched: the command line's parser judges it, so a bad str gets that parser's
    // message.
    if (py::isinstance<py::str>(value)) return value.cast<std::string>();
    // Python's bool is a kind of int, so True is accepted here and becomes "1".
    if (!py::isinstance<py::float_>(value) && !py::isinstance<py::int_>(value))
        throw py::type_error("a time in seconds must be a number or a str, not " +
                             std::string(py::str(value.get_type().attr("__name__"))));
    const double s = value.cast<double>();
    // Infinity and NaN have no decimal digits to trim. They go on in Python's own spelling and the
    // parser decides about them.
    if (!std::isfinite(s)) return py::str(value).cast<std::string>();
    char buf[64];
    // Twelve decimals are whole picoseconds, the unit of board time. 0.25 prints as
    // "0.250000000000" and is trimmed to "0.25".
    std::snprintf(buf, sizeof buf, "%.12f", s);
    std::string text = buf;
    while (text.back() == '0') text.pop_back();
    // The trimming of zeros halts at the point, so the zeros of the whole part survive: 10 goes
    // from "10.000000000000" over "10." to "10".
    if (text.back() == '.') text.pop_back();
    return text;
}

// what is the name of the Python method, put in front of the parser's message so that the
// ValueError says which call was wrong.
Picos ParseSeconds(const std::string& what, const py::handle& value) {
    const emu::Result<Picos> t = emu::cli::parseSeconds(SecondsText(value));
    if (!t) throw py::value_error(what + ": " + t.error());
    return *t;
}

// Gives the raw bytes of a str, bytes or bytearray. The result may contain zero bytes, so it must
// be handled by its length and not as a C string.
std::string BytesOf(const py::handle& data, const char* what) {
    if (py::isinstance<py::str>(data)) return data.cast<std::string>();  // UTF-8
    if (py::isinstance<py::bytes>(data)) return data.cast<std::string>();
    if (py::isinstance<py::bytearray>(data))
        return {PyByteArray_AsString(data.ptr()), static_cast<size_t>(PyByteArray_Size(data.ptr()))};
    throw py::type_error(std::string(what) + " must be bytes or str, not " +
                         std::string(py::str(data.get_type().attr("__name__"))));
}

// The names are part of the Python interface. What falls through to "error" is treated differently
// from the rest: recordStop() tests for that word, and runFor() then raises a RuntimeError instead
// of letting the caller have a Stop.
const char* KindOfStop(emu::StopKind kind) {
    switch (kind) {
    case emu::StopKind::HandlerLoop: return "handler";
    case emu::StopKind::ThreadLoop: return "abort";
    case emu::StopKind::Lockup: return "lockup";
    case emu::StopKind::SysResetRequest: return "reset";
    case emu::StopKind::StackOverflow: return "stack";
    case emu::StopKind::GuestExit: return "exit";  // semihosting's exit, which boards here do not serve
    case emu::StopKind::Breakpoint:
    case emu::StopKind::Watchpoint:
    case emu::StopKind::EmulatorError: break;
    }
    return "error";
}

// How the firmware stopped: what run() returns and Stopped carries.
struct Stop {
    // Plain C++ data with no Python objects in it, because recordStop() fills it in while the GIL
    // is released. Python receives copies, which stay valid after the board is closed.
    std::string kind;
    uint32_t pc = 0;
    std::string description;
    double time = 0;

    std::string repr() const {
        return "Stop(kind='" + kind + "', pc=" + Hex(pc) + ", description='" + emu::cli::Printable(description) + "')";
    }
};

// The pins whose levels the board records, by the names a user may give.
struct PinName {
    const char* name;
    emu::Signal signal;
};
// Several names may lead to one signal. The names must be in upper case here, since SignalOfPin()
// raises the user's text to upper case before it compares.
constexpr PinName kPinNames[] = {
    {"PF0", emu::Signal::PF0},          {"PB2", emu::Signal::I2c0Scl}, {"I2C0_SCL", emu::Signal::I2c0Scl},
    {"SCL", emu::Signal::I2c0Scl},      {"PB3", emu::Signal::I2c0Sda}, {"I2C0_SDA", emu::Signal::I2c0Sda},
    {"SDA", emu::Signal::I2c0Sda},      {"PA1", emu::Signal::Uart0Tx}, {"UART0_TX", emu::Signal::Uart0Tx},
};

std::optional<emu::Signal> SignalOfPin(std::string name) {
    // The cast to unsigned char matters: toupper() is undefined for the negative values that a
    // plain char can have for non-ASCII bytes.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (const PinName& p : kPinNames)
        if (name == p.name) return p.signal;
    return std::nullopt;
}

// Declared ahead because the two classes need each other: Board's methods create a Use, and Use's
// constructor, defined after Board, calls into the board.
class Board;

// Holds the board for one call: a board is used by one thread at a time.
class Use {
public:
    // Refused is for calls that need the live emu::Board, which is null after close(). Allowed is
    // for calls that read the records kept in this object.
    enum class Closed { Refused, Allowed };  // records stay readable after close()
    explicit Use(Board& board, Closed closed = Closed::Refused);
    ~Use() { m_lock.unlock(); }
    Use(const Use&) = delete;
    Use& operator=(const Use&) = delete;

private:
    std::mutex& m_lock;
};

class Board {
public:
    // Builds a command line from the arguments, parses it, creates the board, connects the sinks,
    // loads the image and then attaches the I2C devices. The sinks come before the load so that
    // messages given while loading are kept. If anything throws, ~Board() does not run, so the
    // failing paths must take the terminal end down themselves.
    Board(const std::string& image, const std::string& terminal, bool idleSkip, const std::string& stackCheck,
          const std::optional<std::string>& loadAddress, const std::vector<std::string>& i2c0) {
        std::vector<std::string> args{"tm4c-emu", "--terminal", terminal, "--stack-check", stackCheck};
        if (!idleSkip) args.emplace_back("--no-idle-skip");
        if (loadAddress) {
            args.emplace_back("--load-address");
            args.push_back(*loadAddress);
        }
        // An image named like an option is a file in the current folder.
        args.push_back(!image.empty() && image[0] == '-' ? "./" + image : image);
        // These pointers lead into the strings of args, so args must not change any more from here
        // until parseOptions() has returned.
        std::vector<const char*> argv;
        argv.reserve(args.size());
        for (const std::string& a : args) argv.push_back(a.c_str());
        emu::Result<emu::cli::Options> options = emu::cli::parseOptions(static_cast<int>(argv.size()), argv.data());
        if (!options) throw py::value_error(options.error());
        m_options = std::move(*options);

        m_board = std::make_unique<emu::Board>();
        // The callbacks capture this, so the object must stay where it is, which the deleted copy
        // operations ensure. They run while the GIL is released and may therefore touch C++ data
        // only.
        m_board->setMessageLog([this](const std::string& line) { m_messages.push_back(line); });
        m_board->setSignalListener([this](emu::Signal s, bool level, Picos t) { onSignal(s, level, t); });
        // Starts at 1: UART0 is heard through the terminal end below, which passes on the bytes as
        // the terminal reads them.
        for (unsigned n = 1; n < m_out.size(); ++n)
            m_board->setUartSink(n, [this, n](uint8_t byte, Picos) { m_out[n].push_back(static_cast<char>(byte)); });
        m_terminal = std::make_unique<emu::cli::TerminalEnd>(
            *m_board, m_options.terminal, [this](uint8_t byte) { onUart0Byte(byte); },
            [this](const std::string& line) { m_messages.push_back(line); });
        if (emu::Status s = emu::cli::LoadBoard(*m_board, m_options, [this](const std::string& line) { m_messages.push_back(line); });
            !s) {
            // The terminal end detaches from the board as it goes, and the
            // board (the last member) would otherwise go first.
            m_terminal.reset();
            throw py::value_error(s.error());
        }
        try {
            // Attached after the load, one by one, so that a bad text or a second device at an
            // address stops the construction with its own message.
            for (const std::string& device : i2c0) attachI2c0Device(device);
        } catch (...) {
            m_terminal.reset();  // as above: before the board goes
            throw;
        }
        // The run starts here: the levels after reset, no edges yet.
        for (const emu::Signal sig : emu::kAllSignals) {
            // These levels are what a trace begins with, even one opened much later: vcd() hands
            // them to the trace file and then replays the edges on top of them.
            m_initialLevels[static_cast<size_t>(sig)] = m_board->signalLevel(sig);
            m_edges[static_cast<size_t>(sig)].clear();
        }
        // Set last, since onSignal() drops the edges of a signal until its flag is true. The list
        // of edges therefore starts with the run, matching the initial levels taken just above.
        m_started.fill(true);
    }

    // A destructor must not throw, so a trace that could not be written goes unreported here.
    // Calling close() is how a caller learns of it.
    ~Board() { closeQuietly(); }
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    std::mutex& lock() { return m_lock; }

    // --- running -------------------------------------------------------------------

    py::object run(const py::handle& seconds) {
        Use use(*this);
        // Parsed before the look at m_stop, so a bad argument raises ValueError even on a board
        // that has already stopped.
        const Picos duration = ParseSeconds("run", seconds);
        // A stop is final: the core does not run again, and each later call returns the same Stop
        // at once.
        if (m_stop) return py::cast(*m_stop);
        runFor(duration);
        if (m_stop) return py::cast(*m_stop);
        return py::none();
    }

    // First searches what UART0 has already sent since the last match, then runs the board with
    // the text registered for onUart0Byte() to look for. Matches are consumed: the next wait
    // begins after the matched bytes, so two waits for the same text need it to be sent twice.
    double runUntil(const py::handle& text, const py::handle& timeout) {
        Use use(*this);
        const std::string wanted = BytesOf(text, "text");
        // An empty m_wanted means that no wait is on, so an empty text could not be told from a
        // plain run.
        if (wanted.empty()) throw py::value_error("run_until: needs a text to wait for");
        const Picos limit = ParseSeconds("run_until", timeout);
        // Comes before the look at m_stop, so text sent before the firmware stopped is still
        // found. No board time passes in this case.
        if (std::optional<Picos> t = takeMatch(wanted)) return ToSeconds(*t);
        if (m_stop) raiseStopped(wanted);
        const Picos start = now();
        std::optional<Picos> matched;
        {
            // The wait ends with the run, however the run ends.
            Waiting waiting(*this, wanted);
            runFor(limit);
            // Copied out because the end of this block destroys waiting, which resets m_matched.
            matched = m_matched;
        }
        if (matched) {
            // The match's own end, not the end of the output: the board may send more bytes before
            // it comes to rest, and those belong to the next wait.
            m_matchFrom = m_matchEnd;
            return ToSeconds(*matched);
        }
        // Looked at after the match, so a text that came just before a stop counts as seen. The
        // next call then reports the stop.
        if (m_stop) raiseStopped(wanted);
        raiseTimeout(wanted, start, limit);
    }

    double time() {
        Use use(*this);
        return ToSeconds(now());
    }
    uint64_t cycles() {
        Use use(*this);
        return board().cpu().cycleCount();
    }
    py::object stop() const { return m_stop ? py::cast(*m_stop) : py::none(); }

    // --- host ends -------------------------------------------------------------------

    void type(unsigned uart, const std::string& bytes) {
        // Queues the bytes from the present board time on. They move when the board next runs, not
        // during this call.
        Use use(*this);
        board().typeInto(uart, bytes, now());
    }
    std::string output(unsigned uart) {
        Use use(*this, Use::Closed::Allowed);
        return m_out.at(uart);
    }
    // Returns what came after the previous read() and moves this UART's mark to the end. After
    // "abc" was read and "de" arrived, it returns "de", and then an empty text until more comes.
    // output() and the marks of run_until are not affected.
    std::string read(unsigned uart) {
        Use use(*this, Use::Closed::Allowed);
        std::string fresh = m_out.at(uart).substr(m_readFrom.at(uart));
        m_readFrom[uart] = m_out[uart].size();
        return fresh;
    }

    int level(emu::Signal s) {
        Use use(*this);
        return board().signalLevel(s) ? 1 : 0;
    }
    py::list edges(emu::Signal s) {
        Use use(*this, Use::Closed::Allowed);
        py::list list;
        // The GIL is held here, and the lock keeps another thread from running the board and
        // growing the vector during the loop.
        for (const Edge& e : m_edges[static_cast<size_t>(s)]) list.append(py::make_tuple(ToSeconds(e.t), e.level ? 1 : 0));
        return list;
    }

    void hold(const std::string& line, const py::handle& t0, const py::handle& t1) {
        Use use(*this);
        // Writes the arguments the way --hold takes them, such as "scl:0.5:1", so that the
        // parser's checks and messages apply. The string must outlive argv, which points into it.
        const std::string text = line + ":" + SecondsText(t0) + ":" + SecondsText(t1);
        std::vector<const char*> argv{"tm4c-emu", "--hold", text.c_str(), m_options.image.c_str()};
        emu::Result<emu::cli::Options> parsed = emu::cli::parseOptions(static_cast<int>(argv.size()), argv.data());
        if (!parsed) throw py::value_error(parsed.error());
        emu::cli::Hold h = parsed->holds.at(0);
        // With the board at 1 s plus 500 ps, a start given as 1.0 lies 500 ps in the past, within
        // the slack of 1000 ps, and is moved to now. A start 2000 ps back is refused below. The
        // first comparison also keeps the subtraction from going below zero.
        if (h.from < now() && now() - h.from <= kFloatSlack) h.from = now();
        if (h.from < now())
            throw py::value_error("hold: the hold starts at " + emu::cli::Seconds(h.from) + " s, before the board's time " +
                                  emu::cli::BoardTime(now()));
        emu::cli::ApplyHold(board(), h);
    }

    void attachI2c0(const std::string& device) {
        Use use(*this);
        attachI2c0Device(device);
    }

    // level: 0 or 1, or None to let go; at: board seconds, now if None.
    void drive(const std::string& pin, const py::handle& level, const py::handle& at) {
        // Checks the Python values first, then has the parser read "pin:time:level" as for
        // --drive. "z" stands for letting the pin go.
        Use use(*this);
        std::string levelText = "z";
        if (!level.is_none()) {
            if (!py::isinstance<py::int_>(level) && !py::isinstance<py::bool_>(level))
                throw py::type_error("drive: level must be 0, 1 or None");
            // Checked here so that the message speaks of drive's own values. True and False pass
            // as 1 and 0.
            const long value = level.cast<long>();
            if (value != 0 && value != 1) throw py::value_error("drive: level must be 0, 1 or None, not " + std::to_string(value));
            levelText = std::to_string(value);
        }
        // The parser needs some time in its text, so "0" fills the place when none is given, and
        // the present time replaces it below. drive("PA0", 1) is parsed as "PA0:0:1".
        const std::string when = at.is_none() ? "0" : SecondsText(at);
        emu::cli::Drive d = parsedOption("--drive", pin + ":" + when + ":" + levelText).drives.at(0);
        // The same rounding allowance as in hold(): a start at most kFloatSlack in the past
        // becomes now, an earlier one is an error.
        if (at.is_none() || (d.at < now() && now() - d.at <= kFloatSlack)) d.at = now();
        if (d.at < now())
            throw py::value_error("drive: the drive starts at " + emu::cli::Seconds(d.at) + " s, before the board's time " +
                                  emu::cli::BoardTime(now()));
        board().drivePin(d.port, d.pin, d.level, d.at);
    }

    uint32_t symbol(const std::string& name) {
        Use use(*this);
        const emu::ElfFile& image = *board().image();
        // The ELF name is tried first, so the search by source name cannot hide an exact match.
        std::optional<emu::ElfSymbol> s = image.symbol(name);
        if (!s) s = image.symbolBySourceName(name);
        if (!s) throw py::key_error("no symbol '" + name + "' in " + m_options.image);
        return s->address();
    }

    std::string readBytes(uint32_t addr, size_t n) {
        Use use(*this);
        // Computed in 64 bits so that the end of the address space does not wrap to 0. From
        // 0xfffffffc there are 4 bytes left: n = 4 passes and n = 5 is refused. It also comes
        // before the buffer is allocated, which bounds its size.
        if (n > (uint64_t{1} << 32) - addr) throw py::value_error("read: " + std::to_string(n) + " bytes from " + Hex(addr) +
                                                                  " run past the end of the address space");
        std::string out(n, '\0');
        // debugRead() tells how many bytes it got. If that is fewer than n, the message names the
        // first address that failed: with 6 of 16 bytes read from 0x20000000 it is 0x20000006. No
        // partial result is returned.
        const size_t got = board().debugRead(addr, {reinterpret_cast<uint8_t*>(out.data()), n});
        if (got < n) throw py::value_error(unreadable(addr + static_cast<uint32_t>(got)));
        return out;
    }
    // Takes no Use of its own: readBytes() locks the board, and the mutex cannot be taken twice by
    // one thread.
    uint32_t read32(uint32_t addr) {
        const std::string bytes = readBytes(addr, 4);
        uint32_t v = 0;
        // Goes from the highest byte down, as the board's memory is little-endian. The bytes 78 56
        // 34 12 build 0x12, 0x1234, 0x123456 and then 0x12345678, whatever the host's byte order.
        for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(bytes[static_cast<size_t>(i)]);
        return v;
    }
    void write32(uint32_t addr, uint32_t value) {
        Use use(*this);
        // Split by shifts, lowest byte first, which is independent of the host's byte order and
        // the counterpart of the loop in read32().
        const std::array<uint8_t, 4> bytes{static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                           static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        if (!board().debugWrite(addr, bytes))
            throw py::value_error("write32: " + Hex(addr) + " cannot be written (nothing writable there, or its "
                                  "block is not clocked or held in reset)");
    }

    // The resolution is parsed before anything is touched, so a bad one leaves the running trace
    // as it is. Once the old trace is finished, a path that cannot be opened leaves the board with
    // no trace.
    void vcd(const std::string& path, const py::handle& resolution) {
        Use use(*this);
        Picos unit = emu::cli::kDefaultVcdResolution;
        if (!resolution.is_none()) {
            const emu::Result<Picos> r = emu::cli::parseResolution(resolution.cast<std::string>());
            if (!r) throw py::value_error("vcd: " + r.error());
            unit = *r;
        }
        finishTrace();
        emu::Result<std::unique_ptr<emu::cli::TraceFile>> trace =
            emu::cli::TraceFile::open(board(), path, unit, m_initialLevels);
        if (!trace) RaiseOsError(trace.error());
        // Must be in place before replayEdges(), which writes through it. The lock keeps the board
        // still in between, so no edge is lost or written twice between the replay and the live
        // changes.
        m_trace = std::move(*trace);
        replayEdges();
        m_trace->flush();
    }

    std::vector<std::string> messages() {
        Use use(*this, Use::Closed::Allowed);
        // Returns a copy, made under the lock, so the list does not change in the caller's hands.
        return m_messages;
    }
    const std::string& image() const { return m_options.image; }
    bool closed() const { return !m_board; }

    // Finishes the trace and frees the board; the records (output, edges,
    // messages, the stop) stay readable.
    void close() {
        // Does not wait for the lock, for the reason given at Use's constructor: a run in another
        // thread needs the GIL that this one holds.
        std::unique_lock<std::mutex> hold(m_lock, std::try_to_lock);
        if (!hold.owns_lock()) throw std::runtime_error("the board is in use by another thread");
        if (!m_board) return;
        // The failure is raised after the board is gone, so even a close() that raises leaves the
        // board closed, and a second one returns quietly.
        const emu::Status written = closeBoard();
        if (!written) RaiseOsError(written.error());
    }

private:
    struct Edge {
        Picos t;
        bool level;
    };

    // Valid while the board is open. The public methods that call this hold a Use with Refused,
    // which has checked it.
    emu::Board& board() { return *m_board; }

    // One option parsed as the command line parses it (its error text as a ValueError).
    emu::cli::Options parsedOption(const char* option, const std::string& value) const {
        // The image's path goes along as the last argument, to make a complete command line. As
        // the parser is the one used for tm4c-emu, an option accepted there is accepted here.
        std::vector<const char*> argv{"tm4c-emu", option, value.c_str(), m_options.image.c_str()};
        emu::Result<emu::cli::Options> parsed = emu::cli::parseOptions(static_cast<int>(argv.size()), argv.data());
        if (!parsed) throw py::value_error(parsed.error());
        return std::move(*parsed);
    }

    // A device on I2C0 as --i2c0 gives it; two at one address are refused.
    void attachI2c0Device(const std::string& deviceText) {
        // Takes no lock itself: the constructor calls it before anyone else can know the board,
        // and attachI2c0() holds a Use.
        const emu::cli::I2cDevice device = parsedOption("--i2c0", deviceText).i2c0Devices.at(0);
        // Checked before anything is attached, so a refused device leaves the bus unchanged. The
        // list covers the devices given to the constructor as well as those added later.
        if (std::find(m_i2c0Addresses.begin(), m_i2c0Addresses.end(), device.address) != m_i2c0Addresses.end())
        {
            char text[64];
            std::snprintf(text, sizeof text, "i2c0: two devices at address 0x%02x", device.address);
            throw py::value_error(text);
        }
        m_i2c0Addresses.push_back(device.address);
        switch (device.kind) {
        case emu::cli::I2cDevice::Kind::Eeprom: board().attachEeprom(device.address); break;
        case emu::cli::I2cDevice::Kind::Sensor: board().attachSensor(device.address); break;
        case emu::cli::I2cDevice::Kind::Stuck:
            // A stuck device is an EEPROM that is additionally told to be stranded in a read from
            // the given board time, so it takes up an address like the others.
            board().strandInRead(board().attachEeprom(device.address), device.at);
            break;
        }
    }
    Picos now() const { return m_board->now(); }

    // Runs on the thread that runs the board, with the GIL released, once for each byte. It
    // records the byte and, while a wait is on, tests whether the output now ends in the wanted
    // text.
    void onUart0Byte(uint8_t byte) {
        m_out[0].push_back(static_cast<char>(byte));
        // Must grow together with m_out[0]: entry i is the time of byte i, which takeMatch()
        // relies on.
        m_out0Times.push_back(now());
        // After the first match nothing more is tested, though the board may send more before it
        // halts. Otherwise a second occurrence would overwrite the first one's time and end.
        if (m_wanted.empty() || m_matched) return;
        const std::string& out = m_out[0];
        // The match must lie wholly after the previous one. With m_matchFrom at 5 and a text of 3
        // bytes, at least 8 bytes must be there, or bytes already consumed would be counted again.
        if (out.size() < m_matchFrom + m_wanted.size()) return;
        // Comparing the tail is enough: the test is made at each new byte, and takeMatch() has
        // searched all that was there before the wait.
        if (out.compare(out.size() - m_wanted.size(), m_wanted.size(), m_wanted) != 0) return;
        m_matched = now();
        m_matchEnd = out.size();
        // Asks the core to end the present run early. runFor() then sees m_matched and starts no
        // further slice.
        m_board->cpu().endRun();
    }

    // A text that UART0 already sent after the last match: when its last
    // byte went out. The next wait looks after it.
    std::optional<Picos> takeMatch(const std::string& wanted) {
        // If UART0 sent "ready\r\nok", a wait for "ready" finds it at 0 and sets the mark to 5. A
        // wait for "ok" then finds it at 7, sets the mark to 9 and returns the time of byte 8, its
        // last.
        const size_t at = m_out[0].find(wanted, m_matchFrom);
        if (at == std::string::npos) return std::nullopt;
        m_matchFrom = at + wanted.size();
        return m_out0Times[m_matchFrom - 1];
    }

    // Feeds two records: the list of edges, kept for the whole run, and the trace file if one is
    // open. Both get the time reported by the board.
    void onSignal(emu::Signal s, bool level, Picos t) {
        const auto i = static_cast<size_t>(s);
        if (m_started[i]) m_edges[i].push_back({t, level});  // not the reports while loading
        if (m_trace) m_trace->change(s, level, t);
    }

    // A trace opened late holds the whole run: the edges so far, in time order.
    void replayEdges() {
        std::vector<std::pair<Edge, emu::Signal>> all;
        for (const emu::Signal s : emu::kAllSignals)
            for (const Edge& e : m_edges[static_cast<size_t>(s)]) all.emplace_back(e, s);
        // The edges were collected signal by signal, but a trace needs them by time. The stable
        // sort keeps the order of equal times, so two changes of one signal at the same moment are
        // not swapped.
        std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first.t < b.first.t; });
        for (const auto& [e, s] : all) m_trace->change(s, e.level, e.t);
    }

    // Runs `duration` of board time, or until the firmware stops or a wait
    // is met, with the GIL released. A KeyboardInterrupt ends the run
    // between slices.
    void runFor(Picos duration) {
        // The end is fixed once, so the lengths of the individual slices do not add up to an
        // error.
        const Picos end = now() + duration;
        bool interrupted = false;
        {
            // From here to the end of the block no Python object may be touched. Other Python
            // threads can run meanwhile, and their calls on this board are turned away by Use.
            py::gil_scoped_release unlocked;
            auto lastCheck = std::chrono::steady_clock::now();
            while (now() < end && !m_matched) {
                // A full slice is taken while more than two are left, otherwise the rest is run in
                // one go. With slices of 0.1 s and 0.25 s to go, the first ends near 0.1 s and the
                // second runs the remaining 0.15 s. More than a whole slice thus remains before
                // end after each one at a block boundary, and the last ends exactly.
                const Picos sliceEnd = end - now() > 2 * kSlice ? now() + kSlice : end;
                const emu::RunResult r =
                    board().runUntil(sliceEnd, sliceEnd < end ? emu::RunEnd::AtBlockBound : emu::RunEnd::Exact);
                // Tells the terminal end how far board time has come, since a quiet line sends it
                // no bytes to learn that from.
                m_terminal->lineIdle(now());
                // Brings the trace file up to date after each slice, before the loop can be left
                // by a stop or an interrupt.
                if (m_trace) m_trace->flush();
                if (r.outcome == emu::RunOutcome::Stopped) {
                    recordStop(r.stop);
                    break;
                }
                const auto wall = std::chrono::steady_clock::now();
                // Measured in wall time, because a slice of board time can take very little or
                // much of it. Taking the GIL back after each slice would slow down a fast run.
                if (wall - lastCheck >= kSignalCheck) {
                    lastCheck = wall;
                    py::gil_scoped_acquire locked;
                    // Runs Python's pending signal handlers. A nonzero result means that one
                    // raised, typically KeyboardInterrupt, and the error stays set in this thread
                    // until it is thrown below.
                    if (PyErr_CheckSignals() != 0) {
                        interrupted = true;
                        break;
                    }
                }
            }
        }
        // Thrown here and not in the loop, since error_already_set fetches the pending error and
        // needs the GIL, which is back once the block above has ended. The board stays usable and
        // can be run further.
        if (interrupted) throw py::error_already_set();
        // The stop has been recorded by then, so this call raises RuntimeError while a later run()
        // returns the Stop with kind "error".
        if (m_emulatorError) throw std::runtime_error("emulator error: " + m_stop->description);
    }

    // Called with the GIL released, so it stores C++ values and leaves the conversion to Python to
    // the callers. The stop line also goes into the messages, where the command line would print
    // it.
    void recordStop(const emu::StopReport& report) {
        m_stop = Stop{KindOfStop(report.kind), report.handlerAddress, emu::cli::StopLine(board(), report),
                      ToSeconds(board().stopTime())};
        m_messages.push_back(m_stop->description);
        m_emulatorError = m_stop->kind == "error";
    }

    // run_until's text, looked for in UART0's bytes while the board runs.
    class Waiting {
    public:
        // Sets up a wait for one runFor(). While m_wanted is not empty, onUart0Byte() compares
        // each new byte's tail with it.
        Waiting(Board& board, const std::string& text) : m_board(board) {
            m_board.m_wanted = text;
            m_board.m_matched.reset();
        }
        // Also runs when runFor() throws. A text left behind would make a later plain run() end
        // early at its first match.
        ~Waiting() {
            m_board.m_wanted.clear();
            m_board.m_matched.reset();
        }
        Waiting(const Waiting&) = delete;
        Waiting& operator=(const Waiting&) = delete;

    private:
        Board& m_board;
    };

    // What came instead of the text: all of it in .output, the last bytes
    // in the message.
    [[noreturn]] void raiseTimeout(const std::string& wanted, Picos start, Picos limit) {
        // m_matchFrom is left as it is, so after a Timeout the same bytes are searched again by
        // the next wait, and a longer or different text can still match them.
        const std::string since = m_out[0].substr(m_matchFrom);
        std::string sent = "nothing";
        // The message stays short while the attribute keeps everything: of 1000 bytes the message
        // shows the last 300, and .output holds all 1000.
        if (since.size() > kShownOutput) {
            sent = "(the last " + std::to_string(kShownOutput) + " of " + std::to_string(since.size()) + " bytes) '" +
                   emu::cli::Printable(since.substr(since.size() - kShownOutput)) + "'";
        } else if (!since.empty()) {
            sent = "'" + emu::cli::Printable(since) + "'";
        }
        py::dict attrs;
        attrs["text"] = py::bytes(wanted);
        attrs["output"] = py::bytes(since);
        attrs["time"] = ToSeconds(now());
        Raise(Errors().timeout,
              emu::cli::BoardTime(now()) + ": text '" + emu::cli::Printable(wanted) + "' not seen in " +
                  emu::cli::Seconds(limit) + " s from " + emu::cli::BoardTime(start) + "; UART0 sent " + sent +
                  " since the last match",
              attrs);
    }

    // Needs m_stop to be set. The exception gets its own copy of the Stop, so it does not depend
    // on the board's life.
    [[noreturn]] void raiseStopped(const std::string& wanted) {
        py::dict attrs;
        attrs["stop"] = py::cast(*m_stop);
        attrs["text"] = py::bytes(wanted);
        Raise(Errors().stopped,
              m_stop->description + " (waiting for '" + emu::cli::Printable(wanted) + "')", attrs);
    }

    static std::string unreadable(uint32_t addr) {
        return Hex(addr) + " cannot be read (nothing there, or its block is not clocked or held in reset)";
    }

    void finishTrace() {
        if (!m_trace) return;
        // Taken out of the member first, so that m_trace is null even if the error below is
        // raised. A later vcd() or close() then does not finish the same trace twice.
        std::unique_ptr<emu::cli::TraceFile> trace = std::move(m_trace);
        trace->finish(now());
        if (trace->failed()) RaiseOsError(trace->failure());
    }

    // The order matters: the terminal end, the trace and the closing lines all still need the
    // board, so they are dealt with first and the board is freed last. A trace failure is returned
    // and not thrown, so that the rest is done in any case and the destructor can use this too.
    emu::Status closeBoard() {
        emu::Status written = emu::Done{};
        // No more bytes will come, so the line counts as idle for good. This goes before the error
        // summary, which may then take in what the terminal end still had open.
        m_terminal->lineIdle(emu::kNever);
        if (std::optional<std::string> errors = m_terminal->errorSummary()) m_messages.push_back(*errors);
        if (m_trace) {
            m_trace->finish(now());
            if (m_trace->failed()) written = emu::Error{m_trace->failure()};
        }
        // Collected while the board exists. m_messages outlives it, so Python can read these lines
        // after close().
        for (const std::string& line : emu::cli::EndOfRunLines(*m_board)) m_messages.push_back(line);
        m_trace.reset();
        m_terminal.reset();
        m_board.reset();
        return written;
    }

    void closeQuietly() {
        // The pointer is null if close() came first, and there is nothing left to do then.
        if (m_board) (void)closeBoard();
    }

    friend class Use;

    // Taken through Use or by close(). It is not recursive, so a method that holds it must not
    // call another public method that takes it.
    std::mutex m_lock;
    emu::cli::Options m_options;
    std::unique_ptr<emu::cli::TerminalEnd> m_terminal;
    // Null while no trace is being written.
    std::unique_ptr<emu::cli::TraceFile> m_trace;
    std::array<std::string, hw::UART_COUNT> m_out;
    std::vector<Picos> m_out0Times;  // when each byte of m_out[0] went out
    // For each UART, the place in m_out up to which read() has returned bytes.
    std::array<size_t, hw::UART_COUNT> m_readFrom{};
    size_t m_matchFrom = 0;  // run_until looks from here on
    // Meaningful while m_matched holds a value: the length of UART0's output just after the
    // match's last byte.
    size_t m_matchEnd = 0;
    std::string m_wanted;    // while run_until runs
    // The board time of the match. Besides giving the result, it is what ends the loop in
    // runFor().
    std::optional<Picos> m_matched;
    std::array<bool, emu::kAllSignals.size()> m_started{};  // edges are recorded once loaded
    // Indexed by signal, as are m_started and m_edges.
    std::vector<bool> m_initialLevels = std::vector<bool>(emu::kAllSignals.size());
    std::array<std::vector<Edge>, emu::kAllSignals.size()> m_edges;
    std::vector<std::string> m_messages;
    std::vector<uint8_t> m_i2c0Addresses;  // the devices attached to I2C0
    std::optional<Stop> m_stop;
    bool m_emulatorError = false;
    // Last, so that what its sinks and listeners write to outlives it.
    std::unique_ptr<emu::Board> m_board;  // null once closed
};

Use::Use(Board& board, Closed closed) : m_lock(board.lock()) {
    // Must not wait: the caller holds the GIL, and a thread inside runFor() needs the GIL before
    // it can finish and let go of the lock. Waiting here would block both for good, so a second
    // thread gets a RuntimeError.
    if (!m_lock.try_lock()) throw std::runtime_error("the board is in use by another thread");
    if (closed == Closed::Refused && board.closed()) {
        // Unlocked by hand, because the destructor does not run for an object whose constructor
        // throws.
        m_lock.unlock();
        throw py::value_error("the board is closed");
    }
}

// board.uart(n)
struct Uart {
    // Shared ownership: a Uart kept in Python holds its board alive even when the script has
    // dropped the Board itself.
    std::shared_ptr<Board> board;
    unsigned n;
};

// board.pin(name)
struct Pin {
    // Keeps the board alive in the same way as Uart does.
    std::shared_ptr<Board> board;
    emu::Signal signal;
};

}  // namespace
}  // namespace tm4c_py

PYBIND11_MODULE(_native, m) {
    using namespace tm4c_py;
    m.doc() = "The TM4C1294NCPDT board emulator (tm4c-emu) as a Python module; see the tm4c_emu package.";

    Exceptions& e = Errors();
    // PyErr_NewExceptionWithDoc returns a new reference, which reinterpret_steal takes over
    // without counting it again.
    e.error = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "tm4c_emu.Error", "Base class of the board's own exceptions (Timeout, Stopped).", PyExc_Exception, nullptr));
    // With Python's TimeoutError as a second base, a plain "except TimeoutError" catches it too.
    // PyExc_TimeoutError is a borrowed reference, hence reinterpret_borrow, which adds a count of
    // its own.
    py::tuple timeoutBases = py::make_tuple(e.error, py::reinterpret_borrow<py::object>(PyExc_TimeoutError));
    e.timeout = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "tm4c_emu.Timeout",
        "run_until's text did not come within its timeout (board seconds).\n\n"
        "Attributes: text (bytes waited for), output (bytes UART0 sent since the last match), "
        "time (board seconds when the wait gave up).",
        timeoutBases.ptr(), nullptr));
    e.stopped = py::reinterpret_steal<py::object>(PyErr_NewExceptionWithDoc(
        "tm4c_emu.Stopped",
        "The firmware stopped while run_until waited (or had stopped before).\n\n"
        "Attributes: stop (a Stop), text (bytes waited for).",
        e.error.ptr(), nullptr));
    m.attr("Error") = e.error;
    m.attr("Timeout") = e.timeout;
    m.attr("Stopped") = e.stopped;

    // No constructor is bound, so Python code receives Stop objects but cannot make them.
    py::class_<Stop>(m, "Stop", "How the firmware stopped, as tm4c-emu reports it.")
        .def_readonly("kind", &Stop::kind,
                      "'handler' (a stop handler's endless loop), 'abort', 'lockup', 'reset' (a system reset "
                      "request) or 'stack' (stack overflow with stack_check='stop').")
        .def_readonly("pc", &Stop::pc, "Where the core stopped (the loop, the faulting fetch...).")
        .def_readonly("description", &Stop::description,
                      "The command line's stop line: board time, handler, exception, fault registers.")
        .def_readonly("time", &Stop::time, "Board seconds at which the core stopped.")
        .def("__repr__", &Stop::repr)
        .def("__str__", [](const Stop& s) { return s.description; });

    // The data leaves as py::bytes: a std::string returned directly would become a str decoded as
    // UTF-8, which fails on arbitrary bytes.
    py::class_<Uart>(m, "Uart", "One of the board's UARTs, from the host's end of its lines (board.uart(n)).")
        .def("read", [](Uart& u) { return py::bytes(u.board->read(u.n)); },
             "The bytes the UART sent since the last read() (UART0: as the terminal reads them).")
        .def_property_readonly("output", [](Uart& u) { return py::bytes(u.board->output(u.n)); },
                               "Every byte the UART sent since the board started.")
        .def("write", [](Uart& u, const py::handle& data) { u.board->type(u.n, BytesOf(data, "data")); },
             py::arg("data"),
             "Types data (bytes, or str as UTF-8) into the UART's receive line from the board's time now, one "
             "frame after another at the terminal's rate (UART0) or the UART's own; after earlier typing still "
             "going out. The bytes arrive as the board runs.")
        .def_property_readonly("number", [](const Uart& u) { return u.n; }, "The UART's number, 0 to 7.")
        .def("__repr__", [](const Uart& u) { return "<tm4c_emu.Uart " + std::to_string(u.n) + ">"; });

    py::class_<Pin>(m, "Pin",
                    "A pin whose level the board records (board.pin(name)): PF0, PB2 (I2C0_SCL), PB3 (I2C0_SDA), "
                    "PA1 (UART0_TX).")
        .def_property_readonly("level", [](Pin& p) { return p.board->level(p.signal); },
                               "The pin's level now, 0 or 1.")
        .def_property_readonly("edges", [](Pin& p) { return p.board->edges(p.signal); },
                               "Every change since the board started: a list of (board seconds, new level). "
                               "UART0_TX's bits are known when their frame's stop bit ends.")
        .def_property_readonly("name", [](const Pin& p) { return std::string(emu::SignalName(p.signal)); },
                               "The signal's name, as the VCD trace names it.")
        .def("__repr__", [](const Pin& p) { return std::string("<tm4c_emu.Pin ") + emu::SignalName(p.signal) + ">"; });

    // Held by shared_ptr so that the uart and pin functions below can receive the owner itself and
    // store it in what they return.
    py::class_<Board, std::shared_ptr<Board>>(
        m, "Board",
        "A TM4C1294NCPDT board with an ELF image loaded, at its reset vector, board time 0: the board that "
        "tm4c-emu runs.\n\n"
        "Board time moves only in run() and run_until(); it is deterministic, so a test waits in board time "
        "and never flakes. Options take the command line's values, and a bad one raises ValueError with the "
        "command line's message. Use it as a context manager, or close() it.")
        .def(py::init([](const py::object& image, const std::string& terminal, bool idleSkip,
                         const std::string& stackCheck, const py::object& loadAddress,
                         const std::vector<std::string>& i2c0) {
                 // os.fspath takes a str or a path object such as pathlib.Path, and raises
                 // TypeError for anything else.
                 const std::string path = py::str(py::module_::import("os").attr("fspath")(image));
                 std::optional<std::string> address;
                 // An int is written out as text for the option parser: 0x4000 becomes
                 // "0x00004000". One that does not fit 32 bits fails in the cast.
                 if (py::isinstance<py::int_>(loadAddress)) address = Hex(loadAddress.cast<uint32_t>());
                 else if (!loadAddress.is_none()) address = loadAddress.cast<std::string>();
                 return std::make_shared<Board>(path, terminal, idleSkip, stackCheck, address, i2c0);
             }),
             py::arg("image"), py::kw_only(), py::arg("terminal") = "115200,8N1", py::arg("idle_skip") = true,
             py::arg("stack_check") = "report", py::arg("load_address") = py::none(),
             py::arg("i2c0") = std::vector<std::string>{},
             "image: the ELF file, or a raw binary (.bin) or Intel HEX (.hex) of the flash (str or path). "
             "terminal: the far end of UART0, 'BAUD' or 'BAUD,FRAME' as --terminal. idle_skip: skip idle loops "
             "(--no-idle-skip when False). stack_check: 'report', 'stop' or 'off', as --stack-check. "
             "load_address: where a .bin goes, as --load-address (an int or its text). "
             "i2c0: devices on the I2C0 bus, each as --i2c0 gives it ('eeprom:0x50', 'sensor:0x48', "
             "'stuck:0x50:T').")
        .def("run", &Board::run, py::arg("seconds"),
             "Runs that much board time (seconds: a number or a str like '0.25'). Returns None, or a Stop if "
             "the firmware stopped (at once if it had stopped before).")
        .def("run_until", &Board::runUntil, py::arg("text"), py::arg("timeout"),
             "Runs until UART0 has sent text (bytes or str) after what earlier waits matched, and returns the "
             "board time at which its last byte went out; the board stops there (at the end of the instruction block then "
             "running). Raises Timeout when timeout "
             "board seconds pass first, Stopped if the firmware stops.")
        .def_property_readonly("time", &Board::time, "Board time in seconds since reset.")
        .def_property_readonly("cycles", &Board::cycles, "Core cycles since reset.")
        .def_property_readonly("stop", &Board::stop, "The Stop if the firmware has stopped, else None.")
        .def(
            "uart",
            [](const std::shared_ptr<Board>& b, unsigned n) {
                // Checked when the Uart is made, so its later calls index the per-UART arrays
                // within range.
                if (n >= hw::UART_COUNT) throw py::value_error("uart: no UART" + std::to_string(n) + " (0 to 7)");
                return Uart{b, n};
            },
            py::arg("n") = 0, "UART n (0 to 7) from the host's end: read(), output, write().")
        .def(
            "pin",
            [](const std::shared_ptr<Board>& b, const std::string& name) {
                // Resolved once here. The Pin keeps the signal and not the name, so "scl" and
                // "PB2" give equal pins.
                const std::optional<emu::Signal> s = SignalOfPin(name);
                if (!s)
                    throw py::value_error("pin: '" + name +
                                          "' is not recorded (PF0, PB2 or I2C0_SCL, PB3 or I2C0_SDA, PA1 or UART0_TX)");
                return Pin{b, *s};
            },
            py::arg("name"), "A recorded pin by name ('PF0', 'PB3', 'I2C0_SDA', ...): level, edges.")
        .def("hold", &Board::hold, py::arg("line"), py::arg("t0"), py::arg("t1"),
             "An external device holds I2C0 line 'scl' or 'sda' low from board time t0 to t1 (seconds), as "
             "--hold does; t0 may be the board's time now, not earlier.")
        .def("attach_i2c0", &Board::attachI2c0, py::arg("device"),
             "Attaches a device to the I2C0 bus now, as --i2c0 gives it: 'eeprom:ADDRESS', 'sensor:ADDRESS' or "
             "'stuck:ADDRESS:T'. ValueError for a bad one or a second device at an address.")
        .def("drive", &Board::drive, py::arg("pin"), py::arg("level"), py::arg("at") = py::none(),
             "Drives GPIO pin (by name, 'PA0' to 'PQ7') from outside the chip, as --drive does: level 0 or 1, or "
             "None to let go (its pull then decides), from board time at (seconds; now if None, not earlier). "
             "A pin muxed to a timer's CCP input feeds its capture.")
        .def("symbol", &Board::symbol, py::arg("name"),
             "The address of a symbol of the image (its first byte: no Thumb bit), by its ELF name or its C++ "
             "name ('function::variable' for a function's static). KeyError if there is none.")
        .def("read32", &Board::read32, py::arg("addr"),
             "Reads a little-endian word as a debugger does: no side effects (a FIFO is not popped).")
        .def("write32", &Board::write32, py::arg("addr"), py::arg("value"),
             "Writes a word as a debugger does: memory as it is, flash included; a peripheral register takes it "
             "as from the core.")
        .def("read", [](Board& b, uint32_t addr, size_t n) { return py::bytes(b.readBytes(addr, n)); },
             py::arg("addr"), py::arg("n"), "Reads n bytes as a debugger does.")
        .def("vcd", &Board::vcd, py::arg("path"), py::arg("resolution") = py::none(),
             "Writes a VCD trace of PF0, I2C0_SCL, I2C0_SDA and UART0_TX to path, as --vcd does: the run so far "
             "and from now on, until close() or the next vcd(). resolution: as --vcd-resolution ('100ns').")
        .def_property_readonly("messages", &Board::messages,
                               "What tm4c-emu would print on standard error: guest errors, the stop line, the "
                               "summaries written at close().")
        .def_property_readonly("image", &Board::image, "The image's path.")
        .def_property_readonly("closed", &Board::closed, "True once close() has been called.")
        .def("close", &Board::close,
             "Finishes the trace and frees the board. Output, edges, messages and the stop stay readable; "
             "anything else raises ValueError. Closing twice does nothing.")
        .def("__enter__", [](const std::shared_ptr<Board>& b) { return b; })
        .def("__exit__", [](Board& b, const py::args&) { b.close(); })
        .def("__repr__", [](Board& b) {
            // Works on a closed board too, as the path is kept in the options and not in the
            // emulated board.
            return "<tm4c_emu.Board " + b.image() + (b.closed() ? " (closed)>" : ">");
        });
}
