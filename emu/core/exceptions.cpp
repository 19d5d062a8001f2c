// Exception entry, return and tail-chaining (ARMv7-M B1.5.6-B1.5.8),
// synchronous faults and their escalation (B1.5.5), and the exceptions that
// Unicorn raises on the core's behalf.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "chip/hw_nvic.h"
#include "core/cpu_impl.h"

namespace emu {

using cpu_detail::kControlFpca;
using cpu_detail::kControlNPriv;
using cpu_detail::kControlSpsel;
using cpu_detail::kFpFrameRegs;
namespace {

namespace scs = hw::scs;
using cpu_detail::kIpsrMask;
using cpu_detail::kXpsrApsr;
using cpu_detail::kXpsrIt;
using cpu_detail::kXpsrStackAlign;
using cpu_detail::kXpsrThumb;

// Unicorn's exception numbers (the CPU's EXCP_* values) seen in UC_HOOK_INTR.
constexpr uint32_t kIntrSwi = 2;
constexpr uint32_t kIntrPrefetchAbort = 3;
constexpr uint32_t kIntrDataAbort = 4;
constexpr uint32_t kIntrBkpt = 7;
constexpr uint32_t kIntrExceptionExit = 8;
constexpr uint32_t kIntrNoCp = 17;
constexpr uint32_t kIntrInvState = 18;
constexpr uint32_t kIntrUnaligned = 22;

constexpr uint32_t kExcReturnBase = 0xFFFFFFE1u;
constexpr uint32_t kExcReturnOnes = 0xFFFFFFE0u;  // bits 31:5; bit 4 is the frame type
constexpr uint32_t kExcReturnNoFp = 1u << 4;
constexpr uint32_t kExcReturnThread = 1u << 3;
constexpr uint32_t kExcReturnPsp = 1u << 2;
constexpr uint32_t kBasicFrame = 0x20;
constexpr uint32_t kFpFrame = 0x68;
// A handler's start: LR = EXC_RETURN, PC = its vector.
constexpr std::array<int, 2> kHandlerStart = {UC_ARM_REG_LR, UC_ARM_REG_PC};
// What decides which stack pointers may be read: CONTROL.nPRIV, IPSR.
constexpr std::array<int, 2> kModeRegs = {UC_ARM_REG_CONTROL, UC_ARM_REG_IPSR};
// Addresses at or above this are EXC_RETURN values, never fetched.
constexpr uint32_t kExcReturnRegion = 0xFFFFFF00u;
// Execute-never regions (B3.1): peripherals, external device and the system space.
constexpr uint32_t kXnFirst = 0x40000000u;
constexpr uint32_t kXnRamFirst = 0x60000000u;     // external RAM: executable
constexpr uint32_t kXnDeviceFirst = 0xA0000000u;  // device and system: execute-never

}  // namespace

bool Cpu::Impl::threadLoopStops(uint32_t addr) {
    switch (threadLoopMode) {
    case ThreadLoopMode::Stop: return true;
    case ThreadLoopMode::Idle: return stopLoops.count(addr) != 0;
    case ThreadLoopMode::StopIfNothingCanRun:
        return stopLoops.count(addr) != 0 || (!anyExceptionCanPreempt() && !(outsideWake && outsideWake()));
    }
    return true;
}

// Whether an exception could ever be taken from thread mode as it is now:
// an enabled device interrupt or a counting SysTick with its interrupt on,
// at a priority the masks let through. A thread-mode loop cannot pend
// PendSV or call SVC, and a fault needs an instruction that faults.
bool Cpu::Impl::anyExceptionCanPreempt() {
    const int priority = executionPriority();
    const auto admits = [&](unsigned exc) { return nvic.state(exc).enabled && nvic.groupPriority(exc) < priority; };
    for (unsigned exc = hw::scs::EXC_DEVICE_FIRST; exc < Nvic::kExceptions; ++exc)
        if (Nvic::exists(exc) && admits(exc)) return true;
    const uint32_t tick = hw::scs::SYST_CSR_ENABLE | hw::scs::SYST_CSR_TICKINT;
    return (systick.readCsr(true) & tick) == tick && admits(hw::scs::EXC_SYSTICK);
}

int Cpu::Impl::executionPriority() const {
    static constexpr std::array<int, 3> kMasks = {UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK};
    const std::array<uint32_t, 3> m = readRegs(kMasks);
    return nvic.executionPriority(m[0] & 1u, static_cast<uint8_t>(m[1]), m[2] & 1u);
}

// An exception pended from outside the code (SysTick, the board): an idle
// loop that polls the NVIC may now leave, so a verified one is checked anew.
void Cpu::Impl::pend(unsigned exc) {
    nvic.setPending(exc);
    updateAttention();
    idle.changedOutside();
}

// Writes mode state in the order Unicorn needs: privileged first, SPSEL
// only in thread mode, then xPSR, both stack pointers and CONTROL, and
// a CPSR write-back that refreshes the translator's cached mode.
void Cpu::Impl::setMode(uint32_t xpsr, uint32_t msp, uint32_t psp, uint32_t control) {
    writeReg(UC_ARM_REG_IPSR, 3);
    // In handler mode the write leaves SPSEL as it was.
    const uint32_t privileged = readReg(UC_ARM_REG_CONTROL) & ~kControlNPriv;
    writeReg(UC_ARM_REG_CONTROL, privileged);
    if ((privileged & kControlSpsel) != (control & kControlSpsel)) {
        writeReg(UC_ARM_REG_IPSR, 0);
        writeReg(UC_ARM_REG_CONTROL, (privileged & ~kControlSpsel) | (control & kControlSpsel));
    }
    static constexpr std::array<int, 4> kState = {UC_ARM_REG_XPSR_NZCVQG, UC_ARM_REG_MSP, UC_ARM_REG_PSP,
                                                  UC_ARM_REG_CONTROL};
    writeRegs(kState, {xpsr, msp, psp, control});
    writeReg(UC_ARM_REG_CPSR, readReg(UC_ARM_REG_CPSR));
    mpuHooks.stale = true;  // privilege and priority as the MPU's checks see them
}

// Both stack pointers, readable even from an unprivileged thread, given
// CONTROL and IPSR as they are.
void Cpu::Impl::bankedSps(uint32_t control, uint32_t ipsr, uint32_t& msp, uint32_t& psp) {
    const bool unprivThread = (ipsr & kIpsrMask) == 0 && (control & kControlNPriv);
    if (unprivThread) writeReg(UC_ARM_REG_IPSR, 3);
    static constexpr std::array<int, 2> kSps = {UC_ARM_REG_MSP, UC_ARM_REG_PSP};
    const std::array<uint32_t, 2> sps = readRegs(kSps);
    if (unprivThread) writeReg(UC_ARM_REG_IPSR, ipsr);
    msp = sps[0];
    psp = sps[1];
}

// Words of an exception frame: in one copy where the frame lies in one
// region (SRAM for a push), else word by word, up to the first that has
// nothing behind it (a push stops there, the words before it written).
bool Cpu::Impl::storeFrame(uint32_t addr, const uint32_t* words, size_t n) {
    if (addr >= hw::SRAM_BASE) {
        if (uint8_t* p = hostPtr(addr, 4 * n)) {
            std::memcpy(p, words, 4 * n);
            return true;
        }
    }
    for (size_t i = 0; i < n; ++i)
        if (!store32(addr + 4 * static_cast<uint32_t>(i), words[i])) return false;
    return true;
}

bool Cpu::Impl::loadFrame(uint32_t addr, uint32_t* words, size_t n) const {
    if (const uint8_t* p = hostPtr(addr, 4 * n)) {
        std::memcpy(words, p, 4 * n);
        return true;
    }
    for (size_t i = 0; i < n; ++i)
        if (!load32(addr + 4 * static_cast<uint32_t>(i), words[i])) return false;
    return true;
}

// Current SP of the given bank, readable even from an unprivileged thread.
uint32_t Cpu::Impl::bankedSp(int id) {
    const std::array<uint32_t, 2> mode = readRegs(kModeRegs);
    uint32_t msp = 0;
    uint32_t psp = 0;
    bankedSps(mode[0], mode[1], msp, psp);
    return id == UC_ARM_REG_PSP ? psp : msp;
}

// The handler address of exc. A vector read that fails escalates to
// HardFault with HFSR.VECTTBL (B1.5.5); failing for HardFault or NMI itself,
// it locks up. exc becomes what is taken.
bool Cpu::Impl::readVector(unsigned& exc, uint32_t& vector) {
    if (load32(scb.vtor() + 4 * exc, vector)) return true;
    scb.addHfsr(scs::HFSR_VECTTBL);
    if (exc != scs::EXC_HARDFAULT && exc != scs::EXC_NMI) {
        exc = scs::EXC_HARDFAULT;
        if (load32(scb.vtor() + 4 * exc, vector)) return true;
    }
    stopWith(StopKind::Lockup, "vector table read failed");
    return false;
}

// Takes exception exc now, with returnPc as the PC to stack (B1.5.6).
// Returns false if the run stops (lockup).
bool Cpu::Impl::enterException(unsigned exc, uint32_t returnPc) {
    if (events.entered) events.entered(exc, returnPc);
    // The frame's registers in the order stacked, after CONTROL and xPSR.
    static constexpr std::array<int, 8> kEntryRegs = {UC_ARM_REG_CONTROL, UC_ARM_REG_XPSR, UC_ARM_REG_R0,
                                                      UC_ARM_REG_R1,      UC_ARM_REG_R2,   UC_ARM_REG_R3,
                                                      UC_ARM_REG_R12,     UC_ARM_REG_LR};
    const std::array<uint32_t, 8> regs = readRegs(kEntryRegs);
    const uint32_t control = regs[0];
    const uint32_t xpsr = regs[1];
    const bool thread = (xpsr & kIpsrMask) == 0;
    // With FPCCR.ASPEN clear the frame follows the FPCA the core set (see fpcaByCore).
    const bool fpca = (scb.fpccr() & scs::FPCCR_ASPEN) ? (control & kControlFpca) != 0 : fpcaByCore;
    const bool onPsp = thread && (control & kControlSpsel);
    uint32_t msp = 0;
    uint32_t psp = 0;
    bankedSps(control, xpsr, msp, psp);
    uint32_t& sp = onPsp ? psp : msp;
    const uint32_t frameSize = fpca ? kFpFrame : kBasicFrame;
    const bool forceAlign = fpca || (scb.ccr() & scs::CCR_STKALIGN);
    const bool realign = forceAlign && (sp & 4u);
    const uint32_t frame = (sp - frameSize) & (forceAlign ? ~7u : ~3u);
    const bool lazyFp = fpca && (scb.fpccr() & scs::FPCCR_LSPEN);
    // The MPU checks the push with the privilege and priority of the
    // context being left; a refused frame is not written.
    const uint32_t pushed = fpca && !lazyFp ? kFpFrame - 4 : kBasicFrame;
    const bool mpuRefused = scb.mpu().enabled() &&
                            mpuRefuses(frame, pushed, Mpu::Access::Write, privileged(), executionPriority());
    // R0-R3, R12, LR, the return address, xPSR, then S0-S15 and FPSCR
    // where the FP part is pushed now.
    std::array<uint32_t, (kFpFrame - 4) / 4> words{};
    std::copy(regs.begin() + 2, regs.end(), words.begin());
    words[6] = returnPc & ~1u;
    words[7] = (xpsr & ~kXpsrStackAlign) | (realign ? kXpsrStackAlign : 0);
    size_t count = kBasicFrame / 4;
    if (fpca && !lazyFp) {
        const std::array<uint32_t, kFpFrameRegs.size()> fp = readRegs(kFpFrameRegs);
        std::copy(fp.begin(), fp.end(), words.begin() + count);
        count += fp.size();
    }
    const bool ok = !mpuRefused && storeFrame(frame, words.data(), count);
    if (ok && lazyFp) reserveLazyFpFrame(frame + 0x20, thread, control);
    sp = frame;
    const uint32_t excReturn = kExcReturnBase | (fpca ? 0 : kExcReturnNoFp) | (thread ? kExcReturnThread : 0) |
                               (onPsp ? kExcReturnPsp : 0);
    if (!ok) return stackingFault(exc, returnPc, xpsr, msp, psp, control, excReturn, mpuRefused);
    uint32_t vector = 0;
    if (!readVector(exc, vector)) return false;
    activateHandler(exc, vector, returnPc, EntryState{xpsr, msp, psp, control, excReturn});
    if ((vector & 1u) == 0) {
        // A handler address without the Thumb bit faults on its first fetch.
        return raiseFault(scs::EXC_USAGEFAULT, scs::CFSR_INVSTATE, vector);
    }
    return true;
}

// The frame push of an entry to exc faulted (a stack with nothing behind
// it): BusFault with STKERR, or MemManage with MSTKERR where the MPU
// refused it, derived from the entry (B1.5.6), taken at once
// without a frame of its own, or escalated to HardFault; at HardFault
// priority already, a lockup. SP has moved as if the frame were there. The
// exception being entered was not taken, so it stays pending (an SVCall or
// a fault too: SHCSR shows it pended), and is taken once the derived one
// returns, if it still can be (as QEMU's M-profile model does; not
// confirmed on silicon).
bool Cpu::Impl::stackingFault(unsigned exc, uint32_t returnPc, uint32_t xpsr, uint32_t msp, uint32_t psp,
                              uint32_t control, uint32_t excReturn, bool mpuRefused) {
    idle.taint();
    scb.addCfsr(mpuRefused ? scs::CFSR_MSTKERR : scs::CFSR_STKERR);
    const int prio = executionPriority();
    unsigned derived = escalate(mpuRefused ? scs::EXC_MEMMANAGE : scs::EXC_BUSFAULT, prio);
    if (!(nvic.groupPriority(derived) < prio) || exc == scs::EXC_HARDFAULT || exc == scs::EXC_NMI) {
        stopWith(StopKind::Lockup, "exception frame could not be pushed");
        return false;
    }
    nvic.setPending(exc);
    uint32_t vector = 0;
    if (!readVector(derived, vector)) return false;
    activateHandler(derived, vector, returnPc, EntryState{xpsr, msp, psp, control, excReturn});
    return true;
}

// Makes exc active and starts its handler at vector, in handler mode on
// MSP, with LR the EXC_RETURN of the entry; returnPc is where the entry
// came from.
void Cpu::Impl::activateHandler(unsigned exc, uint32_t vector, uint32_t returnPc, const EntryState& entry) {
    nvic.activate(exc);
    exclusiveBoundary();
    ++stats.entries;
    entryPcs.push_back(returnPc & ~1u);
    setMode((entry.xpsr & kXpsrApsr) | kXpsrThumb | exc, entry.msp, entry.psp,
            engineControl(entry.control & ~(kControlSpsel | kControlFpca)));
    startHandler(entry.excReturn, vector);
    if (stackWatch.mode != StackCheck::Off) {
        spCheckPending = true;  // the frame may lie below the stack: seen at the handler's first block
        spMovedAt = returnPc & ~1u;
    }
    sleeping = false;
    updateAttention();
}

// The exception that fault exc becomes (B1.5.5): exc itself where it is
// enabled, ready and pre-empts execution priority prio, else HardFault,
// with HFSR.FORCED. A HardFault stays one. Every fault path asks this;
// whether the result can be taken (else a lockup) is the caller's test,
// as what a lockup leaves differs. A fault that is pended rather than
// taken at once (an imprecise BusFault, the lazy FP push's) passes
// kPendedFault: only its enable and readiness count.
unsigned Cpu::Impl::escalate(unsigned exc, int prio, bool ready) {
    if (exc == scs::EXC_HARDFAULT) return exc;
    if (ready && nvic.state(exc).enabled && nvic.groupPriority(exc) < prio) return exc;
    scb.addHfsr(scs::HFSR_FORCED);
    return scs::EXC_HARDFAULT;
}

// A synchronous fault (B1.5.5): taken if enabled and able to pre-empt,
// else escalated to HardFault; a HardFault that cannot be taken is a lockup.
bool Cpu::Impl::raiseFault(unsigned exc, uint32_t cfsrBits, uint32_t returnPc) {
    idle.taint();  // a pass that faults is not idle
    const int prio = executionPriority();
    scb.addCfsr(cfsrBits);
    if (events.fault) events.fault(exc, cfsrBits, returnPc);
    const unsigned target = escalate(exc, prio);
    if (!(nvic.groupPriority(target) < prio)) {
        stopWith(StopKind::Lockup, "fault while the hard fault handler or NMI was active");
        return false;
    }
    return enterException(target, returnPc);
}

// Whether EXC_RETURN may return from exc (B1.5.8 ExceptionReturn): bits
// 31:5 all ones (other values are UNPREDICTABLE there; the emulator takes
// them as INVPC too), a return mode of 1, 9 or D, exc active, a return to
// handler mode with another exception active, and a return to thread mode
// with none (unless CCR.NONBASETHRDENA).
bool Cpu::Impl::validReturn(unsigned exc, uint32_t excReturn) const {
    if ((excReturn & kExcReturnOnes) != kExcReturnOnes || exc == 0 || !nvic.state(exc).active) return false;
    const unsigned nested = nvic.activeCount();
    switch (excReturn & 0xFu) {
    case 0x1: return nested > 1;
    case 0x9:
    case 0xD: return nested == 1 || (scb.ccr() & scs::CCR_NONBASETHRDENA) != 0;
    default: return false;
    }
}

// An invalid return: exc is deactivated and UsageFault INVPC is taken in
// its place on the same frame, LR = EXC_RETURN, or escalated (B1.5.8).
void Cpu::Impl::invalidReturn(unsigned exc, uint32_t excReturn) {
    idle.taint();
    nvic.deactivate(exc);
    if (!entryPcs.empty()) entryPcs.pop_back();
    scb.addCfsr(scs::CFSR_INVPC);
    const int prio = executionPriority();
    const unsigned target = escalate(scs::EXC_USAGEFAULT, prio);
    if (!(nvic.groupPriority(target) < prio)) {
        stopWith(StopKind::Lockup, "invalid exception return at HardFault priority");
        return;
    }
    tailChain(target, excReturn);
}

// The frame pop of an exception return faulted (B1.5.8: the returning
// exception is deactivated before PopStack): BusFault with UNSTKERR (or
// MemManage with MUNSTKERR where the MPU refused the frame) at the
// priority that results, or HardFault FORCED where BusFault is disabled or
// cannot pre-empt, taken by tail-chaining with the same EXC_RETURN (the
// frame and SP stay as they were); a lockup where neither can be taken.
void Cpu::Impl::unstackingFault(uint32_t excReturn, bool mpuRefused) {
    idle.taint();
    scb.addCfsr(mpuRefused ? scs::CFSR_MUNSTKERR : scs::CFSR_UNSTKERR);
    const int prio = executionPriority();
    const unsigned target = escalate(mpuRefused ? scs::EXC_MEMMANAGE : scs::EXC_BUSFAULT, prio);
    if (!(nvic.groupPriority(target) < prio)) {
        stopWith(StopKind::Lockup, "exception frame could not be popped");
        return;
    }
    tailChain(target, excReturn);
}

// Exception return (B1.5.8), from the INTR hook with PC = EXC_RETURN & ~1.
void Cpu::Impl::exceptionReturn(uint32_t excReturn) {
    const unsigned exc = readReg(UC_ARM_REG_IPSR) & kIpsrMask;
    if (!validReturn(exc, excReturn)) {
        invalidReturn(exc, excReturn);
        return;
    }
    if (events.returned) events.returned(exc, excReturn);
    nvic.deactivate(exc);
    if (!entryPcs.empty()) entryPcs.pop_back();
    if (exc != scs::EXC_NMI) writeReg(UC_ARM_REG_FAULTMASK, 0);
    const bool toThread = (excReturn & kExcReturnThread) != 0;
    const unsigned hp = nvic.highestPending();
    if (hp != 0 && nvic.preempts(hp, executionPriority())) {
        tailChain(hp, excReturn);
        return;
    }
    unstack(excReturn, toThread);
    exclusiveBoundary();
    updateAttention();
}

// Exception entry and return clear the local exclusive monitor
// (ClearExclusiveLocal in ExceptionTaken and ExceptionReturn, B1.5.6 and
// B1.5.8), so a STREX after an exception between it and its LDREX fails.
// Unicorn keeps the monitor to itself and does not clear it then: the
// clear is made due here, and done by the run loop before the next block
// that holds an LDREX or STREX runs (only if one ran since the last clear,
// so code without exclusives pays nothing).
void Cpu::Impl::exclusiveBoundary() {
    if (monitorMayBeOpen) monitorClearDue = true;
}

// Clears Unicorn's monitor by running a CLREX on the second engine (the
// context carries the monitor back), from the last word of the
// ROM region (beyond the ROM stand-in's image; the word is put back after).
// Not inside an IT block, where the CLREX would be conditional and would
// advance the IT state: there the clear is given up (not confirmed to
// matter for any code here, which has no exclusives).
void Cpu::Impl::clearExclusiveMonitor() {
    idle.taint();  // a run of its own, which a skipped pass would not make
    monitorClearDue = false;
    monitorMayBeOpen = false;
    if (readReg(UC_ARM_REG_XPSR) & kXpsrIt) return;
    constexpr uint32_t kStub = hw::ROM_BASE + hw::ROM_SIZE - 4;
    static constexpr std::array<uint8_t, 4> kClrex = {0xBF, 0xF3, 0x2F, 0x8F};
    uint8_t* word = hostPtr(kStub, kClrex.size());
    std::array<uint8_t, 4> saved{};
    std::memcpy(saved.data(), word, saved.size());
    std::memcpy(word, kClrex.data(), kClrex.size());
    const uint32_t pc = readReg(UC_ARM_REG_PC);
    // On the second engine, whose runs are always counted (exact.cpp): an
    // exit on the main one would drop its translations at every exception.
    check(uc_context_save(fastUc, stretch.context), "save context");
    check(uc_context_restore(stretch.uc, stretch.context), "restore context");
    const uc_err err = uc_emu_start(stretch.uc, kStub | 1u, kStub + 4, 0, 1);
    uc_context_save(stretch.uc, stretch.context);
    check(uc_context_restore(fastUc, stretch.context), "restore context");
    std::memcpy(word, saved.data(), saved.size());
    dropCode(stretch.uc, kStub, kStub + 4);
    writeReg(UC_ARM_REG_PC, pc | 1u);
    if (err != UC_ERR_OK) stopWith(StopKind::EmulatorError, "the run that clears the exclusive monitor failed");
}

// Tail-chaining: the frame stays, the next handler starts at once, with
// CONTROL.FPCA clear as every exception entry leaves it (B1.5.6
// ExceptionTaken); EXC_RETURN still describes the frame on the stack.
void Cpu::Impl::tailChain(unsigned exc, uint32_t excReturn) {
    uint32_t vector = 0;
    if (!readVector(exc, vector)) return;
    nvic.activate(exc);
    exclusiveBoundary();
    ++stats.tailChains;
    entryPcs.push_back(stackedPcOf(excReturn));
    writeReg(UC_ARM_REG_IPSR, exc);
    mpuHooks.stale = true;
    writeReg(UC_ARM_REG_CONTROL, engineControl(readReg(UC_ARM_REG_CONTROL) & ~kControlFpca));
    writeReg(UC_ARM_REG_CPSR, readReg(UC_ARM_REG_CPSR));
    startHandler(excReturn, vector);
    updateAttention();
}

// A handler's start, once CONTROL.FPCA is cleared (entry, tail-chain): LR
// the EXC_RETURN, PC its vector, and no FP context, so that a nonzero
// FPDSCR makes its first FP instruction one to see.
void Cpu::Impl::startHandler(uint32_t excReturn, uint32_t vector) {
    fpcaByCore = false;
    writeRegs(kHandlerStart, {excReturn, vector | 1u});
    refreshFpTrap();
}

uint32_t Cpu::Impl::frameAddress(uint32_t excReturn) {
    return (excReturn & kExcReturnPsp) ? bankedSp(UC_ARM_REG_PSP) : bankedSp(UC_ARM_REG_MSP);
}

uint32_t Cpu::Impl::stackedPcOf(uint32_t excReturn) {
    uint32_t pc = 0;
    load32(frameAddress(excReturn) + 0x18, pc);
    return pc;
}

void Cpu::Impl::unstack(uint32_t excReturn, bool toThread) {
    const bool fpFrame = (excReturn & kExcReturnNoFp) == 0;
    const std::array<uint32_t, 2> mode = readRegs(kModeRegs);
    const uint32_t nPriv = mode[0] & kControlNPriv;
    uint32_t msp = 0;
    uint32_t psp = 0;
    bankedSps(mode[0], mode[1], msp, psp);
    uint32_t& sp = (excReturn & kExcReturnPsp) ? psp : msp;
    const uint32_t frame = sp;
    // The MPU checks the pop with the privilege of the context returned
    // to, at the priority after the returning exception is deactivated.
    const bool mpuOn = scb.mpu().enabled();
    const bool toPrivileged = mpuOn && (!toThread || nPriv == 0);
    const int prio = mpuOn ? executionPriority() : 0;
    bool mpuRefused = mpuOn && mpuRefuses(frame, kBasicFrame, Mpu::Access::Read, toPrivileged, prio);
    std::array<uint32_t, 8> w{};
    bool ok = !mpuRefused && loadFrame(frame, w.data(), w.size());
    std::array<uint32_t, 17> fp{};
    // A lazy frame whose FP part was never written: the registers hold it.
    const bool fpLive = fpFrame && returnFromLazyFpFrame();
    if (ok && fpFrame && !fpLive) {
        mpuRefused = mpuOn && mpuRefuses(frame + kBasicFrame, 4 * fp.size(), Mpu::Access::Read, toPrivileged, prio);
        ok = !mpuRefused && loadFrame(frame + kBasicFrame, fp.data(), fp.size());
    }
    if (!ok) {
        unstackingFault(excReturn, mpuRefused);
        return;
    }
    const uint32_t xpsr = w[7];
    sp = frame + (fpFrame ? kFpFrame : kBasicFrame) + ((xpsr & kXpsrStackAlign) ? 4 : 0);
    uint32_t control = nPriv;
    if (toThread && (excReturn & kExcReturnPsp)) control |= kControlSpsel;
    if (fpFrame) control |= kControlFpca;
    fpcaByCore = fpFrame;
    const uint32_t ipsr = toThread ? 0 : (xpsr & kIpsrMask);
    setMode((xpsr & ~(kIpsrMask | kXpsrStackAlign)) | kXpsrThumb | ipsr, msp, psp, engineControl(control));
    if (fpFrame && !fpLive) writeRegs(kFpFrameRegs, fp);
    static constexpr std::array<int, 7> kStacked = {UC_ARM_REG_R0,  UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                                    UC_ARM_REG_R12, UC_ARM_REG_LR, UC_ARM_REG_PC};
    writeRegs(kStacked, {w[0], w[1], w[2], w[3], w[4], w[5], w[6] | 1u});
    refreshFpTrap();  // CONTROL.FPCA as the frame says
    // A return into an IT block with the MPU on: the next run starts
    // there, so that the rest of the IT block is checked exactly.
    if (mpuHooks.installed && (xpsr & kXpsrIt)) requestStop();
    ++stats.returns;
}

// A fetch from an address with nothing behind it: BusFault IBUSERR,
// precise, stacking the address fetched (B3.2.15); BFAR is not written.
// In an execute-never region of the default memory map (B3.1: peripheral,
// device and system space) the fetch is refused before it reaches the
// bus: MemManage IACCVIOL, MMFAR not written.
bool Cpu::Impl::instructionBusError(uint32_t pc) {
    const bool executeNever = (pc >= kXnFirst && pc < kXnRamFirst) || pc >= kXnDeviceFirst;
    if (executeNever) return raiseFault(scs::EXC_MEMMANAGE, scs::CFSR_IACCVIOL, pc);
    lastBusError = BusError{true, pc, false, true, true};
    return raiseFault(scs::EXC_BUSFAULT, scs::CFSR_IBUSERR, pc);
}

// Unicorn's invalid instruction: with EPSR.T clear (a BX, BLX, POP or LDR
// to PC of an even address, or a vector without bit 0) it is the INVSTATE
// UsageFault of executing in ARM state (B1.4.2), stacking the target.
bool Cpu::Impl::undefinedOrInvalidState(uint32_t pc) {
    const bool thumb = (readReg(UC_ARM_REG_XPSR) & kXpsrThumb) != 0;
    return raiseFault(scs::EXC_USAGEFAULT, thumb ? scs::CFSR_UNDEFINSTR : scs::CFSR_INVSTATE, pc);
}

// A BKPT that the handler serves (semihosting) runs as one instruction:
// the rest of its block did not run, and the core goes on after it.
bool Cpu::Impl::serveBkpt(uint32_t pc) {
    if (!bkptHandler) return false;
    const auto imm = static_cast<uint8_t>(load16(pc));  // BKPT #imm8: 0xBE00 | imm8
    const Cpu::BkptAction action = bkptHandler(self, imm);
    if (action == Cpu::BkptAction::Fault) return false;
    constexpr uint32_t kBkptSize = 2;
    takeBackRestOfBlock(pc + kBkptSize);
    writeReg(UC_ARM_REG_PC, (pc + kBkptSize) | 1u);
    if (action == Cpu::BkptAction::Stop) stopWith(StopKind::GuestExit, "the firmware ended the run");
    return true;
}

void Cpu::Impl::onInterrupt(uc_engine* /*uc*/, uint32_t intno, void* user) {
    static_cast<Impl*>(user)->handleInterrupt(intno);
}

void Cpu::Impl::handleInterrupt(uint32_t intno) {
    const uint32_t pc = readReg(UC_ARM_REG_PC);
    switch (intno) {
    case kIntrExceptionExit: exceptionReturn(pc | 1u); break;
    case kIntrSwi: raiseFault(scs::EXC_SVCALL, 0, pc); break;
    case kIntrPrefetchAbort:
        if (pc >= kExcReturnRegion) {
            exceptionReturn(pc | 1u);
        } else if (pc >= kXnFirst) {
            // Execution from an execute-never region: MemManage IACCVIOL.
            raiseFault(scs::EXC_MEMMANAGE, scs::CFSR_IACCVIOL, pc);
        } else {
            instructionBusError(pc);
        }
        break;
    case kIntrNoCp: raiseFault(scs::EXC_USAGEFAULT, scs::CFSR_NOCP, pc); break;
    case kIntrInvState: raiseFault(scs::EXC_USAGEFAULT, scs::CFSR_INVSTATE, pc); break;
    case kIntrUnaligned: raiseFault(scs::EXC_USAGEFAULT, scs::CFSR_UNALIGNED, pc); break;
    case kIntrBkpt:
        if (serveBkpt(pc)) break;
        // No debugger attached: a BKPT escalates to HardFault (DEBUGEVT).
        scb.addHfsr(scs::HFSR_DEBUGEVT);
        raiseFault(scs::EXC_HARDFAULT, 0, pc);
        break;
    case kIntrDataAbort:
    default: {
        char msg[64];
        std::snprintf(msg, sizeof msg, "unhandled CPU exception %u", intno);
        stopWith(StopKind::EmulatorError, msg);
        break;
    }
    }
    if (haveReport) requestStop();
}

}  // namespace emu
