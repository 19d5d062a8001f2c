// The core's one holder of state, shared by the parts of the core that
// act on it (private to emu_core):
//   cpu.cpp         the public interface, Unicorn set-up, the run loop, stops
//   exceptions.cpp  exception entry, return and tail-chaining, faults (ARMv7-M B1.5)
//   blocks.cpp      the block cache, the block hook that keeps time and its limit,
//                   the delay fast-forward
//   memory.cpp      flash, ROM and SRAM, peripheral apertures, bus errors, flash protection
//   accesses.cpp    the instruction behind a faulting access, checked instructions
//   idle.cpp        idle loops skipped to the next event with exact time
//   exact.cpp       exact interrupt placement: slices that end at the limit, stops after a store
// State that one part owns is an object of its own, which the others only
// ask: the run loop's requests (run_requests.h), the debugger's
// (debug_state.h), exact placement's (exact_placement.h), the idle
// skip's (idle_state.h), the second
// engine (StretchEngine), the translation buffer (code_cache.h).
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <climits>
#include <cstdint>
#include <map>
#include <set>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "chip/hw_memmap.h"
#include "core/code_cache.h"
#include "core/cpu.h"
#include "core/debug_state.h"
#include "core/exact_placement.h"
#include "core/fpu.h"
#include "core/idle_state.h"
#include "core/nvic.h"
#include "core/run_requests.h"
#include "core/scs.h"
#include "core/systick.h"
#include "core/thumb_access.h"
#include "core/timebase.h"

