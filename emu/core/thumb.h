// The few Thumb encodings the core decodes itself: instruction length,
// the branches and loops it recognises in a block, and the coprocessor
// instructions that fault while the FPU is off.
#pragma once

#include <cstdint>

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

}  // namespace emu::thumb
