// The core: Unicorn set-up, the block hook that keeps time, the run loop,
// exception entry and return (ARMv7-M B1.5.6-B1.5.8), faults and stops.
#include "core/cpu.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <stdexcept>

#include "chip/hw_memmap.h"
#include "chip/hw_nvic.h"
#include "core/nvic.h"
#include "core/scs.h"
#include "core/systick.h"
#include "core/timebase.h"

namespace emu {

namespace scs = hw::scs;

const char* StopKindName(StopKind kind) {
    switch (kind) {
    case StopKind::HandlerLoop: return "handler loop";
    case StopKind::ThreadLoop: return "thread loop";
    case StopKind::Lockup: return "lockup";
    case StopKind::UnmappedAccess: return "unmapped access";
    case StopKind::SysResetRequest: return "system reset request";
    case StopKind::Breakpoint: return "breakpoint";
    case StopKind::EmulatorError: return "emulator error";
    }
    return "?";
}

namespace {

// Unicorn's exception numbers (the CPU's EXCP_* values) seen in UC_HOOK_INTR.
constexpr uint32_t kIntrSwi = 2;
constexpr uint32_t kIntrPrefetchAbort = 3;
constexpr uint32_t kIntrDataAbort = 4;
constexpr uint32_t kIntrBkpt = 7;
constexpr uint32_t kIntrExceptionExit = 8;
constexpr uint32_t kIntrNoCp = 17;
constexpr uint32_t kIntrInvState = 18;
constexpr uint32_t kIntrUnaligned = 22;

constexpr uint32_t kXpsrStackAlign = 1u << 9;  // frame was realigned by 4 bytes
constexpr uint32_t kXpsrThumb = 1u << 24;
constexpr uint32_t kIpsrMask = 0x1FFu;
constexpr uint32_t kControlNPriv = 1u << 0;
constexpr uint32_t kControlSpsel = 1u << 1;
constexpr uint32_t kControlFpca = 1u << 2;
constexpr uint32_t kExcReturnBase = 0xFFFFFFE1u;
constexpr uint32_t kExcReturnNoFp = 1u << 4;
constexpr uint32_t kExcReturnThread = 1u << 3;
constexpr uint32_t kExcReturnPsp = 1u << 2;
constexpr uint32_t kBasicFrame = 0x20;
constexpr uint32_t kFpFrame = 0x68;
// Addresses at or above this are EXC_RETURN values, never fetched.
constexpr uint32_t kExcReturnRegion = 0xFFFFFF00u;
// An exit address that code never reaches: uc_emu_start needs one.
constexpr uint32_t kNoExit = 0xFFFFFFFEu;
// Execute-never regions (B3.1): peripherals, external device and the system space.
constexpr uint32_t kXnFirst = 0x40000000u;

constexpr uint16_t kSubsR0One = 0x3801;   // subs r0, #1
constexpr uint16_t kBranchToSelf = 0xE7FE;  // b .
constexpr uint16_t kWfi = 0xBF30;
constexpr uint16_t kWfe = 0xBF20;

constexpr size_t kBlockCacheSize = 8192;  // direct-mapped, power of two

// Block flags that send a block through the slow path.
enum BlockFlag : uint8_t {
    kDelayPass = 1u << 0,
    kSelfLoop = 1u << 1,
    kBreakpoint = 1u << 2,
    kObserved = 1u << 3,
    kFpDenied = 1u << 4,
};

bool isWide(uint16_t hw) { return (hw >> 11) >= 0x1D; }

// BNE, narrow (T1: 1101 0001 imm8) or wide (T3: 11110 S 0001 imm6 ...).
bool isBne(uint16_t hw1) { return (hw1 & 0xFF00u) == 0xD100u || (hw1 & 0xFBC0u) == 0xF040u; }

// VFP and other coprocessor 10/11 instructions: the coprocessor space of
// Thumb-2 (first halfword 111x11xx) with coproc field 101x.
bool isFpInstruction(uint16_t hw1, uint16_t hw2) { return (hw1 & 0xEC00u) == 0xEC00u && (hw2 & 0x0E00u) == 0x0A00u; }

struct Region {
    uint32_t base;
    std::vector<uint8_t>* bytes;
};

}  // namespace

struct Cpu::Impl {
    struct BlockInfo {
        uint32_t addr = UINT32_MAX;
        uint32_t size = 0;
        uint32_t cost = 0;          // cycles
        uint16_t instructions = 0;
        uint16_t fpOffset = 0;      // byte offset of the first FP instruction (kFpDenied)
        uint8_t flags = 0;
    };
    struct Aperture {
        Impl* impl;
        ReadFn read;
        WriteFn write;
    };
    struct PendingFault {
        bool valid = false;
        unsigned exc = 0;
        uint32_t cfsr = 0;
        uint32_t address = 0;
        bool addressValid = false;
        uint32_t pc = 0;  // the faulting instruction, 0 = the next one
    };
    struct FlashRestore {
        uint32_t addr;
        std::array<uint8_t, 8> old;
        unsigned size;
    };

    Cpu& self;
    Scheduler& sched;
    uc_engine* uc = nullptr;
    std::vector<uint8_t> flash = std::vector<uint8_t>(hw::FLASH_SIZE, 0xFF);
    std::vector<uint8_t> rom = std::vector<uint8_t>(hw::ROM_SIZE, 0xFF);
    std::vector<uint8_t> sram = std::vector<uint8_t>(hw::SRAM_SIZE, 0);
    std::array<Region, 3> regions{{{hw::FLASH_BASE, &flash}, {hw::ROM_BASE, &rom}, {hw::SRAM_BASE, &sram}}};

