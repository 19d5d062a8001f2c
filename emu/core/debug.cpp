// What a debugger needs of the core beyond the run loop: breakpoints at any
// address, watchpoints, and stepping one instruction.
//
// Breakpoints are Unicorn code hooks bounded to their one address, so only
// the translated block that holds one pays for it; guest memory is never
// written. A translated block's cost is charged when it starts, so a stop
// inside a block takes back the cycles of the instructions that did not run.
//
// Watchpoints must cost nothing while none is set and little while one is:
// a Unicorn memory hook would slow every load and store of the whole run.
// Instead the accesses that already pass through a callback (peripheral
// apertures, the SCS page, stores to flash) are checked behind one flag,
// and an SRAM page that holds a watched range is mapped through callbacks
// of its own while the watch is set (a plain SRAM access elsewhere is
// unaffected). Only a read watch on flash or ROM, which code is fetched
// from, takes a memory hook. A hit is reported at the next block boundary.
#include <algorithm>
#include <cstring>
#include <set>

#include "core/cpu_impl.h"
#include "core/thumb.h"

namespace emu {

using cpu_detail::kNoExit;
using cpu_detail::kPageSize;
namespace {

constexpr int kStepKeepTrying = 64;  // slices of serving events before a step gives up

bool Overlaps(uint32_t a, uint32_t alen, uint32_t b, uint32_t blen) {
    return static_cast<uint64_t>(a) < static_cast<uint64_t>(b) + blen && static_cast<uint64_t>(b) < static_cast<uint64_t>(a) + alen;
}

bool Matches(WatchAccess watch, bool write) {
    return watch == WatchAccess::Any || (watch == WatchAccess::Write) == write;
}

bool InSram(uint64_t addr) { return addr >= hw::SRAM_BASE && addr < static_cast<uint64_t>(hw::SRAM_BASE) + hw::SRAM_SIZE; }

bool InFlashOrRom(uint64_t addr) {
    return addr < static_cast<uint64_t>(hw::FLASH_BASE) + hw::FLASH_SIZE ||
           (addr >= hw::ROM_BASE && addr < static_cast<uint64_t>(hw::ROM_BASE) + hw::ROM_SIZE);
}

}  // namespace

// --- the debugger's state ----------------------------------------------------------

std::optional<uc_hook> DebugState::takeBreakpoint(uint32_t addr) {
    const auto it = m_breaks.find(addr);
    if (it == m_breaks.end()) return std::nullopt;
    const uc_hook h = it->second;
    m_breaks.erase(it);
    return h;
}

std::optional<DebugState::Watch> DebugState::takeWatch(uint32_t addr, uint32_t len, WatchAccess access) {
    const auto it = std::find_if(m_watches.begin(), m_watches.end(), [&](const Watch& w) {
        return w.addr == addr && w.len == len && w.access == access;
    });
    if (it == m_watches.end()) return std::nullopt;
    const Watch w = *it;
    m_watches.erase(it);
    return w;
}

const DebugState::Watch* DebugState::triggeredBy(uint32_t addr, unsigned size, bool write) const {
    for (const Watch& w : m_watches) {
        if (Matches(w.access, write) && Overlaps(addr, size, w.addr, w.len)) return &w;
    }
    return nullptr;
}

std::set<uint32_t> DebugState::coveredSramPages(uint32_t pageSize) const {
    std::set<uint32_t> pages;
    for (const Watch& w : m_watches) {
        const uint64_t end = std::min<uint64_t>(static_cast<uint64_t>(w.addr) + w.len, static_cast<uint64_t>(hw::SRAM_BASE) + hw::SRAM_SIZE);
        for (uint64_t a = std::max<uint64_t>(w.addr, hw::SRAM_BASE) & ~uint64_t{pageSize - 1}; a < end; a += pageSize) {
            if (InSram(a)) pages.insert(static_cast<uint32_t>(a));
        }
    }
    return pages;
}

// --- breakpoints ------------------------------------------------------------------

void Cpu::Impl::onDebugBreak(uc_engine* /*uc*/, uint64_t address, uint32_t /*size*/, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    // A step runs one instruction whatever it meets; a stop already asked
    // for (the block hook's) leaves this instruction to the next run.
    if (s.debug.stepping() || s.stopRequested || s.haveReport) return;
    const auto pc = static_cast<uint32_t>(address);
    s.takeBackRestOfBlock(pc);
    s.stopWith(StopKind::Breakpoint, "breakpoint");
}

// The block being executed was charged whole when it started; the run stops
// before the instruction at pc, so the instructions from pc on did not run.
void Cpu::Impl::takeBackRestOfBlock(uint32_t pc) {
    const BlockInfo* b = currentBlock;
    if (b == nullptr || pc < b->addr || pc >= b->addr + b->size) return;
    uint32_t ran = 0;
    for (uint32_t at = b->addr; at < pc; at += thumb::isWide(load16(at)) ? 4 : 2) ++ran;
    if (b->cost > ran) time.takeBack(b->cost - ran);
    currentBlock = nullptr;  // a resumed run starts a new block at pc
}

void Cpu::Impl::insertDebugBreakpoint(uint32_t addr) {
    addr &= ~1u;
    if (debug.hasBreakpoint(addr)) return;
    uc_hook h{};
    check(uc_hook_add(uc, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::onDebugBreak), this, addr, addr),
          "breakpoint hook");
    debug.addBreakpoint(addr, h);
    // Hooks are compiled into translated code: translate the address anew.
    dropCode(uc, addr, addr + 4);
}

