// The command line of tm4c-emu: what it accepts, parsed into Options.
//
// Parsing never exits or prints: a bad command line is an error value, which
// main reports with exit status 2.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/frame_receiver.h"
#include "core/scheduler.h"
#include "base/result.h"
#include "gdb/endpoint.h"

namespace emu::cli {

// Exit statuses; --help lists them.
inline constexpr int kExitTimeUp = 0;
inline constexpr int kExitHostError = 1;       // host I/O failed, or the emulator itself
inline constexpr int kExitUsage = 2;           // bad command line or bad image
inline constexpr int kExitStopped = 3;         // firmware stopped in an endless loop (stop handler, abort)
inline constexpr int kExitLockup = 4;          // the core locked up
inline constexpr int kExitResetRequest = 6;    // firmware asked for a system reset, with --on-reset stop
inline constexpr int kExitUntilMissed = 7;     // --seconds ran out before every --until text appeared
inline constexpr int kExitStackOverflow = 8;   // SP went below the stack, with --stack-check stop
inline constexpr int kExitSignalBase = 128;    // + signal number: SIGINT 130, SIGTERM 143
inline constexpr int kExitOutputClosed = kExitSignalBase + 13;  // standard output closed: death by SIGPIPE

// What --version prints after the program's name.
inline constexpr const char* kVersion = "0.1.0";

// Where a UART's far end is on the host; Off: nowhere (its bytes are lost,
// nothing types into it), UART1-7 without --uartN.
enum class UartMode { Off, Stdio, Pty, File, Tcp };
using Uart0Mode = UartMode;
enum class BusLine { Scl, Sda };
enum class StackCheckMode { Report, Stop, Off };
enum class OnResetMode { Restart, Stop };

// The VCD's time unit: 100 ns keeps a UART bit (8.7 us) exact to 1 % and a
// trace of many board seconds small enough for viewers that expand it into
// samples at that rate.
inline constexpr Picos kDefaultVcdResolution = 100'000;

struct Send {
    Picos at = 0;
    std::string bytes;
    bool operator==(const Send&) const = default;
};

// --drive: from board time `at` on, something outside the chip drives a
// GPIO pin to a level, or lets go of it (level empty: its pull decides).
struct Drive {
    unsigned port = 0;  // 0 = A ... 14 = Q (no I, no O)
    unsigned pin = 0;
    Picos at = 0;
    std::optional<bool> level;
    bool operator==(const Drive&) const = default;
};

// --i2c0: a device on the I2C0 bus.
struct I2cDevice {
    enum class Kind { Eeprom, Sensor, Stuck };
    Kind kind = Kind::Eeprom;
    uint8_t address = 0;  // 7 bits
    Picos at = 0;         // Stuck: when it is stranded mid-read
    bool operator==(const I2cDevice&) const = default;
};

struct Hold {
    BusLine line = BusLine::Scl;
    Picos from = 0;
    Picos to = 0;
    bool operator==(const Hold&) const = default;
};

// The host terminal's line settings (--terminal).
struct TerminalSettings {
    unsigned baud = 115200;
    UartFrame format;  // 8N1
    bool operator==(const TerminalSettings& o) const { return baud == o.baud && SameFrame(format, o.format); }
    // One bit on the wire, to the picosecond.
    Picos bitTime() const { return (kPicosPerSecond + baud / 2) / baud; }
};

// Where --uart0 tcp: listens.
struct TcpAddress {
    std::string host = "127.0.0.1";
    uint16_t port = 0;  // 0: a free port that the system picks
    bool operator==(const TcpAddress&) const = default;
};

// One UART's host end: --uartN MODE and --terminalN.
struct UartHost {
    UartMode mode = UartMode::Off;
    std::string path;  // UartMode::File
    TcpAddress tcp;    // UartMode::Tcp
    bool waitForClient = true;
    TerminalSettings terminal;
};

inline constexpr unsigned kUartCount = 8;

struct Options {
    std::string image;
    std::optional<uint32_t> loadAddress;  // --load-address, for a .bin image
    std::optional<Picos> runTime;  // --seconds; none: until interrupted
    Uart0Mode uart0 = Uart0Mode::Stdio;
    std::string uart0Path;  // for Uart0Mode::File
    TcpAddress uart0Tcp;    // for Uart0Mode::Tcp
    // PTY and TCP: the board starts when the first client is there (no
    // ",nowait"), so that it sees the output from the first byte on.
    bool uart0WaitForClient = true;
    // --until: the run ends with status 0 once UART0 has sent each of these,
    // one after the other.
    std::vector<std::string> untilTexts;
    std::vector<Send> sends;
    std::vector<Hold> holds;
    std::vector<Drive> drives;
    std::vector<I2cDevice> i2c0Devices;
    std::optional<std::string> vcdPath;
    // --vcd-signals: the trace's signals by name, in order.
    std::vector<std::string> vcdSignals = {"PF0", "I2C0_SCL", "I2C0_SDA", "UART0_TX"};
    Picos vcdResolution = kDefaultVcdResolution;
    StackCheckMode stackCheck = StackCheckMode::Report;
    OnResetMode onReset = OnResetMode::Restart;  // --on-reset
    TerminalSettings terminal;
    // --uart1 ... --uart7 and their --terminal1 ... --terminal7 (index 0 unused:
    // UART0's are the fields above).
    std::array<UartHost, kUartCount> uarts;
    // UART n's host end, UART0's from its fields.
    UartHost uartHost(unsigned n) const {
        if (n != 0) return uarts.at(n);
        return UartHost{uart0, uart0Path, uart0Tcp, uart0WaitForClient, terminal};
    }
    std::optional<std::string> traceFile;        // --trace-file; none: standard error
    std::optional<std::string> semihostingFile;  // where the guest's writes go; none: standard error
    std::optional<gdb::Endpoint> gdb;            // --gdb
    unsigned trace = 0;                          // --trace: TraceCategory bits (cli/trace_log.h)
    bool realtime = false;
    bool semihosting = false;  // --semihosting (or --semihosting-file)
    bool idleSkip = true;      // --no-idle-skip turns it off
    bool gdbWait = false;      // --gdb-wait
    bool help = false;
    bool version = false;
    bool manPage = false;           // hidden --man-page: the manual page, for the build
    bool listValueOptions = false;  // hidden --list-value-options: for scripts/run.sh
    // Options that print something and end the run before any image is read.
    bool printsOnly() const { return help || version || manPage || listValueOptions; }
};

// One command-line option: everything the parser, the once-only check,
// --help, the manual page and scripts/run.sh know about it. A new option is
// one more row of optionTable() in options.cpp.
struct OptionSpec {
    enum class Count { Once, Repeatable };
    std::string_view name;     // "--seconds"
    std::string_view alias;    // a short spelling ("-h"), or empty
    std::string_view metavar;  // the value's name in the help ("S"); empty: a flag that takes no value
    Count count = Count::Once;
    // Stores the value (empty for a flag) into the options; an error says
    // what is wrong without the option's name, which the parser puts in front.
    Status (*apply)(Options& options, std::string_view value) = nullptr;
    // Paragraphs separated by '\n'; a paragraph "TERM\tTEXT" is an item of
    // an indented list (a mode and what it does). Repeatable options with a
    // value get "Repeatable." added to --help and the manual page.
    std::string_view help;
    bool hidden = false;  // for scripts and the build: not in --help or the manual page

