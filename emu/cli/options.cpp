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

Result<Uart0Mode> ParseUart0(std::string_view value, std::string& path) {
    if (value == "stdio") return Uart0Mode::Stdio;
    if (value == "pty") return Uart0Mode::Pty;
    if (value.substr(0, 5) == "file:") {
        path = std::string(value.substr(5));
        if (path.empty()) return Error{"file: needs a path"};
        return Uart0Mode::File;
    }
    return Error{"unknown mode '" + std::string(value) + "' (stdio, pty or file:PATH)"};
}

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
            if (m_options.help) return std::move(m_options);
        }
        if (m_options.image.empty()) return Error{"no image given (tm4c-emu [options] IMAGE.elf)"};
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

    Status once(std::string_view name, bool& seen) {
        if (seen) return OptionError(name, "given more than once");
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
        if (name == "--realtime") {
            if (inlineValue) return OptionError(name, "takes no value");
            m_options.realtime = true;
            return Done{};
        }
        if (name != "--seconds" && name != "--uart0" && name != "--send" && name != "--hold" && name != "--vcd")
            return Error{"unknown option '" + std::string(arg) + "'"};
        Result<std::string_view> v = value(name, inlineValue);
        if (!v) return Error{v.error()};
        return withValue(name, *v);
    }

    Status withValue(std::string_view name, std::string_view v) {
        if (name == "--seconds") {
            if (Status s = once(name, m_seenSeconds); !s) return s;
            Result<Picos> t = parseSeconds(v);
            if (!t) return OptionError(name, t.error());
            m_options.runTime = *t;
        } else if (name == "--uart0") {
            if (Status s = once(name, m_seenUart0); !s) return s;
            Result<Uart0Mode> mode = ParseUart0(v, m_options.uart0Path);
            if (!mode) return OptionError(name, mode.error());
            m_options.uart0 = *mode;
        } else if (name == "--send") {
            Result<Send> send = ParseSend(v);
            if (!send) return OptionError(name, send.error());
            m_options.sends.push_back(*send);
        } else if (name == "--hold") {
            Result<Hold> hold = ParseHold(v);
            if (!hold) return OptionError(name, hold.error());
            m_options.holds.push_back(*hold);
        } else {
            if (Status s = once(name, m_seenVcd); !s) return s;
            if (v.empty()) return OptionError(name, "needs a path");
            m_options.vcdPath = std::string(v);
        }
        return Done{};
    }

    int m_argc;
    const char* const* m_argv;
    int m_index = 1;
    Options m_options;
    bool m_seenSeconds = false;
    bool m_seenUart0 = false;
    bool m_seenVcd = false;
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

std::string usage() {
    return R"(Usage: tm4c-emu [options] IMAGE.elf

Runs a TM4C1294NCPDT firmware image (ARM ELF) on an emulated board: 120 MHz
Cortex-M4F, 25 MHz crystal, I2C0 with bus pull-ups, console on UART0.

UART0's transmitted bytes go to standard output, raw and byte for byte, as
the board sends them; every message of the emulator goes to standard error.
Without --send, standard input is typed into UART0's receive line as it
comes (a terminal is put into raw mode, Ctrl-C still stops; end of input
just stops typing).

Options:
  --seconds S        run S seconds of board time, then exit 0 (a decimal
                     number, e.g. 2 or 0.25); without it, run until SIGINT
                     or SIGTERM
  --uart0 MODE       where UART0 goes: stdio (default), pty (a new
                     pseudo-terminal, its path printed on standard error, for
                     picocom or screen; what is typed there goes to UART0's
                     receive line), or file:PATH (transmitted bytes only)
  --send T:TEXT      type TEXT into UART0's receive line from board time T s
                     on, at the line's rate; escapes \r \n \\ \xNN;
                     repeatable
  --hold LINE:T0:T1  an external device holds I2C0 line scl or sda low from
                     board time T0 s to T1 s; repeatable
  --vcd PATH         write a VCD trace of PF0, I2C0_SCL, I2C0_SDA and
                     UART0_TX (timescale 1 ps) for GTKWave or PulseView
  --realtime         pace board time to the wall clock
  -h, --help         show this text and exit 0

Exit status:
  0    the board time given with --seconds ran out
  1    host I/O failed (output closed, PTY or file error) or emulator error
  2    bad usage or bad input (options, times, escapes, image)
  3    the firmware stopped in an endless loop: a stop handler (NmiSR,
       FaultISR, IntDefaultHandler) or abort
  4    the core locked up (a fault it could not take)
  5    retired (was: an access outside the memory map; such an access is
       now a bus fault that the firmware takes, ending in FaultISR: 3)
  6    the firmware requested a system reset (not modelled)
  130  stopped by SIGINT (143 by SIGTERM), after flushing all output; a
       second signal ends it at once
A stop (3, 4 or 6) is described on standard error: the handler, the
exception number, CFSR, HFSR, the fault address, the stacked PC and, after
a bus error, its address and what the chip has there.
)";
}

}  // namespace emu::cli
