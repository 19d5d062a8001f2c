// Host-side memory (flash, ROM, SRAM), the peripheral apertures and the SCS
// page, bus errors (an address with nothing behind it, a peripheral that
// answers with an error), and flash protection: a guest store to flash or
// ROM is reported and changes nothing.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "chip/hw_nvic.h"
#include "chip/hw_periph_map.h"
#include "core/cpu_impl.h"
#include "core/thumb.h"

namespace emu {

namespace scs = hw::scs;
using cpu_detail::Region;

namespace {

using cpu_detail::kPageSize;
// The private peripheral bus is strongly-ordered memory: its stores are not
// buffered (ARMv7-M B3.1, the default memory map).
constexpr uint32_t kPpbFirst = 0xE0000000u;
constexpr uint32_t kPpbEnd = 0xE0100000u;

}  // namespace

uint8_t* Cpu::Impl::hostPtr(uint32_t addr, size_t len) {
    const auto* r = std::find_if(regions.begin(), regions.end(), [&](const Region& x) {
        return addr >= x.base && addr - x.base < x.bytes->size() && len <= x.bytes->size() - (addr - x.base);
    });
    return r == regions.end() ? nullptr : r->bytes->data() + (addr - r->base);
}

const uint8_t* Cpu::Impl::hostPtr(uint32_t addr, size_t len) const { return const_cast<Impl*>(this)->hostPtr(addr, len); }

bool Cpu::Impl::load32(uint32_t addr, uint32_t& v) const {
    const uint8_t* p = hostPtr(addr, 4);
    if (p == nullptr) return false;
    std::memcpy(&v, p, 4);
    return true;
}

bool Cpu::Impl::store32(uint32_t addr, uint32_t v) {
    // Exception frames live in SRAM; anything else is a stacking fault.
    if (addr < hw::SRAM_BASE) return false;
    uint8_t* p = hostPtr(addr, 4);
    if (p == nullptr) return false;
    std::memcpy(p, &v, 4);
    return true;
}

uint16_t Cpu::Impl::load16(uint32_t addr) const {
    const uint8_t* p = hostPtr(addr, 2);
    uint16_t v = 0;
    if (p != nullptr) std::memcpy(&v, p, 2);
    return v;
}

// A store to flash or ROM. Refused, Unicorn stops at the storing
// instruction with nothing of it done (UC_ERR_WRITE_PROT); stepFlashStore
// then runs that instruction alone with the store let through (its
// writeback and other stores happen), and the old bytes go back at once.
// On silicon such a store is not confirmed to be ignored without a fault;
// the emulator reports it and leaves flash as it was.
bool Cpu::Impl::onWriteProt(uc_engine* /*uc*/, uc_mem_type /*type*/, uint64_t address, int size,
                            int64_t /*value*/, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    s.idle.taint();
    const auto addr = static_cast<uint32_t>(address);
    const uint8_t* p = s.hostPtr(addr, static_cast<size_t>(size));
    if (p == nullptr || size > 8) return false;
    if (!s.allowFlashStore) {
        s.flashStoreAddr = addr;
        return false;
    }
    FlashRestore r{addr, {}, static_cast<unsigned>(size)};
    std::memcpy(r.old.data(), p, r.size);
    s.requests.flashRestores.push_back(r);
    s.needSlowPath();
    if (s.debug.watching()) s.watchAccess(addr, static_cast<unsigned>(size), true);
    s.guestErrors.report(addr < hw::ROM_BASE ? "flash" : "ROM", "store to read-only memory ignored",
                         GuestErrorChannel::Place::Address, addr);
    return true;
}

void Cpu::Impl::restoreFlash() {
    // Newest first, so overlapping stores leave the oldest bytes.
    for (auto it = requests.flashRestores.rbegin(); it != requests.flashRestores.rend(); ++it) {
        std::memcpy(hostPtr(it->addr, it->size), it->old.data(), it->size);
    }
    for (const FlashRestore& r : requests.flashRestores) dropCode(uc, r.addr, r.addr + r.size);
    // Unicorn 2.1 may leave a writable TLB entry for the page after a
    // store that the write-protect hook let through: the next store there
    // would then reach the host copy unseen. A TLB flush brings the
    // protection back (a flash store is a guest mistake, so this is rare).
    uc_ctl_flush_tlb(uc);
    requests.flashRestores.clear();
    updateAttention();
}

// Runs the store instruction at which Unicorn stopped, alone, letting its
// stores to flash through, and puts the old bytes back. Returns false if
// the instruction could not be found. Its block's cost was counted when
// the block began, so the instructions after the store count twice (an
// error path: accepted). Nothing stops the step (stopAt is lifted).
bool Cpu::Impl::stepFlashStore() {
    idle.taint();  // a run of its own, which a skipped pass would not make
    const uint32_t pc = accessingInstruction(flashStoreAddr, true, FaultScope::FlashStore);
    if (pc == 0) return false;
    const uint32_t next = pc + (thumb::isWide(load16(pc)) ? 4 : 2);
    dropCode(uc, pc, next);
    allowFlashStore = true;
    stopAt = UINT64_MAX;
    const uc_err err = uc_emu_start(uc, pc | 1u, next, 0, 0);
    allowFlashStore = false;
    restoreFlash();  // also sets stopAt again
    return err == UC_ERR_OK;
}

// A fetch from an address with nothing behind it stops Unicorn
// (UC_ERR_FETCH_UNMAPPED, PC exact): an instruction bus error. A load or
// store maps the page as bus-error callbacks and goes on there.
bool Cpu::Impl::onUnmapped(uc_engine* /*uc*/, uc_mem_type type, uint64_t address, int /*size*/,
                           int64_t /*value*/, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    if (type == UC_MEM_FETCH_UNMAPPED) return false;
    s.mapBusErrorPage(static_cast<uint32_t>(address));
    return true;
}

void Cpu::Impl::mapBusErrorPage(uint32_t addr) {
    auto page = std::make_unique<BusErrorPage>(BusErrorPage{this, addr & ~(kPageSize - 1)});
    check(uc_mmio_map(uc, page->base, kPageSize, &Impl::busErrorRead, page.get(), &Impl::busErrorWrite, page.get()),
          "map bus-error page");
    busErrorPages.push_back(std::move(page));
}

// A peripheral mapped where bus-error pages were made takes their place.
void Cpu::Impl::dropBusErrorPages(uint32_t base, uint32_t size) {
    std::erase_if(busErrorPages, [&](const std::unique_ptr<BusErrorPage>& p) {
        if (p->base - base >= size) return false;
        uc_mem_unmap(uc, p->base, kPageSize);
        return true;
    });
}

uint64_t Cpu::Impl::busErrorRead(uc_engine* /*uc*/, uint64_t offset, unsigned /*size*/, void* user) {
    auto& page = *static_cast<BusErrorPage*>(user);
    page.impl->busError(page.base + static_cast<uint32_t>(offset), false, true);
    return 0;
}

void Cpu::Impl::busErrorWrite(uc_engine* /*uc*/, uint64_t offset, unsigned /*size*/, uint64_t /*value*/, void* user) {
    auto& page = *static_cast<BusErrorPage*>(user);
    page.impl->busError(page.base + static_cast<uint32_t>(offset), true, true);
}

// Stores go through the write buffer unless ACTLR.DISDEFWBUF is set or the
// memory is strongly-ordered; a buffered store's error comes back after
// the core has gone on (B1.5.5, imprecise BusFault).
bool Cpu::Impl::storeIsPrecise(uint32_t addr) const {
    return (scb.actlr() & scs::ACTLR_DISDEFWBUF) || (addr >= kPpbFirst && addr < kPpbEnd);
}

// A bus error on the access being made. A load's, or an unbuffered
// store's, is precise: Unicorn is stopped at the access (a load's value is
// dropped), and the fault stacks that instruction. A buffered store's is
// imprecise: BusFault (or HardFault, if BusFault is disabled) is pended
// and taken at a later instruction boundary, BFAR not written.
void Cpu::Impl::busError(uint32_t addr, bool store, bool unbacked) {
    idle.taint();
    if (faultSnapshot.valid) return;  // past a precise fault in the same block: undone
    // CCR.BFHFNMIGN: at priority -1 or -2 (HardFault, NMI, FAULTMASK) a data
    // access's bus fault is ignored: a load reads 0, a store does nothing
    // (B3.2.8).
    if ((scb.ccr() & scs::CCR_BFHFNMIGN) && executionPriority() < 0) return;
    lastBusError = BusError{true, addr, store, unbacked};
    if (!store || storeIsPrecise(addr)) {
        preciseBusFault(addr, store, unbacked);
    } else {
        impreciseBusFault();
    }
}

// The faulting instruction is found from the block (accessingInstruction);
// the block's accesses are then hooked, so that a fault there again has
// Unicorn's exact PC. A fault with nothing behind the address is the same
// for its whole page at any time; a gated peripheral's may change with a
// store, and the system control space allows STIR.
void Cpu::Impl::preciseBusFault(uint32_t addr, bool store, bool unbacked) {
    if (requests.fault.valid) return;  // one fault per boundary; a second would be a derived fault
    const bool scsPage = addr >= kPpbFirst && addr < kPpbEnd;
    const FaultScope scope = unbacked && !scsPage ? FaultScope::Unbacked : FaultScope::Changing;
    const uint32_t pc = accessingInstruction(addr, store, scope);
    requests.fault = PendingFault{true, scs::EXC_BUSFAULT, scs::CFSR_PRECISERR | scs::CFSR_BFARVALID, addr, true, pc};
    if (pc != 0) snapshotAtFault(pc);
    hookFaultingBlock();
    if (pc != 0) takeBackRestOfBlock(pc);
    requestStop();
}

// Inside the callback of the faulting access at pc: the registers are those
// the instruction found (Unicorn writes them back before an access), but
// its IT state is that of the block's start, and inside an IT block
// Unicorn runs on to the block's end before it stops (tested on 2.1.1): the
// state to take the fault with is kept here.
void Cpu::Impl::snapshotAtFault(uint32_t pc) {
    const BlockInfo& b = *currentBlock;
    FaultSnapshot& f = faultSnapshot;
    if (f.registers == nullptr) check(uc_context_alloc(uc, &f.registers), "context");
    check(uc_context_save(uc, f.registers), "save context");
    // ITAdvance (A7.3.3) from the block's start up to pc.
    uint32_t it = cpu_detail::itState(readReg(UC_ARM_REG_XPSR));
    bool runsOn = (it & 0xFu) != 0;
    for (uint32_t at = b.addr; at < pc; at += thumb::isWide(load16(at)) ? 4 : 2) {
        const uint16_t hw1 = load16(at);
        if ((it & 0xFu) == 0 && thumb::itLength(hw1) != 0) {
            it = hw1 & 0xFFu;
        } else if ((it & 0xFu) != 0) {
            it = cpu_detail::itAdvance(it);
        }
    }
    runsOn = runsOn || (it & 0xFu) != 0;
    f.itState = it;
    if (runsOn) {
        f.sram = sram;
    } else {
        f.sram.clear();
    }
    f.valid = true;
}

// Before a precise fault from a callback is taken: the registers, IT state
// and SRAM as the faulting instruction found them (what ran after it in an
// IT block is undone; its peripheral accesses were dropped).
void Cpu::Impl::undoPastFault() {
    FaultSnapshot& f = faultSnapshot;
    if (!f.valid) return;
    f.valid = false;
    check(uc_context_restore(uc, f.registers), "restore context");
    // (Unicorn refuses ITSTATE for an M-profile core; an EPSR write keeps the flags.)
    writeReg(UC_ARM_REG_EPSR, cpu_detail::kXpsrThumb | cpu_detail::xpsrItBits(f.itState));
    if (!f.sram.empty()) {
        std::memcpy(sram.data(), f.sram.data(), sram.size());  // (Unicorn maps sram's own bytes)
        f.sram.clear();
        dropTranslations(hw::SRAM_BASE, hw::SRAM_BASE + static_cast<uint32_t>(sram.size()));
    }
}

void Cpu::Impl::impreciseBusFault() {
    scb.addCfsr(scs::CFSR_IMPRECISERR);
    // Escalated where BusFault is disabled, as a synchronous fault is
    // (B1.5.5); for an asynchronous fault this reading is not confirmed by
    // a test on silicon.
    pend(escalate(scs::EXC_BUSFAULT, kPendedFault));
}

// What the stop report says of the last bus error.
std::string Cpu::Impl::busErrorNote() const {
    if (!lastBusError.valid) return {};
    const BusError& e = lastBusError;
    char line[160];
    const hw::PeriphRange* block = hw::FindPeriph(e.addr);
    const char* what = !e.unbacked ? "the block is not clocked or held in reset"
                       : block != nullptr ? "not modelled by the emulator"
                                          : "nothing is behind this address";
    std::snprintf(line, sizeof line, "bus error on a %s at 0x%08x%s%s (%s)",
                  e.fetch ? "fetch" : e.store ? "store" : "load", e.addr,
                  block != nullptr ? ": " : "", block != nullptr ? block->name : "", what);
    return line;
}

// Models see the time at the end of the block being executed.
void Cpu::Impl::syncTime() {
    if (sched.now() < time.now()) sched.advanceTo(time.now());
}

void Cpu::Impl::afterAccess() {
    if (sched.nextEventTime() != limitEvent) refreshLimit();
}

uint64_t Cpu::Impl::apertureRead(uc_engine* /*uc*/, uint64_t offset, unsigned size, void* user) {
    auto& ap = *static_cast<Aperture*>(user);
    if (ap.impl->faultSnapshot.valid) return 0;  // past a precise fault in the same block: undone
    ap.impl->syncTime();
    const bool pure = ap.pure && ap.pure(static_cast<uint32_t>(offset));
    ap.impl->inAccess = true;
    ap.impl->accessIsStore = false;
    const uint32_t v = ap.read(static_cast<uint32_t>(offset), size);
    ap.impl->inAccess = false;
    ap.impl->idle.peripheralRead(IdleState::PeriphRead{&ap, static_cast<uint32_t>(offset), size, v}, pure);
    ap.impl->afterAccess();
    if (ap.impl->debug.watching()) ap.impl->watchAccess(ap.base + static_cast<uint32_t>(offset), size, false);
    return v;
}

void Cpu::Impl::apertureWrite(uc_engine* /*uc*/, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto& ap = *static_cast<Aperture*>(user);
    if (ap.impl->faultSnapshot.valid) return;  // past a precise fault in the same block: undone
    ap.impl->idle.taint();
    ap.impl->syncTime();
    ap.impl->inAccess = true;
    ap.impl->accessIsStore = true;
    ap.write(static_cast<uint32_t>(offset), static_cast<uint32_t>(value), size);
    ap.impl->inAccess = false;
    // A store to system control may clock a peripheral or hold it in reset,
    // which decides whether an access to it faults: the run stops right
    // after it (where the store can be singled out), so that within a run
    // of a block the same address faults or not throughout (the faulting
    // access is found on that: accessingInstruction).
    if (ap.base == hw::SYSCTL_BASE) {
        ap.impl->stopAfterStore(ap.base + static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value));
    }
    ap.impl->afterAccess();
    if (ap.impl->debug.watching()) ap.impl->watchAccess(ap.base + static_cast<uint32_t>(offset), size, true);
}

