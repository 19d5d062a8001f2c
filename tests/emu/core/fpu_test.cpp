// The FP instructions the core computes itself (core/fpu.h).
#include "core/fpu.h"

#include <gtest/gtest.h>

namespace {

TEST(FixedToFloat, DecodesOnlyThe32BitConversionsToFloat) {
    const auto f = emu::fpu::decodeFixedToFloat32(0xeefa, 0x2aef);  // vcvt.f32.s32 s5, s5, #1
    ASSERT_TRUE(f.valid);
    EXPECT_EQ(f.reg, 5u);
    EXPECT_FALSE(f.isUnsigned);
    EXPECT_EQ(f.fracBits, 1u);
    const auto u = emu::fpu::decodeFixedToFloat32(0xeebb, 0x1ac0);  // vcvt.f32.u32 s2, s2, #32
    ASSERT_TRUE(u.valid);
    EXPECT_EQ(u.reg, 2u);
    EXPECT_TRUE(u.isUnsigned);
    EXPECT_EQ(u.fracBits, 32u);
    EXPECT_FALSE(emu::fpu::decodeFixedToFloat32(0xeebe, 0x1ac0).valid);  // vcvt.s32.f32 (to fixed)
    EXPECT_FALSE(emu::fpu::decodeFixedToFloat32(0xeeba, 0x1a67).valid);  // vcvt.f32.s16 (exact)
    EXPECT_FALSE(emu::fpu::decodeFixedToFloat32(0xeeb8, 0x1ac0).valid);  // vcvt.f32.s32 s2, s0 (integer)
}

TEST(FixedToFloat, RoundsToNearestEven) {
    struct Case {
        uint32_t operand;
        bool isUnsigned;
        unsigned fracBits;
        uint32_t bits;
        bool inexact;
    };
    const Case kCases[] = {
        {0x3f7fffff, false, 1, 0x4dfe0000, true},   // toward zero would give 0x4dfdffff
        {0xffffffff, true, 32, 0x3f800000, true},   // 1 - 2^-32 rounds up to 1.0
        {0x80000000, false, 31, 0xbf800000, false}, // -1.0 exactly
        {0x01000001, false, 1, 0x4b000000, true},   // a tie: to even
        {0x00000003, true, 2, 0x3f400000, false},   // 0.75
    };
    for (const Case& c : kCases) {
        const auto r = emu::fpu::fixedToFloat32(c.operand, c.isUnsigned, c.fracBits);
        EXPECT_EQ(r.bits, c.bits) << std::hex << c.operand;
        EXPECT_EQ(r.inexact, c.inexact) << std::hex << c.operand;
    }
}

}  // namespace