    bool takesValue() const { return !metavar.empty(); }
};

// Every option, in the order --help lists them.
const std::vector<OptionSpec>& optionTable();
// The row of NAME or of its alias, or null.
const OptionSpec* findOption(std::string_view name);

Result<Options> parseOptions(int argc, const char* const* argv);

// A non-negative decimal number of seconds ("2", "0.5", ".25", "1e-3" is
// not one) to picoseconds, exactly.
Result<Picos> parseSeconds(std::string_view text);

// TEXT of --send: \r, \n, \\ and \xNN (two hex digits) stand for their
// bytes; every other backslash sequence is an error.
Result<std::string> parseEscapes(std::string_view text);

// "BAUD" or "BAUD,FRAME", e.g. "57600" or "115200,7E1": baud 50 to
// 10000000, FRAME data bits 5-8, parity N E O M S, stop bits 1-2.
Result<TerminalSettings> parseTerminal(std::string_view text);

// A signal a trace may record: a GPIO pin (PA0 ... PQ7, ports A-H, J-N, P,
// Q), I2C0_SCL, I2C0_SDA, or a UART's line, UART0_TX ... UART7_RX.
struct TraceSignal {
    enum class Kind { Pin, I2c0Scl, I2c0Sda, UartTx, UartRx };
    Kind kind = Kind::Pin;
    unsigned unit = 0;  // GPIO port (A=0 ... Q=14) or UART
    unsigned pin = 0;
};
std::optional<TraceSignal> traceSignal(std::string_view name);

// A VCD time unit: 1, 10 or 100 of ps, ns or us, or 1 ms, e.g. "100ns".
Result<Picos> parseResolution(std::string_view text);
// The unit as VCD writes it ("100ns").
std::string resolutionName(Picos resolution);

// The --help text and the manual page (roff), both from optionTable().
std::string usage();
std::string manPage();
// The names of the options that take a value, one a line, for scripts that
// must tell an option's value from the image.
std::string valueOptionList();

}  // namespace emu::cli
