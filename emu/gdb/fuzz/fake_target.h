// A toy target for the stub's tests and its fuzz target: 64 KiB of "flash"
// at 0 and 16 KiB of "SRAM" at 0x20000000, registers in an array, and a
// machine whose 2-byte instructions are all no-ops except two:
//   0x0001  store r1 (4 bytes) at [r0]   (meets write and access watchpoints)
//   0xDEAD  the board stops: a lockup
// Each instruction takes kCycle of board time; the PC wraps inside flash.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <set>
#include <tuple>
#include <vector>

#include "gdb/target.h"

namespace emu::gdb {

// Everything is deterministic and in memory: time moves only when an instruction executes. step()
// and resume() share execute(), and the state is public so that a test can set it up and inspect
// it directly.
class FakeTarget : public DebugTarget {
public:
    static constexpr uint32_t kFlashSize = 0x10000;
    static constexpr uint32_t kSramBase = 0x20000000;
    static constexpr uint32_t kSramSize = 0x4000;
    static constexpr Picos kCycle = 1000;
    static constexpr uint16_t kStore = 0x0001;
    static constexpr uint16_t kLockup = 0xDEAD;

    struct Watch {
        uint32_t addr;
        uint32_t len;
        WatchKind kind;
        bool operator<(const Watch& o) const { return std::tie(addr, len, kind) < std::tie(o.addr, o.len, o.kind); }
    };

    uint32_t readRegister(CoreReg r) override { return regs.at(static_cast<size_t>(r)); }
    void writeRegister(CoreReg r, uint32_t value) override { regs.at(static_cast<size_t>(r)) = value; }

    // Copies up to the first unmapped byte and returns the count, so a read of 8 bytes at 0xFFFC
    // yields 4.
    size_t peekMemory(uint32_t addr, std::span<uint8_t> out) override {
        size_t n = 0;
        while (n < out.size() && byteAt(addr + static_cast<uint32_t>(n)) != nullptr) {
            out[n] = *byteAt(addr + static_cast<uint32_t>(n));
            ++n;
        }
        return n;
    }
    bool pokeMemory(uint32_t addr, std::span<const uint8_t> bytes) override {
        // Checks the whole range before writing, so a refused write changes nothing.
        for (size_t i = 0; i < bytes.size(); ++i)
            if (byteAt(addr + static_cast<uint32_t>(i)) == nullptr) return false;
        for (size_t i = 0; i < bytes.size(); ++i) *byteAt(addr + static_cast<uint32_t>(i)) = bytes[i];
        return true;
    }

    TargetStop step() override {
        ++steps;
        return execute();
    }
    TargetStop resume(Picos until) override {
        ++resumes;
        bool first = true;
        while (time < until) {
            // The breakpoint at the starting PC is passed over once; otherwise a resume from a
            // breakpoint would stop again without executing anything.
            if (!first && breakpoints.count(pc()) != 0) return TargetStop::At(StopCause::Breakpoint, pc());
            first = false;
            TargetStop s = execute();
            if (s.cause != StopCause::Stepped) return s;
        }
        // Time ran out, or until was not in the future and nothing was executed.
        return TargetStop{};
    }

    // Returns false for a duplicate, as insertWatchpoint() does.
    bool insertBreakpoint(uint32_t addr) override { return breakpoints.insert(addr).second; }
    void removeBreakpoint(uint32_t addr) override { breakpoints.erase(addr); }
    bool insertWatchpoint(uint32_t addr, uint32_t len, WatchKind kind) override {
        return watches.insert(Watch{addr, len, kind}).second;
    }
    void removeWatchpoint(uint32_t addr, uint32_t len, WatchKind kind) override { watches.erase(Watch{addr, len, kind}); }

    Picos now() const override { return time; }
    uint64_t cycles() const override { return time / kCycle; }
    // Clears the registers only; memory, time, breakpoints and watches keep their contents.
    void reset() override {
        ++resets;
        regs.fill(0);
    }

    uint32_t pc() const { return regs[static_cast<size_t>(CoreReg::Pc)]; }
    // Both bytes must lie in the same mapped region, since the result of byteAt() is used
    // unchecked.
    void put16(uint32_t addr, uint16_t v) { std::memcpy(byteAt(addr), &v, 2); }

    std::array<uint32_t, static_cast<size_t>(CoreReg::S0) + kSingleRegs> regs{};
    std::vector<uint8_t> flash = std::vector<uint8_t>(kFlashSize, 0);
    std::vector<uint8_t> sram = std::vector<uint8_t>(kSramSize, 0);
    std::set<uint32_t> breakpoints;
    std::set<Watch> watches;
    Picos time = 0;
    // Calls of step() and resume(), not instructions: resume() goes to execute() directly and
    // leaves steps alone.
    unsigned steps = 0;
    unsigned resumes = 0;
    unsigned resets = 0;

private:
    uint8_t* byteAt(uint32_t addr) {
        if (addr < kFlashSize) return &flash[addr];
        // Addresses below SRAM wrap to large offsets and fail the test: 0x10000 gives 0xE0010000.
        if (addr - kSramBase < kSramSize) return &sram[addr - kSramBase];
        return nullptr;
    }

    TargetStop execute() {
        // The remainder is taken first, then bit 0 is cleared: a PC of 0x10101 fetches at 0x100.
        // The highest result is 0xFFFE, so the 2-byte fetch stays inside flash.
        const uint32_t at = pc() % kFlashSize & ~1u;
        uint16_t insn = 0;
        std::memcpy(&insn, &flash[at], 2);
        // Returns before time and PC move, so running again meets the same lockup.
        if (insn == kLockup) return TargetStop::Faulted(Signal::Segv, "lockup");
        time += kCycle;
        // The PC is already past the store when a watchpoint reports it.
        regs[static_cast<size_t>(CoreReg::Pc)] = (at + 2) % kFlashSize;
        if (insn == kStore) return store();
        return TargetStop::At(StopCause::Stepped);
    }

    TargetStop store() {
        const uint32_t addr = regs[0];
        const uint32_t value = regs[1];
        // Writes the low byte first and drops bytes that fall on unmapped addresses.
        for (unsigned i = 0; i < 4; ++i)
            if (uint8_t* b = byteAt(addr + i)) *b = static_cast<uint8_t>(value >> (8 * i));
        for (const Watch& w : watches) {
            // Tests whether the 4 stored bytes overlap the watch. The first match in set order is
            // reported, at the first byte common to both: a store at 0x20000000 against a watch at
            // 0x20000002 reports 0x20000002.
            if (w.kind != WatchKind::Read && addr < w.addr + w.len && w.addr < addr + 4)
                return TargetStop::Watched(std::max(addr, w.addr), w.kind);
        }
        return TargetStop::At(StopCause::Stepped);
    }
};

}  // namespace emu::gdb
