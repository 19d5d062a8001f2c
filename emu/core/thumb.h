// The few Thumb encodings the core decodes itself: instruction length,
// the branches and loops it recognises in a block, and the coprocessor
// instructions that fault while the FPU is off.
#pragma once

#include <cstdint>
#include <optional>

namespace emu::thumb {

constexpr uint16_t kSubsR0One = 0x3801;     // subs r0, #1
constexpr uint16_t kBranchToSelf = 0xE7FE;  // b .
constexpr uint16_t kWfi = 0xBF30;
constexpr uint16_t kWfe = 0xBF20;

// A 32-bit instruction starts with 0b11101, 0b11110 or 0b11111.
constexpr bool isWide(uint16_t hw) { return (hw >> 11) >= 0x1D; }

// BNE, narrow (T1: 1101 0001 imm8) or wide (T3: 11110 S 0001 imm6 ...).
constexpr bool isBne(uint16_t hw1) { return (hw1 & 0xFF00u) == 0xD100u || (hw1 & 0xFBC0u) == 0xF040u; }

// VFP and other coprocessor 10/11 instructions: the coprocessor space of
// Thumb-2 (first halfword 111x11xx) with coproc field 101x.
constexpr bool isFpInstruction(uint16_t hw1, uint16_t hw2) {
    return (hw1 & 0xEC00u) == 0xEC00u && (hw2 & 0x0E00u) == 0x0A00u;
}

// Target of an unconditional or conditional branch B at pc (T1..T4), none
// for any other instruction (BL, BX, CBZ and the rest).
constexpr std::optional<uint32_t> branchTarget(uint32_t pc, uint16_t hw1, uint16_t hw2) {
    auto signExtend = [](uint32_t v, unsigned bits) {
        const uint32_t sign = 1u << (bits - 1);
        return (v ^ sign) - sign;
    };
    if ((hw1 & 0xF000u) == 0xD000u && ((hw1 >> 8) & 0xFu) < 0xEu) {  // T1, not UDF/SVC
        return pc + 4 + signExtend((hw1 & 0xFFu) << 1, 9);
    }
    if ((hw1 & 0xF800u) == 0xE000u) return pc + 4 + signExtend((hw1 & 0x7FFu) << 1, 12);  // T2
    if ((hw1 & 0xF800u) != 0xF000u) return std::nullopt;
    const uint32_t s = (hw1 >> 10) & 1u;
    const uint32_t j1 = (hw2 >> 13) & 1u;
    const uint32_t j2 = (hw2 >> 11) & 1u;
    const uint32_t imm11 = hw2 & 0x7FFu;
    if ((hw2 & 0xD000u) == 0x8000u && ((hw1 >> 6) & 0xFu) < 0xEu) {  // T3
        const uint32_t imm = (s << 20) | (j2 << 19) | (j1 << 18) | ((hw1 & 0x3Fu) << 12) | (imm11 << 1);
        return pc + 4 + signExtend(imm, 21);
    }
    if ((hw2 & 0xD000u) == 0x9000u) {  // T4
        const uint32_t i1 = ~(j1 ^ s) & 1u;
        const uint32_t i2 = ~(j2 ^ s) & 1u;
        const uint32_t imm = (s << 24) | (i1 << 23) | (i2 << 22) | ((hw1 & 0x3FFu) << 12) | (imm11 << 1);
        return pc + 4 + signExtend(imm, 25);
    }
    return std::nullopt;
}

// Instructions an IT instruction makes conditional (1..4), 0 for any
// other instruction (IT: 1011 1111 firstcond mask, mask nonzero).
constexpr unsigned itLength(uint16_t hw1) {
    if ((hw1 & 0xFF00u) != 0xBF00u || (hw1 & 0xFu) == 0) return 0;
    const unsigned mask = hw1 & 0xFu;
    return 4u - static_cast<unsigned>(__builtin_ctz(mask));
}

// The core registers an instruction may write, as a mask (bit n: Rn): a
// superset, from the fields where Thumb encodings put their destinations
// (A5.2, A5.3). A narrow instruction writes the register in bits [2:0] or
// [10:8] (and its list, for LDM and POP; SP for the stack forms); a wide one
// writes Rn (writeback), the registers in hw2[15:12] and hw2[11:8], the
// list of a load multiple, and hw2[3:0] for the byte, halfword and dual
// store exclusives. Branches and calls write PC and LR.
constexpr uint16_t writtenRegisters(uint16_t hw1, uint16_t hw2) {
    constexpr uint16_t kSp = 1u << 13, kLr = 1u << 14, kPc = 1u << 15;
    auto bit = [](unsigned r) { return static_cast<uint16_t>(1u << (r & 0xFu)); };
    if (isWide(hw1)) {
        uint16_t m = static_cast<uint16_t>(bit(hw1) | bit(hw2 >> 12) | bit(hw2 >> 8) | kPc);
        if ((hw1 & 0xFE40u) == 0xE800u) m |= hw2;                  // LDM/STM: the list
        if ((hw1 & 0xFFF0u) == 0xE8C0u) m |= bit(hw2);             // STREXB/H/D: Rd in [3:0]
        if ((hw1 & 0xF800u) == 0xF000u && (hw2 & 0x8000u)) m |= kLr;  // BL, BLX
        return m;
    }
    auto low = [](unsigned r) { return static_cast<uint16_t>(1u << (r & 7u)); };
    const unsigned top = hw1 >> 11;
    if (top <= 0x03u) return low(hw1);                        // shifts, add/sub register or imm3
    if (top <= 0x07u) return low(hw1 >> 8);                   // MOV/CMP/ADD/SUB imm8
    if ((hw1 & 0xFC00u) == 0x4000u) return low(hw1);          // data processing
    if ((hw1 & 0xFC00u) == 0x4400u) return static_cast<uint16_t>(bit(((hw1 >> 4) & 8u) | (hw1 & 7u)) | kLr | kPc);
    if (top == 0x09u) return low(hw1 >> 8);                   // LDR literal
    if (top >= 0x0Au && top <= 0x11u) return low(hw1);        // load/store register or imm5
    if (top >= 0x12u && top <= 0x15u) return low(hw1 >> 8);   // SP-relative, ADR, ADD SP
    if (top == 0x16u || top == 0x17u) {                       // miscellaneous
        uint16_t m = static_cast<uint16_t>(low(hw1) | kSp);
        if ((hw1 & 0xFE00u) == 0xBC00u) m |= static_cast<uint16_t>((hw1 & 0xFFu) | ((hw1 & 0x100u) ? kPc : 0u));
        return m;
    }
    if (top == 0x18u || top == 0x19u) return static_cast<uint16_t>(low(hw1 >> 8) | (hw1 & 0xFFu));  // LDM/STM
    return kPc;  // conditional branch, SVC, UDF, B
}

}  // namespace emu::thumb
