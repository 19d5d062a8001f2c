// The instruction behind a faulting data access, and the instructions the
// core checks before they run: Unicorn does not raise the alignment and
// divide-by-zero UsageFaults of ARMv7-M (A3.2.1, B3.2.8 CCR), and MSR
// BASEPRI keeps the bits this core does not implement. Checks run in the
// block hook, so only blocks that hold a checked instruction pay. (Not
// code hooks: once a UC_HOOK_CODE has run, a stop from the block hook
// leaves PC at the last hooked instruction that ran, not at the block, on
// Unicorn 2.0.1 and 2.1.1 alike, so the resumed run repeats what followed
// it.)
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "chip/hw_nvic.h"
#include "core/cpu_impl.h"
#include "core/thumb.h"

namespace emu {
namespace {

namespace scs = hw::scs;
using thumb::Access;
using thumb::AccessKind;
using thumb::isWide;

using cpu_detail::itState;
using cpu_detail::kXpsrItLow;

constexpr uint32_t kSystemSpace = 0xE0000000u;  // the PPB and the vendor system space

// Unicorn's id of core register n (R13-R15 are not numbered after R12).
int coreRegId(unsigned n) {
    static constexpr int kHigh[] = {UC_ARM_REG_SP, UC_ARM_REG_LR, UC_ARM_REG_PC};
    return n <= 12 ? UC_ARM_REG_R0 + static_cast<int>(n) : kHigh[(n - 13) % 3];
}

// The instructions of the IT block still to run at ITSTATE it (its mask in
// bits 3:0 reads as an IT instruction's), 0 outside one.
unsigned itInstructionsLeft(uint32_t it) {
    return (it & 0xFu) != 0 ? thumb::itLength(static_cast<uint16_t>(0xBF00u | (it & 0xFu))) : 0;
}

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

// Whether an instruction inside an IT block may set the flags: CMP, CMN
// and TST do there, and a wide one may (its S form, MSR).
bool maySetFlagsInIt(uint16_t hw1) {
    return thumb::isWide(hw1) || (hw1 >> 11) == 0x05u || (hw1 & 0xFF00u) == 0x4500u || (hw1 & 0xFFC0u) == 0x4200u ||
           (hw1 & 0xFFC0u) == 0x4280u || (hw1 & 0xFFC0u) == 0x42C0u;
}

// The registers an instruction that accesses no memory may write:
// writtenRegisters' superset, sharper where its destination is one field
// (the narrow extends and byte reverses; wide data processing, which
// writes Rd, hw2[11:8], and for a long multiply hw2[15:12] too, not Rn);
// none for the hints and IT, SP for an MSR (of MSP or PSP).
uint16_t writtenBy(uint16_t hw1, uint16_t hw2) {
    const auto bit = [](unsigned r) { return static_cast<uint16_t>(1u << (r & 0xFu)); };
    constexpr uint16_t kPc = 1u << 15;
    if ((hw1 & 0xFF00u) == 0xBF00u) return 0;
    if ((hw1 & 0xFF00u) == 0xB200u || (hw1 & 0xFF00u) == 0xBA00u) return bit(hw1 & 7u);
    if ((hw1 & 0xFFE0u) == 0xF380u) return static_cast<uint16_t>(thumb::writtenRegisters(hw1, hw2) | (1u << 13));
    const bool shiftedRegister = (hw1 & 0xFE00u) == 0xEA00u;
    const bool immediate = (hw1 & 0xF800u) == 0xF000u && (hw2 & 0x8000u) == 0;
    const bool registerOrMultiply = (hw1 & 0xFE00u) == 0xFA00u || (hw1 & 0xFF80u) == 0xFB00u;
    if (shiftedRegister || immediate || registerOrMultiply) return static_cast<uint16_t>(bit(hw2 >> 8) | kPc);
    if ((hw1 & 0xFF80u) == 0xFB80u) return static_cast<uint16_t>(bit(hw2 >> 12) | bit(hw2 >> 8) | kPc);
    return thumb::writtenRegisters(hw1, hw2);
}

// LDRT, STRT and their byte, halfword and signed kin: accesses made as
// unprivileged code makes them.
bool isUnprivilegedAccess(uint16_t hw1, uint16_t hw2) { return (hw1 & 0xFF00u) == 0xF800u && (hw2 & 0x0F00u) == 0x0E00u; }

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

// The instruction of the block being executed that made the data access
// to addr that faulted (a load, or a store when store is set). Unicorn
// stops at that access with the instructions before it done, so the
// registers are those the faulting instruction used, but its PC is stale
// (the block's start, or the last instruction with a code hook that
// started, in this run of the block or an earlier one). Only where every
// access of the block has a code hook (one that faulted before,
// hookFaultingBlock) is it exact. Otherwise each instruction whose access,
// computed from the registers as they are, covers addr is a hypothesis:
// that the block ran up to it. A hypothesis is refuted when
//   - the code hooks called in this run of the block do not fit it (the
//     last lies after it, or one that must have run before it, outside an
//     IT block, was not called, or it is hooked itself and was not);
//   - a register the block's moves follow from its start (a constant, or a
//     register's value at the start plus a constant: literal loads, moves,
//     additions of an immediate; any other write leaves the register
//     unknown) holds another value now than it would there;
//   - an earlier unconditional access of the block, whose address at its
//     time is known that way, would have stopped there first (scope): a
//     load, or an unbuffered store, to addr, or anywhere in its page when
//     nothing is behind it; a store to the same flash address; where the
//     fault may change with a store (a gated peripheral, the system control
//     space's rule), only with no store between the two.
// The first hypothesis left is the instruction. The registers alone cannot
// tell two accesses apart where an earlier one, computed from the
// registers as they are, gives the same address as a later one that
// faulted (its base loaded or moved since, as in `ldr r1,[r0]; ldr
// r0,[r2,#4]; ldr r1,[r0]`): every such later access is hooked before its
// block first runs (ambiguousAccesses), so the hooks called part them.
// Returns 0 if no instruction matches.
uint32_t Cpu::Impl::accessingInstruction(uint32_t addr, bool store, FaultScope scope) const {
    if (currentBlock == nullptr) return 0;
    const BlockInfo& b = *currentBlock;
    if (mpuHooks.installed || accessesHooked(b)) {  // (the MPU's hook is on every instruction)
        const uint32_t pc = readReg(UC_ARM_REG_PC) & ~1u;
        if (pc - b.addr < b.size) return pc;
    }
    using Sym = FollowedValue;
    using Syms = std::array<Sym, 16>;
    struct Step {
        uint32_t pc;
        Access access;
        uint16_t written;    // registers it may write
        uint16_t writtenBefore;  // by the block before it
        bool conditional;    // inside an IT block: it may not have run
        bool mayStore;
        Syms syms;           // before it
    };
    std::vector<Step> steps;
    Syms syms{};
    for (unsigned r = 0; r < 16; ++r) syms[r] = Sym{Sym::Entry, static_cast<uint8_t>(r), 0};
    syms[15] = Sym{};
    uint16_t writtenBefore = 0;
    const uint32_t it = itState(readReg(UC_ARM_REG_XPSR));
    unsigned itLeft = itInstructionsLeft(it);
    for (uint32_t pc = b.addr; pc < b.addr + b.size;) {
        const uint16_t hw1 = load16(pc);
        const uint16_t hw2 = isWide(hw1) ? load16(pc + 2) : 0;
        Sym moved{};
        const bool conditional = itLeft != 0;
        const unsigned rd = conditional ? 16 : followMove(pc, hw1, hw2, syms, moved);
        // A move the block follows writes its destination alone.
        const uint16_t written = rd < 15 ? static_cast<uint16_t>(1u << rd) : thumb::writtenRegisters(hw1, hw2);
        const Step st{pc,          thumb::decodeAccess(hw1, hw2), written, writtenBefore,
                      conditional, thumb::mayStore(hw1),          syms};
        steps.push_back(st);
        for (unsigned r = 0; r < 16; ++r) {
            if (st.written & (1u << r)) syms[r] = Sym{};
        }
        if (rd < 15) syms[rd] = moved;
        writtenBefore |= st.written;
        if (itLeft != 0) {
            --itLeft;
        } else {
            itLeft = thumb::itLength(hw1);
        }
        pc += isWide(hw1) ? 4 : 2;
    }
    // The last hooked instruction that started in this run of the block,
    // or its start if none did; under the hypothesis that the block ran up
    // to step j, that one.
    const uint32_t lastHooked =
        checks.lastAt == time.cycles() && checks.lastPc - b.addr < b.size ? checks.lastPc : b.addr;
    const auto fitsHooks = [&](size_t j) {
        const uint32_t pc = steps[j].pc;
        if (pc == lastHooked) return true;
        if (pc < lastHooked || checks.has(pc)) return false;
        for (size_t i = j; i-- > 0 && steps[i].pc > lastHooked;) {
            if (!steps[i].conditional && checks.has(steps[i].pc)) return false;
        }
        return true;
    };
    uint32_t first = 0;
    unsigned left = 0;  // hypotheses not refuted
    for (size_t j = 0; j < steps.size(); ++j) {
        const Step& f = steps[j];
        const Access& fa = f.access;
        if (fa.kind == AccessKind::None || fa.store != store || addr - accessStart(fa, f.pc) >= fa.bytes) continue;
        if (!fitsHooks(j)) continue;
        // An interrupted load multiple or dual may have loaded some of its
        // registers already (its base stays as it was).
        const bool partLoads = !fa.store && (fa.kind == AccessKind::Multiple || fa.kind == AccessKind::Dual);
        const uint16_t partial = partLoads ? static_cast<uint16_t>(f.written & ~(1u << fa.base)) : 0;
        // Under this hypothesis: the value of a followed register, from the registers now.
        const auto valueOf = [&](const Sym& sy, uint32_t& v) {
            if (sy.kind == Sym::Constant) {
                v = sy.k;
                return true;
            }
            if (sy.kind != Sym::Entry) return false;
            if ((f.writtenBefore & (1u << sy.reg)) == 0) {
                v = readReg(coreRegId(sy.reg)) + sy.k;
                return true;
            }
            for (unsigned r = 0; r < 15; ++r) {
                const Sym& o = f.syms[r];
                if ((partial & (1u << r)) == 0 && o.kind == Sym::Entry && o.reg == sy.reg) {
                    v = readReg(coreRegId(r)) - o.k + sy.k;
                    return true;
                }
            }
            return false;
        };
        bool refuted = false;
        for (unsigned r = 0; r < 15 && !refuted; ++r) {
            uint32_t v = 0;
            if ((partial & (1u << r)) == 0 && valueOf(f.syms[r], v)) refuted = readReg(coreRegId(r)) != v;
        }
        bool storeSince = false;
        for (size_t i = j; i-- > 0 && !refuted;) {
            const Step& e = steps[i];
            const Access& ea = e.access;
            const bool stops = scope != FaultScope::Completed && ea.kind != AccessKind::None &&
                               (scope == FaultScope::FlashStore ? ea.store : !ea.store || storeIsPrecise(addr));
            if (stops && !e.conditional && (scope != FaultScope::Changing || !storeSince)) {
                uint32_t base = 0, index = 0;
                const bool baseKnown = ea.base == 15 || valueOf(e.syms[ea.base], base);
                const bool indexKnown = ea.index < 0 || valueOf(e.syms[static_cast<unsigned>(ea.index)], index);
                if (baseKnown && indexKnown) {
                    const uint32_t start = thumb::accessAddress(ea, ea.base == 15 ? ((e.pc + 4) & ~3u) : base, index);
                    const uint32_t pageMask = ~(cpu_detail::kPageSize - 1);
                    refuted = addr - start < ea.bytes ||
                              (scope == FaultScope::Unbacked && ((start & pageMask) == (addr & pageMask) ||
                                                                 ((start + ea.bytes - 1) & pageMask) == (addr & pageMask)));
                }
            }
            storeSince = storeSince || e.mayStore;
        }
        if (refuted) continue;
        ++left;
        if (first == 0) first = f.pc;
    }
    if (scope == FaultScope::Completed) return left == 1 ? first : 0;
    return first;
}

// The register an instruction sets to a value the block can follow (a
// constant, or another register plus a constant), with that value in
// moved; 16 if it sets none. Moves (MOV, MOVS, MOV.W), additions and
// subtractions of an immediate (narrow, wide, ADDW/SUBW) and constant
// loads are followed.
unsigned Cpu::Impl::followMove(uint32_t pc, uint16_t hw1, uint16_t hw2, const std::array<FollowedValue, 16>& syms,
                               FollowedValue& moved) const {
    unsigned rd = 0;
    uint32_t constant = 0;
    if (thumb::constantLoad(pc, hw1, hw2, rd, constant, [this](uint32_t at) {
            uint32_t w = 0;
            load32(at, w);
            return w;
        })) {
        moved = FollowedValue{FollowedValue::Constant, 0, constant};
        return rd;
    }
    const auto plus = [&](unsigned rn, uint32_t k) {
        const FollowedValue& s = syms[rn & 0xFu];
        if (s.kind == FollowedValue::Unknown || (rn & 0xFu) == 15) return FollowedValue{};
        return FollowedValue{s.kind, s.reg, s.k + k};
    };
    unsigned rn = 16;
    uint32_t k = 0;
    if ((hw1 & 0xFF00u) == 0x4600u) {  // MOV Rd, Rm (any registers)
        rd = ((hw1 >> 4) & 8u) | (hw1 & 7u);
        rn = (hw1 >> 3) & 0xFu;
    } else if ((hw1 & 0xFFC0u) == 0x0000u) {  // MOVS Rd, Rm (LSLS #0)
        rd = hw1 & 7u;
        rn = (hw1 >> 3) & 7u;
    } else if ((hw1 & 0xFC00u) == 0x1C00u) {  // ADDS/SUBS Rd, Rn, #imm3
        rd = hw1 & 7u;
        rn = (hw1 >> 3) & 7u;
        k = (hw1 >> 6) & 7u;
        if (hw1 & 0x0200u) k = 0u - k;
    } else if ((hw1 & 0xF000u) == 0x3000u) {  // ADDS/SUBS Rdn, #imm8
        rd = rn = (hw1 >> 8) & 7u;
        k = hw1 & 0xFFu;
        if (hw1 & 0x0800u) k = 0u - k;
    } else if (isWide(hw1) && (hw2 & 0x8000u) == 0) {
        const uint32_t imm12 = ((hw1 & 0x0400u) << 1) | ((hw2 >> 4) & 0x700u) | (hw2 & 0xFFu);
        rd = (hw2 >> 8) & 0xFu;
        if ((hw1 & 0xFFEFu) == 0xEA4Fu && (hw2 & 0x70F0u) == 0) {  // MOV{S}.W Rd, Rm
            rn = hw2 & 0xFu;
        } else if ((hw1 & 0xFBE0u) == 0xF100u || (hw1 & 0xFBE0u) == 0xF1A0u) {  // ADD{S}.W / SUB{S}.W #const
            rn = hw1 & 0xFu;
            k = thumb::expandImm(imm12);
            if (hw1 & 0x0020u) k = 0u - k;
        } else if ((hw1 & 0xFBF0u) == 0xF200u || (hw1 & 0xFBF0u) == 0xF2A0u) {  // ADDW / SUBW
            rn = hw1 & 0xFu;
            k = imm12;
            if (hw1 & 0x0080u) k = 0u - k;
        }
    }
    if (rn > 15 || rd > 14) return 16;
    moved = plus(rn, k);
    return rd;
}

// The instructions of block b that access data.
std::vector<uint32_t> Cpu::Impl::accessInstructions(const BlockInfo& b) const {
    std::vector<uint32_t> found;
    for (uint32_t pc = b.addr; pc < b.addr + b.size;) {
        const uint16_t hw1 = load16(pc);
        if (thumb::decodeAccess(hw1, load16(pc + 2)).kind != AccessKind::None) found.push_back(pc);
        pc += isWide(hw1) ? 4 : 2;
    }
    return found;
}

// Whether every data access of block b has a code hook (addCheckHooks):
// then the PC that Unicorn shows inside the block is that of the last
// access instruction that started.
bool Cpu::Impl::accessesHooked(const BlockInfo& b) const {
    const std::vector<uint32_t> accesses = accessInstructions(b);
    return !accesses.empty() &&
           std::all_of(accesses.begin(), accesses.end(), [this](uint32_t pc) { return checks.has(pc); });
}

// After a precise fault on a data access of the block being executed:
// each access instruction of the block gets a code hook (as a checked
// instruction does, added between runs), so that the next fault there has
// an exact PC. Within the hooks' limit; past it the block is left as it is.
void Cpu::Impl::hookFaultingBlock() {
    if (currentBlock == nullptr) return;
    std::vector<uint32_t> add;
    for (const uint32_t pc : accessInstructions(*currentBlock)) {
        if (!checks.has(pc) && std::find(checks.due.begin(), checks.due.end(), pc) == checks.due.end()) {
            add.push_back(pc);
        }
    }
    if (checks.count() + add.size() > cpu_detail::kMaxCheckHooks) return;
    checks.due.insert(checks.due.end(), add.begin(), add.end());
}

// The access instructions of block b whose fault the registers alone may
// not tell from an earlier access's (see accessingInstruction): a later
// access B and an earlier one A in the same direction, where A's address,
// computed from the registers as they are when B runs, may cover B's, and
// A may have run without faulting there. That takes one of: A inside an IT
// block (it may not have run); A's base or index written since A began
// (by A itself, a later instruction, or the registers an interrupted load
// multiple B loaded already); an MSR of CONTROL between them (privilege:
// the system control space's rule). Otherwise A would have faulted first:
// whether an address faults changes within a run of a block by nothing
// else (a store to system control, which clocks peripherals and holds them
// in reset, ends the run, memory.cpp); nor can A be taken for B where its
// base and index are constants the block loads (the registers refute it
// unless they still hold them). Where both addresses follow from one
// register (or are constants) the cover is decided here; else it is taken
// as possible. Each
// B returned gets a code hook before the block first runs, so that the PC
// Unicorn shows at the fault parts the two. Made once per block fill;
// blocks with no such pair cost nothing more.
std::vector<uint32_t> Cpu::Impl::ambiguousAccesses(const BlockInfo& b) const {
    struct Earlier {
        Access access;
        uint32_t pc;
        uint16_t regs;  // its base and index
        bool loose;     // it may not have faulted at B's address though it covers it now
    };
    std::vector<Earlier> earlier;
    std::vector<uint32_t> found;
    thumb::RegTracker regs;
    // A block entered by a return into an IT block: its first instructions
    // may not run, and the tracker does not follow them.
    const bool startsInIt = mayStartInIt(b.addr);
    unsigned leadIn = startsInIt ? 4 : 0;
    unsigned itLeft = 0;
    uint16_t loadedConstants = 0;
    const auto baseValue = [&](const Access& a, uint32_t pc) {
        return a.base == 15 ? thumb::RegTracker::Value{thumb::kConstant, (pc + 4) & ~3u} : regs[a.base];
    };
    const auto mayCover = [&](const Earlier& e, const Access& a, uint32_t pc) {
        if (startsInIt || e.access.index >= 0 || a.index >= 0) return true;
        const thumb::RegTracker::Value ve = baseValue(e.access, e.pc);
        const thumb::RegTracker::Value vb = baseValue(a, pc);
        if (!ve.known() || !vb.known() || ve.reg != vb.reg) return true;
        const uint32_t x = thumb::accessAddress(e.access, ve.add, 0);
        const uint32_t y = thumb::accessAddress(a, vb.add, 0);
        return y - x < e.access.bytes || x - y < a.bytes;
    };
    // A store's bus fault is precise only in the system space, or with
    // ACTLR.DISDEFWBUF (a change of it flushes the blocks). Stores are
    // looked at where their base is a constant there (as code reaches the
    // system control space); one through another pointer is not.
    const bool storesPrecise = (scb.actlr() & scs::ACTLR_DISDEFWBUF) != 0;
    const auto mayFaultPrecisely = [&](const Access& a, uint32_t pc) {
        if (!a.store || storesPrecise || startsInIt) return true;
        const thumb::RegTracker::Value v = baseValue(a, pc);
        return v.reg == thumb::kConstant && (a.index >= 0 || thumb::accessAddress(a, v.add, 0) >= kSystemSpace);
    };
    for (uint32_t pc = b.addr; pc < b.addr + b.size;) {
        const uint16_t hw1 = load16(pc);
        const uint16_t hw2 = isWide(hw1) ? load16(pc + 2) : 0;
        const Access a = thumb::decodeAccess(hw1, hw2);
        const uint16_t written = a.kind != AccessKind::None ? thumb::accessWritten(hw1, hw2, a) : writtenBy(hw1, hw2);
        if (a.kind != AccessKind::None && a.bytes != 0 && mayFaultPrecisely(a, pc)) {
            const bool partLoads = !a.store && (a.kind == AccessKind::Multiple || a.kind == AccessKind::Dual);
            const uint16_t partial = partLoads ? static_cast<uint16_t>(written & ~(1u << a.base)) : 0;
            if (std::any_of(earlier.begin(), earlier.end(), [&](const Earlier& e) {
                    return e.access.store == a.store && (e.loose || (e.regs & partial) != 0) && mayCover(e, a, pc);
                })) {
                found.push_back(pc);
            }
        }
        // A literal load from flash, ROM or SRAM never takes a bus fault:
        // no later access is taken for it.
        const bool backedLiteral = a.base == 15 && a.index < 0 &&
                                   hostPtr(thumb::accessAddress(a, (pc + 4) & ~3u, 0), a.bytes) != nullptr;
        if (a.kind != AccessKind::None && a.bytes != 0 && !backedLiteral) {
            // An unconditional access whose base and index are constants
            // the block loads: the hypothesis that it faulted is refuted at
            // the fault wherever those registers hold other values now
            // (accessingInstruction), and where they hold the same, it
            // covers what it covered when it ran.
            const bool conditional = leadIn != 0 || itLeft != 0;
            const auto constant = [&](int r) { return r < 0 || r == 15 || (loadedConstants & (1u << r)) != 0; };
            const bool fixed = !conditional && constant(a.base) && constant(a.index);
            uint16_t addressRegs = a.base == 15 || fixed ? 0 : static_cast<uint16_t>(1u << a.base);
            if (a.index >= 0 && !fixed) addressRegs = static_cast<uint16_t>(addressRegs | (1u << a.index));
            earlier.push_back(Earlier{a, pc, addressRegs, conditional});
        }
        // Registers whose last write was a constant load (as accessingInstruction follows them).
        unsigned constantReg = 0;
        uint32_t constantValue = 0;
        const bool constantLoaded = leadIn == 0 && itLeft == 0 &&
                                    thumb::constantLoad(pc, hw1, hw2, constantReg, constantValue, literalWord());
        loadedConstants = static_cast<uint16_t>(loadedConstants & ~written);
        if (constantLoaded) loadedConstants = static_cast<uint16_t>(loadedConstants | (1u << constantReg));
        const bool privilegeMayChange = thumb::isMsrControl(hw1, hw2);
        for (Earlier& e : earlier) {
            e.loose = e.loose || (e.regs & written) != 0 || (privilegeMayChange && e.pc != pc);
        }
        regs.step(pc, hw1, hw2, literalWord());
        if (itLeft != 0) {
            --itLeft;
        } else if (const unsigned n = thumb::itLength(hw1); n != 0) {
            itLeft = n;
            leadIn = 0;  // (an IT block does not start inside another)
        } else if (leadIn != 0) {
            --leadIn;
        }
        pc += isWide(hw1) ? 4 : 2;
    }
    return found;
}

// Whether a block at addr may start inside an IT block: an IT instruction
// up to four instructions (16 bytes) before it whose block reaches it.
bool Cpu::Impl::mayStartInIt(uint32_t addr) const {
    constexpr uint32_t kItReach = 16;
    for (uint32_t back = 2; back <= kItReach && back <= addr; back += 2) {
        const uint16_t hw = load16(addr - back);
        if ((hw & 0xFF00u) == 0xBF00u && (hw & 0xFu) != 0 && itBlockEnd(addr - back) > addr) return true;
    }
    return false;
}

// The slow path of a block with accesses that ambiguousAccesses names and
// no code hook has yet: each gets one (between runs, as a checked
// instruction's) and the run stops before the block. Past the hooks'
// limit the run goes up to the first of them instead, which then starts a
// block of its own (its PC exact); that costs a stop and a translation
// each time the block runs. Returns true when the block must not run now.
bool Cpu::Impl::hookAmbiguousAccesses(const BlockInfo& b) {
    std::vector<uint32_t> add;
    for (const uint32_t pc : ambiguousAccesses(b)) {
        const auto due = [pc](const std::vector<uint32_t>& v) { return std::find(v.begin(), v.end(), pc) != v.end(); };
        if (!checks.has(pc) && !due(checks.due) && !due(checks.marksDue)) add.push_back(pc);
    }
    if (add.empty()) return false;
    idle.taint();
    if (checks.count() + add.size() > cpu_detail::kMaxCheckHooks) {
        trapAt = add.front();
    } else {
        checks.marksDue.insert(checks.marksDue.end(), add.begin(), add.end());
    }
    requestStop();
    return true;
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
    if (thumb::isControlAccess(hw1, hw2) && fpcaHeld()) return true;  // run here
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
    unsigned itLeft = 0;
    uint32_t itAt = 0;  // the IT instruction of an IT block the block holds (checkBlock hooks it)
    for (uint32_t off = 0; off < b.size;) {
        const uint32_t pc = b.addr + off;
        const uint16_t hw1 = load16(pc);
        const uint16_t hw2 = load16(pc + 2);
        if (thumb::isMsrBasepri(hw1, hw2)) b.flags |= cpu_detail::kBasepriWrite;
        const Access a = thumb::decodeAccess(hw1, hw2);
        if (thumb::isLoadExclusive(a) || thumb::isStoreExclusive(a)) b.flags |= cpu_detail::kExclusive;
        const uint32_t hookAt = itLeft != 0 ? itAt : pc;
        if (itLeft != 0) {
            --itLeft;
        } else if (const unsigned n = thumb::itLength(hw1); n != 0) {
            itAt = pc;
            itLeft = n;
        }
        if (needsCheck(hw1, hw2) && (off == 0 || checks.hooked.count(hookAt) == 0)) {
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
    const std::vector<uint32_t> ambiguous = ambiguousAccesses(b);
    if (std::any_of(ambiguous.begin(), ambiguous.end(), [&](uint32_t pc) { return !checks.has(pc); })) {
        b.flags |= cpu_detail::kAmbiguous;
    }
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

// The registers a check of the instruction reads: its base and index, or
// its divisor.
uint16_t Cpu::Impl::checkedRegisters(uint16_t hw1, uint16_t hw2) {
    const int divisor = thumb::divisorOf(hw1, hw2);
    if (divisor >= 0) return static_cast<uint16_t>(1u << divisor);
    const Access a = thumb::decodeAccess(hw1, hw2);
    uint16_t m = a.base == 15 ? 0 : static_cast<uint16_t>(1u << a.base);
    if (a.index >= 0) m |= static_cast<uint16_t>(1u << a.index);
    return m;
}

// The slow path of a block that holds a checked instruction. Unicorn gives
// exact registers only where a block starts, or to a code hook. The first
// instruction is checked now. One further in is decided now too when
// nothing before it in the block can change what it reads (no register it
// reads written, no IT instruction, the block not inside an IT block) and
// it does not fault; any other gets a code hook of its own, which checks it
// with the registers it runs with every time it runs, with no stop and no
// translation dropped again. Inside an IT block a hook's stop would take
// effect only at the IT block's end: there the IT instruction gets the hook
// instead, which walks its IT block (stopForItBlock), or, where the block
// starts inside the IT block, the walk is made now. A hook is added between
// runs (the block's translation is then made again, once): the run stops
// before the block. Returns true when the block must not run now (a fault,
// a hook to add, a stop arranged in an IT block, or past the hooks' limit a
// stop to go up to the instruction, trapAt).
bool Cpu::Impl::checkBlock(const BlockInfo& b) {
    if (b.checkOffset == 0 && checkInstruction(b.addr)) return true;
    const uint32_t it = itState(readReg(UC_ARM_REG_XPSR));
    const bool inIt = (it & 0xFu) != 0;
    unsigned itLeft = itInstructionsLeft(it);
    uint32_t itAt = UINT32_MAX;  // the IT instruction of the IT block at hand, if in the block
    thumb::RegTracker regs;
    bool itSeen = false;
    bool walked = false;
    bool due = false;
    for (uint32_t pc = b.addr; pc < b.addr + b.size;) {
        const uint16_t hw1 = load16(pc);
        const uint16_t hw2 = load16(pc + 2);
        const bool inItBlock = itLeft != 0;
        const uint32_t hookAt = inItBlock && itAt != UINT32_MAX ? itAt : pc;
        if (pc != b.addr && needsCheck(hw1, hw2) && checks.hooked.count(hookAt) == 0) {
            const bool conditional = inIt || itSeen;
            // Computed where it runs: a VCVT from fixed point, an MRS or MSR of CONTROL.
            const bool convert = fpu::decodeFixedToFloat32(hw1, hw2).valid || isHeldControlAccess(pc);
            const std::optional<uint32_t> fault =
                conditional || convert ? std::nullopt : trackedFault(pc, hw1, hw2, regs);
            if (inItBlock && itAt == UINT32_MAX && !convert) {
                if (!walked && itStop.at == UINT32_MAX && armItStop(b.addr, b.addr, it, privileged())) {
                    trapAt = itStop.at;  // the next run goes up to it
                    requestStop();
                    return true;
                }
                walked = true;  // none of the IT block's to stop before
            } else if (convert ? !conditional : (!fault || *fault != 0)) {
                if (checks.count() >= cpu_detail::kMaxCheckHooks) {
                    trapAt = pc;
                    requestStop();
                    return true;
                }
                if (std::find(checks.due.begin(), checks.due.end(), hookAt) == checks.due.end()) {
                    checks.due.push_back(hookAt);
                }
                due = true;
            }
        }
        regs.step(pc, hw1, hw2, literalWord());
        if (inItBlock) {
            --itLeft;
        } else if (const unsigned n = thumb::itLength(hw1); n != 0) {
            itAt = pc;
            itLeft = n;
        }
        itSeen = itSeen || thumb::itLength(hw1) != 0;
        pc += isWide(hw1) ? 4 : 2;
    }
    if (due) requestStop();
    return due;
}

// Where the first FP instruction of block b is seen before it runs
// (guardFpInstruction). A code hook stops exactly before the instruction it
// hooks, but inside an IT block the IT state it leaves is not kept current
// (see fixedToFloatAt), so an FP instruction there is guarded by a hook on
// its IT instruction instead; a block that starts with that IT decides at
// once when the FP instruction follows it directly, whose condition is then
// the IT's first, tested on the flags the block starts with: it runs (the
// context prepared now), or it does not and no other FP instruction of the
// block can (no guard needed: laterFpInstruction finds none).
Cpu::Impl::FpGuard Cpu::Impl::fpGuardOf(const BlockInfo& b) const {
    const uint32_t at = b.addr + b.fpOffset;
    if (b.fpOffset == 0) return FpGuard{FpGuard::Now, at};
    const uint32_t it = itState(readReg(UC_ARM_REG_XPSR));
    unsigned itLeft = itInstructionsLeft(it);
    uint32_t itAt = UINT32_MAX;  // unknown while the block starts inside an IT block
    for (uint32_t pc = b.addr; pc < at; pc += isWide(load16(pc)) ? 4 : 2) {
        if (itLeft != 0) {
            --itLeft;
        } else if (const unsigned n = thumb::itLength(load16(pc)); n != 0) {
            itAt = pc;
            itLeft = n;
        }
    }
    if (itLeft == 0) return FpGuard{FpGuard::Hook, at};
    if (itAt == b.addr && at == b.addr + 2) {
        const bool runs = conditionHolds((load16(itAt) >> 4) & 0xFu, readReg(UC_ARM_REG_XPSR));
        if (runs) return FpGuard{FpGuard::Now, at};
        // It fails, and runs as a NOP (no context prepared): the next FP
        // instruction of the block decides, if there is one. After the IT
        // block the run goes up to it; inside it, where an exit would lose
        // the IT state, the context is prepared at the IT all the same.
        const uint32_t next = laterFpInstruction(itAt, b);
        if (next == UINT32_MAX) return FpGuard{FpGuard::None, at};
        return next >= itBlockEnd(itAt) ? FpGuard{FpGuard::RunUpTo, next} : FpGuard{FpGuard::Now, at};
    }
    if (itAt != UINT32_MAX && itAt != b.addr) return FpGuard{FpGuard::Hook, itAt};
    return FpGuard{FpGuard::RunUpTo, at};
}

// The FP instruction of block b after the one right after the IT at itAt,
// or UINT32_MAX if there is none.
uint32_t Cpu::Impl::laterFpInstruction(uint32_t itAt, const BlockInfo& b) const {
    constexpr uint32_t kFpLength = 4;  // FP instructions are wide
    for (uint32_t pc = itAt + 2 + kFpLength; pc < b.addr + b.size; pc += isWide(load16(pc)) ? 4 : 2) {
        if (thumb::isFpInstruction(load16(pc), load16(pc + 2))) return pc;
    }
    return UINT32_MAX;
}

// The address after the IT block of the IT instruction at itAt.
uint32_t Cpu::Impl::itBlockEnd(uint32_t itAt) const {
    uint32_t next = itAt + 2;
    for (unsigned n = thumb::itLength(load16(itAt)); n != 0; --n) next += isWide(load16(next)) ? 4 : 2;
    return next;
}

// Whether an instruction in [from, to) is an FP instruction.
bool Cpu::Impl::holdsFpInstruction(uint32_t from, uint32_t to) const {
    for (uint32_t pc = from; pc < to; pc += isWide(load16(pc)) ? 4 : 2) {
        if (thumb::isFpInstruction(load16(pc), load16(pc + 2))) return true;
    }
    return false;
}

// Whether a code hook at pc guards an FP instruction (fpGuardOf): the FP
// instruction itself, or an IT instruction whose block holds one.
bool Cpu::Impl::guardsFpInstruction(uint32_t pc) const {
    if (thumb::isFpInstruction(load16(pc), load16(pc + 2))) return true;
    return thumb::itLength(load16(pc)) != 0 && holdsFpInstruction(pc + 2, itBlockEnd(pc));
}

// The slow path of a block whose first FP instruction must be seen before
// it runs (fpTrap). Where the block starts with it (or decides at once,
// fpGuardOf): a NOCP UsageFault while CPACR denies the FPU, else the FP
// context prepared, the run stopped only if the CPU engine must see a new
// CONTROL. Further in, its code hook prepares it (prepareFpContextInHook)
// or stops the run before it, so that it starts a block of its own: a hook
// is added now if there is none. Past the hooks' limit, or where no hook can
// guard it, the run goes up to it (trapAt, which costs a translation each
// time). Returns true when the block must not run now.
bool Cpu::Impl::guardFpInstruction(const BlockInfo& b) {
    const FpGuard g = fpGuardOf(b);
    if (g.kind == FpGuard::None || (g.kind == FpGuard::Hook && checks.hooked.count(g.at) != 0)) return false;
    idle.taint();
    if (g.kind == FpGuard::Now) {
        if (scb.fpuEnabled() && !prepareFpContext()) return false;
        if (!scb.fpuEnabled()) requests.fault = PendingFault{true, scs::EXC_USAGEFAULT, scs::CFSR_NOCP, 0, false};
    } else if (g.kind == FpGuard::Hook && checks.count() < cpu_detail::kMaxCheckHooks) {
        checks.due.push_back(g.at);
    } else {
        trapAt = g.at;
    }
    requestStop();
    return true;
}

// In the code hook of the FP instruction at pc, with the registers it runs
// with: the FP context prepared at once where the CPU engine need not see
// a change of CONTROL first, so that the run goes on. The hook of an IT
// instruction decides so too where the FP instruction comes right after it
// and its first condition holds on the flags as they are now (as fpGuardOf
// decides for a block that starts with the IT): that FP instruction runs
// (a context switch's IT EQ; VSTMDBEQ of S16-S31, in every switch from a
// task that used the FPU). False if the run must stop before it instead.
bool Cpu::Impl::prepareFpContextInHook(uint32_t pc) {
    const uint16_t hw1 = load16(pc);
    if (thumb::itLength(hw1) != 0) {
        if (!thumb::isFpInstruction(load16(pc + 2), load16(pc + 4))) return false;
        const bool runs = conditionHolds((hw1 >> 4) & 0xFu, readReg(UC_ARM_REG_XPSR));
        if (!runs && currentBlock != nullptr) {
            const uint32_t next = laterFpInstruction(pc, *currentBlock);
            if (next == UINT32_MAX) return true;             // no FP instruction runs
            if (next >= itBlockEnd(pc)) return false;        // decided at the IT's own block (fpGuardOf)
        }
    } else if (!thumb::isFpInstruction(hw1, load16(pc + 2))) {
        return false;
    }
    if (!scb.fpuEnabled() || fpContextTakesFpdscr()) return false;
    idle.taint();
    prepareFpContext();
    return true;
}

// Between runs: the code hooks of checked instructions found since, each
// translation that holds one made again so that it calls the hook.
void Cpu::Impl::addCheckHooks() {
    const auto hook = [this](uint32_t pc, auto callback) {
        for (uc_engine* e : {fastUc, stretch.uc}) {
            uc_hook h{};
            check(uc_hook_add(e, &h, UC_HOOK_CODE, reinterpret_cast<void*>(callback), this, pc, pc), "check hook");
        }
        dropTranslations(pc, pc + 2);
    };
    for (const uint32_t pc : checks.due) {
        if (checks.hooked.insert(pc).second) hook(pc, &Impl::onCheckedInstruction);
    }
    // (A checked instruction's hook notes that it ran too: no mark besides.)
    for (const uint32_t pc : checks.marksDue) {
        if (!checks.has(pc) && checks.marked.insert(pc).second) hook(pc, &Impl::onMarkedAccess);
    }
    checks.due.clear();
    checks.marksDue.clear();
    flushBlocks();  // the blocks that hold them are marked anew
}

// An access whose fault needs telling apart (ambiguousAccesses) is about
// to run: noted, with the time its block's run was charged at.
void Cpu::Impl::onMarkedAccess(uc_engine* /*uc*/, uint64_t address, uint32_t /*size*/, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    s.checks.lastPc = static_cast<uint32_t>(address);
    s.checks.lastAt = s.time.cycles();
}

// A checked instruction's code hook: Unicorn calls it before the
// instruction, with the registers it runs with. A fault stops the run
// before it; the rest of the block, charged when it began, did not run.
void Cpu::Impl::onCheckedInstruction(uc_engine* /*uc*/, uint64_t address, uint32_t /*size*/, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    const auto pc = static_cast<uint32_t>(address);
    s.checks.lastPc = pc;
    s.checks.lastAt = s.time.cycles();
    if (s.stopRequested || s.haveReport || s.requests.fault.valid) return;
    if (s.fpTrap && s.guardsFpInstruction(pc)) {
        if (s.prepareFpContextInHook(pc)) return;
        // It starts a block of its own, whose slow path sees it (guardFpInstruction).
        s.takeBackRestOfBlock(pc);
        s.idle.taint();
        s.requestStop();
        return;
    }
    // The IT instruction of a checked one (checkBlock): a stop from a hook
    // inside the IT block would take effect only at its end.
    if (const uint16_t hw1 = s.load16(pc); thumb::itLength(hw1) != 0) {
        s.stopForItBlock(pc, hw1);
        return;
    }
    if (s.checkFault(pc) == 0 && !s.fixedToFloatAt(pc).valid && !s.isHeldControlAccess(pc)) return;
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
    return usageFaultOf(pc, hw1, hw2);
}

// The UsageFault (its CFSR bit, or 0) of the checked instruction at pc if
// it executes with the registers as they are.
uint32_t Cpu::Impl::usageFaultOf(uint32_t pc, uint16_t hw1, uint16_t hw2) const {
    const int divisor = thumb::divisorOf(hw1, hw2);
    if (divisor >= 0) return readReg(coreRegId(static_cast<unsigned>(divisor))) == 0 ? scs::CFSR_DIVBYZERO : 0;
    const Access a = thumb::decodeAccess(hw1, hw2);
    if (a.kind == AccessKind::None) return 0;  // (one the core runs itself)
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
    if (isHeldControlAccess(pc)) {
        runControlAccess(pc);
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
    if (!f.valid) return f;
    const bool inIt = (itState(readReg(UC_ARM_REG_XPSR)) & 0xFu) != 0;
    return !inIt ? f : fpu::FixedToFloat{};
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

// Whether the instruction at pc is an MRS or MSR of CONTROL that the core
// runs itself: while the engine's FPCA is held (fp_context.cpp), outside
// an IT block (there the IT state a code hook reads is not current: left
// to the engine, whose MRS reads FPCA set).
bool Cpu::Impl::isHeldControlAccess(uint32_t pc) const {
    const uint16_t hw1 = load16(pc);
    const uint16_t hw2 = load16(pc + 2);
    if (!thumb::isControlAccess(hw1, hw2)) return false;
    return fpcaHeld() && (itState(readReg(UC_ARM_REG_XPSR)) & 0xFu) == 0;
}

// Runs the MRS or MSR of CONTROL at pc in place of the engine, with the
// architecture's FPCA: an MRS reads it, an MSR from privileged code writes
// it (B5.2.3), the engine taking nPRIV and SPSEL as its MSR would (its
// FPCA kept set). One cycle; the run stops before it and resumes after it.
void Cpu::Impl::runControlAccess(uint32_t pc) {
    idle.taint();
    const uint16_t hw1 = load16(pc);
    const uint16_t hw2 = load16(pc + 2);
    if (thumb::isMrsControl(hw1, hw2)) {
        writeReg(coreRegId((hw2 >> 8) & 0xFu), architecturalControl());
    } else {
        const uint32_t value = readReg(coreRegId(hw1 & 0xFu));
        if (privileged()) fpcaByCore = (value & cpu_detail::kControlFpca) != 0;
        writeReg(UC_ARM_REG_CONTROL, engineControl(value));
        mpuHooks.stale = true;  // the privilege the MPU's checks see
    }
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

// --- the MPU's checks --------------------------------------------------------------------------
// While MPU_CTRL.ENABLE is set, a code hook on every address of both
// engines sees each instruction before it runs, with the registers it runs
// with: the fetch of its halfwords, then the data it accesses (decoded as
// for the checked instructions), against the MPU's regions. A refused one
// raises MemManage precisely: the instruction has not run, its PC is
// stacked, and for a data access MMFAR holds the first address refused.
// Firmware that never sets ENABLE has no such hook and pays nothing.

bool Cpu::Impl::privileged() const {
    return inHandler() || (readReg(UC_ARM_REG_CONTROL) & cpu_detail::kControlNPriv) == 0;
}

// Between runs: what the hook read is read anew (an exception entry, a
// debugger's write may have changed it); after MPU_CTRL.ENABLE changed,
// the hook added or deleted, and every translation made again (hooks are
// compiled into it).
void Cpu::Impl::syncMpuHooks() {
    mpuHooks.stale = true;
    requests.mpuChanged = false;
    const bool wanted = scb.mpu().enabled();
    if (wanted && mpuHooks.installed) armItStopAtStart();
    if (wanted == mpuHooks.installed) return;
    const std::array<uc_engine*, 2> engines{fastUc, stretch.uc};
    for (size_t i = 0; i < engines.size(); ++i) {
        if (wanted) {
            check(uc_hook_add(engines[i], &mpuHooks.hooks[i], UC_HOOK_CODE,
                              reinterpret_cast<void*>(&Impl::onMpuInstruction), this, 1, 0),
                  "MPU hook");
        } else {
            check(uc_hook_del(engines[i], mpuHooks.hooks[i]), "MPU hook");
        }
    }
    codeCache.flush(fastUc);
    stretch.code.flush(stretch.uc);
    mpuHooks.installed = wanted;
}

// Whether the MPU, enabled and applying at this execution priority,
// refuses any byte of an access.
bool Cpu::Impl::mpuRefuses(uint32_t addr, uint32_t bytes, Mpu::Access access, bool isPrivileged, int priority) const {
    const Mpu& mpu = scb.mpu();
    uint32_t refused = 0;
    return mpu.checksAt(priority) && mpu.firstRefused(addr, bytes, access, isPrivileged, refused);
}

// The MemManage status bits of the instruction at pc (size bytes) if it
// runs now, or 0: IACCVIOL for its fetch, else DACCVIOL and MMARVALID for
// its data, address the first byte refused. LDRT/STRT and their kin
// access as unprivileged code does. A conditional instruction whose
// condition fails makes no access.
uint32_t Cpu::Impl::mpuFaultOf(uint32_t pc, uint32_t size, uint16_t hw1, uint16_t hw2, uint32_t& address) {
    const Mpu& mpu = scb.mpu();
    MpuHooks& m = mpuHooks;
    const Access a = thumb::decodeAccess(hw1, hw2);
    if (m.stale) {
        m.stale = false;
        m.checks = mpu.checksAt(executionPriority());
        m.privileged = privileged();
        m.fetchGranule = UINT32_MAX;
    }
    // After an MSR or a CPS, or a store to the system space (an MPU or
    // priority register), the next instruction reads the state anew.
    const bool msrOrCps = (hw1 & 0xFFE0u) == 0xF380u || (hw1 & 0xFFE0u) == 0xB660u;
    if (msrOrCps) m.stale = true;
    if (!m.checks) {
        if (a.store) m.stale = true;  // (the MPU may be being set up)
        return 0;
    }
    const bool isPrivileged = m.privileged;
    uint32_t refused = 0;
    const uint32_t granule = pc & ~(Mpu::kGranule - 1);
    if (granule != m.fetchGranule || ((pc + size - 1) & ~(Mpu::kGranule - 1)) != granule) {
        if (mpu.firstRefused(pc, size, Mpu::Access::Execute, isPrivileged, refused)) return scs::CFSR_IACCVIOL;
        m.fetchGranule = granule;
    }
    // An instruction of an IT block whose condition fails never reaches
    // the hook: Unicorn calls it only for those that execute (so a
    // conditional load that would fault does not, tests/diff/cases/
    // mpu_conditional.S).
    if (a.kind == AccessKind::None || a.bytes == 0) return 0;
    if (a.store && accessStart(a, pc) + a.bytes - 1 >= kSystemSpace) m.stale = true;
    return mpuDataFault(pc, hw1, hw2, a, isPrivileged, address);
}

// DACCVIOL and MMARVALID if the MPU refuses the data access a of the
// instruction at pc, made now with the registers as they are (address:
// the first byte refused), else 0.
uint32_t Cpu::Impl::mpuDataFault(uint32_t pc, uint16_t hw1, uint16_t hw2, const Access& a, bool isPrivileged,
                                 uint32_t& address) const {
    const Mpu::Access kind = a.store ? Mpu::Access::Write : Mpu::Access::Read;
    const bool asPrivileged = isPrivileged && !isUnprivilegedAccess(hw1, hw2);
    if (!scb.mpu().firstRefused(accessStart(a, pc), a.bytes, kind, asPrivileged, address)) return 0;
    return scs::CFSR_DACCVIOL | scs::CFSR_MMARVALID;
}

// From the instruction at pc inside an IT block (IT state `state`, as
// ITSTATE), the flags and registers as they are there: the first
// instruction of the rest of the IT block to stop before, armed in
// itStop with from (where the walk began) and the slice. That is one
// that will run and faults (cfsr set): the MPU refuses its fetch, a
// check fails (needsCheck: a UsageFault), or the MPU refuses its data; or
// one to decide (a checked one, or while the MPU checks one that accesses
// memory) where an earlier one that runs may have changed its condition
// (the flags) or its registers (cfsr 0: decided there). A stop
// from a code hook inside an IT block takes effect only at its end, so
// the core runs up to such an instruction (an exit, which is exact) and
// decides there (reachedItStop). Returns false when there is none.
bool Cpu::Impl::armItStop(uint32_t from, uint32_t pc, uint32_t state, bool isPrivileged) {
    const uint32_t apsr = readReg(UC_ARM_REG_XPSR);
    const bool mpu = scb.mpu().checksAt(executionPriority());
    bool flagsChanged = false;  // an earlier instruction that runs may set the flags
    uint16_t writtenBefore = 0;  // registers earlier instructions that run may write
    for (; (state & 0xFu) != 0; state = cpu_detail::itAdvance(state)) {
        const uint16_t hw1 = load16(pc);
        const uint16_t hw2 = load16(pc + 2);
        const uint32_t size = thumb::isWide(hw1) ? 4 : 2;
        const Access a = thumb::decodeAccess(hw1, hw2);
        const bool accesses = mpu && a.kind != AccessKind::None && a.bytes != 0;
        // (A VCVT from fixed point is left to the CPU engine here: fixedToFloatAt.)
        const bool checked = needsCheck(hw1, hw2) && !fpu::decodeFixedToFloat32(hw1, hw2).valid &&
                             !thumb::isControlAccess(hw1, hw2);
        const bool runs = flagsChanged || conditionHolds(state >> 4, apsr);  // (or may run)
        const bool decides = runs && (accesses || checked);
        uint32_t cfsr = 0;
        uint32_t refused = 0;
        bool stop = decides && (flagsChanged || (writtenBefore & checkedRegisters(hw1, hw2)) != 0);
        if (!stop && decides) {
            if (mpu && scb.mpu().firstRefused(pc, size, Mpu::Access::Execute, isPrivileged, refused)) {
                cfsr = scs::CFSR_IACCVIOL;
            } else if (checked && (cfsr = usageFaultOf(pc, hw1, hw2)) != 0) {
                // the alignment check comes before the MPU's (A3.2.1)
            } else if (accesses) {
                cfsr = mpuDataFault(pc, hw1, hw2, a, isPrivileged, refused);
            }
            stop = cfsr != 0;
        }
        if (stop) {
            const uint32_t itBits = cpu_detail::xpsrItBits(state);
            itStop = ItStop{from, pc, cfsr, refused, itBits, state, slices};
            return true;
        }
        if (runs) {
            flagsChanged = flagsChanged || maySetFlagsInIt(hw1);
            writtenBefore |= thumb::writtenRegisters(hw1, hw2);
        }
        pc += size;
    }
    return false;
}

// A run about to start inside an IT block (a return into one): its IT
// instruction's walk did not see this run, so the rest of the IT block is
// walked from here (the run ends at once if the first instruction is one
// to stop before: an exit where a run starts executes nothing).
void Cpu::Impl::armItStopAtStart() {
    const uint32_t it = itState(readReg(UC_ARM_REG_XPSR));
    if ((it & 0xFu) == 0 || itStop.at != UINT32_MAX || !scb.mpu().checksAt(executionPriority())) return;
    const uint32_t pc = readReg(UC_ARM_REG_PC) & ~1u;
    if (!armItStop(pc, pc, it, privileged())) return;
    itStop.slice = slices - 1;  // the run about to start is the one arranged
    trapAt = itStop.at;
}

// After a run: if it stopped where armItStop arranged (the next run after
// the stop that armed it), that instruction is decided with the registers
// and flags exact now: its fault is raised with its IT state in the
// stacked xPSR (an exit loses it), or, if it does not fault, the IT state
// is put back and the rest of the IT block walked on from it.
void Cpu::Impl::reachedItStop() {
    ItStop& f = itStop;
    if (f.at == UINT32_MAX || (readReg(UC_ARM_REG_PC) & ~1u) != f.at) return;
    const ItStop stop = f;
    f = ItStop{};
    if (slices != stop.slice + 1) return;  // not the run arranged: the IT instruction walks again
    const uint32_t xpsr = (readReg(UC_ARM_REG_XPSR) & ~cpu_detail::kXpsrIt) | stop.itBits;
    writeReg(UC_ARM_REG_XPSR, xpsr);
    ItStop fault = stop;
    if (fault.cfsr == 0) {
        // Decided now: armItStop from here looks at this instruction first,
        // with nothing before it.
        if (!armItStop(stop.at, stop.at, stop.state, privileged())) return;
        if (itStop.at != stop.at) {
            trapAt = itStop.at;  // on to the next one
            return;
        }
        fault = itStop;
        itStop = ItStop{};
    }
    if (fault.cfsr & scs::CFSR_MMARVALID) scb.setMmfar(fault.address);
    idle.taint();
    const bool usage = (fault.cfsr & (scs::CFSR_UNALIGNED | scs::CFSR_DIVBYZERO)) != 0;
    requests.fault =
        PendingFault{true, usage ? scs::EXC_USAGEFAULT : scs::EXC_MEMMANAGE, fault.cfsr, 0, false, fault.at};
}

// In the code hook of the IT instruction at pc (first halfword hw1): its IT
// block walked (armItStop), unless this run is the one a walk from here
// arranged. True when the run stops before the IT instruction, to run up
// to the instruction to decide.
bool Cpu::Impl::stopForItBlock(uint32_t pc, uint16_t hw1) {
    const ItStop& f = itStop;
    if (f.from == pc && slices == f.slice + 1) return false;  // the run up to the stop armed here
    if (!armItStop(pc, pc + 2, hw1 & 0xFFu, privileged())) return false;
    takeBackRestOfBlock(pc);
    trapAt = f.at;
    requestStop();
    return true;
}

void Cpu::Impl::onMpuInstruction(uc_engine* /*uc*/, uint64_t address, uint32_t size, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    if (s.stopRequested || s.haveReport || s.requests.fault.valid) return;
    const auto pc = static_cast<uint32_t>(address);
    // The instruction's halfwords, from flash directly where code runs
    // most (the hook's hottest part).
    uint16_t hw1 = 0;
    uint16_t hw2 = 0;
    if (pc - hw::FLASH_BASE <= hw::FLASH_SIZE - 4) {
        std::memcpy(&hw1, &s.flash[pc - hw::FLASH_BASE], 2);
        std::memcpy(&hw2, &s.flash[pc - hw::FLASH_BASE + 2], 2);
    } else {
        hw1 = s.load16(pc);
        hw2 = s.load16(pc + 2);
    }
    if (thumb::itLength(hw1) != 0 && s.scb.mpu().checksAt(s.executionPriority()) && s.stopForItBlock(pc, hw1)) {
        return;
    }
    uint32_t faultAddress = 0;
    const uint32_t cfsr = s.mpuFaultOf(pc, size, hw1, hw2, faultAddress);
    if (cfsr == 0) return;
    s.takeBackRestOfBlock(pc);
    // An access both misaligned and refused takes the UsageFault: the
    // alignment check comes first (A3.2.1), whichever hook runs first.
    if ((cfsr & scs::CFSR_DACCVIOL) && s.checkFault(pc) != 0) {
        s.checkInstruction(pc);
        return;
    }
    if (cfsr & scs::CFSR_MMARVALID) s.scb.setMmfar(faultAddress);
    s.faultAt(scs::EXC_MEMMANAGE, cfsr, pc);
}

}  // namespace emu
