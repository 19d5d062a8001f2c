// The core's public interface, Unicorn set-up, the run loop and stops.
#include "core/cpu.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>

#include "chip/hw_nvic.h"
#include "core/cpu_impl.h"
#include "core/thumb.h"

namespace emu {

using cpu_detail::kNoExit;

namespace scs = hw::scs;
using cpu_detail::kIpsrMask;
using cpu_detail::kXpsrThumb;
using thumb::kWfe;
using thumb::kWfi;

// The switch has no default, so compilers that warn about unhandled enumerators point here when a
// StopKind is added. A value outside the enum falls through to "?". The name opens the message
// that stopWith builds.
const char* StopKindName(StopKind kind) {
    switch (kind) {
    case StopKind::HandlerLoop: return "handler loop";
    case StopKind::ThreadLoop: return "thread loop";
    case StopKind::Lockup: return "lockup";
    case StopKind::SysResetRequest: return "system reset request";
    case StopKind::Breakpoint: return "breakpoint";
    case StopKind::Watchpoint: return "watchpoint";
    case StopKind::StackOverflow: return "stack overflow";
    case StopKind::EmulatorError: return "emulator error";
    case StopKind::GuestExit: return "guest exit";
    }
    return "?";
}

namespace {


}  // namespace

// The callbacks capture this and may run in the middle of a guest store to an SCS register, where
// the engine cannot be stopped and reconfigured on the spot. Those for reset and MPU changes
// therefore only set a flag, which the run loop acts on between slices.
Cpu::Impl::Impl(Cpu& cpu, Scheduler& s)
    : self(cpu),
      sched(s),
      systick(s, time, kSysTickAltClockHz, [this] { pend(scs::EXC_SYSTICK); }),
      scb(nvic, systick,
          SystemControl::Hooks{
              [this] { return readReg(UC_ARM_REG_IPSR) & kIpsrMask; },
              [this] {
                  // serviceRequests turns this into a SysResetRequest stop; the core itself is not
                  // reset here.
                  requests.reset = true;
                  needSlowPath();
              },
              [this] { refreshFpTrap(); },
              [this](const char* what, uint32_t addr) {
                  guestErrors.report("SCS", what, GuestErrorChannel::Place::Address, addr);
              },
              [this] { flushBlocks(); },
              [this] { refreshFpTrap(); },
              [this] {
                  // Picked up by prepareSlice, which brings the MPU hooks up to date before the
                  // next slice.
                  requests.mpuChanged = true;
                  needSlowPath();
              },
          }) {
    // Runs in the body, once every member exists: the engine is handed pointers into the flash,
    // ROM and SRAM buffers and to this object.
    openUnicorn();
}

Cpu::Impl::~Impl() {
    closeStretchEngine();
    if (faultSnapshot.registers != nullptr) uc_context_free(faultSnapshot.registers);
    // fastUc holds the handle that openUnicorn opened, so it is the one closed here, and uc is not
    // closed as well.
    if (fastUc != nullptr) uc_close(fastUc);
}

// The exception text joins the step and Unicorn's own message, as in "map flash: ...", so a failed
// set-up names the call that failed.
void Cpu::Impl::check(uc_err err, const char* what) const {
    if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
}

void Cpu::Impl::openUnicorn() {
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), "uc_open");
    // Must be the first call after uc_open, or the model is refused.
    check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4), "set CPU model");
    codeCache.open(uc);
    // The engine works directly on the host buffer, so it must neither move nor be freed while
    // mapped, and a host-side write is visible to the guest at once. Flash and ROM are mapped
    // without write permission, so a guest store there reaches the write-protect hook instead of
    // changing the image.
    check(uc_mem_map_ptr(uc, hw::FLASH_BASE, flash.size(), UC_PROT_READ | UC_PROT_EXEC, flash.data()), "map flash");
    check(uc_mem_map_ptr(uc, hw::ROM_BASE, rom.size(), UC_PROT_READ | UC_PROT_EXEC, rom.data()), "map ROM");
    check(uc_mem_map_ptr(uc, hw::SRAM_BASE, sram.size(), UC_PROT_ALL, sram.data()), "map SRAM");
    check(uc_mmio_map(uc, hw::SCS_BASE, hw::SCS_SIZE, &Impl::scsRead, this, &Impl::storeToScs, this), "map SCS");
    uc_hook h{};
    // A begin of 1 above an end of 0 is Unicorn's way of asking for a hook on all addresses; the
    // hooks below use the same pair.
    check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Impl::onBlock), this, 1, 0), "block hook");
    check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Impl::onInterrupt), this, 1, 0), "intr hook");
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(&Impl::onWriteProt), this, 1, 0),
          "write-protect hook");
    check(uc_hook_add(uc, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&Impl::onUnmapped), this, 1, 0),
          "unmapped hook");
    fastUc = uc;
    openStretchEngine();
}

