/*
 * Boots a firmware image on an emulated board and records UART0's bytes and the signal edges, each
 * with its board time, as the run methods advance the board. The text searches read that growing
 * record, and the runs here go through runUntil, which keeps the last stop. A load failure is only
 * stored as an error, so a caller checks for it before running. A separate counter watches the
 * core's blocks to measure one exception's handler.
 */
#include "image_board.h"

#include <gtest/gtest.h>

namespace systest {

std::optional<emu::ElfSymbol> FindSymbol(const emu::ElfFile& image, std::string_view name) {
    return image.symbolBySourceName(name);
}

ImageBoard::ImageBoard(const std::string& elfPath) {
    // Both callbacks hold this, so the object must stay where it was built while the board can
    // call them.
    m_board.setUartSink(0, [this](uint8_t byte, emu::Picos t) { m_tx.push_back({byte, t}); });
    m_board.setSignalListener([this](emu::Signal s, bool level, emu::Picos t) { m_edges.push_back({s, level, t}); });
    if (emu::Status s = m_board.load(elfPath); !s) m_error = s.error();
}

uint32_t ImageBoard::address(std::string_view name) const {
    const auto sym = FindSymbol(image(), name);
    EXPECT_TRUE(sym.has_value()) << "the image has no symbol " << name;
    // The failed expectation does not end the test: the caller goes on with address 0.
    return sym ? sym->address() : 0;
}

uint32_t ImageBoard::size(std::string_view name) const {
    const auto sym = FindSymbol(image(), name);
    EXPECT_TRUE(sym.has_value()) << "the image has no symbol " << name;
    return sym ? sym->size : 0;
}

std::string ImageBoard::text() const {
    std::string s;
    s.reserve(m_tx.size());
    for (const TxByte& b : m_tx) s.push_back(static_cast<char>(b.byte));
    return s;
}

emu::RunResult ImageBoard::runUntil(emu::Picos t) {
    emu::RunResult r = m_board.runUntil(t);
    if (r.outcome == emu::RunOutcome::Stopped) m_lastStop = r;
    return r;
}

bool ImageBoard::runUntilText(std::string_view needle, emu::Picos limit, size_t from) {
    // Steps of one byte time at 115200 baud: output can only grow by about
    // a byte per step, so the search stays cheap.
    constexpr emu::Picos kStep = 2 * kMilli;
    size_t searched = from;
    while (m_board.now() < limit) {
        const emu::RunResult r = runUntil(std::min(limit, m_board.now() + kStep));
        const std::string s = text();
        // Backs up by the needle's length to find a match split between two steps: with 10 bytes
        // searched and a needle of 4, the search resumes at 6, but never before from.
        const size_t start = searched > needle.size() ? searched - needle.size() : 0;
        if (s.size() >= from && s.find(needle, std::max(start, from)) != std::string::npos) return true;
        searched = s.size();
        if (r.outcome == emu::RunOutcome::Stopped) return false;
    }
    return false;
}

bool ImageBoard::runUntilBytes(size_t n, emu::Picos limit) {
    constexpr emu::Picos kStep = 1 * kMilli;
    while (m_tx.size() < n && m_board.now() < limit) {
        if (runUntil(std::min(limit, m_board.now() + kStep)).outcome == emu::RunOutcome::Stopped) break;
    }
    return m_tx.size() >= n;
}

bool ImageBoard::runToFunction(std::string_view name, emu::Picos limit) {
    const uint32_t addr = address(name);
    bool hit = false;
    cpu().setBreakpoint(addr, [&hit](emu::Cpu&) {
        hit = true;
        return true;
    });
    while (!hit && m_board.now() < limit) {
        const emu::RunResult r = runUntil(limit);
        // A stop at another breakpoint does not end the wait; any other kind of stop does.
        if (r.outcome == emu::RunOutcome::Stopped && r.stop.kind != emu::StopKind::Breakpoint) break;
    }
    // The handler refers to the local hit, so it must be gone before the return.
    cpu().clearBreakpoint(addr);
    return hit;
}

// Text after the last CR LF is left out: "a\r\n\r\nb" gives "a" and an empty line.
std::vector<std::string> CompleteLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find("\r\n"); end != std::string::npos; end = text.find("\r\n", start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

ExceptionInstructionCounter::ExceptionInstructionCounter(emu::Cpu& cpu, uint32_t exception, EdgeFn onEdge)
    : m_cpu(cpu), m_onEdge(std::move(onEdge)) {
    m_cpu.setBlockObserver([this, exception](uint32_t, uint32_t instructions) {
        // A block run under another exception number counts as leaving, so coming back from a
        // nested handler adds an entry.
        const bool inside = m_cpu.ipsr() == exception;
        if (inside != m_inside) {
            m_inside = inside;
            if (inside) ++m_entries;
            if (m_onEdge) m_onEdge(inside);
        }
        if (inside) m_instructions += instructions;
    });
}

ExceptionInstructionCounter::~ExceptionInstructionCounter() { m_cpu.setBlockObserver({}); }

}  // namespace systest