// Unprivileged code may not reach the system control space (B3.2.2): its
// loads and stores there are precise BusFaults, BFAR the address, and do
// nothing. STIR is the one exception, when CCR.USERSETMPEND allows it
// (B3.4.4). The mode and privilege are read at the access: Unicorn keeps
// both current inside a block.
bool Cpu::Impl::scsDenied(uint32_t addr, bool store) {
    constexpr uint32_t kControlNPriv = 1u << 0;
    if ((readReg(UC_ARM_REG_CONTROL) & kControlNPriv) == 0 || readReg(UC_ARM_REG_IPSR) != 0) return false;
    if (store && (addr & ~3u) == scs::NVIC_STIR && (scb.ccr() & scs::CCR_USERSETMPEND)) return false;
    busError(addr, store, true);
    return true;
}

uint64_t Cpu::Impl::scsRead(uc_engine* /*uc*/, uint64_t offset, unsigned size, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    if (s.faultSnapshot.valid) return 0;  // past a precise fault in the same block: undone
    const uint32_t addr = hw::SCS_BASE + static_cast<uint32_t>(offset);
    if (s.scsDenied(addr, false)) return 0;
    s.idle.scsRead(addr);
    s.syncTime();
    const uint32_t v = s.scb.read(addr, size);
    s.afterAccess();
    if (s.debug.watching()) s.watchAccess(addr, size, false);
    return v;
}