// Builds the report from the registers as they are at the call, then asks the engine to stop.
// Further causes are ignored until stopped() or a new runUntil clears haveReport.
void Cpu::Impl::stopWith(StopKind kind, const char* what) {
    if (haveReport) return;  // the first cause is the one reported
    haveReport = true;
    StopReport& r = report;
    // Cleared whole, so that no fault or watch address from an earlier stop shows up in this one.
    r = StopReport{};
    r.kind = kind;
    r.exception = readReg(UC_ARM_REG_IPSR) & kIpsrMask;
    // A stop before a block is at that block, whatever a stale PC says.
    r.handlerAddress = (blockStopAt != cpu_detail::kNoBlockStop ? blockStopAt : readReg(UC_ARM_REG_PC)) & ~1u;
    r.cfsr = scb.cfsr();
    r.hfsr = scb.hfsr();
    // When both valid bits are set, the bus fault address is the one reported.
    if (r.cfsr & scs::CFSR_BFARVALID) {
        r.faultAddress = scb.bfar();
        r.faultAddressValid = true;
    } else if (r.cfsr & scs::CFSR_MMARVALID) {
        r.faultAddress = scb.mmfar();
        r.faultAddressValid = true;
    }
    // entryPcs is used as a stack: its last element belongs to the innermost handler, and 0 stands
    // for no entry recorded.
    r.stackedPc = entryPcs.empty() ? 0 : entryPcs.back();
    char line[256];
    // snprintf cuts the line at 255 characters. The fault address and bus error are appended to
    // the string afterwards, so they are not cut with it.
    std::snprintf(line, sizeof line,
                  "%s: %s at 0x%08x, exception %u, CFSR 0x%08x, HFSR 0x%08x, stacked PC 0x%08x", StopKindName(kind),
                  what, r.handlerAddress, r.exception, r.cfsr, r.hfsr, r.stackedPc);
    r.message = line;
    if (r.faultAddressValid) {
        std::snprintf(line, sizeof line, ", address 0x%08x", r.faultAddress);
        r.message += line;
    }
    r.busError = busErrorNote();
    if (!r.busError.empty()) r.message += ", " + r.busError;
    // Has to come after the report is filled in: it overwrites the PC read above and appends to
    // the finished message.
    if (kind == StopKind::Lockup) enterLockup();
    requestStop();
}

// The lockup state (B1.5.15): the core fetches from 0xFFFFFFFE and executes
// nothing until a reset, so a debugger reads that PC; the stop line keeps
// the address where it locked up. A run resumed in lockup stops again.
void Cpu::Impl::enterLockup() {
    constexpr uint32_t kLockupPc = 0xFFFFFFFEu;
    // The note is added only on entry to the state; a run resumed in lockup gets a report without
    // it.
    if (!lockedUp) report.message += ", the core in the lockup state (PC 0xfffffffe)";
    lockedUp = true;
    // Otherwise stopWith would go on reporting the old block address instead of the lockup PC.
    blockStopAt = cpu_detail::kNoBlockStop;
    writeReg(UC_ARM_REG_PC, kLockupPc | 1u);  // EPSR.T stays set
}

// Hands the caller a copy of the report and clears haveReport, so that the next stop can record
// its own cause.
RunResult Cpu::Impl::stopped() {
    haveReport = false;
    RunResult res;
    res.outcome = RunOutcome::Stopped;
    res.stop = report;
    return res;
}

