// FP instructions the core computes itself because the CPU engine gets them
// wrong. Plain functions of the encoding and the operands.
//
// VCVT from 32-bit fixed point (or integer) to single precision, with
// fraction bits (VCVT.F32.S32/U32 Sd, Sd, #fbits): the architecture's
// FixedToFP for this instruction always rounds to nearest (ARMv7-M A7.7.229:
// round_to_nearest is TRUE), whatever FPSCR.RMode says. Unicorn 2.1 rounds by
// FPSCR.RMode: a differential sweep against QEMU (tests/diff) found 1,390 of
// 20,416 such results wrong under RZ, RP and RM, e.g. 0x3f7fffff with #1
// under RZ gives 0x4dfdffff, where the architecture gives 0x4dfe0000.
// The 16-bit forms are exact in single precision, so no mode changes them.
#pragma once

#include <cstdint>
#include <cstring>

namespace emu::fpu {

struct FixedToFloat {
    bool valid = false;
    unsigned reg = 0;  // S register, source and destination
    bool isUnsigned = false;
    unsigned fracBits = 0;
};

// 1110 1110 1D11 1010 | 111U ... as 0xEEBA|D<<6|U, hw2: Vd 101 0 1 1 i 0 imm4
// (op 0: to float; sf 0: single; sx 1: 32-bit).
constexpr FixedToFloat decodeFixedToFloat32(uint16_t hw1, uint16_t hw2) {
    FixedToFloat f{};
    if ((hw1 & 0xFFBEu) != 0xEEBAu || (hw2 & 0x0FD0u) != 0x0AC0u) return f;
    f.valid = true;
    f.reg = (((hw2 >> 12) & 0xFu) << 1) | ((hw1 >> 6) & 1u);
    f.isUnsigned = (hw1 & 1u) != 0;
    const unsigned imm5 = ((hw2 & 0xFu) << 1) | ((hw2 >> 5) & 1u);
    f.fracBits = 32 - imm5;
    return f;
}

struct FloatResult {
    uint32_t bits;
    bool inexact;
};

// The operand divided by 2^fracBits, rounded to nearest even. The quotient
// is exact in a double (32 significant bits, a power-of-two scale), so the
// one rounding to float is the architecture's.
inline FloatResult fixedToFloat32(uint32_t operand, bool isUnsigned, unsigned fracBits) {
    const double value = isUnsigned ? static_cast<double>(operand)
                                    : static_cast<double>(static_cast<int32_t>(operand));
    const double exact = value / static_cast<double>(uint64_t{1} << fracBits);
    const auto rounded = static_cast<float>(exact);
    FloatResult r{};
    std::memcpy(&r.bits, &rounded, sizeof r.bits);
    r.inexact = static_cast<double>(rounded) != exact;
    return r;
}

}  // namespace emu::fpu
