// What the GDB stub needs of the thing it debugs: a Cortex-M4F core with
// its board, seen through registers, memory, run control, breakpoints,
// watchpoints, board time and reset.
//
// The stub (gdb/session.h) is written against this interface only, so it
// is tested with a fake target and the board's adapter lives beside the
// board. A target runs only inside step() and resume(); between them it
// stands still, board time included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "core/scheduler.h"

namespace emu::gdb {

// Core registers, as the target keeps them. S0..S31 are the FPU's single
// registers as raw bits; the debugger sees them paired as D0..D15.
enum class CoreReg : unsigned {
    R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12,
    Sp, Lr, Pc, Xpsr,
    Msp, Psp, Primask, Basepri, Faultmask, Control,
    Fpscr,
    S0,
};
inline constexpr unsigned kSingleRegs = 32;
inline constexpr CoreReg SReg(unsigned i) { return static_cast<CoreReg>(static_cast<unsigned>(CoreReg::S0) + i); }

enum class WatchKind { Write, Read, Access };

// GDB's own signal numbers (not the host's), as stop replies carry them.
enum class Signal : uint8_t {
    None = 0,
    Int = 2,    // halted by the debugger
    Ill = 4,    // undefined instruction, emulator error
    Trap = 5,   // breakpoint, watchpoint, step
    Abrt = 6,   // the firmware aborted (thread-mode loop)
    Bus = 10,   // access outside the memory map
    Segv = 11,  // lockup: a fault that no handler could take
    Stop = 17,  // the firmware stopped in a stop handler
};

enum class StopCause {
    TimeReached,  // resume(): board time reached its limit; nothing to report
    Stepped,      // step(): one instruction ran (or an exception was entered)
    Breakpoint,
    Watchpoint,
    Fault,        // the emulator found the firmware stopped: see signal, message
};

struct TargetStop {
    StopCause cause = StopCause::TimeReached;
    uint32_t address = 0;  // Breakpoint: its address; Watchpoint: the accessed address
    WatchKind watch = WatchKind::Write;
    Signal signal = Signal::Trap;  // Fault: what the stop looks like to GDB
    std::string message;           // Fault: the emulator's one-line account

    static TargetStop At(StopCause cause, uint32_t address = 0) {
        TargetStop s;
        s.cause = cause;
        s.address = address;
        return s;
    }
    static TargetStop Watched(uint32_t address, WatchKind kind) {
        TargetStop s = At(StopCause::Watchpoint, address);
        s.watch = kind;
        return s;
    }
    static TargetStop Faulted(Signal signal, std::string message) {
        TargetStop s = At(StopCause::Fault);
        s.signal = signal;
        s.message = std::move(message);
        return s;
    }
};

class DebugTarget {
public:
    virtual ~DebugTarget() = default;

    virtual uint32_t readRegister(CoreReg r) = 0;
    // Takes effect at once (e.g. PC: the next instruction run).
    virtual void writeRegister(CoreReg r, uint32_t value) = 0;

    // Reads up to out.size() bytes from addr without side effects on the
    // board (a peripheral register shows its model's state; a receive FIFO is
    // not popped). Returns how many bytes could be read: it stops at the
    // first address nothing answers at.
    virtual size_t peekMemory(uint32_t addr, std::span<uint8_t> out) = 0;
    // Writes bytes as a debugger would: flash and ROM change (that is how
    // `load` works), peripheral registers see a write. False if any byte has
    // nowhere to go; nothing is written then.
    virtual bool pokeMemory(uint32_t addr, std::span<const uint8_t> bytes) = 0;

    // Runs one instruction. A pending interrupt may be entered first: the
    // step then ends on the handler's first instruction.
    virtual TargetStop step() = 0;
    // Runs until board time `until`, a breakpoint, a watchpoint or a stop.
    // A breakpoint at the PC where the run starts is not hit again.
    virtual TargetStop resume(Picos until) = 0;

    // Any number, at any address, never by writing into guest memory.
    virtual bool insertBreakpoint(uint32_t addr) = 0;
    virtual void removeBreakpoint(uint32_t addr) = 0;
    // Any range of len bytes (len >= 1).
    virtual bool insertWatchpoint(uint32_t addr, uint32_t len, WatchKind kind) = 0;
    virtual void removeWatchpoint(uint32_t addr, uint32_t len, WatchKind kind) = 0;

    virtual Picos now() const = 0;
    virtual uint64_t cycles() const = 0;  // core cycles since power-on
    // Power-on reset of the board: core halted at the reset vector.
    virtual void reset() = 0;
};

}  // namespace emu::gdb