void Cpu::Impl::scsWrite(uc_engine* /*uc*/, uint64_t offset, unsigned size, uint64_t value, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    if (s.faultSnapshot.valid) return;  // past a precise fault in the same block: undone
    const uint32_t addr = hw::SCS_BASE + static_cast<uint32_t>(offset);
    if (s.scsDenied(addr, true)) return;
    s.idle.scsWrite(addr);
    s.syncTime();
    const bool fpccrWrite = (addr & ~3u) == scs::FPCCR;
    const uint32_t bufferingBefore = s.scb.actlr() & scs::ACTLR_DISDEFWBUF;
    const uint32_t aspenBefore = s.scb.fpccr() & scs::FPCCR_ASPEN;
    if (fpccrWrite && aspenBefore != 0) {
        // FPCA set by FP instructions so far stays set when ASPEN is cleared.
        s.fpcaByCore = (s.readReg(UC_ARM_REG_CONTROL) & cpu_detail::kControlFpca) != 0;
    }
    // SysTick counts from the store's own instruction boundary, not from the
    // end of its block (which other models see), so its interrupts land
    // where the core's one cycle per instruction puts them; where the store
    // cannot be singled out it stays at the block's end.
    uint64_t after = 0;
    if (addr >= scs::SYST_CSR && addr < scs::SYST_CVR + 4 && s.currentBlock != nullptr) {
        const BlockInfo& b = *s.currentBlock;
        if (const uint32_t pc = s.accessingInstruction(addr, true, FaultScope::Completed); pc != 0) {
            after = b.instructions;
            for (uint32_t at = b.addr; at <= pc; at += thumb::isWide(s.load16(at)) ? 4 : 2) --after;
        }
    }
    s.time.takeBack(after);
    s.scb.write(addr, static_cast<uint32_t>(value), size);
    if (fpccrWrite && (s.scb.fpccr() & scs::FPCCR_ASPEN) != aspenBefore) s.aspenChanged();
    // Which stores fault precisely changes which blocks need their accesses told apart.
    if ((s.scb.actlr() & scs::ACTLR_DISDEFWBUF) != bufferingBefore) s.flushBlocks();
    s.time.addCycles(after);
    s.afterAccess();
    s.updateAttention();
    if (s.debug.watching()) s.watchAccess(addr, size, true);
}

}  // namespace emu
