// --help and the manual page, both rendered from the option table and the
// texts below, so that the two never say different things.
#include <sstream>

#include "cli/options.h"

namespace emu::cli {
namespace {

// manPage() writes this without passing it through Roff(), so a backslash added here would be read
// as a roff escape.
constexpr const char* kSummary = "run a TM4C1294NCPDT firmware image on an emulated board";

// Paragraphs of the description, separated by '\n'.
constexpr const char* kDescription =
    "Runs a TM4C1294NCPDT firmware image (ARM ELF, or a .bin or .hex of flash) on an emulated board: 120 MHz Cortex-M4F, 25 MHz crystal, I2C0 "
    "with bus pull-ups, console on UART0.\n"
    "UART0's transmitted bytes go to standard output, raw and byte for byte, as the board sends them; every message "
    "of the emulator goes to standard error, in order with the output. Without --send, standard input is typed into "
    "UART0's receive line as it comes; end of input just stops typing. A terminal is put into raw mode, where "
    "every key goes to the firmware, Ctrl-C included: Ctrl-A x ends the run (as SIGINT does), Ctrl-A Ctrl-A sends "
    "Ctrl-A, Ctrl-A h lists these keys.";

// Both members are only printed: editing a row changes the documentation, not the status a run
// returns.
struct ExitStatus {
    const char* code;
    const char* meaning;
};

// Rows appear in this order in both outputs. A meaning must stay one paragraph, because usage()
// wraps it without splitting it at '\n'.
constexpr ExitStatus kExitStatuses[] = {
    {"0", "the board time given with --seconds ran out, or every --until text appeared"},
    {"1", "host I/O failed (PTY, socket or file error) or emulator error"},
    {"2", "bad usage or bad input (options, times, escapes, ports, image)"},
    {"3",
     "the firmware stopped in an endless loop: a stop handler (NmiSR, FaultISR, IntDefaultHandler) or abort"},
    {"4", "the core locked up (a fault it could not take)"},
    {"5",
     "retired (was: an access outside the memory map; such an access is now a bus fault that the firmware takes, "
     "ending in FaultISR: 3)"},
    {"6", "the firmware requested a system reset, with --on-reset stop"},
    {"7", "--seconds ran out before every --until text appeared"},
    {"8", "the stack overflowed, with --stack-check stop"},
    {"130", "stopped by SIGINT (143 by SIGTERM), after flushing all output; a second signal ends it at once"},
    {"141", "standard output was closed (SIGPIPE, e.g. piped into head): the run ends quietly"},
};

constexpr const char* kAfterExitStatuses =
    "A stop (3, 4, 6 or 8) is described on standard error: the handler, the exception number, CFSR, HFSR, the fault "
    "address, the stacked PC and, after a bus error, its address and what the chip has there.\n"
    "While a debugger is attached, a stop is reported to it instead and the run goes on; `kill` from the debugger "
    "ends the run with status 0.";

// The last column a line may fill: exactly 79 characters still fit. Lengths are counted in bytes,
// so non-ASCII text would wrap early.
constexpr size_t kWidth = 79;
constexpr size_t kHelpColumn = 21;      // an option's help text
constexpr size_t kItemColumn = 23;      // an item's term, under the help text
// With terms starting at column 23, a term of up to 17 characters shares the line with its text
// (23 + 17 + 1 = 41); a longer one gets its own line.
constexpr size_t kItemTextColumn = 41;  // an item's text
constexpr size_t kStatusColumn = 7;     // an exit status's meaning

// Returns at least one part, empty for empty text, and keeps empty parts between adjacent
// separators. The parts are views into text, which must outlive them.
std::vector<std::string_view> Split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (size_t start = 0;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// The help paragraphs of an option, "Repeatable." added where it is.
std::string HelpOf(const OptionSpec& option) {
    std::string help(option.help);
    // This is appended to the whole text, so it lands in the last paragraph, even when that is a
    // list item. An option without a value never gets it.
    if (option.takesValue() && option.count == OptionSpec::Count::Repeatable) help += "; repeatable";
    return help;
}

// TEXT wrapped at kWidth, its first line going on from a line that already
// holds `used` columns, every other line indented to `column`.
void Wrap(std::ostream& out, std::string_view text, size_t column, size_t used) {
    size_t at = used;
    if (at < column) {
        out << std::string(column - at, ' ');
        at = column;
    }
    // True until a word is on the line. It suppresses the leading space and also the break, so a
    // word wider than the line overflows instead of leaving a blank line before it.
    bool lineStart = true;
    for (std::string_view word : Split(text, ' ')) {
        // Runs of spaces yield empty words; skipping them collapses each run to one space.
        if (word.empty()) continue;
        // The 1 is the separating space: at column 70 a word of 8 stays (79), a word of 9 moves
        // down (80).
        if (!lineStart && at + 1 + word.size() > kWidth) {
            out << '\n' << std::string(column, ' ');
            at = column;
            lineStart = true;
        }
        if (!lineStart) {
            out << ' ';
            ++at;
        }
        out << word;
        at += word.size();
        lineStart = false;
    }
    out << '\n';
}

// A term in front of a text at `column`: on the same line if it fits, else
// alone on its line.
void Term(std::ostream& out, const std::string& term, size_t column, std::string_view text) {
    out << term;
    // At least one space must remain between term and text: for column 21 a term of 20 characters
    // fits, one of 21 stands alone. The term's own indent counts.
    if (term.size() + 1 > column) {
        out << '\n';
        Wrap(out, text, column, 0);
    } else {
        Wrap(out, text, column, term.size());
    }
}

std::string Synopsis(const OptionSpec& option) {
    std::string s;
    if (!option.alias.empty()) s = std::string(option.alias) + ", ";
    s += option.name;
    if (option.takesValue()) s += " " + std::string(option.metavar);
    return s;
}

// roff: a backslash and a minus are escaped, a line never starts with a
// control character.
std::string Roff(std::string_view text) {
    // Takes plain text of a single line: font escapes must be added around the result, since they
    // would be escaped here, and only the first character is guarded against being a control
    // character.
    std::string out;
    for (const char c : text) {
        if (c == '\\') out += "\\e";
        else if (c == '-') out += "\\-";
        else out += c;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// The paragraphs of a help text as roff, inside an option's .TP.
void RoffParagraphs(std::ostream& out, std::string_view text) {
    // Tracks an open .RS, so that consecutive items share one indented list and each .RS gets its
    // .RE.
    bool inList = false;
    bool first = true;
    for (std::string_view paragraph : Split(text, '\n')) {
        // A tab marks a list item: the term before it, its text after it.
        const size_t tab = paragraph.find('\t');
        if (tab != std::string_view::npos) {
            if (!inList) out << ".RS\n";
            inList = true;
            out << ".TP\n.B " << Roff(paragraph.substr(0, tab)) << '\n' << Roff(paragraph.substr(tab + 1)) << '\n';
        } else {
            if (inList) out << ".RE\n";
            inList = false;
            // .IP keeps a later paragraph at the option's indent. The first needs none, as it
            // directly follows the tag line of the option's .TP.
            if (!first) out << ".IP\n";
            out << Roff(paragraph) << '\n';
        }
        first = false;
    }
    // A list that ends the help text is closed here, or the options after it would be nested
    // inside it.
    if (inList) out << ".RE\n";
}

}  // namespace

std::string usage() {
    std::ostringstream out;
    out << "Usage: tm4c-emu [options] IMAGE.elf\n\n";
    for (std::string_view paragraph : Split(kDescription, '\n')) {
        Wrap(out, paragraph, 0, 0);
        out << '\n';
    }
    out << "Options:\n";
    for (const OptionSpec& option : optionTable()) {
        if (option.hidden) continue;
        bool first = true;
        // Kept in a variable because the paragraphs are views into it: splitting the temporary
        // directly would leave them dangling inside the loop.
        const std::string help = HelpOf(option);
        for (std::string_view paragraph : Split(help, '\n')) {
            const size_t tab = paragraph.find('\t');
            // The first paragraph shares the option's line and is not split at a tab, so a help
            // text has to begin with prose rather than an item.
            if (first) Term(out, "  " + Synopsis(option), kHelpColumn, paragraph);
            else if (tab == std::string_view::npos) Wrap(out, paragraph, kHelpColumn, 0);
            else
                Term(out, std::string(kItemColumn, ' ') + std::string(paragraph.substr(0, tab)), kItemTextColumn,
                     paragraph.substr(tab + 1));
            first = false;
        }
    }
    out << "\nExit status:\n";
    for (const ExitStatus& status : kExitStatuses) Term(out, std::string("  ") + status.code, kStatusColumn, status.meaning);
    for (std::string_view paragraph : Split(kAfterExitStatuses, '\n')) Wrap(out, paragraph, 0, 0);
    return out.str();
}

std::string manPage() {
    std::ostringstream out;
    out << ".TH TM4C-EMU 1 \"\" \"tm4c-emu " << kVersion << "\" \"User Commands\"\n";
    out << ".SH NAME\ntm4c-emu \\- " << kSummary << "\n";
    out << ".SH SYNOPSIS\n.B tm4c-emu\n[\\fIoptions\\fR] \\fIIMAGE.elf\\fR\n";
    out << ".SH DESCRIPTION\n";
    bool first = true;
    for (std::string_view paragraph : Split(kDescription, '\n')) {
        if (!first) out << ".PP\n";
        out << Roff(paragraph) << '\n';
        first = false;
    }
    out << ".SH OPTIONS\n";
    for (const OptionSpec& option : optionTable()) {
        if (option.hidden) continue;
        // .TP takes the next input line as its tag, so alias, name and metavar are written as one
        // line, with the newline only after the last.
        out << ".TP\n";
        if (!option.alias.empty()) out << "\\fB" << Roff(option.alias) << "\\fR, ";
        out << "\\fB" << Roff(option.name) << "\\fR";
        if (option.takesValue()) out << " \\fI" << Roff(option.metavar) << "\\fR";
        out << '\n';
        RoffParagraphs(out, HelpOf(option));
    }
    out << ".SH \"EXIT STATUS\"\n";
    for (const ExitStatus& status : kExitStatuses) out << ".TP\n.B " << status.code << '\n' << Roff(status.meaning) << '\n';
    // Unlike in the description, the first paragraph gets .PP too: it has to leave the indent of
    // the last status's .TP.
    for (std::string_view paragraph : Split(kAfterExitStatuses, '\n')) out << ".PP\n" << Roff(paragraph) << '\n';
    return out.str();
}

// One name per line, each ending in '\n'. Hidden options are listed here, unlike in the help and
// the manual page; aliases are not.
std::string valueOptionList() {
    std::string list;
    for (const OptionSpec& option : optionTable())
        if (option.takesValue()) list += std::string(option.name) + '\n';
    return list;
}

}  // namespace emu::cli