    TimeBase time{kResetClockHz};
    Nvic nvic;
    SysTick systick;
    SystemControl scb;

    // Hot path: the block hook adds a block's cost and compares with stopAt.
    // stopAt is the run's cycle limit, or 0 while something needs the slow
    // path at every block (a pending exception held off by a mask, a
    // request from an MMIO callback).
    uint64_t stopAt = 0;
    uint64_t runLimit = 0;
    Picos runTarget = 0;
    Picos limitEvent = kNever;
    std::vector<BlockInfo> blocks = std::vector<BlockInfo>(kBlockCacheSize);
    const BlockInfo* currentBlock = nullptr;  // the block being executed

    uint64_t delayPasses = 0;
    uint64_t idleCycles = 0;  // cycles spent asleep (WFI), not instructions
    uint32_t delayAddr = UINT32_MAX;
    uint32_t delaySize = 0;
    bool fastForward = true;
    bool stopOnThreadLoop = true;
    bool sleeping = false;

    bool stopRequested = false;   // our own uc_emu_stop in this run slice
    bool haveReport = false;
    StopReport report;
    bool resetRequested = false;
    PendingFault pendingFault;
    uint32_t fpTrapAt = UINT32_MAX;  // resume until here, then raise NOCP
    uint32_t skipBreakpointAt = UINT32_MAX;
    uint32_t unmappedAddr = 0;
    std::vector<FlashRestore> flashRestores;
    std::set<uint32_t> flashStoresLogged;
    FlashStoreLog flashLog;
    std::map<uint32_t, BreakpointFn> breakpoints;
    BlockObserver observer;
    std::vector<std::unique_ptr<Aperture>> apertures;
    std::vector<uint32_t> entryPcs;  // stacked PC of each nested handler entry
    ExceptionStats stats;

    Impl(Cpu& cpu, Scheduler& s)
        : self(cpu),
          sched(s),
          systick(s, time, kSysTickAltClockHz, [this] { pend(scs::EXC_SYSTICK); }),
          scb(nvic, systick,
              SystemControl::Hooks{
                  [this] { return readReg(UC_ARM_REG_IPSR) & kIpsrMask; },
                  [this] {
                      resetRequested = true;
                      needSlowPath();
                  },
                  [this] { flushBlocks(); },
                  [](const char* what, uint32_t addr) { std::fprintf(stderr, "tm4c-emu: %s at 0x%08x\n", what, addr); },
              }) {
        openUnicorn();
    }

    ~Impl() {
        if (uc != nullptr) uc_close(uc);
    }

    // --- Unicorn set-up -------------------------------------------------------
    void check(uc_err err, const char* what) const {
        if (err != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(err));
    }

