// Exact interrupt placement. Unicorn runs whole translated blocks and
// returns to the core only between them, so on its own an interrupt would be
// taken up to a block late. Two seams make it exact, paid only near events:
//
// - A block that would run past the slice's cycle limit (the next due event
//   or the run's end) is not run whole: the slice stops before it and the
//   next one ends at the instruction where the limit falls. An event due at
//   cycle N is so served at the instruction boundary N. That last stretch
//   runs on a second Unicorn engine on the same memory, whose runs stop by
//   instruction count, with the registers carried over and back (a context
//   of 4.4 KB each way): the main engine's translations stay as they are.
//   Unicorn gives no cheaper exact stop that keeps them: an exit address
//   inside a block is compiled into its translation, and every run drops
//   the translations holding its exit when it ends (three translations per
//   stop, measured); a count-limited run adds a hook to every instruction
//   translated after it, and the next uncounted run flushes every
//   translation; a code hook is compiled in too, and deleting it drops the
//   translations that call it. On the second engine the count stays on,
//   so its translations are kept too. Where it cannot serve a stretch (code
//   outside flash and ROM, which the main engine may change
//   unseen by the second; a debugger's breakpoints or watchpoints, which
//   only the main engine has; an access the second engine cannot make,
//   to a bus-error page or a store to flash) the slice ends at an exit
//   address as before. Memory mapped on the main engine must be mapped on
//   the second too (mapPeripheral maps both): a map or protection change on
//   the main engine alone would go unseen in stretches.
// - A store to a register aperture after which an exception can be taken at
//   once (a pend through ISPR/STIR/ICSR, an enable of a pending line, a
//   peripheral interrupt unmasked) stops the run from the store's MMIO
//   callback. Unicorn then leaves the core right after the store, with its
//   PC at the block's start; the core sets the PC to the next instruction
//   and takes back the cycles of the rest of the block, charged when the
//   block began. The exception's stacked PC is then the instruction after
//   the store, as the architecture allows (B1.5.6: the instruction stream
//   may be interrupted at any instruction boundary).
//
// Mask changes need no seam: CPSIE/CPSID and MSR end a translated block, so
// the block hook sees a lowered PRIMASK/BASEPRI at the next instruction.
//
// Where the emulator cannot place a boundary exactly it takes the next one
// it can: inside an IT block (Unicorn loses the IT state at an exit; the
// core defers the interrupt to the IT block's end), after a store that the
// block's decoding cannot single out (several stores that could have made
// the access, or a multiple store, whose remaining transfers the stop would
// cut off), and in the delay loop (three cycles a pass).
#include <algorithm>
#include <array>
#include <optional>

#include "chip/hw_nvic.h"
#include "core/cpu_impl.h"
#include "core/thumb.h"

