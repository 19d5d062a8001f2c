// Idle loops skipped with exact time. Firmware that waits spins in a loop
// whose passes change nothing: waiting on a flag an interrupt sets, on an
// empty receive ring with the console interrupt masked and unmasked, on a
// state only an event can change. Such a loop is found at the target of a
// backward branch (its head), then proven idle by watching one pass from
// the head back to it (not the first pass after the core arrives there
// from elsewhere, which often still finishes what an event interrupted):
// the pass leaves the registers (the FP registers too
// once a pass from this head has run an FP instruction) and the NVIC as
// they were, writes no peripheral, reads only peripheral registers whose
// models call the read pure (no effect; the value moves only with writes
// and scheduled events), reads no time-dependent SCS register (SysTick),
// writes only the NVIC's enable, pending and priority registers, leaves
// SRAM unchanged, and runs with no scheduled event during it. A pass that
// runs no block holding a store instruction leaves SRAM unchanged by
// construction, so the usual poll loop (loads, tests, a branch) is verified
// at a cost that does not grow with SRAM. A pass that stores is verified by
// a log of the bytes it writes (logStores: each block's store addresses,
// from its registers at the block's start followed through the block's
// pointer arithmetic), each compared at the pass's end with what it held
// before, so that a pass whose stores write back what was there (a call
// that pushes and pops, a frame built and dropped) still counts. A pass
// with a store the log cannot follow is not verified: SRAM is never copied.
// The pass must run in one slice, with no exception taken or returned from
// and no host call in it. The core is deterministic: from the same
// registers, memory and NVIC state, with nothing time-dependent read and
// the pure reads returning what they returned until the next event, every
// further pass repeats the watched one exactly. So the passes that
// end before the run limit (the next scheduled event or the run's end) are
// skipped, at the verified pass cost in cycles, and the core resumes at the
// head as if it had run them; the pass that reaches the limit runs as
// usual (an access in it may see the event early, at its block's end, as in
// the exact run), so events, interrupts and stops fall on the same block
// boundaries and at the same times as without the skip.
//
// A countdown poll (countdownRegister) is the one loop whose passes may
// differ, in its count only, which nothing but its subs names: its passes
// are skipped with the count taken down, leaving the pass that counts to
// zero to run.
//
// A verified loop stays verified while nothing outside it changes the core
// (host calls, exceptions, interrupt lines and exceptions pended from
// outside: only they can make the loop leave and come back in another
// state) and the NVIC state is the one the pass left: then arriving at its
// head again skips at once; a loop that reads peripherals is watched anew
// after each event. A head found busy is watched again only after a
// back-off (in slices), so busy loops cost next to nothing.
#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include "chip/hw_nvic.h"
#include "core/cpu_impl.h"
#include "core/thumb.h"

