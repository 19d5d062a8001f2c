// The command line of tm4c-emu: what it accepts, parsed into Options.
//
// Parsing never exits or prints: a bad command line is an error value, which
// main reports with exit status 2.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scheduler.h"
#include "elf/result.h"

namespace emu::cli {

// Exit statuses; --help lists them.
inline constexpr int kExitTimeUp = 0;
inline constexpr int kExitHostError = 1;       // host I/O failed, or the emulator itself
inline constexpr int kExitUsage = 2;           // bad command line or bad image
inline constexpr int kExitStopped = 3;         // firmware stopped in an endless loop (stop handler, abort)
inline constexpr int kExitLockup = 4;          // the core locked up
inline constexpr int kExitResetRequest = 6;    // firmware asked for a system reset (not modelled)
inline constexpr int kExitSignalBase = 128;    // + signal number: SIGINT 130, SIGTERM 143

enum class Uart0Mode { Stdio, Pty, File };
enum class BusLine { Scl, Sda };

struct Send {
    Picos at = 0;
    std::string bytes;
    bool operator==(const Send&) const = default;
};

struct Hold {
    BusLine line = BusLine::Scl;
    Picos from = 0;
    Picos to = 0;
    bool operator==(const Hold&) const = default;
};

struct Options {
    std::string image;
    std::optional<Picos> runTime;  // --seconds; none: until interrupted
    Uart0Mode uart0 = Uart0Mode::Stdio;
    std::string uart0Path;  // for Uart0Mode::File
    std::vector<Send> sends;
    std::vector<Hold> holds;
    std::optional<std::string> vcdPath;
    bool realtime = false;
    bool help = false;
};

Result<Options> parseOptions(int argc, const char* const* argv);

// A non-negative decimal number of seconds ("2", "0.5", ".25", "1e-3" is
// not one) to picoseconds, exactly.
Result<Picos> parseSeconds(std::string_view text);

// TEXT of --send: \r, \n, \\ and \xNN (two hex digits) stand for their
// bytes; every other backslash sequence is an error.
Result<std::string> parseEscapes(std::string_view text);

// The --help text.
std::string usage();

}  // namespace emu::cli