// Acts on what hooks and callbacks left for the run loop. Returns false
// when the run must end.
bool Cpu::Impl::serviceRequests() {
    // Comes first, so that a locked-up core takes no fault or interrupt; only reset() clears
    // lockedUp.
    if (lockedUp) {
        stopWith(StopKind::Lockup, "still locked up");
        return false;
    }
    if (!requests.flashRestores.empty()) restoreFlash();
    // Returns ahead of the checks below, so a reset or fault requested in the same slice stays
    // flagged for the next run.
    if (requests.watchHit.valid) return reportWatchHit();
    if (requests.reset) {
        // Cleared before the stop, or a resumed run would stop again on the same request.
        requests.reset = false;
        stopWith(StopKind::SysResetRequest, "AIRCR.SYSRESETREQ written");
        return false;
    }
    if (requests.invState) {
        requests.invState = false;
        if (!raiseFault(scs::EXC_USAGEFAULT, scs::CFSR_INVSTATE, readReg(UC_ARM_REG_PC) & ~1u)) return false;
    }
    if (requests.fault.valid) {
        // Copied out and cleared first, so that the fault is served once even if raising it ends
        // the run.
        const PendingFault f = requests.fault;
        requests.fault = PendingFault{};
        undoPastFault();
        if (f.addressValid) scb.setBfar(f.address);
        // A precise fault leaves PC at its instruction (Unicorn may have
        // stopped at its block's start), so a lockup names it too.
        if (f.pc != 0) writeReg(UC_ARM_REG_PC, f.pc | 1u);
        if (!raiseFault(f.exc, f.cfsr, readReg(UC_ARM_REG_PC))) return false;
    }
    // Checked after the faults, so the comparison uses the execution priority they left behind. A
    // highestPending of 0 means that nothing is pending.
    const unsigned hp = nvic.highestPending();
    if (hp != 0 && nvic.preempts(hp, executionPriority())) {
        if (!enterException(hp, readReg(UC_ARM_REG_PC))) return false;
    }
    if (monitorClearDue) clearExclusiveMonitor();
    // Raising a fault or entering an exception can itself record a stop, for example from the
    // stack check, so success above does not yet mean that the run goes on.
    return !haveReport;
}

// WFI wakes on an exception that would pre-empt were PRIMASK clear
// (B1.5.19): BASEPRI and FAULTMASK still hold it off.
bool Cpu::Impl::wakesFromSleep() const {
    const unsigned hp = nvic.highestPending();
    const int prio = nvic.executionPriority(false, static_cast<uint8_t>(readReg(UC_ARM_REG_BASEPRI)),
                                            readReg(UC_ARM_REG_FAULTMASK) & 1u);
    // This only decides on waking. With PRIMASK set and an interrupt pending, the result is true,
    // yet serviceRequests does not enter the handler, so execution goes on after the WFI.
    return hp != 0 && nvic.preempts(hp, prio);
}

