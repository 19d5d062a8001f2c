// A board with one of the project's firmware images loaded, for tests and
// benchmarks that check what a person with a terminal and a logic analyser
// would see: every byte that leaves UART0 with its board time, the marker
// and the I2C0 lines as signals, and the image's symbols by source name.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/board.h"
#include "elf/elf_file.h"

namespace systest {

constexpr emu::Picos kMicro = emu::kPicosPerSecond / 1'000'000;
constexpr emu::Picos kMilli = emu::kPicosPerSecond / 1'000;
constexpr emu::Picos kSecond = emu::kPicosPerSecond;

// A symbol by its source name (see emu::ElfFile::symbolBySourceName).
std::optional<emu::ElfSymbol> FindSymbol(const emu::ElfFile& image, std::string_view name);

struct TxByte {
    uint8_t byte;
    emu::Picos t;  // board time at the end of the byte's stop bit
};

struct SignalEdge {
    emu::Signal signal;
    bool level;
    emu::Picos t;
};

class ImageBoard {
public:
    // Loads the image; a failed load is reported by ok() and error().
    explicit ImageBoard(const std::string& elfPath);

    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }

    emu::Board& board() { return m_board; }
    emu::Cpu& cpu() { return m_board.cpu(); }
    const emu::ElfFile& image() const { return *m_board.image(); }

    // Address of a symbol by source name, without the Thumb bit; the test
    // fails (and 0 is returned) if the image lacks it.
    uint32_t address(std::string_view name) const;
    uint32_t size(std::string_view name) const;
    uint32_t word(std::string_view name, uint32_t index = 0) { return cpu().read32(address(name) + 4 * index); }

    // UART0 output so far.
    const std::vector<TxByte>& tx() const { return m_tx; }
    std::string text() const;
    const std::vector<SignalEdge>& edges() const { return m_edges; }

    // Runs until the output holds `needle` (searched from `from` on) or
    // board time reaches `limit`; true if it appeared. Stops of the core end
    // the run as well (see lastStop()).
    bool runUntilText(std::string_view needle, emu::Picos limit, size_t from = 0);
    // Runs until at least n bytes have left UART0, or until limit.
    bool runUntilBytes(size_t n, emu::Picos limit);
    emu::RunResult runUntil(emu::Picos t);
    const std::optional<emu::RunResult>& lastStop() const { return m_lastStop; }

    // Runs up to the first instruction of the named function (by a
    // breakpoint, removed again); true if it was reached before limit.
    bool runToFunction(std::string_view name, emu::Picos limit);

private:
    emu::Board m_board;
    std::string m_error;
    std::vector<TxByte> m_tx;
    std::vector<SignalEdge> m_edges;
    std::optional<emu::RunResult> m_lastStop;
};

// Splits the output into lines ending in CR LF (the ending kept off); the
// text after the last CR LF is not a line yet and is left out.
std::vector<std::string> CompleteLines(const std::string& text);

// Counts the instructions of every block that runs while the core is in the
// given exception (0 = thread mode), callees and ROM code included. The
// optional callback is told when the core enters (true) and leaves (false)
// that exception, at the first block of each side.
class ExceptionInstructionCounter {
public:
    using EdgeFn = std::function<void(bool entering)>;
    ExceptionInstructionCounter(emu::Cpu& cpu, uint32_t exception, EdgeFn onEdge = {});
    ~ExceptionInstructionCounter();
    ExceptionInstructionCounter(const ExceptionInstructionCounter&) = delete;
    ExceptionInstructionCounter& operator=(const ExceptionInstructionCounter&) = delete;
    uint64_t instructions() const { return m_instructions; }
    uint64_t entries() const { return m_entries; }

private:
    emu::Cpu& m_cpu;
    EdgeFn m_onEdge;
    uint64_t m_instructions = 0;
    uint64_t m_entries = 0;
    bool m_inside = false;
};

}  // namespace systest