void Cpu::Impl::removeDebugBreakpoint(uint32_t addr) {
    addr &= ~1u;
    const std::optional<uc_hook> h = debug.takeBreakpoint(addr);
    if (!h) return;
    uc_hook_del(uc, *h);
    dropCode(uc, addr, addr + 4);
}

// --- watchpoints ---------------------------------------------------------------------

void Cpu::Impl::insertWatchpoint(uint32_t addr, uint32_t len, WatchAccess access) {
    if (len == 0) return;
    Watch w{addr, len, access, 0};
    if (access != WatchAccess::Write && InFlashOrRom(addr)) {
        const uint64_t last = std::min<uint64_t>(static_cast<uint64_t>(addr) + len - 1, UINT32_MAX);
        check(uc_hook_add(uc, &w.readHook, UC_HOOK_MEM_READ, reinterpret_cast<void*>(&Impl::onWatchedRead), this, addr,
                          last),
              "watchpoint hook");
    }
    debug.addWatch(w);
    remapWatchedPages();
}

void Cpu::Impl::removeWatchpoint(uint32_t addr, uint32_t len, WatchAccess access) {
    const std::optional<Watch> w = debug.takeWatch(addr, len, access);
    if (!w) return;
    if (w->readHook != 0) uc_hook_del(uc, w->readHook);
    remapWatchedPages();
}

// Maps each SRAM page that a watch covers through the page callbacks, and
// every other page back to plain SRAM.
void Cpu::Impl::remapWatchedPages() {
    const std::set<uint32_t> wanted = debug.coveredSramPages(kPageSize);
    auto& watchedPages = debug.watchedPages();
    for (auto it = watchedPages.begin(); it != watchedPages.end();) {
        if (wanted.count(it->first) != 0) {
            ++it;
            continue;
        }
        check(uc_mem_unmap(uc, it->first, kPageSize), "unmap watched page");
        check(uc_mem_map_ptr(uc, it->first, kPageSize, UC_PROT_ALL, sram.data() + (it->first - hw::SRAM_BASE)),
              "map SRAM page");
        it = watchedPages.erase(it);
    }
    for (const uint32_t base : wanted) {
        if (watchedPages.count(base) != 0) continue;
        auto page = std::make_unique<WatchedPage>(WatchedPage{this, base});
        check(uc_mem_unmap(uc, base, kPageSize), "unmap SRAM page");
        check(uc_mmio_map(uc, base, kPageSize, &Impl::watchedPageRead, page.get(), &Impl::watchedPageWrite, page.get()),
              "map watched page");
        watchedPages[base] = std::move(page);
    }
}

void Cpu::Impl::watchAccess(uint32_t addr, unsigned size, bool write) {
    if (requests.watchHit.valid) return;  // the first access is the one reported
    if (const Watch* w = debug.triggeredBy(addr, size, write)) {
        requests.watchHit = WatchHit{true, std::max(addr, w->addr), write};
        needSlowPath();
    }
}

bool Cpu::Impl::reportWatchHit() {
    const WatchHit hit = requests.watchHit;
    requests.watchHit = WatchHit{};
    stopWith(StopKind::Watchpoint, "watchpoint");
    report.watchAddress = hit.addr;
    report.watchWrite = hit.write;
    return false;
}

bool Cpu::Impl::onWatchedRead(uc_engine* /*uc*/, uc_mem_type /*type*/, uint64_t address, int size, int64_t /*value*/,
                              void* user) {
    static_cast<Impl*>(user)->watchAccess(static_cast<uint32_t>(address), static_cast<unsigned>(size), false);
    return true;
}

uint64_t Cpu::Impl::watchedPageRead(uc_engine* /*uc*/, uint64_t offset, unsigned size, void* user) {
    const auto& page = *static_cast<WatchedPage*>(user);
    Impl& s = *static_cast<Impl*>(page.core);
    const uint32_t addr = page.base + static_cast<uint32_t>(offset);
    uint64_t v = 0;
    if (const uint8_t* p = s.hostPtr(addr, size)) std::memcpy(&v, p, std::min<size_t>(size, sizeof v));
    s.watchAccess(addr, size, false);
    return v;
}

