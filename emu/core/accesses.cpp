// The instruction behind a faulting data access, and the instructions the
// core checks before they run: Unicorn does not raise the alignment and
// divide-by-zero UsageFaults of ARMv7-M (A3.2.1, B3.2.8 CCR), and MSR
// BASEPRI keeps the bits this core does not implement. Checks run in the
// block hook, so only blocks that hold a checked instruction pay. (Not
// code hooks: once a UC_HOOK_CODE has run, a stop from the block hook
// leaves PC at the last hooked instruction that ran, not at the block, on
// Unicorn 2.0.1 and 2.1.1 alike, so the resumed run repeats what followed
// it.)
#include <array>
#include <optional>

#include "chip/hw_nvic.h"
#include "core/cpu_impl.h"
#include "core/thumb.h"

namespace emu {
namespace {

namespace scs = hw::scs;
using thumb::Access;
using thumb::AccessKind;
using thumb::isWide;

using cpu_detail::kXpsrItHigh;
using cpu_detail::kXpsrItLow;

// Unicorn's id of core register n (R13-R15 are not numbered after R12).
int coreRegId(unsigned n) {
    static constexpr int kHigh[] = {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};
    return n <= 12 ? UC_ARM_REG_R0 + static_cast<int>(n) : kHigh[(n - 13) % 3];
}

uint32_t itState(uint32_t xpsr) { return ((xpsr & kXpsrItLow) >> 25) | ((xpsr & kXpsrItHigh) >> 8); }

// ConditionPassed for condition code cond (A7.3.1) with the APSR flags.
bool conditionHolds(unsigned cond, uint32_t apsr) {
    const bool n = apsr & (1u << 31), z = apsr & (1u << 30), c = apsr & (1u << 29), v = apsr & (1u << 28);
    bool r = true;
    switch (cond >> 1) {
    case 0: r = z; break;
    case 1: r = c; break;
    case 2: r = n; break;
    case 3: r = v; break;
    case 4: r = c && !z; break;
    case 5: r = n == v; break;
    case 6: r = !z && n == v; break;
    default: return true;
    }
    return (cond & 1u) ? !r : r;
}

}  // namespace

// The lowest address an access touches, from the registers as they are
// before the instruction completes.
uint32_t Cpu::Impl::accessStart(const Access& a, uint32_t pc) const {
    const uint32_t base = a.base == 15 ? ((pc + 4) & ~3u) : readReg(coreRegId(a.base));
    const uint32_t index = a.index >= 0 ? readReg(coreRegId(static_cast<unsigned>(a.index))) : 0;
    return thumb::accessAddress(a, base, index);
}

// Register r's value where the tracker has followed it to, from the
// registers as they are at the block's start.
uint32_t Cpu::Impl::trackedValue(const thumb::RegTracker::Value& v) const {
    return v.reg == thumb::kConstant ? v.add : readReg(coreRegId(static_cast<unsigned>(v.reg))) + v.add;
}

// Where the access of the instruction at pc starts, computed at its
// block's start from the registers the tracker followed; nullopt if it
// cannot be.
std::optional<uint32_t> Cpu::Impl::trackedAccessStart(const Access& a, uint32_t pc,
                                                      const thumb::RegTracker& t) const {
    if (a.base != 15 && !t[a.base].known()) return std::nullopt;
    if (a.index >= 0 && !t[static_cast<unsigned>(a.index)].known()) return std::nullopt;
    const uint32_t base = a.base == 15 ? ((pc + 4) & ~3u) : trackedValue(t[a.base]);
    const uint32_t index = a.index >= 0 ? trackedValue(t[static_cast<unsigned>(a.index)]) : 0;
    return thumb::accessAddress(a, base, index);
}

// The instruction of the block being executed that made a data access to
// addr. Unicorn keeps the PC at the block start inside a block, but it
// stops at the faulting access with the instructions before it done, so
// the registers are those the faulting instruction used: a candidate is
// an instruction whose access, computed from the registers as they are,
// covers addr. Several can: an earlier one whose base register was loaded
// again since (ldr r5, =A; str r0, [r5]; ldr r5, =B; str r1, [r5]), or a
// later one with the same base. A candidate whose base register was last
// set in the block by a constant (literal load or move) is confirmed if
// that constant gives addr, refuted if not; the first confirmed one wins,
// else the first not refuted, else the first. A base set by other
// arithmetic between the constant and the access can mislead this (a
// heuristic: Unicorn gives no exact PC here). Returns 0 if none matches.
uint32_t Cpu::Impl::accessingInstruction(uint32_t addr) const {
    if (currentBlock == nullptr) return 0;
    std::array<bool, 16> known{};
    std::array<uint32_t, 16> value{};
    uint32_t confirmed = 0, open = 0, first = 0;
    for (uint32_t pc = currentBlock->addr; pc < currentBlock->addr + currentBlock->size;) {
        const uint16_t hw1 = load16(pc);
        const uint16_t hw2 = load16(pc + 2);
        const Access a = thumb::decodeAccess(hw1, hw2);
        if (a.kind != AccessKind::None && addr - accessStart(a, pc) < a.bytes) {
            if (first == 0) first = pc;
            const bool decided =
                a.base != 15 && known[a.base] && a.kind == AccessKind::Single && a.index < 0 && a.preIndexed;
            if (!decided) {
                if (open == 0) open = pc;
            } else if (value[a.base] + static_cast<uint32_t>(a.offset) == addr && confirmed == 0) {
                confirmed = pc;
            }
        }
        unsigned rd = 0;
        uint32_t constant = 0;
        if (thumb::constantLoad(pc, hw1, hw2, rd, constant, [this](uint32_t at) {
                uint32_t w = 0;
                load32(at, w);
                return w;
            })) {
            known[rd] = true;
            value[rd] = constant;
        }
        pc += isWide(hw1) ? 4 : 2;
    }
    return confirmed != 0 ? confirmed : open != 0 ? open : first;
}

// Whether the instruction must be checked before it runs, under the
// current CCR: LDRD/STRD, LDM/STM and the floating-point transfers always
// fault when unaligned (A3.2.1); halfword and word LDR/STR only with
// CCR.UNALIGN_TRP; SDIV/UDIV with CCR.DIV_0_TRP (B3.2.8). Stack-pointer
// bases are not checked: SP[1:0] always read as zero.
bool Cpu::Impl::needsCheck(uint16_t hw1, uint16_t hw2) const {
    const uint32_t ccr = scb.ccr();
    if ((ccr & scs::CCR_DIV_0_TRP) && thumb::divisorOf(hw1, hw2) >= 0) return true;
    if (fpu::decodeFixedToFloat32(hw1, hw2).valid) return true;  // computed here (fpu.h)
    const Access a = thumb::decodeAccess(hw1, hw2);
    if (a.base == 13) return false;
    switch (a.kind) {
    case AccessKind::Dual:
    case AccessKind::Multiple:
    case AccessKind::Float: return true;
    case AccessKind::Single: return (ccr & scs::CCR_UNALIGN_TRP) && a.unit > 1;
    default: return false;
    }
}

// Marks the instructions of a block the slow path must see: a checked one
// at its start, or further in one that no code hook checks yet; whether it
// writes BASEPRI or holds an exclusive access. A block is re-examined when
// CCR changes (its traps change what is checked): the SCB's ccrChanged hook
// flushes the cache.
void Cpu::Impl::findChecks(BlockInfo& b) const {
    thumb::RegTracker regs;
    bool quick = true;
    bool moved = false;  // a quick test reads a register the block changed before the access
    for (uint32_t off = 0; off < b.size;) {
        const uint32_t pc = b.addr + off;
        const uint16_t hw1 = load16(pc);
        const uint16_t hw2 = load16(pc + 2);
        if (thumb::isMsrBasepri(hw1, hw2)) b.flags |= cpu_detail::kBasepriWrite;
        const Access a = thumb::decodeAccess(hw1, hw2);
        if (thumb::isLoadExclusive(a) || thumb::isStoreExclusive(a)) b.flags |= cpu_detail::kExclusive;
        if (needsCheck(hw1, hw2) && (off == 0 || checks.hooked.count(pc) == 0)) {
            if (!(b.flags & cpu_detail::kChecked)) b.checkOffset = static_cast<uint16_t>(off);
            b.flags |= cpu_detail::kChecked;
            // (A VCVT from fixed point is never quick: the core computes it.)
            const bool baseOnly = thumb::divisorOf(hw1, hw2) < 0 && a.index < 0 && a.base != 15 &&
                                  a.kind != AccessKind::None;
            const thumb::RegTracker::Value base = regs[a.base];
            quick = quick && baseOnly && base.known() && addQuickCheck(b, a, base);
            moved = moved || base.reg != static_cast<int8_t>(a.base) || base.add != 0;
        }
        regs.step(pc, hw1, hw2, literalWord());
        off += isWide(hw1) ? 4 : 2;
    }
    if (!quick) b.quickChecks = 0;
    b.quickChecked = quick;
    b.quickOutsideIt = quick && moved;
}

// The block hook's own test of a block's checked instructions (see
// quickChecks): true when none of them can fault, their addresses
// computed from the registers as the block starts, which they still hold
// where each runs. False sends the block through the slow path, which
// decides exactly (an IT block may still skip the instruction).
bool Cpu::Impl::quickChecksPass(const BlockInfo& b) const {
    if (!b.quickChecked) return false;
    if (b.quickOutsideIt && (readReg(UC_ARM_REG_XPSR) & (kXpsrItLow | cpu_detail::kXpsrItCond)) != 0) return false;
    for (unsigned i = 0; i < b.quickChecks; ++i) {
        const BlockInfo::QuickCheck& q = b.quick[i];
        if ((readReg(q.reg) & q.mask) != q.value) return false;
    }
    return true;
}

// Folds the alignment test of a checked access whose base the block's
// start gives (base: a register there plus a constant, or a constant)
// into the block's test of that register: the address R + delta is
// aligned when R & mask == -delta & mask. False when the block's quick
// test cannot hold it (too many registers; an access that is never
// aligned, or two that cannot both be: the slow path decides).
bool Cpu::Impl::addQuickCheck(BlockInfo& b, const Access& a, const thumb::RegTracker::Value& base) {
    const uint32_t delta = thumb::accessAddress(a, base.add, 0);
    const uint32_t alignment = a.kind == AccessKind::Single ? a.unit : 4;
    const uint32_t mask = alignment - 1;
    if (base.reg == thumb::kConstant) return (delta & mask) == 0;
    static_assert(UC_ARM_REG_R12 < 256 && UC_ARM_REG_SP < 256 && UC_ARM_REG_LR < 256, "register ids fit a byte");
    return addQuickTest(b, BlockInfo::QuickCheck{static_cast<uint8_t>(coreRegId(static_cast<unsigned>(base.reg))),
                                                 static_cast<uint8_t>(mask), static_cast<uint8_t>((0u - delta) & mask)});
}

bool Cpu::Impl::addQuickTest(BlockInfo& b, const BlockInfo::QuickCheck& test) {
    for (unsigned i = 0; i < b.quickChecks; ++i) {
        BlockInfo::QuickCheck& q = b.quick[i];
        if (q.reg != test.reg) continue;
        if ((q.value & test.mask) != (test.value & q.mask)) return false;
        q.mask = static_cast<uint8_t>(q.mask | test.mask);
        q.value = static_cast<uint8_t>(q.value | test.value);
        return true;
    }
    if (b.quickChecks == cpu_detail::kQuickChecks) return false;
    b.quick[b.quickChecks++] = test;
    return true;
}

// The slow path of a block that holds a checked instruction. Unicorn gives
// exact registers only where a block starts, or to a code hook. The first
// instruction is checked now. One further in is decided now too when
// nothing before it in the block can change what it reads (no register it
// reads written, no IT instruction, the block not inside an IT block) and
// it does not fault; any other gets a code hook of its own, which checks it
// with the registers it runs with every time it runs, with no stop and no
// translation dropped again. A hook is added between runs (the block's
// translation is then made again, once): the run stops before the block.
// Returns true when the block must not run now (a fault, a hook to add, or
// past the hooks' limit a stop to go up to the instruction, trapAt).
bool Cpu::Impl::checkBlock(const BlockInfo& b) {
    if (b.checkOffset == 0 && checkInstruction(b.addr)) return true;
    const bool inIt = (itState(readReg(UC_ARM_REG_XPSR)) & 0xFu) != 0;
    thumb::RegTracker regs;
    bool itSeen = false;
    bool due = false;
    for (uint32_t pc = b.addr; pc < b.addr + b.size;) {
        const uint16_t hw1 = load16(pc);
        const uint16_t hw2 = load16(pc + 2);
        if (pc != b.addr && needsCheck(hw1, hw2) && checks.hooked.count(pc) == 0) {
            const bool conditional = inIt || itSeen;
            const bool convert = fpu::decodeFixedToFloat32(hw1, hw2).valid;  // computed where it runs
            const std::optional<uint32_t> fault =
                conditional || convert ? std::nullopt : trackedFault(pc, hw1, hw2, regs);
            if (convert ? !conditional : (!fault || *fault != 0)) {
                if (checks.hooked.size() + checks.due.size() >= cpu_detail::kMaxCheckHooks) {
                    trapAt = pc;
                    requestStop();
                    return true;
                }
                checks.due.push_back(pc);
                due = true;
            }
        }
        regs.step(pc, hw1, hw2, literalWord());
        itSeen = itSeen || thumb::itLength(hw1) != 0;
        pc += isWide(hw1) ? 4 : 2;
    }
    if (due) requestStop();
    return due;
}

// Between runs: the code hooks of checked instructions found since, each
// translation that holds one made again so that it calls the hook.
void Cpu::Impl::addCheckHooks() {
    for (const uint32_t pc : checks.due) {
        if (!checks.hooked.insert(pc).second) continue;
        for (uc_engine* e : {fastUc, stretch.uc}) {
            uc_hook h{};
            check(uc_hook_add(e, &h, UC_HOOK_CODE, reinterpret_cast<void*>(&Impl::onCheckedInstruction), this, pc, pc),
                  "check hook");
        }
        dropTranslations(pc, pc + 2);
    }
    checks.due.clear();
    flushBlocks();  // the blocks that hold them are marked anew
}

// A checked instruction's code hook: Unicorn calls it before the
// instruction, with the registers it runs with. A fault stops the run
// before it; the rest of the block, charged when it began, did not run.
void Cpu::Impl::onCheckedInstruction(uc_engine* /*uc*/, uint64_t address, uint32_t /*size*/, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    if (s.stopRequested || s.haveReport || s.requests.fault.valid) return;
    const auto pc = static_cast<uint32_t>(address);
    if (s.checkFault(pc) == 0 && !s.fixedToFloatAt(pc).valid) return;
    s.takeBackRestOfBlock(pc);
    s.checkInstruction(pc);
}

// BASEPRI implements the top bits of a priority only (B1.4.3; 3 bits on
// this part, as the priority registers): the others read as zero. Applied
// at the block boundary after an MSR BASEPRI, so an MRS in the same block
// would still read them; the execution priority never uses them.
void Cpu::Impl::maskBasepri() {
    basepriWritten = false;
    const uint32_t basepri = readReg(UC_ARM_REG_BASEPRI);
    if (basepri & ~uint32_t{Nvic::kPriorityMask}) writeReg(UC_ARM_REG_BASEPRI, basepri & Nvic::kPriorityMask);
}

// Inside an IT block, whether the instruction at hand executes.
bool Cpu::Impl::conditionPassed() const {
    const uint32_t xpsr = readReg(UC_ARM_REG_XPSR);
    const uint32_t it = itState(xpsr);
    if ((it & 0xFu) == 0) return true;
    return conditionHolds(it >> 4, xpsr);
}

// The fault the instruction at pc takes if it runs with the registers as
// they are: none (0), or the CFSR bit of a UsageFault.
uint32_t Cpu::Impl::checkFault(uint32_t pc) const {
    const uint16_t hw1 = load16(pc);
    const uint16_t hw2 = load16(pc + 2);
    if (!needsCheck(hw1, hw2) || !conditionPassed()) return 0;
    const int divisor = thumb::divisorOf(hw1, hw2);
    if (divisor >= 0) return readReg(coreRegId(static_cast<unsigned>(divisor))) == 0 ? scs::CFSR_DIVBYZERO : 0;
    const Access a = thumb::decodeAccess(hw1, hw2);
    const uint32_t alignment = a.kind == AccessKind::Single ? a.unit : 4;
    return (accessStart(a, pc) & (alignment - 1)) == 0 ? 0 : scs::CFSR_UNALIGNED;
}

// The fault of the checked instruction at pc (0 for none), decided at its
// block's start from the registers the tracker followed to it; nullopt
// when they do not give what it reads.
std::optional<uint32_t> Cpu::Impl::trackedFault(uint32_t pc, uint16_t hw1, uint16_t hw2,
                                                const thumb::RegTracker& regs) const {
    const int divisor = thumb::divisorOf(hw1, hw2);
    if (divisor >= 0) {
        const thumb::RegTracker::Value v = regs[static_cast<unsigned>(divisor)];
        if (!v.known()) return std::nullopt;
        return (scb.ccr() & scs::CCR_DIV_0_TRP) && trackedValue(v) == 0 ? scs::CFSR_DIVBYZERO : 0;
    }
    const Access a = thumb::decodeAccess(hw1, hw2);
    const std::optional<uint32_t> start = trackedAccessStart(a, pc, regs);
    if (!start) return std::nullopt;
    const uint32_t alignment = a.kind == AccessKind::Single ? a.unit : 4;
    return (*start & (alignment - 1)) == 0 ? 0 : scs::CFSR_UNALIGNED;
}

// Checks the instruction at pc, which is about to run with the registers
// as they are. Returns true if it faults (pending, the run stopped).
bool Cpu::Impl::checkInstruction(uint32_t pc) {
    if (const fpu::FixedToFloat f = fixedToFloatAt(pc); f.valid) {
        convertFixedToFloat(f, pc);
        return true;
    }
    const uint32_t cfsr = checkFault(pc);
    if (cfsr == 0) return false;
    faultAt(scs::EXC_USAGEFAULT, cfsr, pc);
    return true;
}

// The VCVT from 32-bit fixed point at pc, if the core computes it. Not in
// an IT block (checkBlock gives none there a hook): the IT state a code
// hook reads is not kept current inside a block, so such an instruction is
// left to Unicorn and its rounding by FPSCR.RMode (a known departure;
// compilers do not make this instruction conditional).
fpu::FixedToFloat Cpu::Impl::fixedToFloatAt(uint32_t pc) const {
    const fpu::FixedToFloat f = fpu::decodeFixedToFloat32(load16(pc), load16(pc + 2));
    const bool inIt = (itState(readReg(UC_ARM_REG_XPSR)) & 0xFu) != 0;
    return f.valid && !inIt ? f : fpu::FixedToFloat{};
}

// Runs the VCVT from fixed point at pc in place of the CPU engine (see
// fpu.h): the result, FPSCR.IXC, CONTROL.FPCA as any FP instruction sets
// it, one cycle; the run stops before it and resumes after it.
void Cpu::Impl::convertFixedToFloat(const fpu::FixedToFloat& f, uint32_t pc) {
    constexpr uint32_t kFpscrIxc = 1u << 4;
    using cpu_detail::kControlFpca;
    idle.taint();
    const int reg = UC_ARM_REG_S0 + static_cast<int>(f.reg);
    const fpu::FloatResult r = fpu::fixedToFloat32(readReg(reg), f.isUnsigned, f.fracBits);
    writeReg(reg, r.bits);
    if (r.inexact) writeReg(UC_ARM_REG_FPSCR, readReg(UC_ARM_REG_FPSCR) | kFpscrIxc);
    const uint32_t control = readReg(UC_ARM_REG_CONTROL);
    if ((control & kControlFpca) == 0) writeReg(UC_ARM_REG_CONTROL, control | kControlFpca);
    time.addCycles(1);
    exact.resumeAt(pc + 4, 0);
    requestStop();
}

// A precise fault of the instruction at pc, which has not run: the block
// hook stops Unicorn before it.
void Cpu::Impl::faultAt(unsigned exc, uint32_t cfsr, uint32_t pc) {
    idle.taint();
    if (requests.fault.valid) return;
    requests.fault = PendingFault{true, exc, cfsr, 0, false, pc};
    requestStop();
}

}  // namespace emu