namespace emu {

namespace cpu_detail {

// xPSR (B1.4.2): APSR, IPSR and EPSR in one word.
constexpr uint32_t kXpsrApsr = 0xF80F0000u;     // N Z C V Q (31:27), GE[3:0] (19:16)
constexpr uint32_t kXpsrThumb = 1u << 24;       // EPSR.T
constexpr uint32_t kXpsrItLow = 0x06000000u;    // EPSR.IT[1:0] in xPSR[26:25]
constexpr uint32_t kXpsrItHigh = 0x0000FC00u;   // EPSR.IT[7:2] in xPSR[15:10]
constexpr uint32_t kXpsrIt = kXpsrItLow | kXpsrItHigh;
constexpr uint32_t kXpsrItCond = 0x00000C00u;  // EPSR.IT[3:2] in xPSR[11:10]: IT[3:0] != 0 inside an IT block
// ITSTATE (A7.3.3) from the xPSR's two IT fields, and back into them.
constexpr uint32_t itState(uint32_t xpsr) { return ((xpsr & kXpsrItLow) >> 25) | ((xpsr & kXpsrItHigh) >> 8); }
constexpr uint32_t xpsrItBits(uint32_t it) { return ((it & 3u) << 25) | ((it & 0xFCu) << 8); }
// ITAdvance (A7.3.3): ITSTATE after an instruction of the IT block.
constexpr uint32_t itAdvance(uint32_t it) { return (it & 7u) == 0 ? 0 : (it & 0xE0u) | ((it << 1) & 0x1Fu); }
constexpr uint32_t kXpsrStackAlign = 1u << 9;   // stacked xPSR only: the frame was realigned by 4 bytes
constexpr uint32_t kIpsrMask = 0x1FFu;          // IPSR: the exception number
// Unicorn's unit of mapping: uc_mem_map and uc_mmio_map take whole pages.
constexpr uint32_t kPageSize = 0x1000u;
// CONTROL (B1.4.4).
constexpr uint32_t kControlNPriv = 1u << 0;
constexpr uint32_t kControlSpsel = 1u << 1;  // thread mode runs on PSP
constexpr uint32_t kControlFpca = 1u << 2;
// The FP part of an exception frame, in its order: S0-S15, FPSCR.
constexpr std::array<int, 17> kFpFrameRegs = {
    UC_ARM_REG_S0,  UC_ARM_REG_S1,  UC_ARM_REG_S2,  UC_ARM_REG_S3,  UC_ARM_REG_S4,  UC_ARM_REG_S5,
    UC_ARM_REG_S6,  UC_ARM_REG_S7,  UC_ARM_REG_S8,  UC_ARM_REG_S9,  UC_ARM_REG_S10, UC_ARM_REG_S11,
    UC_ARM_REG_S12, UC_ARM_REG_S13, UC_ARM_REG_S14, UC_ARM_REG_S15, UC_ARM_REG_FPSCR};
constexpr size_t kBlockCacheSize = 8192;  // direct-mapped, power of two
constexpr uint32_t kNoBlockStop = UINT32_MAX;
// An exit address that code never reaches: uc_emu_start needs one.
constexpr uint32_t kNoExit = 0xFFFFFFFEu;
// Checked instructions with a code hook of their own, at most: Unicorn
// calls every code hook's bounds test at each hooked instruction.
constexpr size_t kMaxCheckHooks = 64;
constexpr unsigned kQuickChecks = 2;  // distinct base registers a block hook tests

// Block flags that send a block through the slow path.
enum BlockFlag : uint16_t {
    kDelayPass = 1u << 0,
    kSelfLoop = 1u << 1,
    kBreakpoint = 1u << 2,
    kObserved = 1u << 3,
    kFpCode = 1u << 4,        // holds an FP instruction: the slow path sees it while fpTrap is set
    kLoopHead = 1u << 5,      // an armed idle-loop head (idle.cpp)
    kSpDown = 1u << 6,        // moves SP down: SP is looked at when it has run (hot path)
    kChecked = 1u << 7,       // holds an instruction checked before it runs (accesses.cpp)
    kBasepriWrite = 1u << 8,  // holds an MSR BASEPRI
    kExclusive = 1u << 9,     // holds an LDREX or STREX
    kAmbiguous = 1u << 10,    // an access whose fault needs a code hook to be told apart (accesses.cpp)
    kGuarded = kFpCode | kChecked | kBasepriWrite | kExclusive,  // guardBlock's
};
// Blocks with their own handling of the cycle limit: never split.
constexpr uint8_t kSplitNever = kDelayPass | kSelfLoop;

// Memory the core holds on the host side.
struct Region {
    uint32_t base;
    std::vector<uint8_t>* bytes;
};

}  // namespace cpu_detail

// The core's shared state and the objects it owns; the parts of the core are its methods.
struct Cpu::Impl {
    // Read on every block: the fields the hot path reads come first, and a
    // block takes half a cache line.
    struct BlockInfo {
        uint32_t addr = UINT32_MAX;
        uint32_t size = 0;
        uint32_t cost = 0;  // cycles
        uint16_t flags = 0;
        bool writesMemory = false;  // holds an instruction that may store (idle.cpp)
        // Each store's address follows from the registers at the block's
        // start: its base and index registers are those there, moved by
        // known amounts (PUSH, SUB SP, ADD of an immediate: RegTracker) or
        // set to constants, and it is no exclusive store (idle.cpp's log).
        bool storesTraced = false;
        uint16_t instructions = 0;
        uint16_t fpOffset = 0;      // byte offset of the first FP instruction (kFpCode)
        uint16_t checkOffset = 0;   // byte offset of the first checked instruction (kChecked)
        // The block hook tests the checked instructions (kChecked) itself
        // when the address of each is a register at the block's start plus
        // a constant (RegTracker), or a constant: their alignment as one
        // test per base register (R[reg] & mask == value), at most
        // kQuickChecks registers (quickChecksPass).
        struct QuickCheck {
            uint8_t reg = 0;  // Unicorn's register id
            uint8_t mask = 0;
            uint8_t value = 0;
        };
        bool quickChecked = false;
        // A test reads a register the block moved first: the block must not
        // start inside an IT block, which may skip the instruction that moved it.
        bool quickOutsideIt = false;
        uint8_t quickChecks = 0;
        std::array<QuickCheck, cpu_detail::kQuickChecks> quick{};
    };
    struct Aperture {
        Impl* impl;
        ReadFn read;
        WriteFn write;
        uint32_t base = 0;
        PureReadFn pure;
    };
    using Watch = DebugState::Watch;
    using WatchHit = RunRequests::WatchHit;
    using WatchedPage = DebugState::WatchedPage;
    using PendingFault = RunRequests::Fault;
    // A page with nothing behind it, mapped on its first data access so
    // that loads and stores reach bus-error callbacks.
    struct BusErrorPage {
        Impl* impl;
        uint32_t base;
    };
    // The last bus error, for the stop report: what the core knows even
    // when BFAR does not hold it (an imprecise store).
    struct BusError {
        bool valid = false;
        uint32_t addr = 0;
        bool store = false;
        bool unbacked = false;  // nothing behind the address (not a gated model)
        bool fetch = false;
    };
    // The engine that runs the last stretch up to an exact stop (exact.cpp):
    // a second Unicorn on the same memory, whose runs are counted.
    struct StretchEngine {
        uc_engine* uc = nullptr;
        uc_context* context = nullptr;  // the registers, carried between the engines
        uc_context* own = nullptr;      // its own context as opened, put back before it closes
        CodeCache code{4u << 20};  // stretches: at most a block each
        // The stretches run, each as a block of its own, direct-mapped by
        // start and length: a loop that waits for events stops at a few
        // points of its pass again and again.
        std::array<BlockInfo, 8> blocks{};
        BlockInfo& blockFor(uint32_t addr, uint32_t size) { return blocks[((addr ^ size) >> 1) & (blocks.size() - 1)]; }
        uint32_t refusedAt = UINT32_MAX;  // a stretch from here stopped early: run it the old way
    };
    using FlashRestore = RunRequests::FlashRestore;