namespace emu {
namespace {

namespace scs = hw::scs;
using cpu_detail::kBlockCacheSize;
using cpu_detail::kDelayPass;
using cpu_detail::kLoopHead;
using cpu_detail::kSelfLoop;

// What a pass must leave as it found, besides memory and the NVIC. PC is
// the head by construction. The core registers come first: a pass that runs
// no FP instruction leaves the FP registers (from FPSCR on) as they were.
constexpr int kLoopRegs[] = {
    UC_ARM_REG_R0,      UC_ARM_REG_R1,      UC_ARM_REG_R2,      UC_ARM_REG_R3,       UC_ARM_REG_R4,
    UC_ARM_REG_R5,      UC_ARM_REG_R6,      UC_ARM_REG_R7,      UC_ARM_REG_R8,       UC_ARM_REG_R9,
    UC_ARM_REG_R10,     UC_ARM_REG_R11,     UC_ARM_REG_R12,     UC_ARM_REG_SP,       UC_ARM_REG_LR,
    UC_ARM_REG_XPSR,    UC_ARM_REG_PRIMASK, UC_ARM_REG_BASEPRI, UC_ARM_REG_FAULTMASK, UC_ARM_REG_CONTROL,
    UC_ARM_REG_MSP,     UC_ARM_REG_PSP,     UC_ARM_REG_FPSCR,   UC_ARM_REG_S0,       UC_ARM_REG_S1,
    UC_ARM_REG_S2,      UC_ARM_REG_S3,      UC_ARM_REG_S4,      UC_ARM_REG_S5,       UC_ARM_REG_S6,
    UC_ARM_REG_S7,      UC_ARM_REG_S8,      UC_ARM_REG_S9,      UC_ARM_REG_S10,      UC_ARM_REG_S11,
    UC_ARM_REG_S12,     UC_ARM_REG_S13,     UC_ARM_REG_S14,     UC_ARM_REG_S15,      UC_ARM_REG_S16,
    UC_ARM_REG_S17,     UC_ARM_REG_S18,     UC_ARM_REG_S19,     UC_ARM_REG_S20,      UC_ARM_REG_S21,
    UC_ARM_REG_S22,     UC_ARM_REG_S23,     UC_ARM_REG_S24,     UC_ARM_REG_S25,      UC_ARM_REG_S26,
    UC_ARM_REG_S27,     UC_ARM_REG_S28,     UC_ARM_REG_S29,     UC_ARM_REG_S30,      UC_ARM_REG_S31,
};

constexpr size_t kCoreLoopRegs = 22;  // R0 to PSP
static_assert(kLoopRegs[kCoreLoopRegs] == UC_ARM_REG_FPSCR, "the FP registers follow the core's");

// A busy head is watched again after 2, 4, ... and at most 2^16 slices.
constexpr unsigned kMaxBackoffShift = 16;
// Passes that may differ before a head is called busy.
constexpr unsigned kWatchRetries = 2;
// Arrivals at other heads that one watched pass may hold.
constexpr unsigned kForeignHeadsPerPass = 64;

// NVIC registers whose writes change only the NVIC state: set/clear enable
// and pending, priorities, the software trigger.
bool writesNvicStateOnly(uint32_t addr) {
    for (uint32_t bank : {scs::NVIC_ISER0, scs::NVIC_ICER0, scs::NVIC_ISPR0, scs::NVIC_ICPR0}) {
        if (addr >= bank && addr < bank + scs::NVIC_REG_WORDS * 4) return true;
    }
    return (addr >= scs::NVIC_IPR0 && addr < scs::NVIC_IPR0 + Nvic::kIrqs) || (addr & ~3u) == scs::NVIC_STIR;
}

size_t blockIndex(uint32_t addr) { return (addr >> 1) & (kBlockCacheSize - 1); }

// The registers an instruction of a countdown poll names (bit n = Rn), for
// the few encodings such a poll is made of: loads with an immediate offset,
// shifts by an immediate, TST, CMP with an immediate, ANDS. Any other
// instruction: nullopt (the loop is not a countdown poll).
std::optional<uint32_t> PollInstructionRegs(uint16_t hw1, uint16_t hw2) {
    const auto low = [](uint32_t r) { return 1u << (r & 7u); };
    if ((hw1 & 0xF800u) == 0x6800u || (hw1 & 0xF800u) == 0x7800u || (hw1 & 0xF800u) == 0x8800u)
        return low(hw1) | low(hw1 >> 3);  // LDR/LDRB/LDRH Rt, [Rn, #imm]
    if (hw1 < 0x1800u) return low(hw1) | low(hw1 >> 3);  // LSLS/LSRS/ASRS Rd, Rm, #imm
    if ((hw1 & 0xFFC0u) == 0x4200u || (hw1 & 0xFFC0u) == 0x4000u) return low(hw1) | low(hw1 >> 3);  // TST, ANDS
    if ((hw1 & 0xF800u) == 0x2800u) return low(hw1 >> 8);  // CMP Rn, #imm
    if ((hw1 & 0xFFF0u) == 0xF8D0u) return (1u << (hw1 & 0xFu)) | (1u << (hw2 >> 12));  // LDR.W Rt, [Rn, #imm12]
    if ((hw1 & 0xFBF0u) == 0xF010u && (hw2 & 0x8F00u) == 0x0F00u) return 1u << (hw1 & 0xFu);  // TST.W Rn, #imm
    return std::nullopt;
}

}  // namespace

// A countdown poll: the firmware's bounded wait, which reads a status until
// a bit comes or its poll count runs out:
//   head: (loads, shifts, tests) b<cond> out; subs rC, #1; bne head
// with out outside the loop and rC named by no other instruction. Each pass
// is the same but for rC, one less. Returns rC, or nullopt for any other loop.
std::optional<unsigned> Cpu::Impl::countdownRegister(uint32_t head) const {
    constexpr unsigned kMaxPollInstructions = 8;
    uint32_t named = 0;
    uint32_t pc = head;
    for (unsigned i = 0; i < kMaxPollInstructions; ++i) {
        const uint16_t hw1 = load16(pc);
        const uint16_t hw2 = load16(pc + 2);
        const std::optional<uint32_t> target = thumb::branchTarget(pc, hw1, hw2);
        if (target && (hw1 & 0xF000u) == 0xD000u) {  // b<cond> out, then subs rC, #1; bne head
            const uint16_t subs = load16(pc + 2);
            const uint16_t bne = load16(pc + 4);
            if ((subs & 0xF8FFu) != 0x3801u || !thumb::isBne(bne) || thumb::isWide(bne)) return std::nullopt;
            if (thumb::branchTarget(pc + 4, bne, 0) != head || (*target >= head && *target <= pc + 4))
                return std::nullopt;
            const unsigned counter = (subs >> 8) & 7u;
            if (named & (1u << counter)) return std::nullopt;
            return counter;
        }
        const std::optional<uint32_t> regs = PollInstructionRegs(hw1, hw2);
        if (!regs) return std::nullopt;
        named |= *regs;
        pc += thumb::isWide(hw1) ? 4 : 2;
    }
    return std::nullopt;
}

// The registers after a pass are those before it but for the countdown
// register of a countdown poll, one less.
bool Cpu::Impl::countedDown(uint32_t head, const RegSnapshot& before, const RegSnapshot& after) const {
    const std::optional<unsigned> counter = countdownRegister(head);
    if (!counter || before.size() != after.size()) return false;
    for (size_t i = 0; i < before.size(); ++i) {
        if (i != *counter && before[i] != after[i]) return false;
    }
    return before[*counter] - 1 == after[*counter];
}

// --- IdleState: the state alone ------------------------------------------------------------------

bool IdleState::headArmed(uint32_t addr, uint64_t slice) const {
    const auto it = m_heads.find(addr);
    return it != m_heads.end() && it->second.armedFrom <= slice;
}

bool IdleState::addHead(uint32_t addr, uint64_t slice) {
    const auto [it, added] = m_heads.try_emplace(addr);
    return added && it->second.armedFrom <= slice;
}

void IdleState::headBusy(uint32_t head, uint64_t slice) {
    m_probe.stage = Stage::None;
    LoopHead& h = m_heads[head];
    h.failures = std::min(h.failures + 1, kMaxBackoffShift);
    h.armedFrom = slice + (uint64_t{1} << h.failures);
    m_disarmed.push_back(head);
    m_nextRearm = std::min(m_nextRearm, h.armedFrom);
}

void IdleState::arrive(uint32_t head, uint64_t slice, uint64_t changes) {
    Probe& p = m_probe;
    p.stage = Stage::Arrived;
    p.head = head;
    p.slice = slice;
    p.changes = changes;
    p.foreignHeads = 0;
    p.lastForeign = UINT32_MAX;
}

void IdleState::startProbe(uint32_t head, ProbeStart start, unsigned retries) {
    arrive(head, start.slice, start.changes);
    Probe& p = m_probe;
    p.stage = Stage::Watching;
    p.startCycle = start.cycle;
    p.startDelayPasses = start.delayPasses;
    p.tainted = false;
    p.retries = retries;
    if (!start.keepsSnapshot) {
        m_loop.untilEvent = false;  // the snapshot is no longer the verified pass's
        p.regs = std::move(start.regs);
        p.withFp = start.withFp;
        p.nvic.copyFrom(start.nvic);
    }
    p.readsPeripherals = false;
    p.logging = true;
    p.logFull = false;
    p.loggedBlocks = 0;
    clearLog();
    p.eventsRun = start.eventsRun;
    // The head block has begun: its stores count in this pass.
    m_passWrites = start.headStores;
    m_passUntraced = start.headStores && start.headUntraced;
    m_passFp = start.headFp;
}

// An arrival at the same other head twice in a row, with none at the
// probe's head between, is a pass of a loop there: the core may have left
// the probed loop (an outer loop, its head met on the way in) for one it
// spins in. A loop inside the probed pass (a call that copies a few bytes)
// is found so too; its passes differ, so its head backs off and the probed
// one is watched again at its next arrival.
bool IdleState::foreignHead(uint32_t addr) {
    const bool again = addr == m_probe.lastForeign;
    m_probe.lastForeign = addr;
    return again || ++m_probe.foreignHeads > kForeignHeadsPerPass;
}

bool IdleState::logStore(uint32_t offset, unsigned bytes, bool inSram, const std::vector<uint8_t>& sram) {
    constexpr size_t kMaxLoggedBytes = 512;
    Probe& p = m_probe;
    if (!inSram || p.written.size() + bytes > kMaxLoggedBytes) {
        p.logFull = true;  // bit-band, peripheral or flash stores: not followed
        return false;
    }
    if (m_logged.size() * 8 < sram.size()) m_logged.assign((sram.size() + 7) / 8, 0);
    for (uint32_t off = offset; off < offset + bytes; ++off) {
        uint8_t& bits = m_logged[off / 8];
        const auto bit = static_cast<uint8_t>(1u << (off % 8));
        if (bits & bit) continue;
        bits |= bit;
        p.written.emplace_back(off, sram[off]);
    }
    return true;
}

void IdleState::clearLog() {
    for (const auto& w : m_probe.written) m_logged[w.first / 8] = 0;
    m_probe.written.clear();
}

// The watched pass left SRAM as it found it: it ran no instruction that
// stores; or every byte its stores wrote holds what it held before the pass
// (the log), and it ran no store the log cannot follow. No event ran during it (noEventSinceStart),
// and none but the pass's own instructions could change SRAM within one
// slice: exceptions, host calls and peripheral writes end the probe.
bool IdleState::sramUnchanged(const std::vector<uint8_t>& sram) const {
    if (!m_passWrites) return true;
    return m_probe.logging && !m_passUntraced && !m_probe.logFull &&
           std::all_of(m_probe.written.begin(), m_probe.written.end(),
                       [&sram](const auto& w) { return sram[w.first] == w.second; });
}

// SysTick's current value changes with time and a read of its control
// register clears COUNTFLAG: a loop that reads either is never idle. The
// other SCS registers read back state that the pass check compares.
void IdleState::scsRead(uint32_t addr) {
    if (probing() && addr >= scs::SYST_CSR && addr <= scs::SYST_CVR + 3) taint();
}

// Of the SCS writes, only those to the NVIC's state registers have effects
// the pass check sees in full (it compares the NVIC state); any other write
// makes the pass busy.
void IdleState::scsWrite(uint32_t addr) {
    if (probing() && !writesNvicStateOnly(addr)) taint();
}

// A peripheral read in a watched pass: one with an effect makes the pass
// busy; a pure one is noted (its value holds until the next event).
void IdleState::peripheralRead(const PeriphRead& /*read*/, bool pure) {
    if (!probing()) return;
    if (!pure) return taint();
    m_probe.readsPeripherals = true;
}

void IdleState::verified(const LoopFacts& loop) {
    static_cast<LoopFacts&>(m_loop) = loop;
    m_loop.nvic.copyFrom(m_probe.nvic);
    m_probe.stage = Stage::None;
    m_probe.logging = false;
    m_heads[loop.head].failures = 0;
}

// --- Cpu::Impl: what needs the core ---------------------------------------------------------------

bool Cpu::Impl::headArmed(uint32_t addr) const { return idle.headArmed(addr, slices); }

// A block ends at its branch: a B back to an address at or before it makes
// that address a loop head.
void Cpu::Impl::noteBackwardBranch(const BlockInfo& b) {
    uint32_t last = b.addr;
    for (uint32_t pc = b.addr; pc < b.addr + b.size; pc += thumb::isWide(load16(pc)) ? 4 : 2) last = pc;
    const std::optional<uint32_t> target = thumb::branchTarget(last, load16(last), load16(last + 2));
    if (!target || *target > last || *target == delayAddr) return;
    if (!idle.addHead(*target, slices)) return;
    armHead(*target);
}

// The head's block, if cached, takes the slow path.
void Cpu::Impl::armHead(uint32_t addr) {
    BlockInfo& head = blocks[blockIndex(addr)];
    if (head.addr == addr && !(head.flags & (kSelfLoop | kDelayPass))) head.flags |= kLoopHead;
}

void Cpu::Impl::rearmHeads() {
    idle.rearmHeads(slices, [this](uint32_t addr) { armHead(addr); });
}

uint64_t Cpu::Impl::outsideChanges() const {
    return idle.changesOutside() + stats.entries + stats.tailChains + stats.returns;
}

IdleState::RegSnapshot Cpu::Impl::snapshotRegs(bool withFp) const {
    RegSnapshot regs(withFp ? std::size(kLoopRegs) : kCoreLoopRegs);
    std::array<void*, std::size(kLoopRegs)> ptrs{};
    for (size_t i = 0; i < regs.size(); ++i) ptrs[i] = &regs[i];
    std::array<int, std::size(kLoopRegs)> ids{};
    std::copy(std::begin(kLoopRegs), std::end(kLoopRegs), ids.begin());
    uc_reg_read_batch(uc, ids.data(), ptrs.data(), static_cast<int>(regs.size()));
    return regs;
}

// Watches the pass that starts at head; regs: the registers as they are,
// if just read. keepSnapshot: the core is as the probe's verified pass
// began (restartsVerified), whose snapshot the probe still holds.
void Cpu::Impl::startProbe(uint32_t head, unsigned retries, std::optional<RegSnapshot> regs, bool keepSnapshot) {
    const BlockInfo& h = blocks[blockIndex(head)];
    const bool known = h.addr == head;
    const bool withFp = idle.headUsesFp(head);
    keepSnapshot = keepSnapshot && idle.probe().withFp == withFp;
    if (keepSnapshot) {
        regs.emplace();
    } else if (!regs || regs->size() != (withFp ? std::size(kLoopRegs) : kCoreLoopRegs)) {
        regs = snapshotRegs(withFp);
    }
    idle.startProbe(head,
                    IdleState::ProbeStart{time.cycles(), delayPasses, slices, outsideChanges(), std::move(*regs), withFp,
                                          nvic, sched.eventsRun(), known && h.writesMemory, !h.storesTraced,
                                          known && (h.flags & cpu_detail::kFpCode) != 0, keepSnapshot},
                    retries);
    if (known && h.writesMemory && idle.logging()) logStores(h);
}

// At the start of a block of the watched pass that stores: the SRAM bytes
// its stores will write, each kept as it was before the pass first stored
// to it. Each store's address comes from the registers at the block's
// start, followed through the instructions before it (storesTraced): a
// store through SP after a PUSH or SUB SP in the same block is logged at
// the moved SP. A store in an IT block that does not execute is logged
// too, harmlessly. A block that starts inside an IT block may skip the
// instructions that moved a register: its stores are not followed.
void Cpu::Impl::logStores(const BlockInfo& b) {
    if (idle.passTooLong() ||
        (readReg(UC_ARM_REG_XPSR) & (cpu_detail::kXpsrItLow | cpu_detail::kXpsrItCond)) != 0) {
        idle.logStore(0, 0, false, sram);
    }
    thumb::RegTracker regs;
    for (uint32_t pc = b.addr; pc < b.addr + b.size && !idle.logFull();) {
        const uint16_t hw1 = load16(pc);
        const uint16_t hw2 = load16(pc + 2);
        const thumb::Access a = thumb::decodeAccess(hw1, hw2);
        if (a.store) {
            const std::optional<uint32_t> start = trackedAccessStart(a, pc, regs);
            const uint64_t end = uint64_t{start.value_or(0)} + a.bytes;
            const bool inSram = start && *start >= hw::SRAM_BASE && end <= uint64_t{hw::SRAM_BASE} + hw::SRAM_SIZE;
            if (!idle.logStore(start.value_or(hw::SRAM_BASE) - hw::SRAM_BASE, a.bytes, inSram, sram)) break;
        }
        regs.step(pc, hw1, hw2, literalWord());
        pc += thumb::isWide(hw1) ? 4 : 2;
    }
    // A pass the log cannot follow is not verified: its head backs off now
    // rather than at its end, which may be far.
    if (idle.logFull()) loopBusy(idle.probe().head);
}

void Cpu::Impl::loopBusy(uint32_t head) {
    idle.headBusy(head, slices);
    BlockInfo& b = blocks[blockIndex(head)];
    if (b.addr == head) b.flags &= static_cast<uint16_t>(~kLoopHead);
}

// Skips the whole passes that end before the run limit. A peripheral or SCS
// access sees the events due by the end of its block, so a pass that ends
// at the limit could already see the next event: it is left to run, as is
// the rest up to the limit.
void Cpu::Impl::skipIdlePasses(uint64_t passCycles, uint64_t passDelayPasses) {
    const uint64_t now = time.cycles();
    if (passCycles == 0 || runLimit <= now) return;
    const uint64_t passes = (runLimit - now - 1) / passCycles;
    time.addCycles(passes * passCycles);
    delayPasses += passes * passDelayPasses;
    idle.skipped(passes);
}

// A countdown poll's passes before the run limit, all but the one that
// counts to zero (it ends the loop): the count and the flags of the last
// skipped pass's subs as the exact run leaves them.
void Cpu::Impl::skipCountdownPasses(uint64_t passCycles, unsigned counter) {
    const uint64_t now = time.cycles();
    if (passCycles == 0 || runLimit <= now) return;
    const int reg = UC_ARM_REG_R0 + static_cast<int>(counter);
    const uint32_t count = readReg(reg);
    const uint64_t left = count == 0 ? (1ull << 32) : count;  // passes until the count reaches zero
    const uint64_t passes = std::min((runLimit - now - 1) / passCycles, left - 1);
    if (passes == 0) return;
    const uint32_t before = count - static_cast<uint32_t>(passes - 1);  // the count before the last skipped pass
    const uint32_t after = before - 1;
    writeReg(reg, after);
    const uint32_t nzcv = (after & 0x80000000u) | (before >= 1 ? 1u << 29 : 0) | (before == 0x80000000u ? 1u << 28 : 0);
    writeReg(UC_ARM_REG_APSR_NZCV, nzcv);
    time.addCycles(passes * passCycles);
    idle.skipped(passes);
}

// At an armed loop head, on the slow path before the block runs.
void Cpu::Impl::atLoopHead(const BlockInfo& b) {
    if (!idle.enabled() || observer) return;
    const uint32_t head = b.addr;
    if (idle.loopHolds(head, outsideChanges(), nvic)) {
        skipIdlePasses(idle.loop().passCycles, idle.loop().passDelayPasses);
        return;
    }
    const IdleState::Probe& probe = idle.probe();
    if (!idle.probing() && idle.restartsVerified(head, slices, outsideChanges(), sched.eventsRun(), nvic)) {
        startProbe(head, 0, std::nullopt, true);
        return;
    }
    if (!idle.probeIntact(slices, outsideChanges())) {
        idle.arrive(head, slices, outsideChanges());
        return;
    }
    if (probe.head != head) {
        // Another head inside the pass (a call, a tail call, an inner loop)
        // leaves the probe alone; one met again and again is where the core
        // now spins.
        if (idle.foreignHead(head)) startProbe(head, 0);
        return;
    }
    if (idle.arrived()) {
        startProbe(head, 0);  // a pass from the arrival has ended here
        return;
    }
    if (idle.fpUnseen()) {
        startProbe(head, probe.retries);  // again, with the FP registers
        return;
    }
    RegSnapshot regs = snapshotRegs(probe.withFp);
    const bool counted = probe.regs != regs && countedDown(head, probe.regs, regs);
    const bool same = !probe.tainted && probe.nvic == nvic && (probe.regs == regs || counted) &&
                      idle.sramUnchanged(sram) && idle.noEventSinceStart(sched.eventsRun());
    if (!same) {
        // The first pass after an interrupt may finish what it interrupted:
        // watch again from here a few times before calling the loop busy.
        const unsigned retries = probe.retries + 1;
        if (probe.tainted || retries > kWatchRetries) {
            loopBusy(head);
        } else {
            startProbe(head, retries, std::move(regs));
        }
        return;
    }
    // A loop that reads peripherals holds only until the next event, which
    // ends the skip anyway: it is watched again after it; a countdown poll
    // changes its count.
    const uint64_t passCycles = time.cycles() - probe.startCycle;
    idle.verified(IdleState::LoopFacts{!probe.readsPeripherals && !counted, head, passCycles,
                                       delayPasses - probe.startDelayPasses, outsideChanges(),
                                       probe.readsPeripherals && !counted, slices, sched.eventsRun()});
    if (counted) {
        skipCountdownPasses(passCycles, *countdownRegister(head));
    } else {
        skipIdlePasses(passCycles, idle.loop().passDelayPasses);
    }
}

}  // namespace emu