// Ends a slice: the reason Unicorn returned.
bool Cpu::Impl::finishSlice(uc_err err) {
    if (!requests.flashRestores.empty()) restoreFlash();
    if (err == UC_ERR_OK) resumeAfterStore();
    // A stop recorded by a hook during the slice takes precedence over whatever error the engine
    // returned.
    if (haveReport) return false;
    const uint32_t pc = readReg(UC_ARM_REG_PC);
    switch (err) {
    case UC_ERR_OK: break;
    // Here and below, haveReport is tested after the fault is raised because raising it may have
    // recorded a stop.
    case UC_ERR_INSN_INVALID: return undefinedOrInvalidState(pc) && !haveReport;
    case UC_ERR_EXCEPTION: return raiseFault(scs::EXC_USAGEFAULT, scs::CFSR_INVSTATE, pc) && !haveReport;
    case UC_ERR_FETCH_UNMAPPED:
    case UC_ERR_FETCH_PROT:  // a page mapped as bus errors (or I/O) after a load there
        return instructionBusError(pc) && !haveReport;
    case UC_ERR_WRITE_PROT:
        // Once the store has been stepped over, the slice is finished as a normal one. The
        // recursion is one level deep, since UC_ERR_OK never reaches this case.
        if (stepFlashStore()) return finishSlice(UC_ERR_OK);
        stopWith(StopKind::EmulatorError, "a store to flash whose instruction was not found");
        return false;
    default: stopWith(StopKind::EmulatorError, uc_strerror(err)); return false;
    }
    // This and the two tests below account for returns that were arranged. They must precede the
    // WFI test, because the halfword before the PC then says nothing about why the engine
    // returned.
    if (stopRequested) return true;
    if (reachedExactExit(pc)) return true;
    if (pc == trapAt) {
        trapAt = UINT32_MAX;  // the instruction there starts the next block, which checks it
        return true;
    }
    // Unicorn returns by itself after WFI or WFE: the core sleeps.
    const uint16_t prev = load16(pc - 2);
    // Both are 16-bit encodings, so the one that ended the slice sits just before the PC. WFE is
    // handled like WFI: the run loop passes time until wakesFromSleep allows execution.
    if (prev == kWfi || prev == kWfe) sleeping = true;
    return true;
}

// Where the next slice ends: exactly at the cycle limit inside the block at
// the PC, at the instruction that must start its own block, or nowhere.
uint32_t Cpu::Impl::sliceExit() {
    // The exact cycle limit wins over trapAt; in both, UINT32_MAX means that there is none.
    if (const uint32_t at = exactExit(); at != UINT32_MAX) return at;
    if (trapAt == UINT32_MAX) return kNoExit;
    // A translation that runs through trapAt from the PC would not end there.
    const uint32_t pc = readReg(UC_ARM_REG_PC) & ~1u;
    // Dropping the code makes Unicorn translate it again with the exit in place. With the PC at
    // 0x1000 and trapAt at 0x1010, the range is [0x1000, 0x1012), which takes in the halfword at
    // trapAt itself.
    if (pc < trapAt) dropCode(uc, pc, trapAt + 2);
    return trapAt;
}

// Between runs, before the next: code hooks due, and a bounded buffer of
// translated code (code_cache.h).
void Cpu::Impl::prepareSlice() {
    if (!checks.due.empty() || !checks.marksDue.empty()) addCheckHooks();
    // While hooks are installed they are synchronised before every slice, otherwise only after an
    // MPU change.
    if (requests.mpuChanged || mpuHooks.installed) syncMpuHooks();
    // Each engine has its own translation buffer, so each is bounded separately.
    codeCache.flushIfFull(fastUc);
    stretch.code.flushIfFull(stretch.uc);
}

// Each turn of the loop serves due events, then requests, then tests the target, and only then
// sleeps or runs a slice. The target is a member so that endRun can lower it from a callback.
// Because requests come before the time test, a stop or fault due at t is handled before
// TimeReached is returned.
RunResult Cpu::Impl::runUntil(Picos t, RunEnd end) {
    runTarget = t;
    runEnd = end;
    haveReport = false;
    exact.reset();
    // A breakpoint that stopped the last run is skipped once, so that
    // resuming there goes on; a run that starts elsewhere meets it anew.
    if ((readReg(UC_ARM_REG_PC) & ~1u) != skipBreakpointAt) skipBreakpointAt = UINT32_MAX;
    for (;;) {
        // Serve every event due by now, those due exactly now included:
        // otherwise the run limit stays at the current cycle and the
        // slice would stop at once, for ever.
        if (sched.nextEventTime() <= time.now() || sched.now() < time.now()) sched.advanceTo(time.now());
        if (!serviceRequests()) return stopped();
        if (time.now() >= runTarget) return RunResult{};  // t, or earlier after endRun()
        // Worked out after the events and requests, which may have scheduled something earlier.
        refreshLimit();
        updateAttention();
        if (sleeping) {
            if (!wakesFromSleep()) {
                // Sleep jumps straight to the limit. At cycle 1,200 with a limit of 5,000, 3,800
                // cycles are added to both counts, and instructionCount subtracts them again.
                // idleCycles has to be updated first, since the difference is 0 once time has
                // moved.
                idleCycles += runLimit - time.cycles();
                time.addCycles(runLimit - time.cycles());
                continue;
            }
            sleeping = false;
        }
        // finishSlice reads this to tell a requested stop from a WFI, so a request left from
        // before the slice must not remain.
        stopRequested = false;
        ++slices;
        if (idle.rearmDue(slices)) rearmHeads();
        prepareSlice();
        uc_err err = UC_ERR_OK;
        if (exact.endArrangedFrom(readReg(UC_ARM_REG_PC) & ~1u) && stretchUsable()) {
            // Gives a uc_err like uc_emu_start does, so finishSlice treats both kinds of slice
            // alike.
            err = runStretch();
        } else {
            const uint32_t from = readReg(UC_ARM_REG_PC) & ~1u;
            const uint32_t exit = sliceExit();
            // Bit 0 of the start address selects Thumb state. The two zeros mean no timeout and no
            // instruction count, so the slice ends at the exit, on a stop request, on WFI or WFE,
            // or on an error.
            err = uc_emu_start(uc, from | 1u, exit, 0, 0);
            // Unicorn drops the translation that holds an exit when the run ends.
            if (exit != kNoExit) codeCache.dropped(from, exit + 2);
        }
        afterSlice();
        if (!finishSlice(err)) return stopped();
    }
}

