/*
 * Turns the command line into an Options value or the first error found. The table kOptions ties
 * each option's name to its value form, its help text and an apply function; Parser walks the
 * arguments, looks each option up there and lets apply write into the Options. The value parsers
 * return errors without the option's name, which Parser::option puts in front in one place. Checks
 * that involve several options wait until all arguments are read, because options may come in any
 * order. Times are kept as whole picoseconds throughout, so no value is rounded on its way in.
 */
#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <set>

#include "chip/hw_gpio.h"
#include "cli/trace_log.h"

namespace emu::cli {
namespace {

constexpr unsigned kPicoDigits = 12;  // decimals of a second down to 1 ps

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Gives -1 for a character that is no hex digit; the callers test for that before they use the
// value.
int HexValue(char c) {
    if (IsDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Splits "head:rest" at the first colon.
bool SplitAtColon(std::string_view text, std::string_view& head, std::string_view& rest) {
    // Further colons stay in rest: "0.5:a:b" gives "0.5" and "a:b". Without a colon both outputs
    // keep what they held.
    const size_t colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    head = text.substr(0, colon);
    rest = text.substr(colon + 1);
    return true;
}

// Puts the option's name in front of a value parser's message, as in "--seconds: time '-1' is
// negative".
Error OptionError(std::string_view option, const std::string& what) {
    return Error{std::string(option) + ": " + what};
}

// Splits at the first colon alone, so TEXT may contain colons itself. The time is checked before
// the escapes, and the result owns its decoded bytes instead of pointing into the argument.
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

// Two splits give three parts. Anything after a third colon stays in the end time, where
// parseSeconds refuses it.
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
    // Compared in picoseconds, not as text, so "0.5" and "0.50" are the same time. Equal start and
    // end are accepted.
    if (*t1 < *t0) return Error{"the hold ends (" + std::string(to) + " s) before it starts (" + std::string(from) + " s)"};
    hold.from = *t0;
    hold.to = *t1;
    return hold;
}

// PIN:T:LEVEL, PIN a GPIO pin by name (PJ0), LEVEL 0, 1 or z (let go).
// PB2 and PB3 are the I2C0 bus lines, which --hold drives.
Result<Drive> ParseDrive(std::string_view value) {
    std::string_view pin;
    std::string_view rest;
    std::string_view at;
    std::string_view level;
    if (!SplitAtColon(value, pin, rest) || !SplitAtColon(rest, at, level))
        return Error{"expected PIN:T:LEVEL, got '" + std::string(value) + "'"};
    const std::string_view letters = hw::gpio::PORT_LETTERS;
    // The port number is the letter's position in PORT_LETTERS, and a lower-case letter is
    // accepted as well. The cast to unsigned char is needed because toupper is undefined for
    // negative char values. The length test in front keeps pin[1] inside the name.
    const size_t port = pin.size() == 3 && (pin[0] == 'P' || pin[0] == 'p')
                            ? letters.find(static_cast<char>(std::toupper(static_cast<unsigned char>(pin[1]))))
                            : std::string_view::npos;
    const bool pinDigit = pin.size() == 3 && pin[2] >= '0' && pin[2] < static_cast<char>('0' + hw::gpio::PINS_PER_PORT);
    if (port == std::string_view::npos || !pinDigit)
        return Error{"unknown pin '" + std::string(pin) + "' (P, a port letter A-H, J-N, P or Q, and a pin 0-7, e.g. PJ0)"};
    Drive drive;
    drive.port = static_cast<unsigned>(port);
    drive.pin = static_cast<unsigned>(pin[2] - '0');
    // Port 1 is B, the second letter. These two lines belong to the I2C0 bus, so a drive on them
    // is turned away here, before its time and level are looked at.
    if (drive.port == 1 && (drive.pin == 2 || drive.pin == 3))
        return Error{"PB2 and PB3 are the I2C0 bus lines: hold them low with --hold"};
    Result<Picos> t = parseSeconds(at);
    if (!t) return Error{t.error()};
    drive.at = *t;
    // For z the level is left as Drive sets it by default, which stands for letting go of the pin;
    // 0 and 1 assign it.
    if (level == "0" || level == "1") drive.level = level == "1";
    else if (level != "z" && level != "Z") return Error{"unknown level '" + std::string(level) + "' (0, 1 or z)"};
    return drive;
}

// KIND:ADDRESS or stuck:ADDRESS:T; ADDRESS 7-bit, 0x08-0x77 (the others are
// reserved), in hex with 0x or decimal.
Result<I2cDevice> ParseI2cDevice(std::string_view value) {
    // The kind decides how the rest is read. An eeprom or sensor takes the whole rest as its
    // address, so a stray ":T" after it fails the digit test. A stuck device needs a second split
    // into address and time.
    std::string_view kind;
    std::string_view rest;
    if (!SplitAtColon(value, kind, rest)) return Error{"expected KIND:ADDRESS, got '" + std::string(value) + "'"};
    I2cDevice device;
    std::string_view address = rest;
    std::string_view at;
    if (kind == "eeprom") device.kind = I2cDevice::Kind::Eeprom;
    else if (kind == "sensor") device.kind = I2cDevice::Kind::Sensor;
    else if (kind == "stuck") device.kind = I2cDevice::Kind::Stuck;
    else return Error{"unknown device '" + std::string(kind) + "' (eeprom, sensor or stuck)"};
    if (device.kind == I2cDevice::Kind::Stuck && !SplitAtColon(rest, address, at))
        return Error{"expected stuck:ADDRESS:T, got '" + std::string(value) + "'"};
    constexpr unsigned kFirst = 0x08;
    constexpr unsigned kLast = 0x77;
    // More than two characters are required, so a bare "0x" is not taken as hex; it fails below
    // because x is no decimal digit.
    const bool hex = address.size() > 2 && address[0] == '0' && (address[1] == 'x' || address[1] == 'X');
    const std::string_view digits = hex ? address.substr(2) : address;
    unsigned number = 0;
    // Three digits are enough for the top address in decimal, 119, and keep the number small:
    // 0xFFF at most. A longer text is already marked bad here, so what the loop computes from it
    // does not matter.
    bool ok = !digits.empty() && digits.size() <= 3;
    for (const char c : digits) {
        // "0x50" and "80" both give 80. A bad digit clears ok instead of returning, so that one
        // message below covers wrong digits, wrong length and wrong range.
        const int d = hex ? HexValue(c) : (IsDigit(c) ? c - '0' : -1);
        if (d < 0) ok = false;
        else number = number * (hex ? 16 : 10) + static_cast<unsigned>(d);
    }
    if (!ok || number < kFirst || number > kLast)
        return Error{"address '" + std::string(address) + "' is not a 7-bit address from 0x08 to 0x77"};
    device.address = static_cast<uint8_t>(number);
    if (device.kind == I2cDevice::Kind::Stuck) {
        Result<Picos> t = parseSeconds(at);
        if (!t) return Error{t.error()};
        device.at = *t;
    }
    return device;
}

// "PORT" or "HOST:PORT", the port decimal 0..65535.
Result<TcpAddress> ParseTcpAddress(std::string_view value) {
    TcpAddress address;
    std::string_view port = value;
    // The last colon separates the port, so the host part may contain colons. Without a colon the
    // whole text is the port and the host keeps its default; ":3333" is refused because its host
    // is empty.
    if (const size_t colon = value.rfind(':'); colon != std::string_view::npos) {
        address.host = std::string(value.substr(0, colon));
        port = value.substr(colon + 1);
        if (address.host.empty()) return Error{"tcp: empty host in '" + std::string(value) + "'"};
    }
    unsigned number = 0;
    // Stops as soon as the number exceeds 65535, so it never gets past 655359 and cannot overflow.
    // A stop at a non-digit leaves a partial number, which is why digitsOnly is tested separately
    // below.
    for (const char c : port) {
        if (!IsDigit(c) || number > 65535) break;
        number = number * 10 + static_cast<unsigned>(c - '0');
    }
    const bool digitsOnly = !port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos;
    // The length limit also refuses padded forms such as "000080", whose value would be in range.
    if (!digitsOnly || number > 65535 || port.size() > 5)
        return Error{"tcp: port '" + std::string(port) + "' is not a number from 0 to 65535"};
    address.port = static_cast<uint16_t>(number);
    return address;
}

// MODE of --uartN into its host end.
Status ParseUartMode(std::string_view value, UartHost& host) {
    const std::string_view nowait = ",nowait";
    // The suffix must follow something: ",nowait" alone is not stripped and ends as an unknown
    // mode.
    const bool noWaiting = value.size() > nowait.size() && value.substr(value.size() - nowait.size()) == nowait;
    const std::string_view mode = noWaiting ? value.substr(0, value.size() - nowait.size()) : value;
    // stdio and file: are compared with the whole value, pty and tcp: with the suffix removed. So
    // "stdio,nowait" is refused, while "file:log,nowait" names a file called "log,nowait".
    if (value == "stdio") {
        host.mode = UartMode::Stdio;
    } else if (value.substr(0, 5) == "file:") {
        host.path = std::string(value.substr(5));
        if (host.path.empty()) return Error{"file: needs a path"};
        host.mode = UartMode::File;
    } else if (mode == "pty") {
        host.mode = UartMode::Pty;
    } else if (mode.substr(0, 4) == "tcp:") {
        Result<TcpAddress> address = ParseTcpAddress(mode.substr(4));
        if (!address) return Error{address.error()};
        host.mode = UartMode::Tcp;
        host.tcp = *address;
    } else {
        return Error{"unknown mode '" + std::string(value) + "' (stdio, pty[,nowait], tcp:[HOST:]PORT[,nowait] or file:PATH)"};
    }
    // Set in every mode that parses, so the caller need not ask which one it got.
    host.waitForClient = !noWaiting;
    return Done{};
}

// UART0's settings live in fields of their own in Options, not in uarts[0]. This works on a copy
// from uartHost(0) and writes back the four values that ParseUartMode can change. The line
// settings are left out because --terminal sets them, and a failed parse leaves the options as
// they were.
Status ParseUart0(Options& options, std::string_view value) {
    UartHost host = options.uartHost(0);
    if (Status s = ParseUartMode(value, host); !s) return s;
    options.uart0 = host.mode;
    options.uart0Path = host.path;
    options.uart0Tcp = host.tcp;
    options.uart0WaitForClient = host.waitForClient;
    return Done{};
}

// An apply function gets no UART number, so the table instantiates one function per UART, with N
// from 1 to 7 as the index into uarts.
template <unsigned N>
Status ParseUartN(Options& o, std::string_view v) {
    return ParseUartMode(v, o.uarts[N]);
}

// Writes the line settings and nothing else of the UART, while ParseUartN leaves them alone. So
// --uart1 and --terminal1 may come in either order.
template <unsigned N>
Status ParseTerminalN(Options& o, std::string_view v) {
    Result<TerminalSettings> terminal = parseTerminal(v);
    if (!terminal) return Error{terminal.error()};
    o.uarts[N].terminal = *terminal;
    return Done{};
}

// Tested after decoding, although a non-empty argument cannot decode to nothing: each escape gives
// one byte. An empty text would leave nothing to wait for.
Result<std::string> ParseUntil(std::string_view value) {
    Result<std::string> text = parseEscapes(value);
    if (!text) return text;
    if (text->empty()) return Error{"needs a text to wait for"};
    return text;
}

// One row serves both directions: parseResolution goes from name to picoseconds, resolutionName
// back again.
struct Resolution {
    const char* name;
    Picos picos;
};
// Powers of ten from 1 ps to 1 ms: a VCD timescale allows the numbers 1, 10 and 100 with a unit.
constexpr Resolution kResolutions[] = {
    {"1ps", 1},         {"10ps", 10},         {"100ps", 100},         {"1ns", 1'000},
    {"10ns", 10'000},   {"100ns", 100'000},   {"1us", 1'000'000},     {"10us", 10'000'000},
    {"100us", 100'000'000}, {"1ms", 1'000'000'000},
};

// "0.25" becomes 250,000,000,000 ps. On an error runTime is not touched.
Status ParseSecondsOption(Options& o, std::string_view v) {
    Result<Picos> t = parseSeconds(v);
    if (!t) return Error{t.error()};
    o.runTime = *t;
    return Done{};
}

Status ParseTerminalOption(Options& o, std::string_view v) {
    Result<TerminalSettings> terminal = parseTerminal(v);
    if (!terminal) return Error{terminal.error()};
    o.terminal = *terminal;
    return Done{};
}

Status ParseStackCheck(Options& o, std::string_view v) {
    if (v == "report") o.stackCheck = StackCheckMode::Report;
    else if (v == "stop") o.stackCheck = StackCheckMode::Stop;
    else if (v == "off") o.stackCheck = StackCheckMode::Off;
    else return Error{"unknown mode '" + std::string(v) + "' (report, stop or off)"};
    return Done{};
}

Status ParseOnReset(Options& o, std::string_view v) {
    if (v == "restart") o.onReset = OnResetMode::Restart;
    else if (v == "stop") o.onReset = OnResetMode::Stop;
    else return Error{"unknown mode '" + std::string(v) + "' (restart or stop)"};
    return Done{};
}

Status ParseVcd(Options& o, std::string_view v) {
    if (v.empty()) return Error{"needs a path"};
    o.vcdPath = std::string(v);
    return Done{};
}

// "NAME,NAME,...": every name a signal, none twice.
Status ParseVcdSignals(Options& o, std::string_view v) {
    std::vector<std::string> names;
    // Each turn takes one name up to the next comma, and the turn without a comma is the last. An
    // empty list, ",," or a trailing comma yields an empty name, which traceSignal does not know,
    // so it is refused as an unknown signal.
    for (size_t start = 0;;) {
        const size_t comma = v.find(',', start);
        const std::string name(v.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!traceSignal(name))
            return Error{"unknown signal '" + name + "' (a pin PA0 ... PQ7, I2C0_SCL, I2C0_SDA, UART0_TX ... UART7_RX)"};
        if (std::find(names.begin(), names.end(), name) != names.end()) return Error{"signal '" + name + "' named twice"};
        names.push_back(name);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    // Names are gathered in a local list and handed over at the end, so an error halfway leaves
    // the earlier signals in place. The order given is kept.
    o.vcdSignals = std::move(names);
    return Done{};
}

Status ParseVcdResolution(Options& o, std::string_view v) {
    Result<Picos> resolution = parseResolution(v);
    if (!resolution) return Error{resolution.error()};
    o.vcdResolution = *resolution;
    return Done{};
}

Status ParseGdb(Options& o, std::string_view v) {
    Result<gdb::Endpoint> where = gdb::ParseEndpoint(v);
    if (!where) return Error{where.error()};
    o.gdb = *where;
    return Done{};
}

// Turns semihosting on as well, so --semihosting need not be given. Nothing in the table sets that
// flag back to false, so the order of the two options does not matter.
Status ParseSemihostingFile(Options& o, std::string_view v) {
    if (v.empty()) return Error{"needs a path"};
    o.semihostingFile = std::string(v);
    o.semihosting = true;
    return Done{};
}

// "int,fault,mmio,guest-errors,insn", any of them.
Status ParseTrace(Options& o, std::string_view v) {
    struct Category {
        const char* name;
        unsigned bit;
    };
    constexpr Category kCategories[] = {{"int", kTraceInt}, {"fault", kTraceFault}, {"mmio", kTraceMmio},
                                        {"guest-errors", kTraceGuestErrors}, {"insn", kTraceInsn}};
    unsigned bits = 0;
    for (size_t start = 0;;) {
        const size_t comma = v.find(',', start);
        const std::string_view name = v.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
        // 0 means that no category matched, so every category's bit must be non-zero.
        unsigned bit = 0;
        for (const Category& c : kCategories)
            if (name == c.name) bit = c.bit;
        if (bit == 0) return Error{"unknown category '" + std::string(name) + "' (int, fault, mmio, guest-errors or insn)"};
        // Naming a category twice does no harm, since its bit is simply set again. An empty list
        // is refused above, so a --trace that was accepted leaves o.trace non-zero; the check of
        // --trace-file in Parser::run builds on that.
        bits |= bit;
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    o.trace = bits;
    return Done{};
}

Status ParseTraceFile(Options& o, std::string_view v) {
    if (v.empty()) return Error{"needs a path"};
    o.traceFile = std::string(v);
    return Done{};
}

// An address: 0x and hex digits, or decimal digits.
Status ParseLoadAddress(Options& o, std::string_view v) {
    const bool hex = v.substr(0, 2) == "0x" || v.substr(0, 2) == "0X";
    const std::string_view digits = hex ? v.substr(2) : v;
    uint64_t value = 0;
    // Eight hex digits reach 2^32 - 1 and ten decimal digits stay below 10^10, so a text of
    // allowed length fits the 64-bit value. A longer one is marked bad before the loop starts.
    bool good = !digits.empty() && digits.size() <= (hex ? 8u : 10u);
    for (const char c : digits) {
        const int d = hex ? HexValue(c) : (IsDigit(c) ? c - '0' : -1);
        if (d < 0) good = false;
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(d < 0 ? 0 : d);
    }
    // Decimal needs the range test as well: 4294967295 passes, while 4294967296 has just as many
    // digits and is refused.
    if (!good || value > UINT32_MAX)
        return Error{"'" + std::string(v) + "' is not an address (0x and up to 8 hex digits, or decimal, below 2^32)"};
    o.loadAddress = static_cast<uint32_t>(value);
    return Done{};
}

// Used by the repeatable options: the item arrives already parsed, and either its error is passed
// on or it joins the end of the list. Items therefore stand in command-line order, which --until
// depends on.
template <typename T>
Status AppendTo(std::vector<T>& list, Result<T> item) {
    if (!item) return Error{item.error()};
    list.push_back(std::move(*item));
    return Done{};
}

// A flag: the option sets one field of the options.
template <bool Options::*Field, bool Value>
Status SetFlag(Options& o, std::string_view /*value*/) {
    // Assigns a fixed value rather than toggling, so repeating a flag such as --help changes
    // nothing. The field is a template argument because apply functions share one signature;
    // --no-idle-skip uses it with false.
    o.*Field = Value;
    return Done{};
}

using Count = OptionSpec::Count;

// Every option of tm4c-emu. The help texts are paragraphs that --help wraps
// at its column and the manual page leaves to roff.
const std::vector<OptionSpec> kOptions = {
    {"--load-address", "", "ADDR", Count::Once, ParseLoadAddress,
     "where a raw binary image (IMAGE.bin) goes in memory: 0x and hex digits, or decimal (default 0x0, the start "
     "of flash). IMAGE may be an ELF file, a raw binary (.bin) or an Intel HEX file (.hex, .ihex); the last two "
     "carry no symbols, so stops name no functions, the stack check is off and SysCtlDelay is not known (its "
     "passes cost one cycle an instruction, not 3, so delays run short): prefer the .elf the build makes beside "
     "them"},
    {"--seconds", "", "S", Count::Once, ParseSecondsOption,
     "run S seconds of board time, then exit 0 (a decimal number, e.g. 2 or 0.25); without it, run until SIGINT or "
     "SIGTERM"},
    {"--until", "", "TEXT", Count::Repeatable,
     [](Options& o, std::string_view v) { return AppendTo(o.untilTexts, ParseUntil(v)); },
     "end the run with status 0 as soon as UART0 has sent TEXT (escapes as in --send); given more than once, the "
     "texts must come in that order; if --seconds runs out first, the status is 7"},
    {"--terminal", "", "BAUD[,FRAME]", Count::Once, ParseTerminalOption,
     "the line settings of the terminal at UART0's far end (default 115200,8N1; FRAME: data bits 5-8, parity N E O M "
     "S, stop bits 1 or 2). Bytes the firmware sends with settings such a terminal cannot read (a baud rate off by "
     "more than 2.5 %, another frame) appear as it would show them, decoded from the bit stream, and one line on "
     "standard error names both settings; typed bytes go out at these settings"},
    {"--uart0", "", "MODE", Count::Once, ParseUart0,
     "where UART0 goes:\n"
     "stdio\tstandard output and input (default)\n"
     "pty[,nowait]\ta new pseudo-terminal, its path on standard error, for picocom or screen\n"
     "tcp:[HOST:]PORT[,nowait]\ta TCP server on HOST (127.0.0.1 by default; port 0 picks a free one), one client at "
     "a time; it may leave and come back\n"
     "file:PATH\ttransmitted bytes only\n"
     "pty and tcp wait for the first client before the board starts, so that it sees everything (,nowait: start at "
     "once); what the client types goes to UART0's receive line at the line's rate; bytes sent while no client reads "
     "are lost, as on a serial line"},
    // UART1-7: the modes and line settings of UART0's. Their pins are not
    // modelled: their lines are always connected.
    {"--uart1", "", "MODE", Count::Once, ParseUartN<1>,
     "UART1's far end on the host, MODE as for --uart0 (stdio only when --uart0 has another); without it UART1 "
     "sends into nothing and receives nothing; likewise --uart2 ... --uart7"},
    {"--uart2", "", "MODE", Count::Once, ParseUartN<2>, "UART2's far end, as --uart1"},
    {"--uart3", "", "MODE", Count::Once, ParseUartN<3>, "UART3's far end, as --uart1"},
    {"--uart4", "", "MODE", Count::Once, ParseUartN<4>, "UART4's far end, as --uart1"},
    {"--uart5", "", "MODE", Count::Once, ParseUartN<5>, "UART5's far end, as --uart1"},
    {"--uart6", "", "MODE", Count::Once, ParseUartN<6>, "UART6's far end, as --uart1"},
    {"--uart7", "", "MODE", Count::Once, ParseUartN<7>, "UART7's far end, as --uart1"},
    {"--terminal1", "", "BAUD[,FRAME]", Count::Once, ParseTerminalN<1>,
     "the line settings of the terminal at UART1's far end, as --terminal for UART0; likewise --terminal2 ... "
     "--terminal7"},
    {"--terminal2", "", "BAUD[,FRAME]", Count::Once, ParseTerminalN<2>, "UART2's terminal, as --terminal1"},
    {"--terminal3", "", "BAUD[,FRAME]", Count::Once, ParseTerminalN<3>, "UART3's terminal, as --terminal1"},
    {"--terminal4", "", "BAUD[,FRAME]", Count::Once, ParseTerminalN<4>, "UART4's terminal, as --terminal1"},
    {"--terminal5", "", "BAUD[,FRAME]", Count::Once, ParseTerminalN<5>, "UART5's terminal, as --terminal1"},
    {"--terminal6", "", "BAUD[,FRAME]", Count::Once, ParseTerminalN<6>, "UART6's terminal, as --terminal1"},
    {"--terminal7", "", "BAUD[,FRAME]", Count::Once, ParseTerminalN<7>, "UART7's terminal, as --terminal1"},
    {"--send", "", "T:TEXT", Count::Repeatable,
     [](Options& o, std::string_view v) { return AppendTo(o.sends, ParseSend(v)); },
     "type TEXT into UART0's receive line from board time T s on, at the line's rate; escapes \\r \\n \\\\ \\xNN"},
    {"--hold", "", "LINE:T0:T1", Count::Repeatable,
     [](Options& o, std::string_view v) { return AppendTo(o.holds, ParseHold(v)); },
     "an external device holds I2C0 line scl or sda low from board time T0 s to T1 s"},
    {"--drive", "", "PIN:T:LEVEL", Count::Repeatable,
     [](Options& o, std::string_view v) { return AppendTo(o.drives, ParseDrive(v)); },
     "from board time T s on, drive GPIO pin PIN (PA0 to PQ7) from outside the chip: LEVEL 0 or 1, or z to let go "
     "of it (then its pull-up or pull-down decides; with neither it reads 0). --drive PJ0:0.5:0 presses a button "
     "that pulls PJ0 low at 0.5 s, --drive PJ0:0.6:z lets it go"},
    {"--i2c0", "", "DEVICE", Count::Repeatable,
     [](Options& o, std::string_view v) { return AppendTo(o.i2c0Devices, ParseI2cDevice(v)); },
     "a device on the I2C0 bus (PB2 SCL, PB3 SDA) at a 7-bit ADDRESS (0x08-0x77, hex with 0x or decimal):\n"
     "eeprom:ADDRESS\ta 24xx-style EEPROM of 32 KB: two address bytes, 64-byte page writes, sequential reads, "
     "no ACK during its 5 ms write cycle\n"
     "sensor:ADDRESS\ta register file of 256 bytes behind a register pointer (the first byte written)\n"
     "stuck:ADDRESS:T\tan EEPROM that at board time T s is in the middle of a read with a 0 bit on SDA, as when "
     "its master was reset mid-transfer: it holds SDA low until SCL's pulses finish its byte (nine at most), which "
     "no reset of the controller gives it"},
    {"--vcd", "", "PATH", Count::Once, ParseVcd,
     "write a VCD trace of the --vcd-signals (PF0, I2C0_SCL, I2C0_SDA and UART0_TX by default) for GTKWave, "
     "PulseView or sigrok-cli, and beside it a GTKWave save file (PATH less .vcd, plus .gtkw) that shows them all: "
     "gtkwave PATH.gtkw"},
    {"--vcd-signals", "", "LIST", Count::Once, ParseVcdSignals,
     "the signals --vcd records, comma-separated, in that order: GPIO pins by name (PA0 ... PQ7: their GPIO "
     "output levels, or a timer's PWM output on a pin muxed to it; a pin muxed to another peripheral shows the level driven into it, so name the peripheral's line), I2C0_SCL, I2C0_SDA, and UART lines UART0_TX ... UART7_TX and UART0_RX ... UART7_RX (what is typed "
     "into them, at the terminal's settings); default PF0,I2C0_SCL,I2C0_SDA,UART0_TX"},
    {"--vcd-resolution", "", "U", Count::Once, ParseVcdResolution,
     "the trace's time unit, every edge rounded to the nearest one: 1, 10 or 100 ps, ns or us, or 1ms (default "
     "100ns; viewers that expand a trace into samples take one per unit)"},
    {"--trace", "", "LIST", Count::Once, ParseTrace,
     "log what the core does, one line an event with its board time, comma-separated categories: int (exceptions "
     "entered and returned from), fault (faults raised, with their CFSR bits), mmio (every peripheral access, the "
     "register by name), guest-errors (every guest error, not only the first of a kind), insn (every instruction "
     "run, address and halfwords: slow); to standard error or --trace-file"},
    {"--trace-file", "", "PATH", Count::Once, ParseTraceFile, "where --trace writes, instead of standard error"},
    {"--stack-check", "", "MODE", Count::Once, ParseStackCheck,
     "watch the main stack pointer (MSP: handlers, and threads that run on it) against the image's stack (its "
     ".stack section); a thread on the process stack (PSP, as an RTOS runs its tasks) is not measured:\n"
     "report\t(default) the first time SP goes below it, one line names the PC, its function and the depth, and the "
     "run goes on\n"
     "stop\tthat is a stop (status 8)\n"
     "off\tno watch"},
    {"--on-reset", "", "MODE", Count::Once, ParseOnReset,
     "what a system reset request (AIRCR.SYSRESETREQ, a watchdog's second time-out) does:\n"
     "restart\t(default, as the chip does) the core and every peripheral reset, SRAM kept, the reset vector fetched "
     "again, RESC naming the cause, board time going on; one line on standard error names each restart\n"
     "stop\tthe run ends there (status 6)"},
    {"--semihosting", "", "", Count::Once, SetFlag<&Options::semihosting, true>,
     "serve the ARM semihosting calls of BKPT 0xAB, as test images use them: SYS_WRITEC, SYS_WRITE0 and SYS_WRITE "
     "(to the console handles that SYS_OPEN of \":tt\" gives) go to standard error, SYS_READC reads standard "
     "input (which then types nothing into UART0), SYS_CLOCK counts board time, SYS_TIME is the host's clock, and SYS_EXIT or SYS_EXIT_EXTENDED ends the "
     "run with the guest's status (ApplicationExit: 0, or its code; any other reason: 1). Host files are never "
     "opened. Without it, BKPT 0xAB is what it is on the chip without a debugger: a HardFault"},
    {"--semihosting-file", "", "PATH", Count::Once, ParseSemihostingFile,
     "with --semihosting (which it implies): the guest's writes go to PATH instead of standard error"},
    {"--realtime", "", "", Count::Once, SetFlag<&Options::realtime, true>,
     "pace board time to the wall clock"},
    {"--no-idle-skip", "", "", Count::Once,
     SetFlag<&Options::idleSkip, false>,
     "run every pass of the firmware's idle loops (without it, a loop whose passes change nothing is skipped to the "
     "next event at its exact pass cost: the same output at the same times, faster)"},
    {"--gdb", "", "[HOST:]PORT", Count::Once, ParseGdb,
     "serve GDB's remote protocol on PORT of HOST (default 127.0.0.1; name 0.0.0.0 or another address to listen "
     "beyond this machine; PORT 0 picks a free port, named on standard error); a debugger that connects halts the "
     "core, and board time stands still while it is halted"},
    {"--gdb-wait", "", "", Count::Once, SetFlag<&Options::gdbWait, true>,
     "with --gdb: hold the core at the reset vector until a debugger connects and continues"},
    {"--version", "", "", Count::Repeatable, SetFlag<&Options::version, true>,
     "print the version and exit 0"},
    {"--help", "-h", "", Count::Repeatable, SetFlag<&Options::help, true>,
     "show this text and exit 0"},
    {"--man-page", "", "", Count::Repeatable, SetFlag<&Options::manPage, true>,
     "print the manual page (roff) and exit 0", true},
    {"--list-value-options", "", "", Count::Repeatable,
     SetFlag<&Options::listValueOptions, true>,
     "print the options that take a value, one a line, and exit 0", true},
};

// Edits (insert, delete, replace a character) that make a into b.
size_t EditDistance(std::string_view a, std::string_view b) {
    // Keeps a single row of the usual distance table. After pass i, row[j] is the number of edits
    // from the first i characters of a to the first j of b. Swapped neighbours count as two edits:
    // "--sned" is 2 away from "--send".
    std::vector<size_t> row(b.size() + 1);
    // From an empty text, the first j characters of b take j insertions.
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // diagonal holds the previous row's value at j - 1, which the loop below has overwritten
        // by the time it is needed.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t up = row[j];
            // The three candidates are deleting a's character, inserting b's, and replacing one by
            // the other, which is free when they are equal.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// The visible option a mistyped name most likely meant: two edits away at
// most, or one it begins.
std::optional<std::string_view> NearestOption(std::string_view name) {
    constexpr size_t kMaxEdits = 2;
    std::optional<std::string_view> best;
    // One more than allowed, so that a candidate must have at most two edits to be taken. The
    // strict comparison below keeps the earlier table entry on a tie: "--uart9" suggests --uart0,
    // not --uart1.
    size_t bestEdits = kMaxEdits + 1;
    for (const OptionSpec& option : kOptions) {
        if (option.hidden) continue;
        // A beginning counts as a single edit however much is missing: "--sec" is four characters
        // short of --seconds and would fail on distance alone. Four characters, the dashes and two
        // letters, are needed so that "--" or "--s" does not match half the table.
        const bool prefix = name.size() >= 4 && option.name.substr(0, name.size()) == name;
        const size_t edits = prefix ? 1 : EditDistance(name, option.name);
        if (edits < bestEdits) {
            best = option.name;
            bestEdits = edits;
        }
    }
    return best;
}

// The option parser's state: the argument list and the Options built so far.
class Parser {
public:
    // Keeps pointers into argv and copies nothing, so the arguments must stay alive while run()
    // works.
    Parser(int argc, const char* const* argv) : m_argc(argc), m_argv(argv) {}

    // Meant for one call per Parser: it moves the Options out at the end.
    Result<Options> run() {
        bool onlyImages = false;
        // The index is a member because option() moves it on when it takes the next argument as a
        // value; the loop then continues behind that value.
        for (m_index = 1; m_index < m_argc; ++m_index) {
            const std::string_view arg = m_argv[m_index];
            // The first "--" ends the options, so that an image whose name begins with a dash can
            // be given. A second one is taken as an image name.
            if (!onlyImages && arg == "--") {
                onlyImages = true;
                continue;
            }
            // A single "-" is no option and goes to image().
            const bool isOption = !onlyImages && arg.size() > 1 && arg[0] == '-';
            if (Status s = isOption ? option(arg) : image(arg); !s) return Error{s.error()};
            // Returns at once, so neither the arguments after it nor the checks below matter:
            // --help works without an image. An error in an earlier argument still comes first.
            if (m_options.printsOnly()) return std::move(m_options);
        }
        // The checks from here on compare options with each other and so need the complete set. An
        // empty argument counts as no image.
        if (m_options.image.empty()) return Error{"no image given (tm4c-emu [options] IMAGE.elf)"};
        if (m_options.gdbWait && !m_options.gdb) return Error{"--gdb-wait needs --gdb [HOST:]PORT"};
        if (Status s = oneStdio(); !s) return Error{s.error()};
        if (m_options.traceFile && m_options.trace == 0) return Error{"--trace-file needs --trace LIST"};
        return std::move(m_options);
    }

private:
    // Standard input and output are one UART's: UART0's unless it has
    // another mode and one of UART1-7 takes them.
    Status oneStdio() const {
        // Collects the UARTs in rising order, so front() is the one that keeps stdio and back()
        // the one the message is about. With --uart0 pty, --uart1 stdio and --uart2 stdio the list
        // is 1, 2, and --uart2 is told that --uart1 has it.
        std::vector<unsigned> stdio;
        for (unsigned n = 0; n < kUartCount; ++n)
            if (m_options.uartHost(n).mode == UartMode::Stdio) stdio.push_back(n);
        if (stdio.size() <= 1) return Done{};
        const std::string other = "--uart" + std::to_string(stdio.back());
        // UART0 has stdio by default. If the user never gave --uart0, saying that it is "taken by
        // --uart0" would name an option that is not on the command line, so this case gets its own
        // message.
        if (stdio.front() == 0 && m_seen.count("--uart0") == 0)
            return Error{other + ": stdio is UART0's (give --uart0 another mode first)"};
        return Error{other + ": stdio is taken by --uart" + std::to_string(stdio.front())};
    }

    // One image per run: a second one is an error that names both, rather than replacing the
    // first.
    Status image(std::string_view arg) {
        if (!m_options.image.empty()) return Error{"more than one image given: '" + m_options.image + "' and '" + std::string(arg) + "'"};
        m_options.image = std::string(arg);
        return Done{};
    }

    Status option(std::string_view arg) {
        std::string_view name = arg;
        std::optional<std::string_view> inlineValue;
        // The first equals sign splits, so a value may contain more of them: "--send=0:a=b" has
        // the value "0:a=b". "--until=" gives an empty value, which is not the same as none. With
        // a single dash nothing is split, so "-h=1" is unknown.
        if (const size_t eq = arg.find('='); eq != std::string_view::npos && arg.substr(0, 2) == "--") {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        const OptionSpec* option = findOption(name);
        if (option == nullptr) {
            // The search uses the name without its value, since the characters after "=" would
            // count as edits. The message shows the argument as typed.
            const std::optional<std::string_view> near = NearestOption(name);
            return Error{"unknown option '" + std::string(arg) + "'" +
                         (near ? " (did you mean " + std::string(*near) + "?)" : std::string())};
        }
        if (option->count == Count::Once) {
            // Tested before the value is read, so a repeated option is reported as such even if
            // its second value is bad or missing. The table's name is the key, not the typed one,
            // so an alias would count as the same option.
            if (m_seen.count(option->name) != 0) return OptionError(name, "given more than once");
            m_seen.insert(option->name);
        }
        std::string_view value;
        if (!option->takesValue()) {
            if (inlineValue) return OptionError(name, "takes no value");
        } else if (inlineValue) {
            value = *inlineValue;
        } else if (m_index + 1 < m_argc) {
            // Takes the next argument whatever it looks like, even one that begins with a dash.
            // This is what lets a value such as a text start with "-".
            value = m_argv[++m_index];
        } else {
            return OptionError(name, "needs a value");
        }
        // A value parser that fails ends the whole parse; what earlier options stored is discarded
        // with the Parser.
        if (Status s = option->apply(m_options, value); !s) return OptionError(name, s.error());
        return Done{};
    }

    int m_argc;
    const char* const* m_argv;
    // The argument being looked at, or the value that option() has just taken.
    int m_index = 1;
    Options m_options;
    // Holds views of the names in kOptions, which lives as long as the program; a repeatable
    // option is never entered.
    std::set<std::string_view> m_seen;  // the once-only options given so far
};

}  // namespace

// The table is built during static initialisation, so neither this nor findOption may be called
// from another source file's static initialisers.
const std::vector<OptionSpec>& optionTable() { return kOptions; }

// Without the test for an empty alias, an empty name would match the first option that has none.
// The pointer stays valid for the rest of the run because the table is constant.
const OptionSpec* findOption(std::string_view name) {
    for (const OptionSpec& option : kOptions)
        if (name == option.name || (!option.alias.empty() && name == option.alias)) return &option;
    return nullptr;
}

// argv[0] is skipped as the program's name.
Result<Options> parseOptions(int argc, const char* const* argv) { return Parser(argc, argv).run(); }

// Works on digits in integers, as a floating-point value could not hold every picosecond exactly.
// "0.25" splits into whole "0" and fraction "25", and the result is 2 * 10^11 + 5 * 10^10 =
// 250,000,000,000 ps.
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
    // One side of the dot may be missing, so ".5" and "2." are accepted and "." is not. A second
    // dot lands in the fraction and fails the digit test, as do exponents and signs.
    if ((whole.empty() && fraction.empty()) || !allDigits(whole) || !allDigits(fraction))
        return Error{"time " + quoted + " is not a decimal number of seconds"};
    // A thirteenth decimal would bring scale down to 0 below and be lost without a word, so it is
    // refused.
    if (fraction.size() > kPicoDigits) return Error{"time " + quoted + " is finer than 1 ps"};

    // The 1 taken off leaves room for the fraction, which is less than one second, so the sum at
    // the end cannot overflow.
    constexpr Picos kMaxSeconds = std::numeric_limits<Picos>::max() / kPicosPerSecond - 1;
    Picos seconds = 0;
    for (const char c : whole) {
        seconds = seconds * 10 + static_cast<Picos>(c - '0');
        // Tested after each digit: seconds is within the limit before every multiplication, so a
        // long row of digits cannot wrap round to a small value.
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

// The result may contain any byte, including zero from \x00, so callers must go by its length.
// Other characters are copied as they are.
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
            // A text that ends too early counts as a missing digit, so both cases share one error.
            const int hi = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
            const int lo = i + 2 < text.size() ? HexValue(text[i + 2]) : -1;
            if (hi < 0 || lo < 0) return Error{"\\x needs two hex digits"};
            // Exactly two digits belong to the escape: \x41 gives 4 * 16 + 1 = 65, an "A", and in
            // \x414 the last 4 is an ordinary character.
            out += static_cast<char>(hi * 16 + lo);
            // Stands on the second digit now; the loop's own step moves past it.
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
    // Eight digits are enough for the upper limit of 10000000 and few enough that stoul cannot
    // throw.
    const bool digits = !baud.empty() && baud.size() <= 8 && baud.find_first_not_of("0123456789") == std::string_view::npos;
    // Text that is no number becomes 0, which the range test below refuses, so bad text and bad
    // values share one message.
    t.baud = digits ? static_cast<unsigned>(std::stoul(std::string(baud))) : 0;
    if (t.baud < 50 || t.baud > 10'000'000)
        return Error{"baud rate '" + std::string(baud) + "' is not a number from 50 to 10000000"};
    // "9600" alone keeps the default frame. With a comma a frame is required, so "9600," goes on
    // to the frame parser with an empty name.
    if (comma == std::string_view::npos) return t;
    const std::string_view frame = text.substr(comma + 1);
    const std::optional<UartFrame> format = FrameFromName(frame);
    if (!format)
        return Error{"frame '" + std::string(frame) + "' is not data bits 5-8, parity N/E/O/M/S and stop bits 1-2 (e.g. 8N1)"};
    t.format = *format;
    return t;
}

// Also serves ParseVcdSignals as the test of whether a name exists. Names must match in case:
// "pa0" is unknown here, although --drive accepts it.
std::optional<TraceSignal> traceSignal(std::string_view name) {
    constexpr std::string_view kPorts = "ABCDEFGHJKLMNPQ";  // no I, no O
    if (name == "I2C0_SCL") return TraceSignal{TraceSignal::Kind::I2c0Scl, 0, 0};
    if (name == "I2C0_SDA") return TraceSignal{TraceSignal::Kind::I2c0Sda, 0, 0};
    // All UART names have eight characters, as UART0_TX does, so the length test makes the fixed
    // positions below valid and rules out "UART10_TX".
    if (name.size() == 8 && name.substr(0, 4) == "UART" && name[4] >= '0' && name[4] <= '7' &&
        (name.substr(5) == "_TX" || name.substr(5) == "_RX")) {
        const auto kind = name.substr(5) == "_TX" ? TraceSignal::Kind::UartTx : TraceSignal::Kind::UartRx;
        return TraceSignal{kind, static_cast<unsigned>(name[4] - '0'), 0};
    }
    if (name.size() == 3 && name[0] == 'P' && name[2] >= '0' && name[2] <= '7') {
        const size_t port = kPorts.find(name[1]);
        if (port == std::string_view::npos) return std::nullopt;
        return TraceSignal{TraceSignal::Kind::Pin, static_cast<unsigned>(port), static_cast<unsigned>(name[2] - '0')};
    }
    return std::nullopt;
}

// The name must match exactly; "1000ps" is refused although "1ns" means the same time.
Result<Picos> parseResolution(std::string_view text) {
    for (const Resolution& r : kResolutions)
        if (text == r.name) return r.picos;
    return Error{"unknown time unit '" + std::string(text) + "' (1, 10 or 100 ps, ns or us, or 1ms; e.g. 100ns)"};
}

// The reverse of parseResolution: 1000 gives "1ns". A value that is not in the table is written as
// a plain count, so 2500 gives "2500ps".
std::string resolutionName(Picos resolution) {
    for (const Resolution& r : kResolutions)
        if (resolution == r.picos) return r.name;
    return std::to_string(resolution) + "ps";
}

}  // namespace emu::cli