    Cpu& self;
    Scheduler& sched;
    uc_engine* uc = nullptr;
    std::vector<uint8_t> flash = std::vector<uint8_t>(hw::FLASH_SIZE, 0xFF);
    std::vector<uint8_t> rom = std::vector<uint8_t>(hw::ROM_SIZE, 0xFF);
    std::vector<uint8_t> sram = std::vector<uint8_t>(hw::SRAM_SIZE, 0);
    std::array<cpu_detail::Region, 3> regions{{{hw::FLASH_BASE, &flash}, {hw::ROM_BASE, &rom}, {hw::SRAM_BASE, &sram}}};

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
    RunEnd runEnd = RunEnd::Exact;
    Picos limitEvent = kNever;
    std::vector<BlockInfo> blocks = std::vector<BlockInfo>(cpu_detail::kBlockCacheSize);
    const BlockInfo* currentBlock = nullptr;  // the block being executed

    uint64_t delayPasses = 0;
    uint64_t idleCycles = 0;  // cycles spent asleep (WFI), not instructions
    uint32_t delayAddr = UINT32_MAX;
    uint32_t delaySize = 0;
    bool fastForward = true;
    ThreadLoopMode threadLoopMode = ThreadLoopMode::Stop;
    struct StackWatch {
        uint32_t bottom = 0;
        uint32_t top = 0;
        StackCheck mode = StackCheck::Off;
        StackOverflowFn report;
        bool reported = false;
        uint32_t lowest = 0;
    };
    StackWatch stackWatch;
    bool spCheckPending = false;  // the block that just ran moved SP down
    uint32_t spMovedAt = 0;       // that block, or the instruction an exception interrupted
    std::set<uint32_t> stopLoops;
    std::function<bool()> outsideWake;  // see Cpu::setOutsideWake
    bool sleeping = false;