// Puts the core's state back, then loads SP and PC from the vector table. The breakpoint table,
// observer and stack check settings are left as they are.
void Cpu::Impl::reset() {
    nvic.reset();
    scb.reset();
    requests.mpuChanged = mpuHooks.installed;  // the MPU is off after a reset
    systick.reset();
    entryPcs.clear();
    requests.clearForReset();
    faultSnapshot.valid = false;
    fpcaByCore = false;
    lockedUp = false;
    sleeping = false;
    trapAt = UINT32_MAX;
    monitorMayBeOpen = monitorClearDue = false;
    skipBreakpointAt = UINT32_MAX;
    exact.reset();
    flushBlocks();
    idle.reset();
    uint32_t msp = 0;
    uint32_t pc = 0;
    load32(hw::FLASH_BASE, msp);
    load32(hw::FLASH_BASE + 4, pc);
    writeReg(UC_ARM_REG_PRIMASK, 0);
    writeReg(UC_ARM_REG_BASEPRI, 0);
    writeReg(UC_ARM_REG_FAULTMASK, 0);
    // The low two bits of SP are dropped, as the stack pointer is word-aligned: 0x20008003 becomes
    // 0x20008000.
    setMode(kXpsrThumb, msp & ~3u, 0, 0);
    refreshFpTrap();
    writeReg(UC_ARM_REG_LR, 0xFFFFFFFFu);
    // The engine is given a Thumb address even if the vector lacks the bit; invState below carries
    // the fault to serviceRequests.
    writeReg(UC_ARM_REG_PC, pc | 1u);
    // A reset vector without the Thumb bit: the first instruction faults (INVSTATE).
    requests.invState = (pc & 1u) == 0;
    if (requests.invState) needSlowPath();
    // Keeps a stop after this reset from naming a bus error that happened before it.
    lastBusError = BusError{};
    updateAttention();
}

// --- public interface ------------------------------------------------------------

namespace {

// The table is indexed by the enumerator's value, so its order must match Reg exactly: Reg::SP is
// 13 and selects the fourteenth entry. A register added to one must be added at the same place in
// the other.
int ucRegOf(Reg r) {
    static constexpr int kIds[] = {
        UC_ARM_REG_R0,  UC_ARM_REG_R1,      UC_ARM_REG_R2,      UC_ARM_REG_R3,        UC_ARM_REG_R4,
        UC_ARM_REG_R5,  UC_ARM_REG_R6,      UC_ARM_REG_R7,      UC_ARM_REG_R8,        UC_ARM_REG_R9,
        UC_ARM_REG_R10, UC_ARM_REG_R11,     UC_ARM_REG_R12,     UC_ARM_REG_SP,        UC_ARM_REG_LR,
        UC_ARM_REG_PC,  UC_ARM_REG_XPSR,    UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI,   UC_ARM_REG_FAULTMASK,
        UC_ARM_REG_CONTROL, UC_ARM_REG_MSP, UC_ARM_REG_PSP,     UC_ARM_REG_FPSCR,
    };
    return kIds[static_cast<size_t>(r)];
}

}  // namespace

