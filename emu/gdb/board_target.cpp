/*
 * Carries out a debugger's register, memory, breakpoint and run requests on the emulated board and
 * its core. Register numbers and watch kinds are translated on the way in, and the core's run
 * results become `TargetStop` values on the way out. The breakpoint and watch sets mirror what was
 * inserted into the core: `resume` consults the first to get off a breakpoint, and `fromWatchStop`
 * the second to name the kind of watch that was hit.
 */
#include "gdb/board_target.h"

namespace emu::gdb {

namespace {

constexpr uint32_t kXpsrFlags = 0xF8000000u;  // N Z C V Q

WatchAccess AccessOf(WatchKind kind) {
    switch (kind) {
    case WatchKind::Write: return WatchAccess::Write;
    case WatchKind::Read: return WatchAccess::Read;
    case WatchKind::Access: break;
    }
    return WatchAccess::Any;
}

// How a stop the emulator detects looks to GDB.
Signal SignalOf(StopKind kind) {
    switch (kind) {
    case StopKind::HandlerLoop: return Signal::Stop;
    case StopKind::ThreadLoop: return Signal::Abrt;
    case StopKind::Lockup:
    case StopKind::StackOverflow: return Signal::Segv;
    case StopKind::EmulatorError: return Signal::Ill;
    case StopKind::GuestExit:
    case StopKind::SysResetRequest:
    case StopKind::Breakpoint:
    case StopKind::Watchpoint: break;
    }
    // Breakpoints and watchpoints don't reach this through `fromRun`, which handles them first; a
    // guest exit or a reset request does, and shows as a trap.
    return Signal::Trap;
}

Reg CpuRegOf(CoreReg r) {
    switch (r) {
    case CoreReg::Sp: return Reg::SP;
    case CoreReg::Lr: return Reg::LR;
    case CoreReg::Pc: return Reg::PC;
    case CoreReg::Xpsr: return Reg::XPSR;
    case CoreReg::Msp: return Reg::MSP;
    case CoreReg::Psp: return Reg::PSP;
    case CoreReg::Primask: return Reg::PRIMASK;
    case CoreReg::Basepri: return Reg::BASEPRI;
    case CoreReg::Faultmask: return Reg::FAULTMASK;
    case CoreReg::Control: return Reg::CONTROL;
    case CoreReg::Fpscr: return Reg::FPSCR;
    default: break;
    }
    return static_cast<Reg>(static_cast<unsigned>(r));  // R0..R12 share their numbers
}

// Needs r at or above S0, since the unsigned difference would wrap below it.
unsigned SingleIndex(CoreReg r) { return static_cast<unsigned>(r) - static_cast<unsigned>(CoreReg::S0); }

}  // namespace

uint32_t BoardTarget::readRegister(CoreReg r) {
    // Everything numbered from S0 up is taken as a single-precision register, so FPSCR and the
    // core registers must be numbered below S0.
    if (r >= CoreReg::S0) return m_board.cpu().fpReg(SingleIndex(r));
    return m_board.cpu().reg(CpuRegOf(r));
}

void BoardTarget::writeRegister(CoreReg r, uint32_t value) {
    Cpu& cpu = m_board.cpu();
    if (r >= CoreReg::S0) {
        cpu.setFpReg(SingleIndex(r), value);
    } else if (r == CoreReg::Xpsr) {
        // With 0x01000003 in the register, writing 0xFFFFFFFF gives 0xF9000003: the low 27 bits
        // stay.
        cpu.setReg(Reg::XPSR, (cpu.reg(Reg::XPSR) & ~kXpsrFlags) | (value & kXpsrFlags));
    } else {
        cpu.setReg(CpuRegOf(r), value);
    }
}

size_t BoardTarget::peekMemory(uint32_t addr, std::span<uint8_t> out) { return m_board.debugRead(addr, out); }

bool BoardTarget::pokeMemory(uint32_t addr, std::span<const uint8_t> bytes) { return m_board.debugWrite(addr, bytes); }

uint64_t BoardTarget::cycles() const { return m_board.cpu().cycleCount(); }

TargetStop BoardTarget::step() {
    const RunResult r = m_board.cpu().step();
    if (r.outcome == RunOutcome::TimeReached) return TargetStop::At(StopCause::Stepped);
    return fromRun(r);
}

TargetStop BoardTarget::resume(Picos until) {
    // Off a breakpoint at the PC first, so that resuming there goes on.
    if (m_breakpoints.count(m_board.cpu().reg(Reg::PC) & ~1u) != 0) {
        TargetStop s = step();
        // A fault or watch hit during this one step is the answer; running on would lose it.
        if (s.cause != StopCause::Stepped) return s;
    }
    const RunResult r = m_board.runUntil(until);
    if (r.outcome == RunOutcome::TimeReached) return TargetStop::At(StopCause::TimeReached);
    return fromRun(r);
}

// Expects a result that did not end with `TimeReached`; both callers filter that out before
// `r.stop` is read.
TargetStop BoardTarget::fromRun(const RunResult& r) const {
    switch (r.stop.kind) {
    case StopKind::Breakpoint: return TargetStop::At(StopCause::Breakpoint, r.stop.handlerAddress);
    case StopKind::Watchpoint: return fromWatchStop(r.stop);
    default: break;
    }
    return TargetStop::Faulted(SignalOf(r.stop.kind), m_board.describeStop(r.stop));
}

// The watch that the access met, reported with its own kind (an access
// watch that saw a store is an awatch).
TargetStop BoardTarget::fromWatchStop(const StopReport& stop) const {
    const WatchKind seen = stop.watchWrite ? WatchKind::Write : WatchKind::Read;
    WatchKind kind = WatchKind::Access;
    for (const Watch& w : m_watches) {
        // One unsigned comparison checks both ends: for a watch at 0x100 of length 4, 0x103 gives
        // 3 and matches, while 0xFF wraps to 0xFFFFFFFF and is skipped.
        if (stop.watchAddress - w.addr >= w.len) continue;
        // An exact kind ends the search, so it wins over an access watch on the same bytes.
        if (w.kind == seen) {
            kind = seen;
            break;
        }
        if (w.kind == WatchKind::Access) kind = WatchKind::Access;
    }
    return TargetStop::Watched(stop.watchAddress, kind);
}

bool BoardTarget::insertBreakpoint(uint32_t addr) {
    m_board.cpu().insertDebugBreakpoint(addr);
    // Kept without the Thumb bit, as `resume` looks it up: 0x201 and 0x200 are one entry.
    m_breakpoints.insert(addr & ~1u);
    return true;
}

void BoardTarget::removeBreakpoint(uint32_t addr) {
    m_board.cpu().removeDebugBreakpoint(addr);
    m_breakpoints.erase(addr & ~1u);
}

bool BoardTarget::insertWatchpoint(uint32_t addr, uint32_t len, WatchKind kind) {
    // A repeated insert succeeds without reaching the core, so one removal undoes it. Watches on
    // the same range with different kinds are separate entries.
    if (!m_watches.insert(Watch{addr, len, kind}).second) return true;
    m_board.cpu().insertWatchpoint(addr, len, AccessOf(kind));
    return true;
}

void BoardTarget::removeWatchpoint(uint32_t addr, uint32_t len, WatchKind kind) {
    if (m_watches.erase(Watch{addr, len, kind}) == 0) return;
    m_board.cpu().removeWatchpoint(addr, len, AccessOf(kind));
}

}  // namespace emu::gdb