    bool stopRequested = false;   // our own uc_emu_stop in this run slice
    bool enteringStretch = false;  // the stretch's block entered before the second engine runs
    bool haveReport = false;
    bool lockedUp = false;  // in the lockup state (PC 0xFFFFFFFE) until reset
    // CONTROL.FPCA as the core last set it (an exception entry, return or
    // reset, and at a write of FPCCR while ASPEN is set); while ASPEN is
    // clear, the architecture's FPCA (the engine's is held set then, see
    // fpcaHeld), which MSR of CONTROL writes too.
    bool fpcaByCore = false;
    StopReport report;
    RunRequests requests;  // what hooks left for the run loop
    ExactPlacement exact;  // slice ends at the limit, resumes after a store (exact.cpp)
    StretchEngine stretch;
    uc_engine* fastUc = nullptr;  // the engine that runs everything else; uc is the one running
    // Resume until here: an instruction that faults or must be checked
    // starts its own block there (kFpCode, kChecked).
    uint32_t trapAt = UINT32_MAX;
    // FP instructions must be seen before they run (fpTrapped(), kept
    // current by refreshFpTrap()); the flags of a block that send it
    // through the slow path: kFpCode only while fpTrap is set.
    bool fpTrap = true;
    uint16_t slowFlags = static_cast<uint16_t>(~0u);
    uint32_t skipBreakpointAt = UINT32_MAX;
    std::vector<std::unique_ptr<BusErrorPage>> busErrorPages;
    // A precise fault found inside an access callback: the registers as the
    // faulting instruction found them and its IT state, and where the block
    // may go on past the fault (Unicorn does not stop inside an IT block
    // until the block ends) SRAM as it was; put back before the fault is
    // taken (memory.cpp). Accesses to peripherals and the SCS are dropped
    // while it is held.
    struct FaultSnapshot {
        uc_context* registers = nullptr;
        std::vector<uint8_t> sram;  // empty where the block stops at the fault
        uint32_t itState = 0;
        bool valid = false;
    };
    FaultSnapshot faultSnapshot;
    BusError lastBusError;
    bool inAccess = false;       // inside an aperture callback
    bool accessIsStore = false;
    bool allowFlashStore = false;  // re-running one store to flash (stepFlashStore)
    uint32_t flashStoreAddr = 0;
    bool basepriWritten = false;  // an MSR BASEPRI ran: drop its unimplemented bits at the next block
    bool monitorMayBeOpen = false;  // a block with LDREX/STREX ran since the monitor was last cleared
    bool monitorClearDue = false;   // an exception entry or return since: clear before the next one
    std::map<uint32_t, BreakpointFn> breakpoints;
    BlockObserver observer;
    BkptHandler bkptHandler;  // semihosting: see Cpu::setBkptHandler
    CoreEvents events;        // a trace's: see Cpu::setCoreEvents
    std::vector<std::unique_ptr<Aperture>> apertures;
    std::vector<uint32_t> entryPcs;  // stacked PC of each nested handler entry
    ExceptionStats stats;
    CodeCache codeCache{32u << 20};
    // Checked instructions further into a block than its start (accesses.cpp).
    // Accesses whose fault needs a code hook to be told apart
    // (ambiguousAccesses) have one that only notes that it ran: marked.
    struct CheckHooks {
        std::set<uint32_t> hooked;  // each has a code hook that checks it
        std::vector<uint32_t> due;  // to be given one before the next run
        std::set<uint32_t> marked;
        std::vector<uint32_t> marksDue;
        // The last of these hooks called, and board time then: Unicorn's PC
        // is not written again when a chained block starts, so only a hook
        // called in the block's present run (charged at this time, which
        // each run of a block moves on) says where it is.
        uint32_t lastPc = 0;
        uint64_t lastAt = UINT64_MAX;
        bool has(uint32_t pc) const { return hooked.count(pc) != 0 || marked.count(pc) != 0; }
        size_t count() const { return hooked.size() + due.size() + marked.size() + marksDue.size(); }
    };
    CheckHooks checks;
    // While MPU_CTRL.ENABLE is set: a code hook on every address of both
    // engines, which checks each instruction's fetch and accesses (accesses.cpp).
    struct MpuHooks {
        bool installed = false;
        std::array<uc_hook, 2> hooks{};  // fastUc's, stretch.uc's
        // What the hook last read, kept until something may change it: an
        // exception entry or return (setMode, tailChain), an MSR or CPS, a
        // store to the system space, a new run. fetchGranule: the last
        // granule fetched from that the MPU permits (UINT32_MAX: none).
        bool stale = true;
        bool checks = false;
        bool privileged = false;
        uint32_t fetchGranule = UINT32_MAX;
    };
    MpuHooks mpuHooks;
    // Where a run inside an IT block stops to decide an instruction, the
    // MPU's or a checked one (armItStop): a code hook's stop there would
    // take effect only at the IT block's end.
    struct ItStop {
        uint32_t from = UINT32_MAX;  // where the walk that armed it began
        uint32_t at = UINT32_MAX;    // the instruction
        uint32_t cfsr = 0;           // its fault, or 0: decided when reached
        uint32_t address = 0;        // MMFAR for a refused data access
        uint32_t itBits = 0;         // its IT state, as xPSR holds it
        uint32_t state = 0;          // the same, as ITSTATE
        uint64_t slice = 0;          // the slice that armed it
    };
    ItStop itStop;
    GuestErrorChannel guestErrors;