// Impl keeps a reference to this object, which is why Cpu can be neither copied nor assigned.
// m_impl is still empty while Impl is being constructed, so nothing there may call Cpu's methods.
Cpu::Cpu(Scheduler& scheduler) : m_impl(std::make_unique<Impl>(*this, scheduler)) {}
// Defaulted here because unique_ptr needs the complete Impl type to delete it.
Cpu::~Cpu() = default;

void Cpu::mapPeripheral(uint32_t base, uint32_t size, ReadFn read, WriteFn write, PureReadFn pure) {
    // Every access is seen by the trace's peripheral event, if one is set.
    Impl* impl = m_impl.get();
    // A read is reported after the model has answered, since its value is not known earlier; a
    // write is reported before the model acts on it. The event function is looked up at each
    // access.
    read = [impl, base, read = std::move(read)](uint32_t off, unsigned n) {
        const uint32_t v = read(off, n);
        if (impl->events.peripheral) impl->events.peripheral(false, base + off, v, n);
        return v;
    };
    write = [impl, base, write = std::move(write)](uint32_t off, uint32_t v, unsigned n) {
        if (impl->events.peripheral) impl->events.peripheral(true, base + off, v, n);
        write(off, v, n);
    };
    // Allocated on the heap because both engines keep this address as callback data: it must stay
    // put when the apertures vector grows.
    auto ap = std::make_unique<Impl::Aperture>(
        Impl::Aperture{m_impl.get(), std::move(read), std::move(write), base, std::move(pure)});
    // Unicorn refuses to map over an existing region, so pages already mapped there as bus errors
    // have to go first.
    m_impl->dropBusErrorPages(base, size);
    for (uc_engine* e : {m_impl->fastUc, m_impl->stretch.uc}) {
        m_impl->check(uc_mmio_map(e, base, size, &Impl::apertureRead, ap.get(), &Impl::storeToAperture, ap.get()),
                      "map peripheral");
    }
    // Idle-loop skipping relies on passes that change nothing, so changes made from the host side
    // have to be announced to it.
    m_impl->idle.changedOutside();
    m_impl->apertures.push_back(std::move(ap));
}

void Cpu::writeMemory(uint32_t addr, std::span<const uint8_t> bytes) {
    uint8_t* p = m_impl->hostPtr(addr, bytes.size());
    // Thrown before anything is copied, so a bad range leaves memory untouched.
    if (p == nullptr) throw std::out_of_range("writeMemory outside flash, ROM and SRAM");
    std::memcpy(p, bytes.data(), bytes.size());
    // The copy bypasses the engine, which would go on running code translated from the old bytes.
    m_impl->dropTranslations(addr, addr + static_cast<uint32_t>(bytes.size()));
    m_impl->flushBlocks();
    m_impl->idle.changedOutside();
}

std::vector<uint8_t> Cpu::readMemory(uint32_t addr, size_t length) const {
    const uint8_t* p = m_impl->hostPtr(addr, length);
    if (p == nullptr) throw std::out_of_range("readMemory outside flash, ROM and SRAM");
    return {p, p + length};
}

uint32_t Cpu::read32(uint32_t addr) const {
    uint32_t v = 0;
    if (!m_impl->load32(addr, v)) throw std::out_of_range("read32 outside flash, ROM and SRAM");
    return v;
}

void Cpu::write32(uint32_t addr, uint32_t value) {
    std::array<uint8_t, 4> b{};
    std::memcpy(b.data(), &value, 4);
    // Goes through writeMemory so that a patched word gets the same range check and the same
    // dropping of stale code.
    writeMemory(addr, b);
}