namespace emu {

using cpu_detail::kNoExit;
namespace {


using thumb::isWide;
using thumb::itLength;

// The CCR bits that change which instructions are checked before they run.
constexpr uint32_t kCcrTraps = hw::scs::CCR_UNALIGN_TRP | hw::scs::CCR_DIV_0_TRP;

// A store instruction as far as the core decodes it: the address it writes
// first, computed from the registers as they are before it executes, its
// size and the register it stores.
struct StoreDecode {
    bool isStore = false;
    bool multiple = false;  // STM, STRD, STREX, VSTR/VSTM: more than one transfer, a monitor, or not decoded
    int base = -1;
    uint32_t address = 0;
    unsigned size = 0;
    unsigned rt = 0;
};

StoreDecode single(unsigned rn, uint32_t address, unsigned size, unsigned rt) {
    return {true, false, static_cast<int>(rn), address, size, rt};
}

StoreDecode multiple(unsigned rn) { return {true, true, static_cast<int>(rn), 0, 0, 0}; }

StoreDecode decodeNarrowStore(uint16_t hw1, const uint32_t (&r)[16]) {
    const unsigned rn = (hw1 >> 3) & 7u;
    const unsigned rt = hw1 & 7u;
    const uint32_t imm5 = (hw1 >> 6) & 0x1Fu;
    switch (hw1 & 0xF800u) {
    case 0x6000u: return single(rn, r[rn] + imm5 * 4, 4, rt);  // STR imm5
    case 0x7000u: return single(rn, r[rn] + imm5, 1, rt);      // STRB imm5
    case 0x8000u: return single(rn, r[rn] + imm5 * 2, 2, rt);  // STRH imm5
    case 0xC000u: return multiple((hw1 >> 8) & 7u);            // STM
    default: break;
    }
    const uint32_t rm = r[(hw1 >> 6) & 7u];
    switch (hw1 & 0xFE00u) {
    case 0x5000u: return single(rn, r[rn] + rm, 4, rt);  // STR register
    case 0x5200u: return single(rn, r[rn] + rm, 2, rt);  // STRH register
    case 0x5400u: return single(rn, r[rn] + rm, 1, rt);  // STRB register
    default: return {};  // SP-relative stores and PUSH never reach a register aperture
    }
}

StoreDecode decodeWideStore(uint16_t hw1, uint16_t hw2, const uint32_t (&r)[16]) {
    const unsigned rn = hw1 & 0xFu;
    const unsigned rt = hw2 >> 12;
    const uint16_t op = hw1 & 0xFFF0u;
    const unsigned size = (op == 0xF8C0u || op == 0xF840u) ? 4 : (op == 0xF8A0u || op == 0xF820u) ? 2 : 1;
    if (op == 0xF8C0u || op == 0xF880u || op == 0xF8A0u) return single(rn, r[rn] + (hw2 & 0xFFFu), size, rt);  // imm12
    if (op == 0xF840u || op == 0xF800u || op == 0xF820u) {
        if (hw2 & 0x0800u) {  // imm8 with P, U, W
            const uint32_t imm = hw2 & 0xFFu;
            const bool index = (hw2 & 0x0400u) != 0;
            const bool add = (hw2 & 0x0200u) != 0;
            return single(rn, index ? (add ? r[rn] + imm : r[rn] - imm) : r[rn], size, rt);
        }
        if ((hw2 & 0x0FC0u) == 0) return single(rn, r[rn] + (r[hw2 & 0xFu] << ((hw2 >> 4) & 3u)), size, rt);
        return {};
    }
    // STM/STMDB, STRD, STREX (load/store multiple and dual, L clear), and
    // the coprocessor stores VSTR/VSTM (STC, L clear).
    if ((hw1 & 0xFE50u) == 0xE800u || (hw1 & 0xFE50u) == 0xE840u || (hw1 & 0xEE10u) == 0xEC00u) return multiple(rn);
    return {};
}

StoreDecode decodeStore(uint16_t hw1, uint16_t hw2, const uint32_t (&r)[16]) {
    return isWide(hw1) ? decodeWideStore(hw1, hw2, r) : decodeNarrowStore(hw1, r);
}

uint32_t sizeMask(unsigned size) { return size >= 4 ? 0xFFFFFFFFu : (1u << (8 * size)) - 1; }

}  // namespace

// The boundary where the slice must end inside block b: after the
// instruction that reaches the cycle limit, or after the IT block that holds
// it. UINT32_MAX if b must run whole.
uint32_t Cpu::Impl::exactBoundary(const BlockInfo& b) const {
    if (b.cost != b.instructions) return UINT32_MAX;  // a delay pass: three cycles for two instructions
    const uint64_t k = runLimit - time.cycles();      // instructions to run, 1..instructions - 1
    uint32_t pc = b.addr;
    unsigned itLeft = 0;
    for (uint64_t n = 0; pc < b.addr + b.size; ++n) {
        if (n >= k && itLeft == 0) return pc;
        const uint16_t hw1 = load16(pc);
        if (itLeft > 0) {
            --itLeft;
        } else {
            itLeft = itLength(hw1);
        }
        pc += isWide(hw1) ? 4 : 2;
    }
    return UINT32_MAX;
}

// At the start of block b, which would run past the cycle limit: arranges
// for the next slice to end exactly at the limit. False if b must run whole.
bool Cpu::Impl::splitAtLimit(const BlockInfo& b) {
    // A step runs one instruction by Unicorn's count already.
    if (debug.stepping() || (b.flags & cpu_detail::kSplitNever) != 0) return false;
    // A run's end needs no boundary of its own when the caller allows it and
    // the block ends before the next event: a split costs a retranslation,
    // which an idle firmware would pay on every slice of the command line.
    if (runEnd == RunEnd::AtBlockBound && time.cycles() + b.cost <= time.cycleAt(limitEvent)) return false;
    const uint32_t at = exactBoundary(b);
    if (at == UINT32_MAX) return false;
    // An instruction that faults before it runs comes first: the block is
    // cut there (guardBlock), and the rest is split anew. (A checked one is
    // checked in the first part, which is a block of its own.)
    if ((b.flags & cpu_detail::kFpCode) != 0 && fpTrap && at > b.addr + b.fpOffset) return false;
    exact.endSliceAt(at, b.addr, b.size);
    return true;
}

// The second engine: the same memory, the SCS; the peripherals are mapped
// on it as on the main one (mapPeripheral).
void Cpu::Impl::openStretchEngine() {
    uc_engine*& e = stretch.uc;
    check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &e), "uc_open (stretch engine)");
    check(uc_ctl_set_cpu_model(e, UC_CPU_ARM_CORTEX_M4), "set CPU model (stretch engine)");
    stretch.code.open(e);
    check(uc_mem_map_ptr(e, hw::FLASH_BASE, flash.size(), UC_PROT_READ | UC_PROT_EXEC, flash.data()), "map flash");
    check(uc_mem_map_ptr(e, hw::ROM_BASE, rom.size(), UC_PROT_READ | UC_PROT_EXEC, rom.data()), "map ROM");
    check(uc_mem_map_ptr(e, hw::SRAM_BASE, sram.size(), UC_PROT_ALL, sram.data()), "map SRAM");
    check(uc_mmio_map(e, hw::SCS_BASE, hw::SCS_SIZE, &Impl::scsRead, this, &Impl::storeToScs, this), "map SCS");
    uc_hook h{};
    check(uc_hook_add(e, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Impl::onInterrupt), this, 1, 0), "intr hook");
    // Every instruction of a counted run calls the code hooks already (the
    // count is one), so a stop at the stretch's end costs nothing more.
    check(uc_hook_add(e, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::onStretchInstruction), this, 1, 0),
          "stretch hook");
    check(uc_context_alloc(fastUc, &stretch.context), "context");
    check(uc_context_alloc(e, &stretch.own), "context");
    check(uc_context_save(e, stretch.own), "save context");
}