    DebugState debug;  // breakpoints, watchpoints, a step (debug.cpp)
    // The block the slow path stopped the run before, if it did.
    uint32_t blockStopAt = cpu_detail::kNoBlockStop;

    using RegSnapshot = IdleState::RegSnapshot;
    uint64_t slices = 0;  // uc_emu_start calls
    IdleState idle;       // loop heads, the probe, the verified loop (idle.cpp)

    Impl(Cpu& cpu, Scheduler& s);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    // --- registers (cpu.cpp, exceptions.cpp) -----------------------------------------------------
    uint32_t readReg(int id) const {
        uint32_t v = 0;
        uc_reg_read(uc, id, &v);
        return v;
    }
    void writeReg(int id, uint32_t v) { uc_reg_write(uc, id, &v); }
    // Several registers in one call, in the order given: Unicorn's call
    // overhead paid once (exception entry and return move a dozen or more).
    template <size_t N>
    std::array<uint32_t, N> readRegs(const std::array<int, N>& ids) const {
        std::array<uint32_t, N> v{};
        std::array<void*, N> p{};
        for (size_t i = 0; i < N; ++i) p[i] = &v[i];
        uc_reg_read_batch(uc, const_cast<int*>(ids.data()), p.data(), static_cast<int>(N));
        return v;
    }
    template <size_t N>
    void writeRegs(const std::array<int, N>& ids, const std::array<uint32_t, N>& v) {
        std::array<void*, N> p{};
        for (size_t i = 0; i < N; ++i) p[i] = const_cast<uint32_t*>(&v[i]);
        uc_reg_write_batch(uc, const_cast<int*>(ids.data()), p.data(), static_cast<int>(N));
    }
    bool inHandler() const { return (readReg(UC_ARM_REG_IPSR) & cpu_detail::kIpsrMask) != 0; }
    void needSlowPath() { stopAt = 0; }

    // --- Unicorn set-up, run loop, stops (cpu.cpp) -----------------------------------------------
    void check(uc_err err, const char* what) const;
    void openUnicorn();
    void stopWith(StopKind kind, const char* what);
    void enterLockup();
    // --- FP context (fp_context.cpp) -----------------------------------------------------
    bool fpTrapped() const;
    bool fpcaHeld() const;
    uint32_t engineControl(uint32_t control) const;
    uint32_t architecturalControl() const;
    void aspenChanged();
    void refreshFpTrap();
    void reserveLazyFpFrame(uint32_t fpArea, bool thread, uint32_t control);
    bool returnFromLazyFpFrame();
    bool fpContextTakesFpdscr() const;
    bool prepareFpContext();
    bool prepareFpContextInHook(uint32_t pc);
    void lazyPushFault(uint32_t fpccr, bool mpuRefused);
    RunResult stopped();
    bool serviceRequests();
    bool wakesFromSleep() const;
    bool finishSlice(uc_err err);
    uint32_t sliceExit();
    void prepareSlice();
    RunResult runUntil(Picos t, RunEnd end);
    void reset();

