// The memory accesses and the checked instructions of Thumb-2, decoded from
// an instruction's halfwords (ARMv7-M A5.2, A5.3, A7.7): what the core
// needs to find the instruction that made a faulting access, and which
// instructions it checks before they run (alignment, divide by zero,
// BASEPRI writes). Plain constexpr functions of the encoding.
#pragma once

#include <array>
#include <cstdint>

#include "core/thumb.h"

namespace emu::thumb {

enum class AccessKind : uint8_t {
    None,
    Single,     // LDR/STR of a byte, halfword or word
    Dual,       // LDRD/STRD
    Multiple,   // LDM/STM/PUSH/POP
    Exclusive,  // LDREX/STREX (any size), TBB/TBH
    Float,      // VLDR/VSTR/VLDM/VSTM/VPUSH/VPOP
};

// One access: the address is base (+ offset, or + (index << shift)) when
// preIndexed, else base; a decrementing multiple transfer ends at base.
struct Access {
    AccessKind kind = AccessKind::None;
    bool store = false;
    uint8_t base = 0;   // register number; 15 is the literal base Align(PC, 4)
    int8_t index = -1;  // register offset, -1 if none
    uint8_t shift = 0;
    bool preIndexed = true;
    bool decrement = false;
    int32_t offset = 0;
    uint32_t bytes = 0;  // bytes transferred
    uint32_t unit = 0;   // bytes per element
};

constexpr unsigned popcount16(uint32_t v) {
    unsigned n = 0;
    for (v &= 0xFFFFu; v != 0; v &= v - 1) ++n;
    return n;
}

constexpr Access single(bool store, unsigned base, int32_t offset, uint32_t unit) {
    Access a{};
    a.kind = AccessKind::Single;
    a.store = store;
    a.base = static_cast<uint8_t>(base);
    a.offset = offset;
    a.bytes = unit;
    a.unit = unit;
    return a;
}

constexpr Access narrowAccess(uint16_t hw1) {
    const unsigned rn = (hw1 >> 3) & 7u;
    const unsigned imm5 = (hw1 >> 6) & 0x1Fu;
    const bool load = (hw1 & 0x0800u) != 0;
    switch (hw1 >> 12) {
    case 0x4:
        if ((hw1 & 0xF800u) == 0x4800u) return single(false, 15, static_cast<int32_t>((hw1 & 0xFFu) * 4), 4);
        return {};
    case 0x5: {  // register offset: STR STRH STRB LDRSB LDR LDRH LDRB LDRSH
        constexpr uint32_t kUnits[] = {4, 2, 1, 1, 4, 2, 1, 2};
        const unsigned op = (hw1 >> 9) & 7u;
        Access a = single(op < 3, rn, 0, kUnits[op]);
        a.index = static_cast<int8_t>((hw1 >> 6) & 7u);
        return a;
    }
    case 0x6: return single(!load, rn, static_cast<int32_t>(imm5 * 4), 4);
    case 0x7: return single(!load, rn, static_cast<int32_t>(imm5), 1);
    case 0x8: return single(!load, rn, static_cast<int32_t>(imm5 * 2), 2);
    case 0x9: return single(!load, 13, static_cast<int32_t>((hw1 & 0xFFu) * 4), 4);
    case 0xB:
        if ((hw1 & 0x0600u) == 0x0400u) {  // PUSH / POP
            Access a{};
            a.kind = AccessKind::Multiple;
            a.store = !load;
            a.base = 13;
            a.decrement = !load;
            a.unit = 4;
            a.bytes = 4 * (popcount16(hw1 & 0xFFu) + ((hw1 >> 8) & 1u));
            return a;
        }
        return {};
    case 0xC: {
        Access a{};
        a.kind = AccessKind::Multiple;
        a.store = !load;
        a.base = static_cast<uint8_t>((hw1 >> 8) & 7u);
        a.unit = 4;
        a.bytes = 4 * popcount16(hw1 & 0xFFu);
        return a;
    }
    default: return {};
    }
}

// Load/store multiple, dual, exclusive and table branch (A5.3.5, A5.3.6).
constexpr Access multipleOrDual(uint16_t hw1, uint16_t hw2) {
    const unsigned rn = hw1 & 0xFu;
    const bool load = (hw1 & 0x0010u) != 0;
    Access a{};
    a.base = static_cast<uint8_t>(rn);
    a.store = !load;
    if ((hw1 & 0x0040u) == 0) {  // LDM/STM: 1110 100 op 0 W L
        const unsigned op = (hw1 >> 7) & 3u;
        if (op != 1 && op != 2) return {};
        a.kind = AccessKind::Multiple;
        a.decrement = op == 2;
        a.unit = 4;
        a.bytes = 4 * popcount16(hw2);
        return a;
    }
    const unsigned op1 = (hw1 >> 7) & 3u;
    const unsigned op2 = (hw1 >> 4) & 3u;
    if ((op1 & 2u) || (op2 & 2u)) {  // LDRD/STRD (immediate or literal)
        a.kind = AccessKind::Dual;
        a.preIndexed = (hw1 & 0x0100u) != 0;
        const auto imm = static_cast<int32_t>((hw2 & 0xFFu) * 4);
        a.offset = (hw1 & 0x0080u) ? imm : -imm;
        a.unit = 4;
        a.bytes = 8;
        return a;
    }
    a.kind = AccessKind::Exclusive;
    if (op1 == 0) {  // LDREX/STREX word
        a.offset = static_cast<int32_t>((hw2 & 0xFFu) * 4);
        a.unit = a.bytes = 4;
        return a;
    }
    const unsigned op3 = (hw2 >> 4) & 0xFu;
    if (load && op3 <= 1) {  // TBB/TBH: a load of the table entry
        a.store = false;
        a.index = static_cast<int8_t>(hw2 & 0xFu);
        a.shift = static_cast<uint8_t>(op3);
        a.unit = a.bytes = op3 + 1;
        return a;
    }
    if (op3 < 4 || op3 == 6 || op3 > 7) return {};
    a.unit = op3 == 4 ? 1 : op3 == 5 ? 2 : 4;
    a.bytes = op3 == 7 ? 8 : a.unit;
    return a;
}

// Load/store single (A5.3.7 - A5.3.10): 1111 100 S U size L Rn.
constexpr Access singleWide(uint16_t hw1, uint16_t hw2) {
    const unsigned size = (hw1 >> 5) & 3u;
    if (size == 3) return {};
    const bool load = (hw1 & 0x0010u) != 0;
    if (!load && (hw1 & 0x0100u)) return {};
    const unsigned rn = hw1 & 0xFu;
    const unsigned rt = (hw2 >> 12) & 0xFu;
    if (load && rt == 15 && size < 2) return {};  // PLD/PLI: hints, no access
    const uint32_t unit = 1u << size;
    if (rn == 15) {
        if (!load) return {};
        const auto imm = static_cast<int32_t>(hw2 & 0xFFFu);
        return single(false, 15, (hw1 & 0x0080u) ? imm : -imm, unit);
    }
    if (hw1 & 0x0080u) return single(!load, rn, static_cast<int32_t>(hw2 & 0xFFFu), unit);
    if (hw2 & 0x0800u) {  // imm8 with P U W
        const auto imm = static_cast<int32_t>(hw2 & 0xFFu);
        Access a = single(!load, rn, (hw2 & 0x0200u) ? imm : -imm, unit);
        a.preIndexed = (hw2 & 0x0400u) != 0;
        return a;
    }
    if ((hw2 & 0x0FC0u) != 0) return {};
    Access a = single(!load, rn, 0, unit);
    a.index = static_cast<int8_t>(hw2 & 0xFu);
    a.shift = static_cast<uint8_t>((hw2 >> 4) & 3u);
    return a;
}

// VLDR/VSTR and VLDM/VSTM/VPUSH/VPOP: 1110 110P UDWL Rn, coprocessor 101x.
constexpr Access floatAccess(uint16_t hw1, uint16_t hw2) {
    if ((hw2 & 0x0E00u) != 0x0A00u) return {};
    const bool p = (hw1 & 0x0100u) != 0;
    const bool u = (hw1 & 0x0080u) != 0;
    const bool w = (hw1 & 0x0020u) != 0;
    Access a{};
    a.kind = AccessKind::Float;
    a.store = (hw1 & 0x0010u) == 0;
    a.base = static_cast<uint8_t>(hw1 & 0xFu);
    a.unit = 4;
    const uint32_t imm8 = hw2 & 0xFFu;
    if (p && !w) {  // VLDR/VSTR
        a.offset = u ? static_cast<int32_t>(imm8 * 4) : -static_cast<int32_t>(imm8 * 4);
        a.bytes = (hw2 & 0x0100u) ? 8 : 4;
        return a;
    }
    if (p == u) return {};  // not a multiple transfer (VMOV between core registers and two S/D)
    a.decrement = p;
    a.preIndexed = false;
    a.bytes = imm8 * 4;
    return a;
}

// The lowest address an access touches, from its base register's value
// (the literal base Align(PC, 4) for base 15) and its index register's.
constexpr uint32_t accessAddress(const Access& a, uint32_t base, uint32_t index) {
    if (a.kind == AccessKind::Multiple || (a.kind == AccessKind::Float && !a.preIndexed)) {
        return a.decrement ? base - a.bytes : base;
    }
    if (!a.preIndexed) return base;
    if (a.index >= 0) return base + (index << a.shift);
    return base + static_cast<uint32_t>(a.offset);
}

constexpr Access decodeAccess(uint16_t hw1, uint16_t hw2) {
    if ((hw1 >> 11) < 0x1D) return narrowAccess(hw1);
    if ((hw1 & 0xFE00u) == 0xE800u) return multipleOrDual(hw1, hw2);
    if ((hw1 & 0xFE00u) == 0xF800u) return singleWide(hw1, hw2);
    // Coprocessor loads and stores are 1110 110x only; 1110 1110 is FP data
    // processing and register transfers (VMRS, VMOV, VADD, ...), no access.
    if ((hw1 & 0xFE00u) == 0xEC00u) return floatAccess(hw1, hw2);
    return {};
}

// ThumbExpandImm (A5.3.2): the constant of a modified-immediate field.
constexpr uint32_t expandImm(uint32_t imm12) {
    const uint32_t imm8 = imm12 & 0xFFu;
    if ((imm12 & 0xC00u) == 0) {
        switch ((imm12 >> 8) & 3u) {
        case 0: return imm8;
        case 1: return imm8 << 16 | imm8;
        case 2: return imm8 << 24 | imm8 << 8;
        default: return imm8 * 0x01010101u;
        }
    }
    const uint32_t unrotated = 0x80u | (imm12 & 0x7Fu);
    const unsigned rot = (imm12 >> 7) & 0x1Fu;
    return (unrotated >> rot) | (unrotated << ((32 - rot) & 31));
}

// An instruction that sets a register to a constant: LDR (literal), MOVS
// and MOV.W of an immediate, MOVW. MOVT and the rest are not followed.
// word(addr) reads the literal pool.
template <typename Word>
constexpr bool constantLoad(uint32_t pc, uint16_t hw1, uint16_t hw2, unsigned& rd, uint32_t& value, Word word) {
    if ((hw1 & 0xF800u) == 0x4800u) {  // LDR Rt, [PC, #imm8 * 4]
        rd = (hw1 >> 8) & 7u;
        value = word(((pc + 4) & ~3u) + (hw1 & 0xFFu) * 4);
        return true;
    }
    if ((hw1 & 0xF800u) == 0x2000u) {  // MOVS Rd, #imm8
        rd = (hw1 >> 8) & 7u;
        value = hw1 & 0xFFu;
        return true;
    }
    if ((hw1 & 0xFF7Fu) == 0xF85Fu && ((hw2 >> 12) & 0xFu) != 15) {  // LDR.W Rt, [PC, #+/-imm12]
        rd = (hw2 >> 12) & 0xFu;
        const uint32_t base = (pc + 4) & ~3u;
        value = word((hw1 & 0x0080u) ? base + (hw2 & 0xFFFu) : base - (hw2 & 0xFFFu));
        return true;
    }
    const uint32_t imm12 = ((hw1 & 0x0400u) << 1) | ((hw2 >> 4) & 0x700u) | (hw2 & 0xFFu);
    if ((hw1 & 0xFBEFu) == 0xF04Fu && (hw2 & 0x8000u) == 0) {  // MOV{S}.W Rd, #const
        rd = (hw2 >> 8) & 0xFu;
        value = expandImm(imm12);
        return rd < 15;
    }
    if ((hw1 & 0xFBF0u) == 0xF240u && (hw2 & 0x8000u) == 0) {  // MOVW Rd, #imm16
        rd = (hw2 >> 8) & 0xFu;
        value = ((hw1 & 0xFu) << 12) | imm12;
        return rd < 15;
    }
    return false;
}

// SDIV/UDIV: the divisor register, or -1.
constexpr int divisorOf(uint16_t hw1, uint16_t hw2) {
    const bool div = (hw1 & 0xFFD0u) == 0xFB90u && (hw2 & 0x00F0u) == 0x00F0u;
    return div ? static_cast<int>(hw2 & 0xFu) : -1;
}

// MSR BASEPRI or BASEPRI_MAX (SYSm 17, 18).
constexpr bool isMsrBasepri(uint16_t hw1, uint16_t hw2) {
    return (hw1 & 0xFFF0u) == 0xF380u && (hw2 & 0xFF00u) == 0x8800u && ((hw2 & 0xFFu) == 17 || (hw2 & 0xFFu) == 18);
}

// MRS Rd, CONTROL and MSR CONTROL, Rn (SYSm 20; B5.2.2, B5.2.3).
constexpr uint32_t kSysmControl = 20;
constexpr bool isMrsControl(uint16_t hw1, uint16_t hw2) {
    return hw1 == 0xF3EFu && (hw2 & 0xF000u) == 0x8000u && (hw2 & 0xFFu) == kSysmControl;
}
constexpr bool isMsrControl(uint16_t hw1, uint16_t hw2) {
    return (hw1 & 0xFFF0u) == 0xF380u && (hw2 & 0xFF00u) == 0x8800u && (hw2 & 0xFFu) == kSysmControl;
}
constexpr bool isControlAccess(uint16_t hw1, uint16_t hw2) { return isMrsControl(hw1, hw2) || isMsrControl(hw1, hw2); }

// An instruction that may write memory, from its first halfword alone and
// erring towards yes: the narrow stores (STR/STRH/STRB by register and by
// immediate, SP-relative STR, PUSH, STM) and every wide encoding of the
// store groups whose L bit is clear (STR*.W, STM/STMDB, STRD, STREX*,
// VSTR/VSTM/VPUSH and the coprocessor transfers beside them).
constexpr bool mayStore(uint16_t hw1) {
    if ((hw1 & 0xF800u) >= 0xE800u) {
        const uint32_t group = hw1 & 0xFE10u;
        return group == 0xE800u || group == 0xF800u || group == 0xEC00u;
    }
    const unsigned op = hw1 >> 11;
    if (op == 0x0A) return (hw1 & 0x0600u) != 0x0600u;  // 0101 0xx: STR, STRH, STRB (register); LDRSB is 011
    return op == 0x0C || op == 0x0E || op == 0x10 || op == 0x12 || op == 0x18 || (hw1 & 0xFE00u) == 0xB400u;
}

// LDREX* (opens the exclusive monitor) and STREX* (uses it).
constexpr bool isLoadExclusive(const Access& a) { return a.kind == AccessKind::Exclusive && !a.store && a.index < 0; }
constexpr bool isStoreExclusive(const Access& a) { return a.kind == AccessKind::Exclusive && a.store; }

// --- registers followed through a block ------------------------------------------------------------

// What an instruction leaves in one register it writes, when that is known
// from the registers before it: rd = R[rn] + add, or rd = add when rn is
// kConstant. rd < 0: nothing known.
constexpr int8_t kConstant = -2;
struct KnownResult {
    int8_t rd = -1;
    int8_t rn = -1;
    uint32_t add = 0;
    bool sole = false;  // the instruction writes no other register
};

constexpr KnownResult sole(KnownResult k) {
    k.sole = k.rd >= 0 && k.rd < 15;
    return k;
}

constexpr KnownResult offsetBy(unsigned rd, unsigned rn, uint32_t add) {
    return {static_cast<int8_t>(rd), static_cast<int8_t>(rn), add};
}

// The write-back of a load or store (its base register moved by the bytes
// it transfers or by its offset): the narrow and wide LDM/STM, PUSH/POP,
// LDR/STR with an 8-bit offset and write-back, LDRD/STRD, VLDM/VSTM/VPUSH/
// VPOP. A load into its own base register leaves nothing known.
constexpr KnownResult writeBack(uint16_t hw1, uint16_t hw2) {
    if ((hw1 & 0xF600u) == 0xB400u) {  // PUSH / POP
        const uint32_t bytes = 4 * (popcount16(hw1 & 0xFFu) + ((hw1 >> 8) & 1u));
        return offsetBy(13, 13, (hw1 & 0x0800u) ? bytes : 0u - bytes);
    }
    if ((hw1 & 0xF000u) == 0xC000u) {  // LDMIA/STMIA Rn!: a load with Rn in the list does not write back
        const unsigned rn = (hw1 >> 8) & 7u;
        if ((hw1 & 0x0800u) && (hw1 & (1u << rn))) return {};
        return offsetBy(rn, rn, 4 * popcount16(hw1 & 0xFFu));
    }
    if ((hw1 & 0xFE40u) == 0xE800u && (hw1 & 0x0020u)) {  // LDM/STM.W Rn!
        const unsigned rn = hw1 & 0xFu;
        const unsigned op = (hw1 >> 7) & 3u;
        if ((op != 1 && op != 2) || rn == 15 || ((hw1 & 0x0010u) && (hw2 & (1u << rn)))) return {};
        const uint32_t bytes = 4 * popcount16(hw2);
        return offsetBy(rn, rn, op == 2 ? 0u - bytes : bytes);
    }
    if ((hw1 & 0xFE40u) == 0xE840u && (hw1 & 0x0020u)) {  // LDRD/STRD with write-back
        const unsigned rn = hw1 & 0xFu;
        if (rn == 15 || ((hw1 & 0x0010u) && (rn == (hw2 >> 12) || rn == ((hw2 >> 8) & 0xFu)))) return {};
        const uint32_t imm = (hw2 & 0xFFu) * 4;
        return offsetBy(rn, rn, (hw1 & 0x0080u) ? imm : 0u - imm);
    }
    if ((hw1 & 0xFE00u) == 0xF800u && (hw1 & 0x0080u) == 0 && (hw2 & 0x0900u) == 0x0900u) {  // LDR/STR imm8, W
        const unsigned rn = hw1 & 0xFu;
        if (rn == 15 || ((hw1 >> 5) & 3u) == 3 || rn == (hw2 >> 12)) return {};
        const uint32_t imm = hw2 & 0xFFu;
        return offsetBy(rn, rn, (hw2 & 0x0200u) ? imm : 0u - imm);
    }
    if ((hw1 & 0xFE00u) == 0xEC00u && (hw1 & 0x0020u) && (hw2 & 0x0E00u) == 0x0A00u) {  // VLDM/VSTM Rn!
        const unsigned rn = hw1 & 0xFu;
        const bool p = (hw1 & 0x0100u) != 0;
        if (p == ((hw1 & 0x0080u) != 0) || rn == 15) return {};
        const uint32_t bytes = (hw2 & 0xFFu) * 4;
        return offsetBy(rn, rn, p ? 0u - bytes : bytes);
    }
    return {};
}

// The known result of the arithmetic compiled code moves pointers with:
// ADD/SUB of an immediate (narrow, ADD/SUB.W, ADDW/SUBW, ADD Rd,SP,#imm,
// ADD/SUB SP,SP,#imm, ADR), MOV between registers, constants
// (constantLoad), and the write-backs above. word(addr) reads literals.
template <typename Word>
constexpr KnownResult knownResult(uint32_t pc, uint16_t hw1, uint16_t hw2, Word word) {
    unsigned rd = 0;
    uint32_t value = 0;
    if (constantLoad(pc, hw1, hw2, rd, value, word)) return sole(KnownResult{static_cast<int8_t>(rd), kConstant, value});
    const unsigned lowD = hw1 & 7u, lowN = (hw1 >> 3) & 7u, imm3 = (hw1 >> 6) & 7u, imm8 = hw1 & 0xFFu;
    switch (hw1 & 0xFE00u) {
    case 0x1C00u: return sole(offsetBy(lowD, lowN, imm3));          // ADDS Rd, Rn, #imm3
    case 0x1E00u: return sole(offsetBy(lowD, lowN, 0u - imm3));    // SUBS Rd, Rn, #imm3
    default: break;
    }
    switch (hw1 & 0xF800u) {
    case 0x3000u: return sole(offsetBy((hw1 >> 8) & 7u, (hw1 >> 8) & 7u, imm8));      // ADDS Rdn, #imm8
    case 0x3800u: return sole(offsetBy((hw1 >> 8) & 7u, (hw1 >> 8) & 7u, 0u - imm8));  // SUBS Rdn, #imm8
    case 0xA800u: return sole(offsetBy((hw1 >> 8) & 7u, 13, imm8 * 4));              // ADD Rd, SP, #imm8
    case 0xA000u: return sole({static_cast<int8_t>((hw1 >> 8) & 7u), kConstant, ((pc + 4) & ~3u) + imm8 * 4});  // ADR
    default: break;
    }
    if ((hw1 & 0xFF80u) == 0xB000u) return sole(offsetBy(13, 13, (hw1 & 0x7Fu) * 4));      // ADD SP, SP, #imm7
    if ((hw1 & 0xFF80u) == 0xB080u) return sole(offsetBy(13, 13, 0u - (hw1 & 0x7Fu) * 4));  // SUB SP, SP, #imm7
    if ((hw1 & 0xFFC0u) == 0x0000u) return sole(offsetBy(lowD, lowN, 0));                  // MOVS Rd, Rm
    if ((hw1 & 0xFF00u) == 0x4600u) {                                                  // MOV Rd, Rm
        const unsigned d = ((hw1 >> 4) & 8u) | lowD, m = (hw1 >> 3) & 0xFu;
        return d == 15 || m == 15 ? KnownResult{} : sole(offsetBy(d, m, 0));
    }
    if (isWide(hw1) && (hw2 & 0x8000u) == 0) {
        const unsigned d = (hw2 >> 8) & 0xFu, n = hw1 & 0xFu;
        const uint32_t imm12 = ((hw1 & 0x0400u) << 1) | ((hw2 >> 4) & 0x700u) | (hw2 & 0xFFu);
        if (d != 15 && n != 15) {
            if ((hw1 & 0xFBE0u) == 0xF100u) return sole(offsetBy(d, n, expandImm(imm12)));      // ADD{S}.W
            if ((hw1 & 0xFBE0u) == 0xF1A0u) return sole(offsetBy(d, n, 0u - expandImm(imm12)));  // SUB{S}.W
            if ((hw1 & 0xFBF0u) == 0xF200u) return sole(offsetBy(d, n, imm12));                 // ADDW
            if ((hw1 & 0xFBF0u) == 0xF2A0u) return sole(offsetBy(d, n, 0u - imm12));            // SUBW
        }
        const uint32_t base = (pc + 4) & ~3u;
        if (d != 15 && hw1 == 0xF20Fu) return sole({static_cast<int8_t>(d), kConstant, base + imm12});       // ADR.W
        if (d != 15 && hw1 == 0xF2AFu) return sole({static_cast<int8_t>(d), kConstant, base - imm12});       // ADR.W
    }
    return writeBack(hw1, hw2);
}

// The core registers a load or store writes (bit n: Rn): what it loads,
// and its base when it writes back. Exclusive accesses and table branches:
// writtenRegisters' superset.
constexpr uint16_t accessWritten(uint16_t hw1, uint16_t hw2, const Access& a) {
    const auto bit = [](unsigned r) { return static_cast<uint16_t>(1u << (r & 0xFu)); };
    const bool wide = isWide(hw1);
    switch (a.kind) {
    case AccessKind::Single: {
        const bool writeBackForm = wide && (hw1 & 0x0080u) == 0 && (hw2 & 0x0900u) == 0x0900u && a.base != 15;
        const unsigned rt = wide ? hw2 >> 12 : ((hw1 >> 12) == 0x9 || (hw1 >> 11) == 0x9) ? (hw1 >> 8) & 7u : hw1 & 7u;
        return static_cast<uint16_t>((a.store ? 0 : bit(rt)) | (writeBackForm ? bit(a.base) : 0));
    }
    case AccessKind::Dual: {
        const uint16_t loaded = a.store ? 0 : static_cast<uint16_t>(bit(hw2 >> 12) | bit(hw2 >> 8));
        return static_cast<uint16_t>(loaded | ((hw1 & 0x0020u) ? bit(a.base) : 0));
    }
    case AccessKind::Float: return (hw1 & 0x0020u) ? bit(a.base) : 0;
    case AccessKind::Multiple: {
        if (!wide && (hw1 & 0xF600u) == 0xB400u) {  // PUSH / POP
            const uint16_t popped = a.store ? 0 : static_cast<uint16_t>((hw1 & 0xFFu) | ((hw1 & 0x100u) ? 0x8000u : 0u));
            return static_cast<uint16_t>(popped | bit(13));
        }
        const uint16_t list = wide ? hw2 : static_cast<uint16_t>(hw1 & 0xFFu);
        const bool back = wide ? (hw1 & 0x0020u) != 0 : true;
        return static_cast<uint16_t>((a.store ? 0 : list) | (back ? bit(a.base) : 0));
    }
    default: return writtenRegisters(hw1, hw2);
    }
}

// Each register through a block as the decoder follows it: a register as
// it was at the block's start plus a constant, a constant, or unknown. An
// instruction in an IT block may not run: what it writes becomes unknown.
// The block must not itself start inside an IT block (the caller checks).
class RegTracker {
public:
    static constexpr int8_t kUnknown = -1;
    struct Value {
        int8_t reg = kUnknown;  // a register at the block's start, kConstant, or kUnknown
        uint32_t add = 0;
        bool known() const { return reg != kUnknown; }
    };