// A context holds the CPU's pointers to its MPU region arrays (Unicorn
// 2.1.1 copies its CPU state whole), so the second engine runs on the main
// one's from its first stretch, which Unicorn frees on closing that engine:
// its own go back before it closes.
void Cpu::Impl::closeStretchEngine() {
    if (stretch.uc == nullptr) return;
    if (stretch.own != nullptr) uc_context_restore(stretch.uc, stretch.own);
    uc_close(stretch.uc);
    if (stretch.own != nullptr) uc_context_free(stretch.own);
    if (stretch.context != nullptr) uc_context_free(stretch.context);
}

// Drops the translations of [begin, end) on both engines (code changed).
void Cpu::Impl::dropTranslations(uint32_t begin, uint32_t end) {
    dropCode(fastUc, begin, end);
    dropCode(stretch.uc, begin, end);
}

void Cpu::Impl::dropCode(uc_engine* e, uint32_t begin, uint32_t end) {
    uc_ctl_remove_cache(e, begin, end);
    codeCacheOf(e).dropped(begin, end);
}

bool Cpu::Impl::stretchUsable() const {
    const uint32_t b = exact.blockAddr();
    const bool inCode = b < hw::FLASH_BASE + hw::FLASH_SIZE || (b >= hw::ROM_BASE && b < hw::ROM_BASE + hw::ROM_SIZE);
    if (!inCode || b == stretch.refusedAt || !debug.quiet()) return false;
    return true;
}

// The second engine's code hook: the stretch ends before exact.until. (Its
// count alone would run past it where an IT block skips an instruction,
// which Unicorn does not count; the boundary is never inside an IT block.)
void Cpu::Impl::onStretchInstruction(uc_engine* uc, uint64_t address, uint32_t /*size*/, void* user) {
    const Impl& s = *static_cast<Impl*>(user);
    if (address == s.exact.until()) uc_emu_stop(uc);
}

