// The emulated board as the GDB stub's target: the core's registers, the
// board's debugger view of memory, and run control on the core's debugger
// support (breakpoints by code hook, watchpoints, one-instruction steps).
#pragma once

#include <algorithm>
#include <set>
#include <tuple>

#include "board/board.h"
#include "gdb/target.h"

namespace emu::gdb {

class BoardTarget final : public DebugTarget {
public:
    explicit BoardTarget(Board& board) : m_board(board) {}

    uint32_t readRegister(CoreReg r) override;
    // xPSR: the flags (N, Z, C, V, Q) only; the exception number and the
    // execution state belong to the core's exception logic.
    void writeRegister(CoreReg r, uint32_t value) override;
    size_t peekMemory(uint32_t addr, std::span<uint8_t> out) override;
    bool pokeMemory(uint32_t addr, std::span<const uint8_t> bytes) override;
    TargetStop step() override;
    TargetStop resume(Picos until) override;
    bool insertBreakpoint(uint32_t addr) override;
    void removeBreakpoint(uint32_t addr) override;
    bool insertWatchpoint(uint32_t addr, uint32_t len, WatchKind kind) override;
    void removeWatchpoint(uint32_t addr, uint32_t len, WatchKind kind) override;
    // At a breakpoint or after a step the core's time is the instant of the
    // instruction, while the board's scheduler may still stand at the start
    // of the slice; while the core sleeps, the scheduler's is the later.
    Picos now() const override { return std::max(m_board.now(), m_board.cpu().now()); }
    uint64_t cycles() const override;
    void reset() override { m_board.reset(); }

private:
    struct Watch {
        uint32_t addr;
        uint32_t len;
        WatchKind kind;
        bool operator<(const Watch& o) const { return std::tie(addr, len, kind) < std::tie(o.addr, o.len, o.kind); }
    };

    TargetStop fromRun(const RunResult& r) const;
    TargetStop fromWatchStop(const StopReport& stop) const;

    Board& m_board;
    std::set<uint32_t> m_breakpoints;
    std::set<Watch> m_watches;
};

}  // namespace emu::gdb
