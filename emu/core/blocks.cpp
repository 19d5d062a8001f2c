// The block cache: what the core knows of each translated block (length,
// cost, the loops and traps it holds), the block hook that keeps board time
// on the hot path, the slow path, and the delay fast-forward.
#include <algorithm>

#include "chip/hw_nvic.h"
#include "core/cpu_impl.h"
#include "core/thumb.h"

namespace emu {

using cpu_detail::kControlSpsel;
namespace {

namespace scs = hw::scs;
using cpu_detail::kBlockCacheSize;
using cpu_detail::kBasepriWrite;
using cpu_detail::kBreakpoint;
using cpu_detail::kChecked;
using cpu_detail::kDelayPass;
using cpu_detail::kExclusive;
using cpu_detail::kFpCode;
using cpu_detail::kGuarded;
using cpu_detail::kLoopHead;
using cpu_detail::kObserved;
using cpu_detail::kSelfLoop;
using cpu_detail::kNoBlockStop;
using cpu_detail::kSpDown;
using thumb::isBne;
using thumb::kBranchToSelf;
using thumb::kSubsR0One;
using thumb::isFpInstruction;
using thumb::isWide;

// Instructions by which compiled code moves SP down: PUSH, SUB SP,SP,#imm
// (narrow); PUSH.W/STMDB SP!, STR Rt,[SP,#-imm]!, SUB(W) SP,SP,#imm, SUB
// SP,SP,Rm, VPUSH (wide). Writes of SP by MOV or MSR are not looked for; an
// exception entry still sees their result.
bool MovesSpDown(uint16_t hw1, uint16_t hw2) {
    if ((hw1 & 0xFE00u) == 0xB400u || (hw1 & 0xFF80u) == 0xB080u) return true;
    if (hw1 == 0xE92Du) return true;
    if (hw1 == 0xF84Du && (hw2 & 0x0F00u) == 0x0D00u) return true;
    if ((hw1 & 0xFBEFu) == 0xF1ADu && (hw2 & 0x0F00u) == 0x0D00u) return true;
    if ((hw1 & 0xFBFFu) == 0xF2ADu && (hw2 & 0x0F00u) == 0x0D00u) return true;
    if ((hw1 & 0xFFEFu) == 0xEBADu && (hw2 & 0x0F00u) == 0x0D00u) return true;
    return (hw1 & 0xFFBFu) == 0xED2Du && (hw2 & 0x0E00u) == 0x0A00u;
}

}  // namespace

// The start of block b: the stack check of the block before, then time.
// The block hook's hot path, inlined there (used only in this file).
[[gnu::always_inline]] inline void Cpu::Impl::enterBlock(BlockInfo& b) {
    currentBlock = &b;
    // Stores and FP instructions count only in the idle probe's passes.
    if (idle.probing()) [[unlikely]] {
        if (b.flags & kFpCode) idle.fpBlock();
        if (b.writesMemory && idle.storingBlock(b.storesTraced)) logStores(b);
    }
    if (spCheckPending) checkStack();
    if (b.flags & kSpDown) {
        spCheckPending = true;
        spMovedAt = b.addr;
    }
    // The slow path also takes a block that would run past the limit, and
    // one whose checked instructions the quick test cannot clear.
    const uint16_t slow = b.flags & slowFlags;
    if (time.cycles() + b.cost > stopAt || (slow != 0 && (slow != kChecked || !quickChecksPass(b)))) {
        slowBlock(b);
        return;
    }
    time.addCycles(b.cost);
}

void Cpu::Impl::onBlock(uc_engine* /*uc*/, uint64_t address, uint32_t size, void* user) {
    static_assert(sizeof(BlockInfo) <= 32, "the block cache's entries take half a cache line");
    Impl& s = *static_cast<Impl*>(user);
    BlockInfo& b = s.blocks[(address >> 1) & (kBlockCacheSize - 1)];
    if (b.addr != address || b.size != size) s.fillBlock(b, static_cast<uint32_t>(address), size);
    s.enterBlock(b);
}

// A stretch of the second engine starts as a block would (exact.cpp).
void Cpu::Impl::enterStretch(BlockInfo& b) {
    enteringStretch = true;
    enterBlock(b);
    enteringStretch = false;
}

// Whether an exception found takeable at a block's start (a mask lowered,
// a pend made while masked) is taken there, in the block hook, rather than
// by the run loop after a stop. The PC is the block's address there (the
// stacked PC is exact), and Unicorn goes on at the handler in the same run,
// as after an exception return in the interrupt hook: a slice per exception
// saved. The run loop takes it where it must act first: an event due by
// now, a stop already asked for, an exit address compiled into this run
// (exact end, an instruction to reach), the second engine about to run,
// a debugger stepping or watching.
bool Cpu::Impl::takesAtBlockStart() const {
    return uc == fastUc && !enteringStretch && !stopRequested && !haveReport && time.cycles() < runLimit &&
           !exact.endArranged() && !exact.resumeArranged() && trapAt == UINT32_MAX && debug.quiet();
}

// Takes exc before block b runs (its cycles are not charged).
void Cpu::Impl::enterAtBlockStart(unsigned exc, const BlockInfo& b) {
    blockStopAt = kNoBlockStop;
    enterException(exc, b.addr);
}

void Cpu::Impl::fillBlock(BlockInfo& b, uint32_t addr, uint32_t size) {
    b = BlockInfo{};
    b.addr = addr;
    b.size = size;
    const bool watchSp = stackWatch.mode != StackCheck::Off;
    thumb::RegTracker regs;  // the registers so far, from those at the block's start
    uint32_t off = 0;
    while (off < size) {
        const uint16_t hw1 = load16(addr + off);
        const uint16_t hw2 = isWide(hw1) ? load16(addr + off + 2) : 0;
        if (watchSp && MovesSpDown(hw1, hw2)) b.flags |= kSpDown;
        if (thumb::mayStore(hw1)) {
            const thumb::Access a = thumb::decodeAccess(hw1, hw2);
            const bool traced = a.store && a.kind != thumb::AccessKind::Exclusive && (a.base == 15 || regs[a.base].known()) &&
                                (a.index < 0 || regs[static_cast<unsigned>(a.index)].known());
            b.storesTraced = (b.writesMemory ? b.storesTraced : true) && traced;
            b.writesMemory = true;
        }
        regs.step(addr + off, hw1, hw2, literalWord());
        if (isWide(hw1)) {
            if (!(b.flags & kFpCode) && isFpInstruction(hw1, hw2)) {
                b.flags |= kFpCode;
                b.fpOffset = static_cast<uint16_t>(off);
            }
            off += 4;
        } else {
            off += 2;
        }
        ++b.instructions;
    }
    b.cost = b.instructions;
    const uint16_t first = load16(addr);
    if (b.instructions == 1 && (first == kBranchToSelf || (first == 0xF7FF && load16(addr + 2) == 0xBFFE))) {
        b.flags |= kSelfLoop;
    }
    if (addr == delayAddr && size <= delaySize && b.instructions == 2 && first == kSubsR0One && isBranchIfNotZero(addr + 2)) {
        b.flags |= kDelayPass;
        b.cost = kDelayLoopCyclesPerPass;
    }
    if (breakpoints.count(addr) != 0) b.flags |= kBreakpoint;
    if (observer) b.flags |= kObserved;
    findChecks(b);
    if (idle.enabled() && !observer) {
        noteBackwardBranch(b);
        if (!(b.flags & (kSelfLoop | kDelayPass)) && headArmed(addr)) b.flags |= kLoopHead;
    }
}

bool Cpu::Impl::isBranchIfNotZero(uint32_t addr) const { return isBne(load16(addr)); }

// After a block that moved SP down, or an exception entry: reports the
// first time the main stack pointer lies below the stack, and keeps the
// lowest seen. The bounds are the main stack's: a thread running on the
// process stack (CONTROL.SPSEL, as an RTOS runs its tasks, on stacks of
// its own) is not measured against them; its exception entries are, at
// the handler's first block, on MSP.
void Cpu::Impl::checkStack() {
    spCheckPending = false;
    StackWatch& w = stackWatch;
    const uint32_t sp = readReg(UC_ARM_REG_SP);
    if (w.mode == StackCheck::Off || sp >= w.bottom) return;
    if (!inHandler() && (readReg(UC_ARM_REG_CONTROL) & kControlSpsel) != 0) return;  // on PSP
    w.lowest = std::min(w.lowest, sp);
    if (w.reported) return;
    w.reported = true;
    if (w.report) w.report(sp, spMovedAt);
    if (w.mode == StackCheck::Stop) stopWith(StopKind::StackOverflow, "SP below the stack");
}

void Cpu::Impl::flushBlocks() {
    std::fill(blocks.begin(), blocks.end(), BlockInfo{});
    stretch.blocks.fill(BlockInfo{});
    currentBlock = nullptr;
}

void Cpu::Impl::requestStop() {
    stopRequested = true;
    uc_emu_stop(uc);
}

// Sets stopAt from the run limit and what is pending. Called after every
// change of exception state, and by the run loop.
void Cpu::Impl::updateAttention() {
    const unsigned hp = nvic.highestPending();
    // A pending exception that beats the active ones may be held off only
    // by PRIMASK/BASEPRI/FAULTMASK, which change without notice: poll.
    const bool mayPreempt = hp != 0 && nvic.preempts(hp, nvic.activeGroupPriority());
    stopAt = (mayPreempt || requests.any()) ? 0 : runLimit;
}

void Cpu::Impl::refreshLimit() {
    limitEvent = sched.nextEventTime();
    runLimit = std::min(time.cycleAt(runTarget), time.cycleAt(limitEvent));
    if (stopAt != 0) stopAt = runLimit;
}

void Cpu::Impl::slowBlock(BlockInfo& b) {
    // Where the run stops if this block does not run (see afterSlice).
    blockStopAt = b.addr;
    if (!requests.flashRestores.empty()) restoreFlash();
    if (basepriWritten) maskBasepri();
    if (requests.watchHit.valid) {
        reportWatchHit();
        return;
    }
    // The flash restores and a watch hit are done with: what is left the run loop serves.
    if (requests.any()) return requestStop();
    const unsigned hp = nvic.highestPending();
    if (hp != 0 && nvic.preempts(hp, executionPriority())) {
        if (takesAtBlockStart()) {
            enterAtBlockStart(hp, b);
            return;
        }
        return requestStop();
    }
    if (time.cycles() >= runLimit) return requestStop();
    updateAttention();
    // Before the breakpoint and observer: they see the split block's first part.
    if (time.cycles() + b.cost > runLimit && splitAtLimit(b)) return requestStop();
    // Before the breakpoint: a block stopped to be hooked has not run, and
    // its breakpoint is called when it does.
    if ((b.flags & cpu_detail::kAmbiguous) && hookAmbiguousAccesses(b)) return;
    if (b.flags & kBreakpoint) {
        if (skipBreakpointAt == b.addr) {
            skipBreakpointAt = UINT32_MAX;
        } else if (auto it = breakpoints.find(b.addr); it != breakpoints.end() && it->second(self)) {
            skipBreakpointAt = b.addr;
            stopWith(StopKind::Breakpoint, "breakpoint");
            return;
        }
    }
    if ((b.flags & kGuarded) && guardBlock(b)) return;
    if (b.flags & kBreakpoint) idle.taint();  // a skip would not call it
    if (b.flags & kLoopHead) {
        atLoopHead(b);
        // A skip moves board time up to the limit: the block may now end
        // past it and have to be split as above.
        if (time.cycles() + b.cost > runLimit && splitAtLimit(b)) return requestStop();
    }
    if (b.flags & kSelfLoop) {
        if (inHandler()) return stopWith(StopKind::HandlerLoop, "handler loops on itself");
        if (threadLoopStops(b.addr)) return stopWith(StopKind::ThreadLoop, "thread mode loops on itself");
        // Idle in the loop (one cycle per pass) until the next event.
        time.addCycles(runLimit - time.cycles());
        return requestStop();
    }
    if ((b.flags & kDelayPass) && fastForward && skipDelayPasses()) return requestStop();
    blockStopAt = kNoBlockStop;
    if (b.flags & kObserved) observer(b.addr, b.instructions);
    time.addCycles(b.cost);
    if (b.flags & kDelayPass) ++delayPasses;
}

// The slow path of a block that holds an instruction the core must see
// before it runs: an exclusive access, an FP instruction while the FPU is
// off, a checked instruction, an MSR BASEPRI. Returns true when the block
// must not run now. An idle pass that meets a fault, a stop or the
// exclusive monitor (state the idle probe does not compare) is not
// skipped; an MSR BASEPRI is repeated exactly (the probe compares BASEPRI).
bool Cpu::Impl::guardBlock(const BlockInfo& b) {
    if (b.flags & kExclusive) {
        idle.taint();
        if (monitorClearDue) {
            requestStop();  // the run loop clears the monitor first
            return true;
        }
        monitorMayBeOpen = true;
    }
    if ((b.flags & kFpCode) && fpTrap && guardFpInstruction(b)) return true;
    if ((b.flags & kChecked) && checkBlock(b)) {
        idle.taint();  // a fault, or a stop to reach a checked instruction
        return true;
    }
    if (b.flags & kBasepriWrite) {
        basepriWritten = true;
        needSlowPath();
    }
    return false;
}

// At the head of the delay loop with r0 passes left (0 = 2^32): skips
// whole passes as the exact run would execute them, up to the run limit.
// Returns true when the run must stop at this block (the limit falls
// inside the loop), false when the last pass is left to run.
bool Cpu::Impl::skipDelayPasses() {
    const uint32_t r0 = readReg(UC_ARM_REG_R0);
    const uint64_t left = r0 == 0 ? (1ull << 32) : r0;
    const uint64_t c = time.cycles();
    const uint64_t passesBeforeLimit = (runLimit - c + kDelayLoopCyclesPerPass - 1) / kDelayLoopCyclesPerPass;
    const bool stopInside = passesBeforeLimit < left;
    const uint64_t k = stopInside ? passesBeforeLimit : left - 1;
    if (k == 0) return false;
    const uint32_t before = r0 - static_cast<uint32_t>(k - 1);  // r0 before the k-th pass
    const uint32_t after = before - 1;
    writeReg(UC_ARM_REG_R0, after);
    // Flags of the k-th pass's subs, as the exact run leaves them.
    uint32_t nzcv = (after & 0x80000000u) | (after == 0 ? 1u << 30 : 0) | (before >= 1 ? 1u << 29 : 0) |
                    (before == 0x80000000u ? 1u << 28 : 0);
    writeReg(UC_ARM_REG_APSR_NZCV, nzcv);
    time.addCycles(k * kDelayLoopCyclesPerPass);
    delayPasses += k;
    return stopInside;
}

}  // namespace emu
