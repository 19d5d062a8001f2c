// The FP extension's context handling (ARMv7-M B1.5.7, B3.2.20-B3.2.22):
// lazy stacking with FPCCR.LSPEN, the deferred push of the FP registers at
// the first FP instruction of the handler (FPCAR), LSPERR when it faults,
// and FPDSCR as the FPSCR of a new FP context.
//
// The CPU engine sets CONTROL.FPCA by itself at the first FP instruction of
// a context, and loads FPSCR from a default of its own (0) then; it knows
// nothing of FPCCR. So an FP instruction that must be seen first (while
// LSPACT is set, or when a new context must take a nonzero FPDSCR) is
// handled like one that CPACR denies: before it runs the core does what
// the architecture does at that point. Every block records its first FP
// instruction (kFpCode); while fpTrap is set such a block takes the slow
// path, which prepares the context before that instruction: in the block
// hook when the block starts with it, else in a code hook there (added
// once, as for checked instructions), so that no translation is dropped
// however often the state changes. The run stops before the instruction
// only where the CPU engine must see a new CONTROL first, or where the
// hook cannot tell whether a conditional one runs (accesses.cpp). Firmware that leaves FPDSCR at 0 and never enters an
// exception with an FP context pays nothing; otherwise fpTrap is computed
// again where the context state changes (an entry, a return, the deferred
// push, a write of CPACR, FPCCR or FPDSCR).
// With ASPEN clear no FP instruction sets CONTROL.FPCA and none starts a
// new FP context (B3.2.20), but the engine would (setting FPCA, and
// loading FPSCR with its own default). So while ASPEN is clear the
// engine's FPCA is held set, and the architecture's is fpcaByCore: the
// entries, returns and tail-chains set both (engineControl), an MRS or
// MSR of CONTROL is run by the core (a checked instruction, accesses.cpp),
// and an entry takes its frame type from it (exceptions.cpp).
#include "chip/hw_nvic.h"
#include "core/cpu_impl.h"