    void openUnicorn() {
        check(uc_open(UC_ARCH_ARM, UC_MODE_THUMB, &uc), "uc_open");
        // Must be the first call after uc_open, or the model is refused.
        check(uc_ctl_set_cpu_model(uc, UC_CPU_ARM_CORTEX_M4), "set CPU model");
        check(uc_mem_map_ptr(uc, hw::FLASH_BASE, flash.size(), UC_PROT_READ | UC_PROT_EXEC, flash.data()), "map flash");
        check(uc_mem_map_ptr(uc, hw::ROM_BASE, rom.size(), UC_PROT_READ | UC_PROT_EXEC, rom.data()), "map ROM");
        check(uc_mem_map_ptr(uc, hw::SRAM_BASE, sram.size(), UC_PROT_ALL, sram.data()), "map SRAM");
        check(uc_mmio_map(uc, hw::SCS_BASE, 0x1000, &Impl::scsRead, this, &Impl::scsWrite, this), "map SCS");
        uc_hook h{};
        check(uc_hook_add(uc, &h, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Impl::onBlock), this, 1, 0), "block hook");
        check(uc_hook_add(uc, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&Impl::onInterrupt), this, 1, 0), "intr hook");
        check(uc_hook_add(uc, &h, UC_HOOK_MEM_WRITE_PROT, reinterpret_cast<void*>(&Impl::onWriteProt), this, 1, 0),
              "write-protect hook");
        check(uc_hook_add(uc, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void*>(&Impl::onUnmapped), this, 1, 0),
              "unmapped hook");
    }

    // --- registers --------------------------------------------------------------
    uint32_t readReg(int id) const {
        uint32_t v = 0;
        uc_reg_read(uc, id, &v);
        return v;
    }
    void writeReg(int id, uint32_t v) { uc_reg_write(uc, id, &v); }

    bool inHandler() const { return (readReg(UC_ARM_REG_IPSR) & kIpsrMask) != 0; }

    int executionPriority() const {
        return nvic.executionPriority(readReg(UC_ARM_REG_PRIMASK) & 1u, static_cast<uint8_t>(readReg(UC_ARM_REG_BASEPRI)),
                                      readReg(UC_ARM_REG_FAULTMASK) & 1u);
    }

    // --- memory -------------------------------------------------------------------
    uint8_t* hostPtr(uint32_t addr, size_t len) {
        const auto* r = std::find_if(regions.begin(), regions.end(), [&](const Region& x) {
            return addr >= x.base && addr - x.base < x.bytes->size() && len <= x.bytes->size() - (addr - x.base);
        });
        return r == regions.end() ? nullptr : r->bytes->data() + (addr - r->base);
    }
    const uint8_t* hostPtr(uint32_t addr, size_t len) const { return const_cast<Impl*>(this)->hostPtr(addr, len); }

    bool load32(uint32_t addr, uint32_t& v) const {
        const uint8_t* p = hostPtr(addr, 4);
        if (p == nullptr) return false;
        std::memcpy(&v, p, 4);
        return true;
    }
    bool store32(uint32_t addr, uint32_t v) {
        // Exception frames live in SRAM; anything else is a stacking fault.
        if (addr < hw::SRAM_BASE) return false;
        uint8_t* p = hostPtr(addr, 4);
        if (p == nullptr) return false;
        std::memcpy(p, &v, 4);
        return true;
    }
    uint16_t load16(uint32_t addr) const {
        const uint8_t* p = hostPtr(addr, 2);
        uint16_t v = 0;
        if (p != nullptr) std::memcpy(&v, p, 2);
        return v;
    }

    // --- hot path -------------------------------------------------------------------
    static void onBlock(uc_engine* /*uc*/, uint64_t address, uint32_t size, void* user) {
        Impl& s = *static_cast<Impl*>(user);
        BlockInfo& b = s.blocks[(address >> 1) & (kBlockCacheSize - 1)];
        if (b.addr != address || b.size != size) s.fillBlock(b, static_cast<uint32_t>(address), size);
        s.currentBlock = &b;
        if (s.time.cycles() >= s.stopAt || b.flags != 0) {
            s.slowBlock(b);
            return;
        }
        s.time.addCycles(b.cost);
    }

    void fillBlock(BlockInfo& b, uint32_t addr, uint32_t size) {
        b = BlockInfo{};
        b.addr = addr;
        b.size = size;
        const bool fpDenied = !scb.fpuEnabled();
        uint32_t off = 0;
        while (off < size) {
            const uint16_t hw1 = load16(addr + off);
            if (isWide(hw1)) {
                if (fpDenied && !(b.flags & kFpDenied) && isFpInstruction(hw1, load16(addr + off + 2))) {
                    b.flags |= kFpDenied;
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
    }

    bool isBranchIfNotZero(uint32_t addr) const { return isBne(load16(addr)); }

    void flushBlocks() {
        std::fill(blocks.begin(), blocks.end(), BlockInfo{});
        currentBlock = nullptr;
    }

    // The instruction of the block being executed that made a data access to
    // addr. The PC is not kept up to date inside a block, so this decodes the
    // block: loads and stores relative to PC or SP cannot reach a peripheral;
    // of the others, the one whose base register plus immediate gives addr,
    // else the first. Returns 0 if the block has none.
    uint32_t accessingInstruction(uint32_t addr) const {
        if (currentBlock == nullptr) return 0;
        uint32_t first = 0;
        for (uint32_t pc = currentBlock->addr; pc < currentBlock->addr + currentBlock->size;) {
            const uint16_t hw1 = load16(pc);
            const uint16_t hw2 = load16(pc + 2);
            int base = -1;
            int64_t offset = -1;  // -1: not computed from the encoding
            if ((hw1 & 0xF000u) == 0x5000u) {
                base = (hw1 >> 3) & 7;  // register offset
            } else if ((hw1 & 0xE000u) == 0x6000u || (hw1 & 0xF000u) == 0x8000u) {
                const unsigned scale = (hw1 & 0xF000u) == 0x6000u ? 4 : (hw1 & 0xF000u) == 0x7000u ? 1 : 2;
                base = (hw1 >> 3) & 7;
                offset = static_cast<int64_t>((hw1 >> 6) & 0x1Fu) * scale;
            } else if ((hw1 & 0xF000u) == 0xC000u) {
                base = (hw1 >> 8) & 7;  // LDM/STM
                offset = 0;
            } else if ((hw1 & 0xFE00u) == 0xF800u) {
                base = hw1 & 0xF;
                if (hw1 & 0x0080u) offset = hw2 & 0xFFFu;  // imm12 form
            } else if ((hw1 & 0xFE00u) == 0xE800u) {
                base = hw1 & 0xF;  // LDM/STM/LDRD/STRD/exclusives
            }
            if (base >= 0 && base != 13 && base != 15) {
                if (first == 0) first = pc;
                if (offset >= 0 && base <= 12 && readReg(UC_ARM_REG_R0 + base) + static_cast<uint32_t>(offset) == addr) {
                    return pc;
                }
            }
            pc += isWide(hw1) ? 4 : 2;
        }
        return first;
    }

    void requestStop() {
        stopRequested = true;
        uc_emu_stop(uc);
    }

    void needSlowPath() { stopAt = 0; }

    // Sets stopAt from the run limit and what is pending. Called after every
    // change of exception state, and by the run loop.
    void updateAttention() {
        const unsigned hp = nvic.highestPending();
        // A pending exception that beats the active ones may be held off only
        // by PRIMASK/BASEPRI/FAULTMASK, which change without notice: poll.
        const bool mayPreempt = hp != 0 && nvic.preempts(hp, nvic.activeGroupPriority());
        const bool requests = resetRequested || pendingFault.valid || !flashRestores.empty();
        stopAt = (mayPreempt || requests) ? 0 : runLimit;
    }

    void refreshLimit() {
        limitEvent = sched.nextEventTime();
        runLimit = std::min(time.cycleAt(runTarget), time.cycleAt(limitEvent));
        if (stopAt != 0) stopAt = runLimit;
    }

    void slowBlock(BlockInfo& b) {
        if (!flashRestores.empty()) restoreFlash();
        if (resetRequested || pendingFault.valid) return requestStop();
        const unsigned hp = nvic.highestPending();
        if (hp != 0 && nvic.preempts(hp, executionPriority())) return requestStop();
        if (time.cycles() >= runLimit) return requestStop();
        updateAttention();
        if (b.flags & kBreakpoint) {
            if (skipBreakpointAt == b.addr) {
                skipBreakpointAt = UINT32_MAX;
            } else if (auto it = breakpoints.find(b.addr); it != breakpoints.end() && it->second(self)) {
                skipBreakpointAt = b.addr;
                stopWith(StopKind::Breakpoint, "breakpoint");
                return;
            }
        }
        if (b.flags & kFpDenied) {
            if (b.fpOffset == 0) {
                pendingFault = PendingFault{true, scs::EXC_USAGEFAULT, scs::CFSR_NOCP, 0, false};
            } else {
                fpTrapAt = b.addr + b.fpOffset;  // run up to it, then fault
            }
            return requestStop();
        }
        if (b.flags & kSelfLoop) {
            if (inHandler()) return stopWith(StopKind::HandlerLoop, "handler loops on itself");
            if (stopOnThreadLoop) return stopWith(StopKind::ThreadLoop, "thread mode loops on itself");
            // Idle in the loop (one cycle per pass) until the next event.
            time.addCycles(runLimit - time.cycles());
            return requestStop();
        }
        if ((b.flags & kDelayPass) && fastForward && skipDelayPasses()) return requestStop();
        if (b.flags & kObserved) observer(b.addr, b.instructions);
        time.addCycles(b.cost);
        if (b.flags & kDelayPass) ++delayPasses;
    }

    // At the head of the delay loop with r0 passes left (0 = 2^32): skips
    // whole passes as the exact run would execute them, up to the run limit.
    // Returns true when the run must stop at this block (the limit falls
    // inside the loop), false when the last pass is left to run.
    bool skipDelayPasses() {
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

    // --- MMIO -------------------------------------------------------------------------
    // Models see the time at the end of the block being executed.
    void syncTime() {
        if (sched.now() < time.now()) sched.advanceTo(time.now());
    }
    void afterAccess() {
        if (sched.nextEventTime() != limitEvent) refreshLimit();
    }

    static uint64_t apertureRead(uc_engine* /*uc*/, uint64_t offset, unsigned size, void* user) {
        auto& ap = *static_cast<Aperture*>(user);
        ap.impl->syncTime();
        const uint32_t v = ap.read(static_cast<uint32_t>(offset), size);
        ap.impl->afterAccess();
        return v;
    }
    static void apertureWrite(uc_engine* /*uc*/, uint64_t offset, unsigned size, uint64_t value, void* user) {
        auto& ap = *static_cast<Aperture*>(user);
        ap.impl->syncTime();
        ap.write(static_cast<uint32_t>(offset), static_cast<uint32_t>(value), size);
        ap.impl->afterAccess();
    }
    static uint64_t scsRead(uc_engine* /*uc*/, uint64_t offset, unsigned size, void* user) {
        Impl& s = *static_cast<Impl*>(user);
        s.syncTime();
        const uint32_t v = s.scb.read(hw::SCS_BASE + static_cast<uint32_t>(offset), size);
        s.afterAccess();
        return v;
    }
    static void scsWrite(uc_engine* /*uc*/, uint64_t offset, unsigned size, uint64_t value, void* user) {
        Impl& s = *static_cast<Impl*>(user);
        s.syncTime();
        s.scb.write(hw::SCS_BASE + static_cast<uint32_t>(offset), static_cast<uint32_t>(value), size);
        s.afterAccess();
        s.updateAttention();
    }

    // A store to flash or ROM: Unicorn performs it after this hook, so the
    // old bytes are kept and put back at the next block boundary.
    static bool onWriteProt(uc_engine* /*uc*/, uc_mem_type /*type*/, uint64_t address, int size, int64_t value,
                            void* user) {
        Impl& s = *static_cast<Impl*>(user);
        const auto addr = static_cast<uint32_t>(address);
        const uint8_t* p = s.hostPtr(addr, static_cast<size_t>(size));
        if (p == nullptr || size > 8) return false;
        FlashRestore r{addr, {}, static_cast<unsigned>(size)};
        std::memcpy(r.old.data(), p, r.size);
        s.flashRestores.push_back(r);
        s.needSlowPath();
        if (s.flashLog && s.flashStoresLogged.insert(addr).second) {
            s.flashLog(addr, static_cast<uint32_t>(value), static_cast<unsigned>(size));
        }
        return true;
    }

    void restoreFlash() {
        // Newest first, so overlapping stores leave the oldest bytes.
        for (auto it = flashRestores.rbegin(); it != flashRestores.rend(); ++it) {
            std::memcpy(hostPtr(it->addr, it->size), it->old.data(), it->size);
        }
        for (const FlashRestore& r : flashRestores) uc_ctl_remove_cache(uc, r.addr, r.addr + r.size);
        flashRestores.clear();
        updateAttention();
    }

    static bool onUnmapped(uc_engine* /*uc*/, uc_mem_type /*type*/, uint64_t address, int /*size*/, int64_t /*value*/,
                           void* user) {
        static_cast<Impl*>(user)->unmappedAddr = static_cast<uint32_t>(address);
        return false;
    }

    // --- exceptions ---------------------------------------------------------------------
    void pend(unsigned exc) {
        nvic.setPending(exc);
        updateAttention();
    }

    // Writes mode state in the order Unicorn needs: privileged first, SPSEL
    // only in thread mode, then xPSR, both stack pointers and CONTROL, and
    // a CPSR write-back that refreshes the translator's cached mode.
    void setMode(uint32_t xpsr, uint32_t msp, uint32_t psp, uint32_t control) {
        writeReg(UC_ARM_REG_IPSR, 3);
        writeReg(UC_ARM_REG_CONTROL, readReg(UC_ARM_REG_CONTROL) & ~kControlNPriv);
        if ((readReg(UC_ARM_REG_CONTROL) & kControlSpsel) != (control & kControlSpsel)) {
            writeReg(UC_ARM_REG_IPSR, 0);
            writeReg(UC_ARM_REG_CONTROL, (readReg(UC_ARM_REG_CONTROL) & ~kControlSpsel) | (control & kControlSpsel));
        }
        writeReg(UC_ARM_REG_XPSR_NZCVQG, xpsr);
        writeReg(UC_ARM_REG_MSP, msp);
        writeReg(UC_ARM_REG_PSP, psp);
        writeReg(UC_ARM_REG_CONTROL, control);
        writeReg(UC_ARM_REG_CPSR, readReg(UC_ARM_REG_CPSR));
    }

    // Current SP of the given bank, readable even from an unprivileged thread.
    uint32_t bankedSp(int id) {
        const uint32_t control = readReg(UC_ARM_REG_CONTROL);
        const bool unprivThread = !inHandler() && (control & kControlNPriv);
        const uint32_t ipsr = readReg(UC_ARM_REG_IPSR);
        if (unprivThread) writeReg(UC_ARM_REG_IPSR, 3);
        const uint32_t v = readReg(id);
        if (unprivThread) writeReg(UC_ARM_REG_IPSR, ipsr);
        return v;
    }

    // Takes exception exc now, with returnPc as the PC to stack (B1.5.6).
    // Returns false if the frame could not be pushed (the run stops).
    bool enterException(unsigned exc, uint32_t returnPc) {
        const uint32_t control = readReg(UC_ARM_REG_CONTROL);
        const uint32_t xpsr = readReg(UC_ARM_REG_XPSR);
        const bool thread = (xpsr & kIpsrMask) == 0;
        const bool fpca = (control & kControlFpca) != 0;
        const bool onPsp = thread && (control & kControlSpsel);
        uint32_t msp = bankedSp(UC_ARM_REG_MSP);
        uint32_t psp = bankedSp(UC_ARM_REG_PSP);
        uint32_t& sp = onPsp ? psp : msp;
        const uint32_t frameSize = fpca ? kFpFrame : kBasicFrame;
        const bool forceAlign = fpca || (scb.ccr() & scs::CCR_STKALIGN);
        const bool realign = forceAlign && (sp & 4u);
        const uint32_t frame = (sp - frameSize) & (forceAlign ? ~7u : ~3u);
        static constexpr int kStacked[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                           UC_ARM_REG_R12, UC_ARM_REG_LR};
        bool ok = true;
        for (size_t i = 0; i < std::size(kStacked); ++i) ok = ok && store32(frame + 4 * i, readReg(kStacked[i]));
        ok = ok && store32(frame + 0x18, returnPc & ~1u);
        ok = ok && store32(frame + 0x1C, (xpsr & ~kXpsrStackAlign) | (realign ? kXpsrStackAlign : 0));
        if (fpca) {
            for (unsigned i = 0; i < 16; ++i) ok = ok && store32(frame + 0x20 + 4 * i, readReg(UC_ARM_REG_S0 + static_cast<int>(i)));
            ok = ok && store32(frame + 0x60, readReg(UC_ARM_REG_FPSCR));
        }
        if (!ok) {
            scb.addCfsr(scs::CFSR_STKERR);
            stopWith(StopKind::Lockup, "exception frame could not be pushed");
            return false;
        }
        sp = frame;
        uint32_t vector = 0;
        if (!load32(scb.vtor() + 4 * exc, vector)) {
            scb.addHfsr(scs::HFSR_VECTTBL);
            stopWith(StopKind::Lockup, "vector table read failed");
            return false;
        }
        const uint32_t excReturn = kExcReturnBase | (fpca ? 0 : kExcReturnNoFp) | (thread ? kExcReturnThread : 0) |
                                   (onPsp ? kExcReturnPsp : 0);
        nvic.activate(exc);
        ++stats.entries;
        entryPcs.push_back(returnPc & ~1u);
        setMode((xpsr & 0xF80F0000u & ~0x06000000u) | kXpsrThumb | exc, msp, psp,
                control & ~(kControlSpsel | kControlFpca));
        writeReg(UC_ARM_REG_LR, excReturn);
        writeReg(UC_ARM_REG_PC, vector | 1u);
        sleeping = false;
        updateAttention();
        if ((vector & 1u) == 0) {
            // A handler address without the Thumb bit faults on its first fetch.
            return raiseFault(scs::EXC_USAGEFAULT, scs::CFSR_INVSTATE, vector);
        }
        return true;
    }

    // A synchronous fault (B1.5.5): taken if enabled and able to pre-empt,
    // else escalated to HardFault; a HardFault that cannot be taken is a lockup.
    bool raiseFault(unsigned exc, uint32_t cfsrBits, uint32_t returnPc) {
        const int prio = executionPriority();
        scb.addCfsr(cfsrBits);
        unsigned target = exc;
        if (exc != scs::EXC_HARDFAULT && exc != scs::EXC_SVCALL &&
            (!nvic.state(exc).enabled || !(nvic.groupPriority(exc) < prio))) {
            target = scs::EXC_HARDFAULT;
        }
        if (exc == scs::EXC_SVCALL && !(nvic.groupPriority(exc) < prio)) target = scs::EXC_HARDFAULT;
        if (target != exc) scb.addHfsr(scs::HFSR_FORCED);
        if (target == scs::EXC_HARDFAULT && !(-1 < prio)) {
            stopWith(StopKind::Lockup, "fault while the hard fault handler or NMI was active");
            return false;
        }
        return enterException(target, returnPc);
    }

    // Exception return (B1.5.8), from the INTR hook with PC = EXC_RETURN & ~1.
    void exceptionReturn(uint32_t excReturn) {
        const unsigned exc = readReg(UC_ARM_REG_IPSR) & kIpsrMask;
        const unsigned mode = excReturn & 0xFu;
        if (exc == 0 || (mode != 0x1 && mode != 0x9 && mode != 0xD)) {
            raiseFault(scs::EXC_USAGEFAULT, scs::CFSR_INVPC, excReturn);
            return;
        }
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
        updateAttention();
    }

    // Tail-chaining: the frame stays, the next handler starts at once.
    void tailChain(unsigned exc, uint32_t excReturn) {
        uint32_t vector = 0;
        if (!load32(scb.vtor() + 4 * exc, vector)) {
            scb.addHfsr(scs::HFSR_VECTTBL);
            stopWith(StopKind::Lockup, "vector table read failed");
            return;
        }
        nvic.activate(exc);
        ++stats.tailChains;
        entryPcs.push_back(stackedPcOf(excReturn));
        writeReg(UC_ARM_REG_IPSR, exc);
        writeReg(UC_ARM_REG_CPSR, readReg(UC_ARM_REG_CPSR));
        writeReg(UC_ARM_REG_LR, excReturn);
        writeReg(UC_ARM_REG_PC, vector | 1u);
        updateAttention();
    }

    uint32_t frameAddress(uint32_t excReturn) {
        return (excReturn & kExcReturnPsp) ? bankedSp(UC_ARM_REG_PSP) : bankedSp(UC_ARM_REG_MSP);
    }
    uint32_t stackedPcOf(uint32_t excReturn) {
        uint32_t pc = 0;
        load32(frameAddress(excReturn) + 0x18, pc);
        return pc;
    }

    void unstack(uint32_t excReturn, bool toThread) {
        const bool fpFrame = (excReturn & kExcReturnNoFp) == 0;
        uint32_t msp = bankedSp(UC_ARM_REG_MSP);
        uint32_t psp = bankedSp(UC_ARM_REG_PSP);
        uint32_t& sp = (excReturn & kExcReturnPsp) ? psp : msp;
        const uint32_t frame = sp;
        std::array<uint32_t, 8> w{};
        bool ok = true;
        for (size_t i = 0; i < w.size(); ++i) ok = ok && load32(frame + 4 * i, w[i]);
        std::array<uint32_t, 17> fp{};
        if (fpFrame) {
            for (size_t i = 0; i < fp.size(); ++i) ok = ok && load32(frame + 0x20 + 4 * i, fp[i]);
        }
        if (!ok) {
            scb.addCfsr(scs::CFSR_UNSTKERR);
            stopWith(StopKind::Lockup, "exception frame could not be popped");
            return;
        }
        const uint32_t xpsr = w[7];
        sp = frame + (fpFrame ? kFpFrame : kBasicFrame) + ((xpsr & kXpsrStackAlign) ? 4 : 0);
        uint32_t control = readReg(UC_ARM_REG_CONTROL) & kControlNPriv;
        if (toThread && (excReturn & kExcReturnPsp)) control |= kControlSpsel;
        if (fpFrame) control |= kControlFpca;
        const uint32_t ipsr = toThread ? 0 : (xpsr & kIpsrMask);
        setMode((xpsr & ~(kIpsrMask | kXpsrStackAlign)) | kXpsrThumb | ipsr, msp, psp, control);
        static constexpr int kStacked[] = {UC_ARM_REG_R0, UC_ARM_REG_R1, UC_ARM_REG_R2, UC_ARM_REG_R3,
                                           UC_ARM_REG_R12, UC_ARM_REG_LR};
        for (size_t i = 0; i < std::size(kStacked); ++i) writeReg(kStacked[i], w[i]);
        if (fpFrame) {
            for (unsigned i = 0; i < 16; ++i) writeReg(UC_ARM_REG_S0 + static_cast<int>(i), fp[i]);
            writeReg(UC_ARM_REG_FPSCR, fp[16]);
        }
        writeReg(UC_ARM_REG_PC, w[6] | 1u);
        ++stats.returns;
    }

    static void onInterrupt(uc_engine* /*uc*/, uint32_t intno, void* user) {
        static_cast<Impl*>(user)->handleInterrupt(intno);
    }

    void handleInterrupt(uint32_t intno) {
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
                unmappedAddr = pc;
                stopWith(StopKind::UnmappedAccess, "instruction fetch outside the memory map");
            }
            break;
        case kIntrNoCp: raiseFault(scs::EXC_USAGEFAULT, scs::CFSR_NOCP, pc); break;
        case kIntrInvState: raiseFault(scs::EXC_USAGEFAULT, scs::CFSR_INVSTATE, pc); break;
        case kIntrUnaligned: raiseFault(scs::EXC_USAGEFAULT, scs::CFSR_UNALIGNED, pc); break;
        case kIntrBkpt:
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

    // --- stops ----------------------------------------------------------------------------
    void stopWith(StopKind kind, const char* what) {
        if (haveReport) return;  // the first cause is the one reported
        haveReport = true;
        StopReport& r = report;
        r = StopReport{};
        r.kind = kind;
        r.exception = readReg(UC_ARM_REG_IPSR) & kIpsrMask;
        r.handlerAddress = readReg(UC_ARM_REG_PC) & ~1u;
        r.cfsr = scb.cfsr();
        r.hfsr = scb.hfsr();
        if (kind == StopKind::UnmappedAccess) {
            r.faultAddress = unmappedAddr;
            r.faultAddressValid = true;
        } else if (r.cfsr & scs::CFSR_BFARVALID) {
            r.faultAddress = scb.bfar();
            r.faultAddressValid = true;
        } else if (r.cfsr & scs::CFSR_MMARVALID) {
            r.faultAddress = scb.mmfar();
            r.faultAddressValid = true;
        }
        r.stackedPc = entryPcs.empty() ? 0 : entryPcs.back();
        char line[256];
        std::snprintf(line, sizeof line,
                      "%s: %s at 0x%08x, exception %u, CFSR 0x%08x, HFSR 0x%08x, stacked PC 0x%08x", StopKindName(kind),
                      what, r.handlerAddress, r.exception, r.cfsr, r.hfsr, r.stackedPc);
        r.message = line;
        if (r.faultAddressValid) {
            std::snprintf(line, sizeof line, ", address 0x%08x", r.faultAddress);
            r.message += line;
        }
        requestStop();
    }

    RunResult stopped() {
        haveReport = false;
        RunResult res;
        res.outcome = RunOutcome::Stopped;
        res.stop = report;
        return res;
    }

    // --- run loop ---------------------------------------------------------------------------
    // Acts on what hooks and callbacks left for the run loop. Returns false
    // when the run must end.
    bool serviceRequests() {
        if (!flashRestores.empty()) restoreFlash();
        if (resetRequested) {
            resetRequested = false;
            stopWith(StopKind::SysResetRequest, "AIRCR.SYSRESETREQ written");
            return false;
        }
        if (pendingFault.valid) {
            const PendingFault f = pendingFault;
            pendingFault = PendingFault{};
            if (f.addressValid) scb.setBfar(f.address);
            if (!raiseFault(f.exc, f.cfsr, f.pc != 0 ? f.pc : readReg(UC_ARM_REG_PC))) return false;
        }
        const unsigned hp = nvic.highestPending();
        if (hp != 0 && nvic.preempts(hp, executionPriority())) {
            if (!enterException(hp, readReg(UC_ARM_REG_PC))) return false;
        }
        return !haveReport;
    }

    bool wakesFromSleep() const {
        const unsigned hp = nvic.highestPending();
        return hp != 0 && nvic.preempts(hp, nvic.activeGroupPriority());
    }

    // Ends a slice: the reason Unicorn returned.
    bool finishSlice(uc_err err) {
        if (!flashRestores.empty()) restoreFlash();
        if (haveReport) return false;
        const uint32_t pc = readReg(UC_ARM_REG_PC);
        switch (err) {
        case UC_ERR_OK: break;
        case UC_ERR_INSN_INVALID: return raiseFault(scs::EXC_USAGEFAULT, scs::CFSR_UNDEFINSTR, pc) && !haveReport;
        case UC_ERR_EXCEPTION: return raiseFault(scs::EXC_USAGEFAULT, scs::CFSR_INVSTATE, pc) && !haveReport;
        case UC_ERR_READ_UNMAPPED:
        case UC_ERR_WRITE_UNMAPPED:
        case UC_ERR_FETCH_UNMAPPED:
            stopWith(StopKind::UnmappedAccess, err == UC_ERR_FETCH_UNMAPPED ? "instruction fetch outside the memory map"
                                                                            : "data access outside the memory map");
            return false;
        default: stopWith(StopKind::EmulatorError, uc_strerror(err)); return false;
        }
        if (stopRequested) return true;
        if (pc == fpTrapAt) {
            fpTrapAt = UINT32_MAX;
            return raiseFault(scs::EXC_USAGEFAULT, scs::CFSR_NOCP, pc) && !haveReport;
        }
        // Unicorn returns by itself after WFI or WFE: the core sleeps.
        const uint16_t prev = load16(pc - 2);
        if (prev == kWfi || prev == kWfe) sleeping = true;
        return true;
    }

    RunResult runUntil(Picos t) {
        runTarget = t;
        haveReport = false;
        // A breakpoint that stopped the last run is skipped once, so that
        // resuming there goes on; a run that starts elsewhere meets it anew.
        if ((readReg(UC_ARM_REG_PC) & ~1u) != skipBreakpointAt) skipBreakpointAt = UINT32_MAX;
        for (;;) {
            // Serve every event due by now, those due exactly now included:
            // otherwise the run limit stays at the current cycle and the
            // slice would stop at once, for ever.
            if (sched.nextEventTime() <= time.now() || sched.now() < time.now()) sched.advanceTo(time.now());
            if (!serviceRequests()) return stopped();
            if (time.now() >= t) return RunResult{};
            refreshLimit();
            updateAttention();
            if (sleeping) {
                if (!wakesFromSleep()) {
                    idleCycles += runLimit - time.cycles();
                    time.addCycles(runLimit - time.cycles());
                    continue;
                }
                sleeping = false;
            }
            stopRequested = false;
            const uint32_t exit = fpTrapAt != UINT32_MAX ? fpTrapAt : kNoExit;
            if (exit != kNoExit) uc_ctl_remove_cache(uc, exit & ~0xFFFu, exit + 4);
            const uc_err err = uc_emu_start(uc, readReg(UC_ARM_REG_PC) | 1u, exit, 0, 0);
            if (!finishSlice(err)) return stopped();
        }
    }

    void reset() {
        nvic.reset();
        scb.reset();
        systick.reset();
        entryPcs.clear();
        pendingFault = PendingFault{};
        resetRequested = false;
        sleeping = false;
        fpTrapAt = UINT32_MAX;
        skipBreakpointAt = UINT32_MAX;
        flushBlocks();
        uint32_t msp = 0;
        uint32_t pc = 0;
        load32(hw::FLASH_BASE, msp);
        load32(hw::FLASH_BASE + 4, pc);
        writeReg(UC_ARM_REG_PRIMASK, 0);
        writeReg(UC_ARM_REG_BASEPRI, 0);
        writeReg(UC_ARM_REG_FAULTMASK, 0);
        setMode(kXpsrThumb, msp & ~3u, 0, 0);
        writeReg(UC_ARM_REG_LR, 0xFFFFFFFFu);
        writeReg(UC_ARM_REG_PC, pc | 1u);
        updateAttention();
    }
};


// --- public interface ------------------------------------------------------------

namespace {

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

Cpu::Cpu(Scheduler& scheduler) : m_impl(std::make_unique<Impl>(*this, scheduler)) {}
Cpu::~Cpu() = default;

void Cpu::mapPeripheral(uint32_t base, uint32_t size, ReadFn read, WriteFn write) {
    auto ap = std::make_unique<Impl::Aperture>(Impl::Aperture{m_impl.get(), std::move(read), std::move(write)});
    m_impl->check(uc_mmio_map(m_impl->uc, base, size, &Impl::apertureRead, ap.get(), &Impl::apertureWrite, ap.get()),
                  "map peripheral");
    m_impl->apertures.push_back(std::move(ap));
}

void Cpu::writeMemory(uint32_t addr, std::span<const uint8_t> bytes) {
    uint8_t* p = m_impl->hostPtr(addr, bytes.size());
    if (p == nullptr) throw std::out_of_range("writeMemory outside flash, ROM and SRAM");
    std::memcpy(p, bytes.data(), bytes.size());
    uc_ctl_remove_cache(m_impl->uc, addr, addr + static_cast<uint32_t>(bytes.size()));
    m_impl->flushBlocks();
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
    writeMemory(addr, b);
}

void Cpu::setFlashStoreLog(FlashStoreLog log) { m_impl->flashLog = std::move(log); }

void Cpu::reset() { m_impl->reset(); }
RunResult Cpu::runUntil(Picos t) { return m_impl->runUntil(t); }

void Cpu::setCoreClockHz(uint64_t hz) {
    if (hz == 0 || hz == m_impl->time.hz()) return;
    m_impl->time.setHz(hz);
    m_impl->systick.clockChanged();
    m_impl->refreshLimit();
}
uint64_t Cpu::coreClockHz() const { return m_impl->time.hz(); }
Picos Cpu::now() const { return m_impl->time.now(); }
uint64_t Cpu::cycleCount() const { return m_impl->time.cycles(); }
uint64_t Cpu::instructionCount() const { return m_impl->time.cycles() - m_impl->delayPasses - m_impl->idleCycles; }

void Cpu::setDelayLoop(uint32_t addr, uint32_t size) {
    m_impl->delayAddr = addr & ~1u;
    m_impl->delaySize = size;
    m_impl->flushBlocks();
}
void Cpu::setFastForward(bool on) { m_impl->fastForward = on; }
bool Cpu::fastForward() const { return m_impl->fastForward; }
uint64_t Cpu::delayLoopPasses() const { return m_impl->delayPasses; }
void Cpu::setStopOnThreadLoop(bool stop) { m_impl->stopOnThreadLoop = stop; }

void Cpu::setIrqLevel(unsigned irq, bool asserted) {
    m_impl->nvic.setIrqLevel(irq, asserted);
    m_impl->updateAttention();
}
IrqLine Cpu::irqLine(unsigned irq) {
    return [this, irq](bool asserted) { setIrqLevel(irq, asserted); };
}
void Cpu::pendIrq(unsigned irq) {
    if (irq < Nvic::kIrqs) m_impl->pend(scs::EXC_DEVICE_FIRST + irq);
}
void Cpu::setNmiPending() { m_impl->pend(scs::EXC_NMI); }

void Cpu::raiseBusFault(uint32_t addr, bool precise) {
    auto& f = m_impl->pendingFault;
    if (f.valid) return;  // one fault per boundary; a second one would be a derived fault
    f = Impl::PendingFault{true, scs::EXC_BUSFAULT,
                           precise ? (scs::CFSR_PRECISERR | scs::CFSR_BFARVALID) : scs::CFSR_IMPRECISERR, addr, precise,
                           precise ? m_impl->accessingInstruction(addr) : 0};
    m_impl->needSlowPath();
}

uint32_t Cpu::reg(Reg r) const {
    if (r == Reg::MSP || r == Reg::PSP) return m_impl->bankedSp(ucRegOf(r));
    return m_impl->readReg(ucRegOf(r));
}
void Cpu::setReg(Reg r, uint32_t value) { m_impl->writeReg(ucRegOf(r), r == Reg::PC ? (value | 1u) : value); }
uint32_t Cpu::fpReg(unsigned i) const { return i < 32 ? m_impl->readReg(UC_ARM_REG_S0 + static_cast<int>(i)) : 0; }
uint32_t Cpu::ipsr() const { return m_impl->readReg(UC_ARM_REG_IPSR) & kIpsrMask; }
const Nvic& Cpu::nvic() const { return m_impl->nvic; }
uint32_t Cpu::peekScs(uint32_t addr) const { return m_impl->scb.read(addr, 4, true); }
void Cpu::pokeScs(uint32_t addr, uint32_t value) {
    m_impl->scb.write(addr, value, 4);
    m_impl->updateAttention();
}
ExceptionStats Cpu::exceptionStats() const { return m_impl->stats; }

void Cpu::setBreakpoint(uint32_t addr, BreakpointFn fn) {
    m_impl->breakpoints[addr & ~1u] = std::move(fn);
    m_impl->flushBlocks();
}
void Cpu::clearBreakpoint(uint32_t addr) {
    m_impl->breakpoints.erase(addr & ~1u);
    m_impl->flushBlocks();
}
void Cpu::setBlockObserver(BlockObserver observer) {
    m_impl->observer = std::move(observer);
    m_impl->flushBlocks();
}

}  // namespace emu