    // --- exceptions (exceptions.cpp) -------------------------------------------------------------
    int executionPriority() const;
    bool threadLoopStops(uint32_t addr);
    void checkStack();
    bool anyExceptionCanPreempt();
    void pend(unsigned exc);
    void setMode(uint32_t xpsr, uint32_t msp, uint32_t psp, uint32_t control);
    bool takesAtBlockStart() const;
    void enterAtBlockStart(unsigned exc, const BlockInfo& b);
    uint32_t bankedSp(int id);
    void bankedSps(uint32_t control, uint32_t ipsr, uint32_t& msp, uint32_t& psp);
    bool storeFrame(uint32_t addr, const uint32_t* words, size_t n);
    bool loadFrame(uint32_t addr, uint32_t* words, size_t n) const;
    bool enterException(unsigned exc, uint32_t returnPc);
    static constexpr int kPendedFault = INT_MAX;  // escalate()'s priority for a fault that is pended
    unsigned escalate(unsigned exc, int prio, bool ready = true);
    bool raiseFault(unsigned exc, uint32_t cfsrBits, uint32_t returnPc);
    bool readVector(unsigned& exc, uint32_t& vector);
    // The state an exception entry leaves behind: the stacked xPSR, the
    // stack pointers and CONTROL after the push, and EXC_RETURN.
    struct EntryState {
        uint32_t xpsr, msp, psp, control, excReturn;
    };
    void activateHandler(unsigned exc, uint32_t vector, uint32_t returnPc, const EntryState& entry);
    void startHandler(uint32_t excReturn, uint32_t vector);
    bool stackingFault(unsigned exc, uint32_t returnPc, uint32_t xpsr, uint32_t msp, uint32_t psp, uint32_t control,
                       uint32_t excReturn, bool mpuRefused);
    bool instructionBusError(uint32_t pc);
    bool undefinedOrInvalidState(uint32_t pc);
    bool validReturn(unsigned exc, uint32_t excReturn) const;
    void invalidReturn(unsigned exc, uint32_t excReturn);
    void exceptionReturn(uint32_t excReturn);
    void exclusiveBoundary();
    void clearExclusiveMonitor();
    void tailChain(unsigned exc, uint32_t excReturn);
    uint32_t frameAddress(uint32_t excReturn);
    uint32_t stackedPcOf(uint32_t excReturn);
    void unstack(uint32_t excReturn, bool toThread);
    void unstackingFault(uint32_t excReturn, bool mpuRefused);
    static void onInterrupt(uc_engine* uc, uint32_t intno, void* user);
    void handleInterrupt(uint32_t intno);

    // --- block cache and hot path (blocks.cpp) ---------------------------------------------------
    static void onBlock(uc_engine* uc, uint64_t address, uint32_t size, void* user);
    void enterBlock(BlockInfo& b);  // blocks.cpp only: inlined in the block hook
    void enterStretch(BlockInfo& b);
    bool quickChecksPass(const BlockInfo& b) const;
    static bool addQuickCheck(BlockInfo& b, const thumb::Access& a, const thumb::RegTracker::Value& base);
    static bool addQuickTest(BlockInfo& b, const BlockInfo::QuickCheck& test);
    uint32_t trackedValue(const thumb::RegTracker::Value& v) const;
    static uint16_t checkedRegisters(uint16_t hw1, uint16_t hw2);
    std::optional<uint32_t> trackedFault(uint32_t pc, uint16_t hw1, uint16_t hw2, const thumb::RegTracker& regs) const;
    std::optional<uint32_t> trackedAccessStart(const thumb::Access& a, uint32_t pc, const thumb::RegTracker& t) const;
    // Reads the literal word at an address, for the register tracker.
    auto literalWord() const {
        return [this](uint32_t at) {
            uint32_t w = 0;
            load32(at, w);
            return w;
        };
    }
    void fillBlock(BlockInfo& b, uint32_t addr, uint32_t size);
    bool isBranchIfNotZero(uint32_t addr) const;
    void flushBlocks();
    void slowBlock(BlockInfo& b);
    bool guardBlock(const BlockInfo& b);
    // Where an FP instruction that must be seen first is stopped before (accesses.cpp).
    struct FpGuard {
        enum Kind { Now, Hook, RunUpTo, None } kind;  // None: no FP instruction of the block runs
        uint32_t at;  // the hooked instruction, or where the run goes up to
    };
    FpGuard fpGuardOf(const BlockInfo& b) const;
    bool guardsFpInstruction(uint32_t pc) const;
    bool holdsFpInstruction(uint32_t from, uint32_t to) const;
    uint32_t itBlockEnd(uint32_t itAt) const;
    uint32_t laterFpInstruction(uint32_t itAt, const BlockInfo& b) const;
    bool guardFpInstruction(const BlockInfo& b);
    bool skipDelayPasses();
    void requestStop();
    void updateAttention();
    void refreshLimit();