namespace emu {
namespace {

namespace scs = hw::scs;
using cpu_detail::kControlFpca;
using cpu_detail::kControlNPriv;
using cpu_detail::kFpFrameRegs;

}  // namespace

// Whether FP instructions must be seen before they run.
bool Cpu::Impl::fpTrapped() const {
    return !scb.fpuEnabled() || (scb.fpccr() & scs::FPCCR_LSPACT) || fpContextTakesFpdscr();
}

// Whether the engine's CONTROL.FPCA is held set (FPCCR.ASPEN clear).
bool Cpu::Impl::fpcaHeld() const { return (scb.fpccr() & scs::FPCCR_ASPEN) == 0; }

// The CONTROL to give the engine for the architecture's control.
uint32_t Cpu::Impl::engineControl(uint32_t control) const { return fpcaHeld() ? control | kControlFpca : control; }

// CONTROL as the architecture has it.
uint32_t Cpu::Impl::architecturalControl() const {
    const uint32_t control = readReg(UC_ARM_REG_CONTROL);
    if (!fpcaHeld()) return control;
    return (control & ~kControlFpca) | (fpcaByCore ? kControlFpca : 0);
}

// After a write of FPCCR that set or cleared ASPEN: the engine's FPCA
// held or given back (the write is privileged: the engine takes it), and
// the blocks examined again (MRS and MSR of CONTROL are checked only
// while it is held).
void Cpu::Impl::aspenChanged() {
    const uint32_t control = readReg(UC_ARM_REG_CONTROL) & ~kControlFpca;
    writeReg(UC_ARM_REG_CONTROL, fpcaHeld() || fpcaByCore ? control | kControlFpca : control);
    flushBlocks();
}

// Keeps fpTrap, and with it the blocks' slow-path flags, as fpTrapped() says.
void Cpu::Impl::refreshFpTrap() {
    fpTrap = fpTrapped();
    const uint16_t notSlow = cpu_detail::kSpDown | (fpTrap ? 0 : cpu_detail::kFpCode);
    slowFlags = static_cast<uint16_t>(~notSlow);
}

// Exception entry with CONTROL.FPCA set and FPCCR.LSPEN: the frame keeps
// room for S0-S15 and FPSCR at fpArea, written only if the handler runs an
// FP instruction. FPCCR records the context the room belongs to and which
// faults could have been taken then (priority before the entry). fpTrap is
// recomputed by the entry once it has set CONTROL (activateHandler), as by
// a return (unstack, tailChain) after returnFromLazyFpFrame.
void Cpu::Impl::reserveLazyFpFrame(uint32_t fpArea, bool thread, uint32_t control) {
    const int prio = executionPriority();
    auto ready = [&](unsigned exc) { return nvic.state(exc).enabled && nvic.groupPriority(exc) < prio; };
    uint32_t fpccr = scb.fpccr() & ~(scs::FPCCR_USER | scs::FPCCR_THREAD | scs::FPCCR_HFRDY | scs::FPCCR_MMRDY |
                                     scs::FPCCR_BFRDY | scs::FPCCR_MONRDY);
    fpccr |= scs::FPCCR_LSPACT;
    if (thread && (control & kControlNPriv)) fpccr |= scs::FPCCR_USER;
    if (thread) fpccr |= scs::FPCCR_THREAD;
    if (prio > -1) fpccr |= scs::FPCCR_HFRDY;
    if (ready(scs::EXC_MEMMANAGE)) fpccr |= scs::FPCCR_MMRDY;
    if (ready(scs::EXC_BUSFAULT)) fpccr |= scs::FPCCR_BFRDY;
    scb.setFpccr(fpccr);
    scb.setFpcar(fpArea);
}

// At an exception return with an FP frame: true if the frame's FP part was
// never written (LSPACT still set; the registers still hold that context),
// which ends the lazy state.
bool Cpu::Impl::returnFromLazyFpFrame() {
    const uint32_t fpccr = scb.fpccr();
    if ((fpccr & scs::FPCCR_LSPACT) == 0) return false;
    scb.setFpccr(fpccr & ~scs::FPCCR_LSPACT);
    return true;
}

// The deferred push faulted: LSPERR (MLSPERR where the MPU refused it),
// and the fault pended as the context that reserved the room could have
// taken it (FPCCR.BFRDY, MMRDY), else HardFault FORCED; the FP instruction
// goes on (as in QEMU's model, which follows the architecture's pseudocode
// for lazy preservation).
void Cpu::Impl::lazyPushFault(uint32_t fpccr, bool mpuRefused) {
    if (mpuRefused) {
        scb.addCfsr(scs::CFSR_MLSPERR);
        pend(escalate(scs::EXC_MEMMANAGE, kPendedFault, (fpccr & scs::FPCCR_MMRDY) != 0));
        return;
    }
    scb.addCfsr(scs::CFSR_LSPERR);
    pend(escalate(scs::EXC_BUSFAULT, kPendedFault, (fpccr & scs::FPCCR_BFRDY) != 0));
}

// Whether the next FP instruction starts a new FP context whose FPSCR must
// come from a nonzero FPDSCR (CONTROL.FPCA clear, ASPEN set). With FPDSCR
// zero the CPU engine starts the context itself, as the architecture does.
bool Cpu::Impl::fpContextTakesFpdscr() const {
    return scb.fpdscr() != 0 && (scb.fpccr() & scs::FPCCR_ASPEN) && (readReg(UC_ARM_REG_CONTROL) & kControlFpca) == 0;
}

// Before an FP instruction runs (the FPU enabled): the deferred push of the
// lazy frame, then a new context's FPSCR from FPDSCR. Returns true if it
// wrote CONTROL, which the CPU engine must see before the instruction runs
// (the run stops before it).
bool Cpu::Impl::prepareFpContext() {
    uint32_t fpccr = scb.fpccr();
    if (fpccr & scs::FPCCR_LSPACT) {
        const uint32_t area = scb.fpcar();
        // The MPU checks the push as the context that reserved the room
        // (FPCCR.USER; HFRDY clear: it ran at priority -1 or -2).
        const int reservedAt = (fpccr & scs::FPCCR_HFRDY) ? 0 : -1;
        const bool mpuRefused = mpuRefuses(area, 4 * kFpFrameRegs.size(), Mpu::Access::Write,
                                           (fpccr & scs::FPCCR_USER) == 0, reservedAt);
        const std::array<uint32_t, kFpFrameRegs.size()> fp = readRegs(kFpFrameRegs);
        const bool ok = !mpuRefused && storeFrame(area, fp.data(), fp.size());
        fpccr &= ~scs::FPCCR_LSPACT;
        scb.setFpccr(fpccr);
        if (!ok) lazyPushFault(fpccr, mpuRefused);
    }
    const bool newContext = fpContextTakesFpdscr();
    if (newContext) {
        // FPCA set here, so that the engine does not start a context of its
        // own with its FPSCR default.
        writeReg(UC_ARM_REG_CONTROL, readReg(UC_ARM_REG_CONTROL) | kControlFpca);
        writeReg(UC_ARM_REG_FPSCR, scb.fpdscr());
    }
    refreshFpTrap();
    return newContext;
}

}  // namespace emu