void Cpu::reset() { m_impl->reset(); }
RunResult Cpu::runUntil(Picos t, RunEnd end) { return m_impl->runUntil(t, end); }
// The minimum means that the target can only be brought forward. The loop notices it at its next
// time check, and runUntil sets a new target at the start of each run.
void Cpu::endRun() { m_impl->runTarget = std::min(m_impl->runTarget, m_impl->time.now()); }

void Cpu::setCoreClockHz(uint64_t hz) {
    if (hz == 0 || hz == m_impl->time.hz()) return;
    // The new rate must be in place before SysTick and the limit are worked out again, as both
    // turn time into cycles: 1 ms is 16,000 cycles at 16 MHz but 80,000 at 80 MHz.
    m_impl->time.setHz(hz);
    m_impl->systick.clockChanged();
    m_impl->refreshLimit();
    m_impl->idle.changedOutside();
}
uint64_t Cpu::coreClockHz() const { return m_impl->time.hz(); }
Picos Cpu::now() const { return m_impl->time.now(); }
uint64_t Cpu::cycleCount() const { return m_impl->time.cycles(); }
// A delay pass costs 3 cycles for 2 instructions, so one cycle per pass is taken off: 10 passes
// are 30 cycles and 20 instructions. Cycles slept through executed nothing and are removed whole.
uint64_t Cpu::instructionCount() const { return m_impl->time.cycles() - m_impl->delayPasses - m_impl->idleCycles; }

void Cpu::setDelayLoop(uint32_t addr, uint32_t size) {
    m_impl->delayAddr = addr & ~1u;
    m_impl->delaySize = size;
    m_impl->flushBlocks();
    m_impl->idle.changedOutside();
}
void Cpu::setFastForward(bool on) {
    m_impl->fastForward = on;
    m_impl->idle.changedOutside();
}
bool Cpu::fastForward() const { return m_impl->fastForward; }
uint64_t Cpu::delayLoopPasses() const { return m_impl->delayPasses; }
void Cpu::setThreadLoopMode(ThreadLoopMode mode) { m_impl->threadLoopMode = mode; }
void Cpu::addStopLoop(uint32_t addr) { m_impl->stopLoops.insert(addr & ~1u); }
void Cpu::setOutsideWake(std::function<bool()> fn) { m_impl->outsideWake = std::move(fn); }

void Cpu::setStackCheck(uint32_t bottom, uint32_t top, StackCheck mode, StackOverflowFn fn) {
    Impl::StackWatch& w = m_impl->stackWatch;
    // Replacing the whole struct forgets any earlier overflow and restarts the lowest SP at
    // bottom, the value lowestStackPointer returns until SP goes below it.
    w = Impl::StackWatch{bottom, top, mode, std::move(fn), false, bottom};
    m_impl->spCheckPending = false;
    m_impl->flushBlocks();  // blocks are marked where they move SP down only while a check is on
}

uint32_t Cpu::lowestStackPointer() const { return m_impl->stackWatch.lowest; }

void Cpu::setIdleSkip(bool on) {
    m_impl->idle.setEnabled(on);
    m_impl->idle.reset();
    m_impl->flushBlocks();
}
bool Cpu::idleSkip() const { return m_impl->idle.enabled(); }
uint64_t Cpu::idleLoopPassesSkipped() const { return m_impl->idle.passesSkipped(); }
uint64_t Cpu::translations() const {
    // Sums the normal and the stretch engine, which translate code separately; the next two counts
    // do the same.
    return m_impl->codeCache.translations() + m_impl->stretch.code.translations();
}
uint64_t Cpu::translationDrops() const { return m_impl->codeCache.drops() + m_impl->stretch.code.drops(); }
uint64_t Cpu::translationFlushes() const { return m_impl->codeCache.flushes() + m_impl->stretch.code.flushes(); }

void Cpu::setIrqLevel(unsigned irq, bool asserted) {
    m_impl->nvic.setIrqLevel(irq, asserted);
    m_impl->updateAttention();
    m_impl->idle.changedOutside();
}
IrqLine Cpu::irqLine(unsigned irq) {
    // The returned line captures this Cpu, so the Cpu must outlive every model that holds it.
    return [this, irq](bool asserted) { setIrqLevel(irq, asserted); };
}
void Cpu::pendIrq(unsigned irq) {
    // Turns an interrupt number into an exception number by adding the first device exception; a
    // number out of range is ignored.
    if (irq < Nvic::kIrqs) m_impl->pend(scs::EXC_DEVICE_FIRST + irq);
}
void Cpu::setNmiPending() { m_impl->pend(scs::EXC_NMI); }