    constexpr RegTracker() {
        for (unsigned r = 0; r < 15; ++r) m_regs[r] = Value{static_cast<int8_t>(r), 0};
    }
    constexpr const Value& operator[](unsigned r) const { return m_regs[r & 0xFu]; }
    // Follows the instruction at pc.
    template <typename Word>
    constexpr void step(uint32_t pc, uint16_t hw1, uint16_t hw2, Word word) {
        const KnownResult k = m_itLeft == 0 ? knownResult(pc, hw1, hw2, word) : KnownResult{};
        Value next{};
        if (k.rd >= 0 && k.rn == kConstant) next = Value{kConstant, k.add};
        if (k.rd >= 0 && k.rn >= 0 && m_regs[k.rn].known()) next = Value{m_regs[k.rn].reg, m_regs[k.rn].add + k.add};
        const bool hint = (hw1 & 0xFF00u) == 0xBF00u;  // IT, NOP and the other hints write no register
        const Access a = decodeAccess(hw1, hw2);
        // An MSR to MSP, PSP or CONTROL (SPSEL) moves SP by an unknown amount.
        const uint16_t msr = (hw1 & 0xFFE0u) == 0xF380u ? 1u << 13 : 0;
        const uint16_t written = k.sole || hint             ? 0
                                 : a.kind != AccessKind::None ? accessWritten(hw1, hw2, a)
                                                              : static_cast<uint16_t>(writtenRegisters(hw1, hw2) | msr);
        for (unsigned r = 0; r < 16; ++r) {
            if (written & (1u << r)) m_regs[r] = Value{};
        }
        if (k.rd >= 0 && k.rd < 15) m_regs[k.rd] = next;
        if (m_itLeft != 0) {
            --m_itLeft;
        } else {
            m_itLeft = itLength(hw1);
        }
    }

private:
    std::array<Value, 16> m_regs{};  // PC (15) is never known: literal bases use the instruction's address
    unsigned m_itLeft = 0;           // instructions left in the IT block
};

}  // namespace emu::thumb