// Runs the stretch from the PC (the block at exact.blockAddr) to
// exact.until on the second engine. The stretch is entered as a block of
// its own, as the block hook would enter it; MMIO callbacks and hooks act
// on the engine that runs (uc). A stretch that stops early for an error
// (an access the second engine cannot make) leaves its registers at the
// instruction that stopped it, with the cycles from there on taken back:
// the main engine runs on from there.
uc_err Cpu::Impl::runStretch() {
    // The same stretches come back at every event a loop waits for: their
    // blocks are kept until the block cache is flushed (flushBlocks), as
    // the cache's own blocks are. A stretch ends before a pass from it
    // could, so an idle head there neither proves a loop nor skips passes:
    // it is entered as a plain block.
    const uint32_t size = exact.until() - exact.blockAddr();
    BlockInfo& p = stretch.blockFor(exact.blockAddr(), size);
    if (p.addr != exact.blockAddr() || p.size != size) {
        fillBlock(p, exact.blockAddr(), size);
        p.flags &= static_cast<uint16_t>(~cpu_detail::kLoopHead);
    }
    enterStretch(p);
    if (stopRequested || haveReport) return UC_ERR_OK;  // stopped before it, as before a block
    check(uc_context_save(fastUc, stretch.context), "save context");
    check(uc_context_restore(stretch.uc, stretch.context), "restore context");
    uc = stretch.uc;
    const uc_err err = uc_emu_start(uc, exact.blockAddr() | 1u, kNoExit, 0, p.instructions);
    uc_context_save(uc, stretch.context);
    uc = fastUc;
    check(uc_context_restore(uc, stretch.context), "restore context");
    if (err == UC_ERR_OK) return err;
    const uint32_t pc = readReg(UC_ARM_REG_PC) & ~1u;
    if (pc < p.addr || pc >= exact.until()) return err;
    stretch.refusedAt = pc;
    takeBackRestOfBlock(pc);
    exact.dropEnd();
    return UC_ERR_OK;
}

// The exit for the next slice: an exact end inside the block at the PC, if
// one was arranged for it. Unicorn compiles exits into translated blocks, so
// the cached block is dropped first.
uint32_t Cpu::Impl::exactExit() {
    if (!exact.endArranged()) return UINT32_MAX;
    if (!exact.endArrangedFrom(readReg(UC_ARM_REG_PC) & ~1u)) {
        exact.dropEnd();
        return UINT32_MAX;
    }
    dropCode(uc, exact.blockAddr(), exact.blockAddr() + exact.blockSize());
    return exact.until();
}

// True if the slice ended at its exact exit (which is then cleared).
bool Cpu::Impl::reachedExactExit(uint32_t pc) {
    return exact.reachedEnd(pc);
}

// An exception could be taken at the next instruction boundary, or the core
// must stop there. Cheap while stopAt is armed: then nothing can pre-empt.
bool Cpu::Impl::takeableNow() const {
    if (requests.reset) return true;
    if (stopAt != 0) return false;
    const unsigned hp = nvic.highestPending();
    return hp != 0 && nvic.preempts(hp, executionPriority());
}

// After a store of value (size bytes) to addr from the block being
// executed: if it made an exception takeable (it was not before the store),
// stops the run right after the storing instruction. That instruction is
// found by decoding the block: the one store whose address, size and stored
// register match, computed from the registers as they are now (the PC is
// not kept up to date inside a block, the other registers are). Anything
// less certain leaves the stop to the block's end.
void Cpu::Impl::afterStore(uint32_t addr, unsigned size, uint32_t value, bool takeableBefore) {
    if (takeableBefore || !takeableNow()) return;
    stopAfterStore(addr, size, value);
}