    // --- idle loops (idle.cpp) --------------------------------------------------------------------
    bool headArmed(uint32_t addr) const;
    void noteBackwardBranch(const BlockInfo& b);
    void rearmHeads();
    void atLoopHead(const BlockInfo& b);
    void armHead(uint32_t addr);
    void startProbe(uint32_t head, unsigned retries, std::optional<RegSnapshot> regs = std::nullopt,
                    bool keepSnapshot = false);
    void logStores(const BlockInfo& b);
    void loopBusy(uint32_t head);
    void skipIdlePasses(uint64_t passCycles, uint64_t passDelayPasses);
    std::optional<unsigned> countdownRegister(uint32_t head) const;
    bool countedDown(uint32_t head, const RegSnapshot& before, const RegSnapshot& after) const;
    void skipCountdownPasses(uint64_t passCycles, unsigned counter);
    RegSnapshot snapshotRegs(bool withFp) const;
    uint64_t outsideChanges() const;

    // --- exact interrupt placement (exact.cpp) ---------------------------------------------------
    uint32_t exactBoundary(const BlockInfo& b) const;
    bool splitAtLimit(const BlockInfo& b);
    uint32_t exactExit();
    void openStretchEngine();
    void closeStretchEngine();
    bool stretchUsable() const;
    static void onStretchInstruction(uc_engine* uc, uint64_t address, uint32_t size, void* user);
    uc_err runStretch();
    void dropTranslations(uint32_t begin, uint32_t end);  // on both engines
    // Drops engine e's translations of [begin, end), the one way the core
    // does (its code cache counts what will be translated again).
    void dropCode(uc_engine* e, uint32_t begin, uint32_t end);
    CodeCache& codeCacheOf(uc_engine* e) { return e == stretch.uc ? stretch.code : codeCache; }
    bool reachedExactExit(uint32_t pc);
    bool takeableNow() const;
    void afterStore(uint32_t addr, unsigned size, uint32_t value, bool takeableBefore);
    struct StoreAt {
        uint32_t pc, len;
        unsigned index;  // instructions before it in the block
    };
    bool singleOutStore(uint32_t addr, unsigned size, uint32_t value, StoreAt& at) const;
    void stopAfterStore(uint32_t addr, unsigned size, uint32_t value);
    void resumeAfterStore();
    static void storeToAperture(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user);
    static void storeToScs(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user);

