#include "cli/options.h"

#include <limits>

namespace emu::cli {
namespace {

constexpr unsigned kPicoDigits = 12;  // decimals of a second down to 1 ps

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits "head:rest" at the first colon.
bool SplitAtColon(std::string_view text, std::string_view& head, std::string_view& rest) {
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    head = text.substr(0, colon);
    rest = text.substr(colon + 1);
    return true;
}

Error OptionError(std::string_view option, const std::string& what) {
    return Error{std::string(option) + ": " + what};
}

Result<Send> ParseSend(std::string_view value) {
    std::string_view time;
    std::string_view text;
    if (!SplitAtColon(value, time, text)) return Error{"expected T:TEXT, got '" + std::string(value) + "'"};
    Result<Picos> at = parseSeconds(time);
    if (!at) return Error{at.error()};
    Result<std::string> bytes = parseEscapes(text);
    if (!bytes) return Error{bytes.error()};
    return Send{*at, *bytes};
}

Result<Hold> ParseHold(std::string_view value) {
    std::string_view line;
    std::string_view times;
    std::string_view from;
    std::string_view to;
    if (!SplitAtColon(value, line, times) || !SplitAtColon(times, from, to))
        return Error{"expected LINE:T0:T1, got '" + std::string(value) + "'"};
    Hold hold;
    if (line == "scl") hold.line = BusLine::Scl;
    else if (line == "sda") hold.line = BusLine::Sda;
    else return Error{"unknown line '" + std::string(line) + "' (scl or sda)"};
    Result<Picos> t0 = parseSeconds(from);
    if (!t0) return Error{t0.error()};
    Result<Picos> t1 = parseSeconds(to);
    if (!t1) return Error{t1.error()};
    if (*t1 < *t0) return Error{"the hold ends (" + std::string(to) + " s) before it starts (" + std::string(from) + " s)"};
    hold.from = *t0;
    hold.to = *t1;
    return hold;
}

// "PORT" or "HOST:PORT", the port decimal 0..65535.
Result<TcpAddress> ParseTcpAddress(std::string_view value) {
    TcpAddress address;
    std::string_view port = value;
    if (const size_t colon = value.rfind(':'); colon != std::string_view::npos) {
        address.host = std::string(value.substr(0, colon));
        port = value.substr(colon + 1);
        if (address.host.empty()) return Error{"tcp: empty host in '" + std::string(value) + "'"};
    }
    unsigned number = 0;
    for (const char c : port) {
        if (!IsDigit(c) || number > 65535) break;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    const bool digitsOnly = !port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos;
    if (!digitsOnly || number > 65535 || port.size() > 5)
        return Error{"tcp: port '" + std::string(port) + "' is not a number from 0 to 65535"};
    address.port = static_cast<uint16_t>(number);
    return address;
}

Status ParseUart0(std::string_view value, Options& options) {
    const std::string_view nowait = ",nowait";
    const bool noWaiting = value.size() > nowait.size() && value.substr(value.size() - nowait.size()) == nowait;
    const std::string_view mode = noWaiting ? value.substr(0, value.size() - nowait.size()) : value;
    if (value == "stdio") {
        options.uart0 = Uart0Mode::Stdio;
    } else if (value.substr(0, 5) == "file:") {
        options.uart0Path = std::string(value.substr(5));
        if (options.uart0Path.empty()) return Error{"file: needs a path"};
        options.uart0 = Uart0Mode::File;
    } else if (mode == "pty") {
        options.uart0 = Uart0Mode::Pty;
    } else if (mode.substr(0, 4) == "tcp:") {
        Result<TcpAddress> address = ParseTcpAddress(mode.substr(4));
        if (!address) return Error{address.error()};
        options.uart0 = Uart0Mode::Tcp;
        options.uart0Tcp = *address;
    } else {
        return Error{"unknown mode '" + std::string(value) + "' (stdio, pty[,nowait], tcp:[HOST:]PORT[,nowait] or file:PATH)"};
    }
    options.uart0WaitForClient = !noWaiting;
    return Done{};
}

Result<std::string> ParseUntil(std::string_view value) {
    Result<std::string> text = parseEscapes(value);
    if (!text) return text;
    if (text->empty()) return Error{"needs a text to wait for"};
    return text;
}

struct Resolution {
    const char* name;
    Picos picos;
};
constexpr Resolution kResolutions[] = {
    {"1ps", 1},         {"10ps", 10},         {"100ps", 100},         {"1ns", 1'000},
    {"10ns", 10'000},   {"100ns", 100'000},   {"1us", 1'000'000},     {"10us", 10'000'000},
    {"100us", 100'000'000}, {"1ms", 1'000'000'000},
};

// The option parser's state: the argument list and the Options built so far.
class Parser {
public:
    Parser(int argc, const char* const* argv) : m_argc(argc), m_argv(argv) {}

    Result<Options> run() {
        bool onlyImages = false;
        for (m_index = 1; m_index < m_argc; ++m_index) {
            const std::string_view arg = m_argv[m_index];
            if (!onlyImages && arg == "--") {
                onlyImages = true;
                continue;
            }
            const bool isOption = !onlyImages && arg.size() > 1 && arg[0] == '-';
            if (Status s = isOption ? option(arg) : image(arg); !s) return Error{s.error()};
            if (m_options.help || m_options.version) return std::move(m_options);
        }
        if (m_options.image.empty()) return Error{"no image given (tm4c-emu [options] IMAGE.elf)"};
        if (m_options.gdbWait && !m_options.gdb) return Error{"--gdb-wait needs --gdb [HOST:]PORT"};
        return std::move(m_options);
    }

private:
    Status image(std::string_view arg) {
        if (!m_options.image.empty()) return Error{"more than one image given: '" + m_options.image + "' and '" + std::string(arg) + "'"};
        m_options.image = std::string(arg);
        return Done{};
    }

    // The value of an option: after '=' in the same argument, or the next
    // argument.
    Result<std::string_view> value(std::string_view name, std::optional<std::string_view> inlineValue) {
        if (inlineValue) return *inlineValue;
        if (m_index + 1 >= m_argc) return OptionError(name, "needs a value");
        return std::string_view(m_argv[++m_index]);
    }

    static Status once(bool& seen) {
        if (seen) return Error{"given more than once"};
        seen = true;
        return Done{};
    }

    Status option(std::string_view arg) {
        std::string_view name = arg;
        std::optional<std::string_view> inlineValue;
        if (const size_t eq = arg.find('='); eq != std::string_view::npos && arg.substr(0, 2) == "--") {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        if (name == "--help" || name == "-h") {
            m_options.help = true;
            return Done{};
        }
        if (name == "--gdb" || name == "--gdb-wait") return gdbOption(name, inlineValue);
        if (name == "--realtime" || name == "--version") {
            if (inlineValue) return OptionError(name, "takes no value");
            (name == "--realtime" ? m_options.realtime : m_options.version) = true;
            return Done{};
        }
        if (name == "--no-idle-skip") {
            if (inlineValue) return OptionError(name, "takes no value");
            m_options.idleSkip = false;
            return Done{};
        }
        if (!TakesValue(name)) return Error{"unknown option '" + std::string(arg) + "'"};
        Result<std::string_view> v = value(name, inlineValue);
        if (!v) return Error{v.error()};
        if (Status s = withValue(name, *v); !s) return OptionError(name, s.error());
        return Done{};
    }

    // --gdb [HOST:]PORT and --gdb-wait.
    Status gdbOption(std::string_view name, std::optional<std::string_view> inlineValue) {
        if (name == "--gdb-wait") {
            if (inlineValue) return OptionError(name, "takes no value");
            m_options.gdbWait = true;
            return Done{};
        }
        if (m_options.gdb) return OptionError(name, "given more than once");
        Result<std::string_view> v = value(name, inlineValue);
        if (!v) return Error{v.error()};
        Result<gdb::Endpoint> where = gdb::ParseEndpoint(*v);
        if (!where) return OptionError(name, where.error());
        m_options.gdb = *where;
        return Done{};
    }

    static bool TakesValue(std::string_view name) {
        for (const char* option :
             {"--seconds", "--uart0", "--send", "--hold", "--vcd", "--vcd-resolution", "--until", "--stack-check",
              "--terminal", "--on-reset"})
            if (name == option) return true;
        return false;
    }

    // Errors without the option's name; option() puts it in front.
    Status withValue(std::string_view name, std::string_view v) {
        if (name == "--seconds") return seconds(v);
        if (name == "--uart0") {
            if (Status s = once(m_seenUart0); !s) return s;
            return ParseUart0(v, m_options);
        }
        if (name == "--send") return appendTo(m_options.sends, ParseSend(v));
        if (name == "--hold") return appendTo(m_options.holds, ParseHold(v));
        if (name == "--until") return appendTo(m_options.untilTexts, ParseUntil(v));
        if (name == "--terminal") {
            if (Status s = once(m_seenTerminal); !s) return s;
            Result<TerminalSettings> terminal = parseTerminal(v);
            if (!terminal) return Error{terminal.error()};
            m_options.terminal = *terminal;
            return Done{};
        }
        if (name == "--stack-check") {
            if (Status s = once(m_seenStackCheck); !s) return s;
            return stackCheck(v);
        }
        if (name == "--on-reset") {
            if (Status s = once(m_seenOnReset); !s) return s;
            return onReset(v);
        }
        if (name == "--vcd-resolution") {
            if (Status s = once(m_seenResolution); !s) return s;
            Result<Picos> resolution = parseResolution(v);
            if (!resolution) return Error{resolution.error()};
            m_options.vcdResolution = *resolution;
            return Done{};
        }
        if (Status s = once(m_seenVcd); !s) return s;
        if (v.empty()) return Error{"needs a path"};
        m_options.vcdPath = std::string(v);
        return Done{};
    }

    Status stackCheck(std::string_view v) {
        if (v == "report") m_options.stackCheck = StackCheckMode::Report;
        else if (v == "stop") m_options.stackCheck = StackCheckMode::Stop;
        else if (v == "off") m_options.stackCheck = StackCheckMode::Off;
        else return Error{"unknown mode '" + std::string(v) + "' (report, stop or off)"};
        return Done{};
    }

    Status onReset(std::string_view v) {
        if (v == "restart") m_options.onReset = OnResetMode::Restart;
        else if (v == "stop") m_options.onReset = OnResetMode::Stop;
        else return Error{"unknown mode '" + std::string(v) + "' (restart or stop)"};
        return Done{};
    }

    Status seconds(std::string_view v) {
        if (Status s = once(m_seenSeconds); !s) return s;
        Result<Picos> t = parseSeconds(v);
        if (!t) return Error{t.error()};
        m_options.runTime = *t;
        return Done{};
    }

    template <typename T>
    static Status appendTo(std::vector<T>& list, Result<T> item) {
        if (!item) return Error{item.error()};
        list.push_back(std::move(*item));
        return Done{};
    }

    int m_argc;
    const char* const* m_argv;
    int m_index = 1;
    Options m_options;
    bool m_seenSeconds = false;
    bool m_seenUart0 = false;
    bool m_seenVcd = false;
    bool m_seenResolution = false;
    bool m_seenStackCheck = false;
    bool m_seenTerminal = false;
    bool m_seenOnReset = false;
};

}  // namespace

Result<Options> parseOptions(int argc, const char* const* argv) { return Parser(argc, argv).run(); }

Result<Picos> parseSeconds(std::string_view text) {
    const std::string quoted = "'" + std::string(text) + "'";
    if (!text.empty() && text[0] == '-') return Error{"time " + quoted + " is negative"};
    const size_t dot = text.find('.');
    const std::string_view whole = text.substr(0, dot);
    const std::string_view fraction = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    const auto allDigits = [](std::string_view s) {
        for (const char c : s)
            if (!IsDigit(c)) return false;
        return true;
    };
    if ((whole.empty() && fraction.empty()) || !allDigits(whole) || !allDigits(fraction))
        return Error{"time " + quoted + " is not a decimal number of seconds"};
    if (fraction.size() > kPicoDigits) return Error{"time " + quoted + " is finer than 1 ps"};

    constexpr Picos kMaxSeconds = std::numeric_limits<Picos>::max() / kPicosPerSecond - 1;
    Picos seconds = 0;
    for (const char c : whole) {
        seconds = seconds * 10 + static_cast<Picos>(c - '0');
        if (seconds > kMaxSeconds) return Error{"time " + quoted + " is too large"};
    }
    Picos picos = 0;
    Picos scale = kPicosPerSecond;
    for (const char c : fraction) {
        scale /= 10;
        picos += static_cast<Picos>(c - '0') * scale;
    }
    return seconds * kPicosPerSecond + picos;
}

Result<std::string> parseEscapes(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            out += text[i];
            continue;
        }
        if (i + 1 >= text.size()) return Error{"text ends in a lone backslash"};
        const char e = text[++i];
        switch (e) {
        case 'r': out += '\r'; break;
        case 'n': out += '\n'; break;
        case '\\': out += '\\'; break;
        case 'x': {
            const int hi = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
            if (hi < 0 || lo < 0) return Error{"\\x needs two hex digits"};
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
            break;
        }
        default: return Error{std::string("unknown escape \\") + e + " (use \\r, \\n, \\\\ or \\xNN)"};
        }
    }
    return out;
}

Result<TerminalSettings> parseTerminal(std::string_view text) {
    const size_t comma = text.find(',');
    const std::string_view baud = text.substr(0, comma);
    TerminalSettings t;
    const bool digits = !baud.empty() && baud.size() <= 8 && baud.find_first_not_of("0123456789") == std::string_view::npos;
    t.baud = digits ? static_cast<unsigned>(std::stoul(std::string(baud))) : 0;
    if (t.baud < 50 || t.baud > 10'000'000)
        return Error{"baud rate '" + std::string(baud) + "' is not a number from 50 to 10000000"};
    if (comma == std::string_view::npos) return t;
    const std::string_view frame = text.substr(comma + 1);
    const std::optional<UartFrame> format = FrameFromName(frame);
    if (!format)
        return Error{"frame '" + std::string(frame) + "' is not data bits 5-8, parity N/E/O/M/S and stop bits 1-2 (e.g. 8N1)"};
    t.format = *format;
    return t;
}

Result<Picos> parseResolution(std::string_view text) {
    for (const Resolution& r : kResolutions)
        if (text == r.name) return r.picos;
    return Error{"unknown time unit '" + std::string(text) + "' (1, 10 or 100 ps, ns or us, or 1ms; e.g. 100ns)"};
}

std::string resolutionName(Picos resolution) {
    for (const Resolution& r : kResolutions)
        if (resolution == r.picos) return r.name;
    return std::to_string(resolution) + "ps";
}

std::string usage() {
    return R"(Usage: tm4c-emu [options] IMAGE.elf

Runs a TM4C1294NCPDT firmware image (ARM ELF) on an emulated board: 120 MHz
Cortex-M4F, 25 MHz crystal, I2C0 with bus pull-ups, console on UART0.

UART0's transmitted bytes go to standard output, raw and byte for byte, as
the board sends them; every message of the emulator goes to standard error,
in order with the output. Without --send, standard input is typed into
UART0's receive line as it comes (a terminal is put into raw mode, Ctrl-C
still stops; end of input just stops typing).

Options:
  --seconds S        run S seconds of board time, then exit 0 (a decimal
                     number, e.g. 2 or 0.25); without it, run until SIGINT
                     or SIGTERM
  --until TEXT       end the run with status 0 as soon as UART0 has sent
                     TEXT (escapes as in --send); repeatable: the texts must
                     come in that order; if --seconds runs out first, the
                     status is 7
  --terminal BAUD[,FRAME]
                     the line settings of the terminal at UART0's far end
                     (default 115200,8N1; FRAME: data bits 5-8, parity
                     N E O M S, stop bits 1 or 2). Bytes the firmware sends
                     with settings such a terminal cannot read (a baud rate
                     off by more than 2.5 %, another frame) appear as it
                     would show them, decoded from the bit stream, and one
                     line on standard error names both settings; typed
                     bytes go out at these settings
  --uart0 MODE       where UART0 goes:
                       stdio             standard output and input (default)
                       pty[,nowait]      a new pseudo-terminal, its path on
                                         standard error, for picocom or screen
                       tcp:[HOST:]PORT[,nowait]
                                         a TCP server on HOST (127.0.0.1 by
                                         default; port 0 picks a free one),
                                         one client at a time; it may leave
                                         and come back
                       file:PATH         transmitted bytes only
                     pty and tcp wait for the first client before the board
                     starts, so that it sees everything (,nowait: start at
                     once); what the client types goes to UART0's receive
                     line at the line's rate; bytes sent while no client
                     reads are lost, as on a serial line
  --send T:TEXT      type TEXT into UART0's receive line from board time T s
                     on, at the line's rate; escapes \r \n \\ \xNN;
                     repeatable
  --hold LINE:T0:T1  an external device holds I2C0 line scl or sda low from
                     board time T0 s to T1 s; repeatable
  --vcd PATH         write a VCD trace of PF0, I2C0_SCL, I2C0_SDA and
                     UART0_TX for GTKWave, PulseView or sigrok-cli
  --vcd-resolution U the trace's time unit, every edge rounded to the nearest
                     one: 1, 10 or 100 ps, ns or us, or 1ms (default 100ns;
                     viewers that expand a trace into samples take one per
                     unit)
  --stack-check MODE watch SP against the image's stack (its .stack section):
                     report (default): the first time SP goes below it, one
                     line names the PC, its function and the depth, and the
                     run goes on; stop: that is a stop (status 8); off
  --on-reset MODE    what a system reset request (AIRCR.SYSRESETREQ, a
                     watchdog's second time-out) does: restart (default, as
                     the chip does): core and peripherals reset, SRAM kept,
                     the reset vector fetched again, RESC naming the cause,
                     board time going on, one line on standard error; stop:
                     the run ends there (status 6)
  --realtime         pace board time to the wall clock
  --no-idle-skip     run every pass of the firmware's idle loops (without
                     it, a loop whose passes change nothing is skipped to
                     the next event at its exact pass cost: the same output
                     at the same times, faster)
  --version          print the version and exit 0
  --gdb [HOST:]PORT  serve GDB's remote protocol on PORT of HOST (default
                     127.0.0.1; name 0.0.0.0 or another address to listen
                     beyond this machine; PORT 0 picks a free port, named on
                     standard error); a debugger that connects halts the
                     core, and board time stands still while it is halted
  --gdb-wait         with --gdb: hold the core at the reset vector until a
                     debugger connects and continues
  -h, --help         show this text and exit 0

Exit status:
  0    the board time given with --seconds ran out, or every --until text
       appeared
  1    host I/O failed (PTY, socket or file error) or emulator error
  2    bad usage or bad input (options, times, escapes, ports, image)
  3    the firmware stopped in an endless loop: a stop handler (NmiSR,
       FaultISR, IntDefaultHandler) or abort
  4    the core locked up (a fault it could not take)
  5    retired (was: an access outside the memory map; such an access is
       now a bus fault that the firmware takes, ending in FaultISR: 3)
  6    the firmware requested a system reset, with --on-reset stop
  7    --seconds ran out before every --until text appeared
  8    the stack overflowed, with --stack-check stop
  130  stopped by SIGINT (143 by SIGTERM), after flushing all output; a
       second signal ends it at once
  141  standard output was closed (SIGPIPE, e.g. piped into head): the run
       ends quietly
A stop (3, 4, 6 or 8) is described on standard error: the handler, the
exception number, CFSR, HFSR, the fault address, the stacked PC and, after
a bus error, its address and what the chip has there.
While a debugger is attached, a stop is reported to it instead and the run
goes on; `kill` from the debugger ends the run with status 0.
)";
}

}  // namespace emu::cli