void Cpu::Impl::watchedPageWrite(uc_engine* /*uc*/, uint64_t offset, unsigned size, uint64_t value, void* user) {
    const auto& page = *static_cast<WatchedPage*>(user);
    Impl& s = *static_cast<Impl*>(page.core);
    const uint32_t addr = page.base + static_cast<uint32_t>(offset);
    if (uint8_t* p = s.hostPtr(addr, size)) std::memcpy(p, &value, std::min<size_t>(size, sizeof value));
    s.watchAccess(addr, size, true);
}

// --- one instruction ---------------------------------------------------------------------

RunResult Cpu::Impl::step() {
    haveReport = false;
    // One pass of the delay loop, not many. (An idle loop skips only the
    // passes that end before the run limit, none in a step's one cycle.)
    const bool fastForwardWas = fastForward;
    fastForward = false;
    for (int attempt = 0; attempt < kStepKeepTrying; ++attempt) {
        if (sched.nextEventTime() <= time.now() || sched.now() < time.now()) sched.advanceTo(time.now());
        const uint32_t pcBefore = readReg(UC_ARM_REG_PC);
        if (!serviceRequests()) return finishStep(stopped(), fastForwardWas);
        if (readReg(UC_ARM_REG_PC) != pcBefore) return finishStep(RunResult{}, fastForwardWas);  // exception entered
        runTarget = time.picosAtCycle(time.cycles() + 1);
        refreshLimit();
        updateAttention();
        if (sleeping && !wakesFromSleep()) {
            // Asleep: nothing runs until the next event; time goes to it.
            if (limitEvent == kNever) return finishStep(RunResult{}, fastForwardWas);
            const uint64_t wake = time.cycleAt(limitEvent);
            if (wake > time.cycles()) idleCycles += wake - time.cycles();
            time.advanceTo(limitEvent);
            continue;
        }
        sleeping = false;
        stopRequested = false;
        debug.setStepping(true);
        const uint64_t before = time.cycles();
        const uint32_t from = readReg(UC_ARM_REG_PC) & ~1u;
        prepareSlice();
        // Past the check hooks' limit a checked instruction must start a
        // block (trapAt): a step goes up to it as a run would.
        uint32_t until = kNoExit;
        if (trapAt != UINT32_MAX) {
            dropCode(uc, trapAt & ~0xFFFu, trapAt + 4);
            until = trapAt;
        }
        const uc_err err = uc_emu_start(uc, from | 1u, until, 0, 1);
        afterSlice();
        debug.setStepping(false);
        // Nothing ran if the slow path stopped the run before the first block.
        const bool ran = !(stopRequested && (readReg(UC_ARM_REG_PC) & ~1u) == from);
        if (ran && time.cycles() > before + 1) time.takeBack(time.cycles() - before - 1);
        currentBlock = nullptr;
        if (!finishSlice(err)) return finishStep(stopped(), fastForwardWas);
        if (requests.watchHit.valid) {
            reportWatchHit();
            return finishStep(stopped(), fastForwardWas);
        }
        if (ran) return finishStep(RunResult{}, fastForwardWas);
    }
    return finishStep(RunResult{}, fastForwardWas);
}

// After uc_emu_start: while a code hook is installed (a debugger
// breakpoint, a checked instruction's, an access's mark, the MPU's, or the
// instruction count of a step), Unicorn leaves a stale PC (that of the last hooked
// instruction) when the block hook stops the run before a block; the PC is
// that block's address.
void Cpu::Impl::afterSlice() {
    if (itStop.at != UINT32_MAX) reachedItStop();
    if (blockStopAt == cpu_detail::kNoBlockStop) return;
    if (debug.stepping() || debug.hasBreakpoints() || !checks.hooked.empty() || !checks.marked.empty() ||
        mpuHooks.installed) {
        writeReg(UC_ARM_REG_PC, blockStopAt | 1u);
    }
    blockStopAt = cpu_detail::kNoBlockStop;
}

RunResult Cpu::Impl::finishStep(RunResult result, bool fastForwardWas) {
    fastForward = fastForwardWas;
    return result;
}

// --- public interface ------------------------------------------------------------------

void Cpu::insertDebugBreakpoint(uint32_t addr) { m_impl->insertDebugBreakpoint(addr); }
void Cpu::removeDebugBreakpoint(uint32_t addr) { m_impl->removeDebugBreakpoint(addr); }
void Cpu::insertWatchpoint(uint32_t addr, uint32_t len, WatchAccess access) { m_impl->insertWatchpoint(addr, len, access); }
void Cpu::removeWatchpoint(uint32_t addr, uint32_t len, WatchAccess access) { m_impl->removeWatchpoint(addr, len, access); }
RunResult Cpu::step() { return m_impl->step(); }
void Cpu::setFpReg(unsigned i, uint32_t bits) {
    if (i < 32) m_impl->writeReg(UC_ARM_REG_S0 + static_cast<int>(i), bits);
}

}  // namespace emu
