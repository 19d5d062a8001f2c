// The Thumb-2 decoding the core uses to find the instruction behind a
// faulting access and the instructions it checks: a table of encodings
// (as the assembler gives them) and what each accesses.
#include "core/thumb_access.h"

#include <gtest/gtest.h>

namespace {

using emu::thumb::Access;
using emu::thumb::AccessKind;

// One row of the table: the halfwords go to decodeAccess and the rest is what it must return. A
// 16-bit instruction has 0 in hw2, text only labels a failure, and bytes is the total moved by the
// whole instruction, not the size of one register.
struct AccessCase {
    const char* text;
    uint16_t hw1, hw2;
    AccessKind kind;
    bool store;
    uint8_t base;
    int8_t index;
    bool preIndexed;
    int32_t offset;
    uint32_t bytes;
};

// Stands for "no index register"; -1 cannot clash with a register number, since those run from 0
// to 15.
constexpr int8_t kNone = -1;

const AccessCase kAccesses[] = {
    {"ldr r7, [r0, r6]", 0x5987, 0, AccessKind::Single, false, 0, 6, true, 0, 4},
    {"ldrb r3, [r6, #0]", 0x7833, 0, AccessKind::Single, false, 6, kNone, true, 0, 1},
    {"str r1, [sp, #16]", 0x9104, 0, AccessKind::Single, true, 13, kNone, true, 16, 4},
    {"ldr r5, [pc, #304]", 0x4d4c, 0, AccessKind::Single, false, 15, kNone, true, 304, 4},
    {"ldr.w r5, [r0, #4036]", 0xf8d0, 0x5fc4, AccessKind::Single, false, 0, kNone, true, 4036, 4},
    {"str.w r4, [r0, #4036]", 0xf8c0, 0x4fc4, AccessKind::Single, true, 0, kNone, true, 4036, 4},
    {"ldr.w r0, [r1], #4", 0xf851, 0x0b04, AccessKind::Single, false, 1, kNone, false, 4, 4},
    {"ldrd r6, r7, [r5]", 0xe9d5, 0x6700, AccessKind::Dual, false, 5, kNone, true, 0, 8},
    {"stmia r5!, {r0, r1}", 0xc503, 0, AccessKind::Multiple, true, 5, kNone, true, 0, 8},
    {"ldmia.w sp!, {r4-r8, pc}", 0xe8bd, 0x81f0, AccessKind::Multiple, false, 13, kNone, true, 0, 24},
    {"push {r0-r3}", 0xb40f, 0, AccessKind::Multiple, true, 13, kNone, true, 0, 16},
    {"vldmia r0, {s0-s15}", 0xec90, 0x0a10, AccessKind::Float, false, 0, kNone, false, 0, 64},
    {"vldr s0, [r0, #8]", 0xed90, 0x0a02, AccessKind::Float, false, 0, kNone, true, 8, 4},
    {"vpush {s16-s17}", 0xed2d, 0x8a02, AccessKind::Float, true, 13, kNone, false, 0, 8},
    // FP data processing and register transfers access no memory, whatever
    // register their low bits name.
    {"vmrs APSR_nzcv, fpscr", 0xeef1, 0xfa10, AccessKind::None, false, 0, kNone, true, 0, 0},
    {"vmov.f32 s13, #-0.5", 0xeefe, 0x6a00, AccessKind::None, false, 0, kNone, true, 0, 0},
    {"vadd.f32 s0, s0, s1", 0xee30, 0x0a20, AccessKind::None, false, 0, kNone, true, 0, 0},
    {"vdiv.f32 s2, s3, s4", 0xee81, 0x1a82, AccessKind::None, false, 0, kNone, true, 0, 0},
    {"vcvt.f32.s32 s5, s5, #1", 0xeefa, 0x2aef, AccessKind::None, false, 0, kNone, true, 0, 0},
    {"vmov r0, r1, s0, s1", 0xec51, 0x0a10, AccessKind::None, false, 0, kNone, true, 0, 0},
    {"ldrex r1, [r0]", 0xe850, 0x1f00, AccessKind::Exclusive, false, 0, kNone, true, 0, 4},
    {"strex r2, r3, [r0]", 0xe840, 0x3200, AccessKind::Exclusive, true, 0, kNone, true, 0, 4},
    {"adds r1, #1", 0x3101, 0, AccessKind::None, false, 0, kNone, true, 0, 0},
    {"udiv r1, r2, r3", 0xfbb2, 0xf1f3, AccessKind::None, false, 0, kNone, true, 0, 0},
};

TEST(ThumbAccess, DecodesWhatEachInstructionAccesses) {
    for (const AccessCase& c : kAccesses) {
        const Access a = emu::thumb::decodeAccess(c.hw1, c.hw2);
        EXPECT_EQ(a.kind, c.kind) << c.text;
        // For an instruction that accesses no memory only the kind is a promise; the other columns
        // of such rows are fillers.
        if (c.kind == AccessKind::None) continue;
        EXPECT_EQ(a.store, c.store) << c.text;
        EXPECT_EQ(a.base, c.base) << c.text;
        EXPECT_EQ(a.index, c.index) << c.text;
        EXPECT_EQ(a.preIndexed, c.preIndexed) << c.text;
        EXPECT_EQ(a.offset, c.offset) << c.text;
        EXPECT_EQ(a.bytes, c.bytes) << c.text;
    }
}

// The idle skip's test for an instruction that may write memory, from its
// first halfword: it agrees with the decoding on every case above, and on
// the other store forms and their loads.
TEST(ThumbAccess, MayStoreFindsEveryStoreFromItsFirstHalfword) {
    for (const AccessCase& c : kAccesses) EXPECT_EQ(emu::thumb::mayStore(c.hw1), c.store) << c.text;
    const struct {
        const char* text;
        uint16_t hw1;
        bool store;
    } more[] = {
        {"str r3, [r0, r2]", 0x5083, true},  {"strh r3, [r0, r2]", 0x5283, true},
        {"strb r3, [r0, r2]", 0x5483, true}, {"ldrsb r3, [r0, r2]", 0x5683, false},
        {"str r3, [r0, #0]", 0x6003, true},  {"strb r3, [r0, #0]", 0x7003, true},
        {"strh r3, [r0, #0]", 0x8003, true}, {"ldrh r3, [r0, #0]", 0x8803, false},
        {"ldr r3, [sp, #0]", 0x9b00, false}, {"pop {r4, pc}", 0xbd10, false},
        {"push {r4, lr}", 0xb510, true},     {"ldmia r0!, {r1}", 0xc802, false},
        {"strd r2, r3, [r0]", 0xe9c0, true}, {"push.w {r4-r8, lr}", 0xe92d, true},
        {"vstr s0, [r0]", 0xed80, true},     {"strb.w r1, [r0, #1]", 0xf880, true},
        {"strh.w r1, [r0, #2]", 0xf8a0, true}, {"ldrb.w r1, [r0, #1]", 0xf890, false},
        {"b .", 0xe7fe, false},              {"bl (first half)", 0xf7ff, false},
    };
    for (const auto& c : more) EXPECT_EQ(emu::thumb::mayStore(c.hw1), c.store) << c.text;
}

TEST(ThumbAccess, FindsDivisorsBasepriWritesAndConstants) {
    // The result is the number of the register that holds the divisor, not its value, and -1 for
    // an instruction that is not a divide.
    EXPECT_EQ(emu::thumb::divisorOf(0xfbb2, 0xf1f3), 3);  // udiv r1, r2, r3
    EXPECT_EQ(emu::thumb::divisorOf(0xe9d5, 0x6700), -1);
    // The two encodings differ only in the low byte of the second halfword, which selects the
    // special register, so a decoder that ignored it would fail here.
    EXPECT_TRUE(emu::thumb::isMsrBasepri(0xf381, 0x8811));   // msr basepri, r1
    EXPECT_FALSE(emu::thumb::isMsrBasepri(0xf381, 0x8810));  // msr primask, r1
    struct Constant {
        const char* text;
        uint16_t hw1, hw2;
        unsigned rd;
        uint32_t value;
    };
    const Constant kConstants[] = {
        {"mov.w r5, #0x30000000", 0xf04f, 0x5540, 5, 0x30000000u},
        {"movs r7, #0", 0x2700, 0, 7, 0},
        {"movw r2, #0x1234", 0xf241, 0x2234, 2, 0x1234u},
        {"ldr r5, [pc, #4]", 0x4d01, 0, 5, 0xCAFEF00Du},
    };
    for (const Constant& c : kConstants) {
        // 99 is no register number, so a decoder that reports success without setting rd is
        // caught.
        unsigned rd = 99;
        uint32_t value = 0;
        // The instruction sits at 0x100. A Thumb literal load counts from the word-aligned address
        // plus 4, so [pc, #4] reads 0x100 + 4 + 4 = 0x108, and the callback gives the expected
        // word only there.
        const bool found =
            emu::thumb::constantLoad(0x100, c.hw1, c.hw2, rd, value, [](uint32_t at) { return at == 0x108 ? 0xCAFEF00Du : 0u; });
        EXPECT_TRUE(found) << c.text;
        EXPECT_EQ(rd, c.rd) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

// The register tracker, one instruction from a block's start: what each
// leaves in the register it moves (a register at the start plus a
// constant, a constant, or unknown), and that loads and stores leave their
// other registers alone.
TEST(ThumbAccess, FollowsRegistersThroughPointerArithmetic) {
    using emu::thumb::RegTracker;
    constexpr int8_t kUnknown = RegTracker::kUnknown;
    constexpr int8_t kConst = emu::thumb::kConstant;
    struct Step {
        const char* text;
        uint16_t hw1, hw2;
        unsigned reg;
        int8_t from;  // the register it holds plus add, kConst or kUnknown
        uint32_t add;
    };
    const Step kSteps[] = {
        {"push {r4, lr}", 0xb510, 0, 13, 13, 0u - 8},
        {"sub sp, #84", 0xb095, 0, 13, 13, 0u - 84},
        {"add sp, #16", 0xb004, 0, 13, 13, 16},
        {"pop {r4, r5}", 0xbc30, 0, 13, 13, 8},
        {"pop {r4, r5}: r4", 0xbc30, 0, 4, kUnknown, 0},
        {"stmdb sp!, {r4-r11, lr}", 0xe92d, 0x4ff0, 13, 13, 0u - 36},
        {"stmdb sp!, {r4-r11, lr}: r4", 0xe92d, 0x4ff0, 4, 4, 0},
        {"vpush {d8-d9}", 0xed2d, 0x8b04, 13, 13, 0u - 16},
        {"str.w r1, [sp, #-4]!", 0xf84d, 0x1d04, 13, 13, 0u - 4},
        {"ldr.w r0, [r1], #4", 0xf851, 0x0b04, 1, 1, 4},
        {"ldr.w r0, [r1], #4: r0", 0xf851, 0x0b04, 0, kUnknown, 0},
        {"adds r3, r0, #2", 0x1c83, 0, 3, 0, 2},
        {"subs r2, #1", 0x3a01, 0, 2, 2, 0u - 1},
        {"add.w r1, r6, #1032", 0xf506, 0x6181, 1, 6, 1032},
        {"add.w r1, r6, #1032: r6", 0xf506, 0x6181, 6, 6, 0},
        {"sub.w r2, r3, #16", 0xf1a3, 0x0210, 2, 3, 0u - 16},
        {"addw r0, r1, #4095", 0xf601, 0x70ff, 0, 1, 4095},
        {"mov r3, r0", 0x4603, 0, 3, 0, 0},
        {"add r2, sp, #8", 0xaa02, 0, 2, 13, 8},
        {"movs r3, #7", 0x2307, 0, 3, kConst, 7},
        {"ldr r5, [pc, #4]", 0x4d01, 0, 5, kConst, 0xCAFEF00Du},
        {"ldmia r1, {r1, r2}", 0xc906, 0, 1, kUnknown, 0},
        {"ldmia r0!, {r1, r2}", 0xc806, 0, 0, 0, 8},
        {"ldr r1, [r1, #0]", 0x6809, 0, 1, kUnknown, 0},
        {"str r1, [r2, #4]", 0x6051, 0, 1, 1, 0},
        {"vldr d6, [r3, #-8]", 0xed13, 0x6b02, 3, 3, 0},
        {"strd r0, r1, [sp, #-8]!", 0xe96d, 0x0102, 13, 13, 0u - 8},
        {"udiv r1, r2, r3", 0xfbb2, 0xf1f3, 1, kUnknown, 0},
        {"msr msp, r0", 0xf380, 0x8808, 13, kUnknown, 0},
        {"msr control, r0", 0xf380, 0x8814, 13, kUnknown, 0},
    };
    const auto word = [](uint32_t at) { return at == 0x108 ? 0xCAFEF00Du : 0u; };
    for (const Step& c : kSteps) {
        RegTracker t;
        t.step(0x100, c.hw1, c.hw2, word);
        EXPECT_EQ(t[c.reg].reg, c.from) << c.text;
        if (c.from != kUnknown) {
            EXPECT_EQ(t[c.reg].add, c.add) << c.text;
        }
    }
    // An instruction in an IT block may not run: what it writes is unknown.
    RegTracker t;
    t.step(0x100, 0xbf08, 0, word);  // it eq
    t.step(0x102, 0x3001, 0, word);  // addeq r0, #1
    EXPECT_EQ(t[0].reg, kUnknown);
    t.step(0x104, 0x3101, 0, word);  // adds r1, #1 (after the IT block)
    EXPECT_EQ(t[1].reg, 1);
    EXPECT_EQ(t[1].add, 1u);
}

}  // namespace