    // --- memory, MMIO and flash protection (memory.cpp) ------------------------------------------
    uint8_t* hostPtr(uint32_t addr, size_t len);
    const uint8_t* hostPtr(uint32_t addr, size_t len) const;
    bool load32(uint32_t addr, uint32_t& v) const;
    bool store32(uint32_t addr, uint32_t v);
    uint16_t load16(uint32_t addr) const;
    static bool onWriteProt(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* user);
    void restoreFlash();
    static bool onUnmapped(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* user);
    void syncTime();
    void afterAccess();
    void busError(uint32_t addr, bool store, bool unbacked);
    bool scsDenied(uint32_t addr, bool store);
    void preciseBusFault(uint32_t addr, bool store, bool unbacked);
    void snapshotAtFault(uint32_t pc);
    void undoPastFault();
    void impreciseBusFault();
    bool storeIsPrecise(uint32_t addr) const;
    void mapBusErrorPage(uint32_t addr);
    void dropBusErrorPages(uint32_t base, uint32_t size);
    static uint64_t busErrorRead(uc_engine* uc, uint64_t offset, unsigned size, void* user);
    static void busErrorWrite(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user);
    bool stepFlashStore();
    std::string busErrorNote() const;
    static uint64_t apertureRead(uc_engine* uc, uint64_t offset, unsigned size, void* user);
    static void apertureWrite(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user);
    // --- the instruction behind an access, checked instructions (accesses.cpp) -------------------
    uint32_t accessStart(const thumb::Access& a, uint32_t pc) const;
    // Which earlier accesses would have faulted as the one being looked up did.
    enum class FaultScope : uint8_t {
        Unbacked,    // nothing behind the address: any access to its page
        Changing,    // a gated peripheral, an unprivileged access to the SCS: the address, no store between
        FlashStore,  // a store to flash or ROM: a store to the address
        Completed,   // an access that did not fault: found only where no other fits
    };
    uint32_t accessingInstruction(uint32_t addr, bool store, FaultScope scope) const;
    // A register's value as accessingInstruction follows it from a block's start.
    struct FollowedValue {
        enum Kind : uint8_t { Unknown, Constant, Entry } kind = Unknown;
        uint8_t reg = 0;  // Entry: the register whose value at the block's start ...
        uint32_t k = 0;   // ... plus k; Constant: the value
    };
    unsigned followMove(uint32_t pc, uint16_t hw1, uint16_t hw2, const std::array<FollowedValue, 16>& syms,
                        FollowedValue& moved) const;
    std::vector<uint32_t> accessInstructions(const BlockInfo& b) const;
    bool accessesHooked(const BlockInfo& b) const;
    void hookFaultingBlock();
    std::vector<uint32_t> ambiguousAccesses(const BlockInfo& b) const;
    bool mayStartInIt(uint32_t addr) const;
    bool hookAmbiguousAccesses(const BlockInfo& b);
    void findChecks(BlockInfo& b) const;
    bool needsCheck(uint16_t hw1, uint16_t hw2) const;
    void convertFixedToFloat(const fpu::FixedToFloat& f, uint32_t pc);
    bool isHeldControlAccess(uint32_t pc) const;
    void runControlAccess(uint32_t pc);
    fpu::FixedToFloat fixedToFloatAt(uint32_t pc) const;
    bool checkBlock(const BlockInfo& b);
    void addCheckHooks();
    static void onCheckedInstruction(uc_engine* uc, uint64_t address, uint32_t size, void* user);
    static void onMarkedAccess(uc_engine* uc, uint64_t address, uint32_t size, void* user);
    uint32_t checkFault(uint32_t pc) const;
    uint32_t usageFaultOf(uint32_t pc, uint16_t hw1, uint16_t hw2) const;
    void maskBasepri();
    bool checkInstruction(uint32_t pc);
    bool conditionPassed() const;
    void faultAt(unsigned exc, uint32_t cfsr, uint32_t pc);
    // --- the MPU's checks (accesses.cpp; the model is mpu.h) --------------------------------------
    bool privileged() const;
    void syncMpuHooks();
    static void onMpuInstruction(uc_engine* uc, uint64_t address, uint32_t size, void* user);
    uint32_t mpuFaultOf(uint32_t pc, uint32_t size, uint16_t hw1, uint16_t hw2, uint32_t& address);
    uint32_t mpuDataFault(uint32_t pc, uint16_t hw1, uint16_t hw2, const thumb::Access& a, bool isPrivileged,
                          uint32_t& address) const;
    bool armItStop(uint32_t from, uint32_t pc, uint32_t state, bool isPrivileged);
    void reachedItStop();
    void armItStopAtStart();
    bool stopForItBlock(uint32_t pc, uint16_t hw1);
    bool mpuRefuses(uint32_t addr, uint32_t bytes, Mpu::Access access, bool privileged, int priority) const;

    static uint64_t scsRead(uc_engine* uc, uint64_t offset, unsigned size, void* user);
    static void scsWrite(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user);

    // --- debugger (debug.cpp) --------------------------------------------------------------------
    static void onDebugBreak(uc_engine* uc, uint64_t address, uint32_t size, void* user);
    void takeBackRestOfBlock(uint32_t pc);
    bool serveBkpt(uint32_t pc);
    void insertDebugBreakpoint(uint32_t addr);
    void removeDebugBreakpoint(uint32_t addr);
    void insertWatchpoint(uint32_t addr, uint32_t len, WatchAccess access);
    void removeWatchpoint(uint32_t addr, uint32_t len, WatchAccess access);
    void remapWatchedPages();
    void watchAccess(uint32_t addr, unsigned size, bool write);
    bool reportWatchHit();
    static bool onWatchedRead(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* user);
    static uint64_t watchedPageRead(uc_engine* uc, uint64_t offset, unsigned size, void* user);
    static void watchedPageWrite(uc_engine* uc, uint64_t offset, unsigned size, uint64_t value, void* user);
    RunResult step();
    RunResult finishStep(RunResult result, bool fastForwardWas);
    void afterSlice();
};

}  // namespace emu