// The store of value (size bytes) to addr that the block being executed
// just made, where it can be singled out (see afterStore): the one store
// of the block that matches, not followed by another instruction of its
// IT block, no store multiple. Returns false otherwise.
bool Cpu::Impl::singleOutStore(uint32_t addr, unsigned size, uint32_t value, StoreAt& at) const {
    if (currentBlock == nullptr) return false;
    // The registers a store's address and value come from (PC is never a base here).
    static constexpr std::array<int, 15> kStoreRegs = {
        UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2,  UC_ARM_REG_R3,  UC_ARM_REG_R4,  UC_ARM_REG_R5, UC_ARM_REG_R6,
        UC_ARM_REG_R7, UC_ARM_REG_R8, UC_ARM_REG_R9,  UC_ARM_REG_R10, UC_ARM_REG_R11, UC_ARM_REG_R12, UC_ARM_REG_SP,
        UC_ARM_REG_LR};
    const std::array<uint32_t, 15> read = readRegs(kStoreRegs);
    uint32_t r[16] = {};
    std::copy(read.begin(), read.end(), r);
    const BlockInfo& b = *currentBlock;
    unsigned matches = 0;
    bool foundInIt = false;
    unsigned itLeft = 0;
    unsigned index = 0;
    for (uint32_t pc = b.addr; pc < b.addr + b.size; ++index) {
        const uint16_t hw1 = load16(pc);
        const uint16_t hw2 = load16(pc + 2);
        const uint32_t len = isWide(hw1) ? 4 : 2;
        const bool inIt = itLeft > 1;  // another conditional instruction follows in the IT block
        if (itLeft > 0) {
            --itLeft;
        } else {
            itLeft = itLength(hw1);
        }
        const StoreDecode d = decodeStore(hw1, hw2, r);
        if (d.isStore && d.base != 13 && d.base != 15) {
            if (d.multiple) return false;  // its transfers could be cut short
            if (d.address == addr && d.size == size && (r[d.rt] & sizeMask(size)) == value) {
                ++matches;
                at = StoreAt{pc, len, index};
                foundInIt = inIt;
            }
        }
        pc += len;
    }
    return matches == 1 && !foundInIt;
}

// Stops the run right after the store that the block being executed just
// made, where that store can be singled out (see afterStore).
void Cpu::Impl::stopAfterStore(uint32_t addr, unsigned size, uint32_t value) {
    if (currentBlock == nullptr || exact.resumeArranged()) return;
    StoreAt at{};
    if (!singleOutStore(addr, size, value, at)) return;  // left to the block's end
    const BlockInfo& b = *currentBlock;
    if (at.index + 1 >= b.instructions) return;  // the block ends after it anyway
    exact.resumeAt(at.pc + at.len, b.instructions - (at.index + 1));
    requestStop();
}

// The MMIO write callbacks of the apertures and the SCS page: the store as
// memory.cpp performs it, then the check whether it made an exception
// takeable. Events that the time sync runs count as before the store.
void Cpu::Impl::storeToAperture(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto& ap = *static_cast<Aperture*>(user);
    ap.impl->syncTime();
    const bool before = ap.impl->takeableNow();
    apertureWrite(uc, offset, size, value, user);
    ap.impl->afterStore(ap.base + static_cast<uint32_t>(offset), size, static_cast<uint32_t>(value), before);
}

void Cpu::Impl::storeToScs(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    s.syncTime();
    const bool before = s.takeableNow();
    const uint32_t addr = hw::SCS_BASE + static_cast<uint32_t>(offset);
    const uint32_t reg = addr & ~3u;
    if ((reg == hw::scs::CCR || reg == hw::scs::FPCCR || reg == hw::scs::ACTLR) && s.currentBlock != nullptr) {
        // A CCR trap enable takes effect at the next instruction (the
        // architecture allows that or any later point up to an ISB), and so
        // do FPCCR.ASPEN (what the core runs itself and how the engine's
        // FPCA is kept change with it) and ACTLR.DISDEFWBUF (which stores
        // fault precisely): the run stops after the store, and what follows
        // is examined anew under it. The change flushes the block cache, so
        // the store's block is looked at in a copy.
        const auto examined = [&s] {
            return (s.scb.ccr() & kCcrTraps) | (s.scb.fpccr() & hw::scs::FPCCR_ASPEN) |
                   (s.scb.actlr() & hw::scs::ACTLR_DISDEFWBUF);
        };
        const uint32_t trapsBefore = examined();
        const BlockInfo block = *s.currentBlock;
        scsWrite(uc, offset, size, value, user);
        if (examined() != trapsBefore) {
            s.currentBlock = &block;
            s.stopAfterStore(addr, size, static_cast<uint32_t>(value));
            s.currentBlock = nullptr;
            return;
        }
    } else {
        scsWrite(uc, offset, size, value, user);
    }
    s.afterStore(addr, size, static_cast<uint32_t>(value), before);
}

// After a slice that stopped from a store's MMIO callback: the PC to the
// instruction after the store, the rest of the block's cycles back.
void Cpu::Impl::resumeAfterStore() {
    const std::optional<ExactPlacement::Resume> r = exact.takeResume();
    if (!r) return;
    writeReg(UC_ARM_REG_PC, r->pc | 1u);
    time.takeBack(r->unexecuted);
}

}  // namespace emu