void Cpu::raiseBusFault(uint32_t addr, bool precise) {
    Impl& s = *m_impl;
    // An error can only be precise while an access is in progress, because there is otherwise no
    // instruction to pin it on; such a call falls through to the imprecise path.
    if (precise && s.inAccess) {
        s.busError(addr, s.accessIsStore, false);
    } else {
        // Records the address here, since an imprecise fault leaves BFAR invalid.
        s.lastBusError = Impl::BusError{true, addr, true, false};
        s.impreciseBusFault();
    }
    s.idle.changedOutside();
}

uint32_t Cpu::reg(Reg r) const {
    // These three do not come straight from the engine: the stack pointers are read through
    // bankedSp, and CONTROL may have its FPCA bit held by the core instead.
    if (r == Reg::MSP || r == Reg::PSP) return m_impl->bankedSp(ucRegOf(r));
    if (r == Reg::CONTROL) return m_impl->architecturalControl();
    return m_impl->readReg(ucRegOf(r));
}
void Cpu::setReg(Reg r, uint32_t value) {
    // A PC set by the host replaces a reset vector that lacked the Thumb bit, so the fault waiting
    // for it is cancelled.
    if (r == Reg::PC) m_impl->requests.invState = false;
    if (r == Reg::CONTROL && m_impl->fpcaHeld()) {
        // While the core holds FPCA, the requested bit is remembered here, and the engine receives
        // the value engineControl derives from it.
        m_impl->fpcaByCore = (value & cpu_detail::kControlFpca) != 0;
        value = m_impl->engineControl(value);
    }
    m_impl->writeReg(ucRegOf(r), r == Reg::PC ? (value | 1u) : value);
    m_impl->idle.changedOutside();
}
uint32_t Cpu::fpReg(unsigned i) const { return i < 32 ? m_impl->readReg(UC_ARM_REG_S0 + static_cast<int>(i)) : 0; }
uint32_t Cpu::ipsr() const { return m_impl->readReg(UC_ARM_REG_IPSR) & kIpsrMask; }
const Nvic& Cpu::nvic() const { return m_impl->nvic; }
uint32_t Cpu::peekScs(uint32_t addr) const { return m_impl->scb.read(addr, 4, true); }
void Cpu::pokeScs(uint32_t addr, uint32_t value) {
    m_impl->scb.write(addr, value, 4);
    // The write may have pended or enabled an interrupt, so the run loop's attention state is
    // worked out again.
    m_impl->updateAttention();
    m_impl->idle.changedOutside();
}
ExceptionStats Cpu::exceptionStats() const { return m_impl->stats; }
GuestErrorChannel& Cpu::guestErrors() { return m_impl->guestErrors; }
const GuestErrorChannel& Cpu::guestErrors() const { return m_impl->guestErrors; }

void Cpu::setBreakpoint(uint32_t addr, BreakpointFn fn) {
    // Bit 0 is cleared so that a Thumb function address matches; a second breakpoint at the same
    // address replaces the first.
    m_impl->breakpoints[addr & ~1u] = std::move(fn);
    m_impl->flushBlocks();
    m_impl->idle.changedOutside();
}
void Cpu::clearBreakpoint(uint32_t addr) {
    m_impl->breakpoints.erase(addr & ~1u);
    m_impl->flushBlocks();
    m_impl->idle.changedOutside();
}
void Cpu::setBkptHandler(BkptHandler handler) { m_impl->bkptHandler = std::move(handler); }
void Cpu::setCoreEvents(CoreEvents events) { m_impl->events = std::move(events); }

void Cpu::setBlockObserver(BlockObserver observer) {
    m_impl->observer = std::move(observer);
    m_impl->flushBlocks();
    m_impl->idle.changedOutside();
}

}  // namespace emu
