#!/usr/bin/env python3
"""Writes the FP instruction sweep of the differential test: images that run
every FPv4-SP data-processing class (arithmetic, fused and chained
multiply-add, compares, square root, moves, every conversion with its
rounding and fixed-point forms, half precision, immediates) over operands
that cover zeros, subnormals, infinities, quiet and signalling NaNs and
random bits, under each rounding mode and with flush-to-zero, default NaN
and the alternative half-precision format. Every core register but SP and
PC holds a misaligned address while the instruction runs. The result
register and FPSCR are logged for every run.

Usage: fp_sweep.py OUT_DIR   (prints the names of the images it wrote)

The operands come from a fixed seed: the images are the same on every run.
"""
import random
import struct
import sys

MAX_ENTRIES = 3400  # per image: 16-byte table entries, 8 bytes of log each

FZ, DN, AHP = 1 << 24, 1 << 25, 1 << 26
RMODES = [0 << 22, 1 << 22, 2 << 22, 3 << 22]  # RN, RP, RM, RZ
CONFIGS = RMODES + [FZ, DN, (3 << 22) | FZ | DN]
HALF_CONFIGS = CONFIGS + [AHP, (3 << 22) | AHP]

SPECIALS = [
    0x00000000, 0x80000000,  # zeros
    0x00000001, 0x807FFFFF,  # subnormals, smallest and largest
    0x00800000, 0x80800000,  # smallest normals
    0x3F800000, 0xBFC00000,  # 1.0, -1.5
    0x7F7FFFFF, 0xFF7FFFFF,  # largest finite
    0x7F800000, 0xFF800000,  # infinities
    0x7FC00000, 0xFFC12345,  # quiet NaNs
    0x7F800001, 0xFFA00005,  # signalling NaNs
]

CONVERT_EDGES = [
    0x4F000000, 0xCF000000, 0x4EFFFFFF, 0x4F7FFFFF, 0x4F800000, 0xCF000001,  # 2^31, 2^32 edges
    0x3F000000, 0xBF000000, 0x3FC00000, 0x40200000, 0xC0200000, 0x477FFF80,  # halves
    0x477FE000, 0x477FF000, 0x38800000, 0x387FC000, 0x33800000, 0x33000000,  # half-precision edges
    0x47800000, 0xC77FF000, 0x3F7FFFFF, 0x4B000001,
]

INT_EDGES = [
    0x00000000, 0x00000001, 0xFFFFFFFF, 0x7FFFFFFF, 0x80000000, 0x80000001,
    0x00FFFFFF, 0x01000001, 0x01000003, 0x3F7FFFFF, 0x00007FFF, 0x00008000,
    0x0000FFFF, 0xFFFF8000, 0x00017FFF, 0x7FFFFFC0, 0x12345678, 0xFEDCBA98,
]


def random_floats(rng, n, near=False):
    out = []
    for _ in range(n):
        sign = rng.getrandbits(1) << 31
        exp = rng.randrange(120, 136) if near else rng.randrange(0, 256)
        out.append(sign | exp << 23 | rng.getrandbits(23))
    return out


# One instruction class: its assembly (operands in s0, s1, s2; the result in
# s2), how its operands are drawn, and the FPSCR settings it runs under.
# kind: "binary" (s0, s1 from the values, s2 from a third), "unary" (s0 from
# the values, s2 preset), "inplace" (s2 from the values).
def instruction_classes(rng):
    binary_values = SPECIALS + random_floats(rng, 6, near=True)
    unary_values = SPECIALS + random_floats(rng, 10) + random_floats(rng, 8, near=True) + CONVERT_EDGES
    int_values = INT_EDGES + [rng.getrandbits(32) for _ in range(30)]
    half_values = [rng.getrandbits(16) | rng.getrandbits(16) << 16 for _ in range(24)] + [
        0x7C00, 0xFC00, 0x7E00, 0x7D00, 0x0001, 0x03FF, 0x0400, 0x7BFF, 0x8000, 0x3C00,
        0x7C000000, 0xFD000000, 0x00010000, 0x7BFF0000]
    classes = []
    for op in ["vadd.f32", "vsub.f32", "vmul.f32", "vnmul.f32", "vdiv.f32"]:
        classes.append((f"{op} s2, s0, s1", "binary", binary_values, CONFIGS))
    for op in ["vmla.f32", "vmls.f32", "vnmla.f32", "vnmls.f32", "vfma.f32", "vfms.f32", "vfnma.f32", "vfnms.f32"]:
        classes.append((f"{op} s2, s0, s1", "binary", binary_values, CONFIGS))
    for op in ["vcmp.f32 s0, s1", "vcmpe.f32 s0, s1"]:
        classes.append((op, "binary", binary_values, CONFIGS[:1] + [FZ, DN]))
    for op in ["vcmp.f32 s0, #0", "vcmpe.f32 s0, #0", "vsqrt.f32 s2, s0", "vabs.f32 s2, s0",
               "vneg.f32 s2, s0", "vmov.f32 s2, s0",
               "vcvt.s32.f32 s2, s0", "vcvt.u32.f32 s2, s0", "vcvtr.s32.f32 s2, s0", "vcvtr.u32.f32 s2, s0"]:
        classes.append((op, "unary", unary_values, CONFIGS))
    for op in ["vcvt.f32.s32 s2, s0", "vcvt.f32.u32 s2, s0"]:
        classes.append((op, "unary", int_values, CONFIGS))
    for t, bits in [("s16", [1, 8, 16]), ("u16", [1, 8, 16]), ("s32", [1, 16, 31, 32]), ("u32", [1, 16, 32])]:
        for fb in bits:
            classes.append((f"vcvt.f32.{t} s2, s2, #{fb}", "inplace", int_values, CONFIGS))
            classes.append((f"vcvt.{t}.f32 s2, s2, #{fb}", "inplace", unary_values, CONFIGS))
    for op in ["vcvtb.f32.f16 s2, s0", "vcvtt.f32.f16 s2, s0"]:
        classes.append((op, "unary", half_values, HALF_CONFIGS))
    for op in ["vcvtb.f16.f32 s2, s0", "vcvtt.f16.f32 s2, s0"]:
        classes.append((op, "unary", unary_values, HALF_CONFIGS))
    return classes


def entries_of(cls):
    text, kind, values, configs = cls
    out = []
    n = len(values)
    for cfg in configs:
        if kind == "binary":
            for i, a in enumerate(values):
                for j, b in enumerate(values):
                    out.append((cfg, a, b, values[(i * 7 + j * 3 + 1) % n]))
        else:
            for i, a in enumerate(values):
                preset = 0x5A5A5A5A ^ i
                out.append((cfg, a, a ^ 0x00400000, preset) if kind == "unary" else (cfg, 0, 0, a))
    return out


# Misaligned values for every core register the instruction could name.
ODD_REGISTERS = [0x20000001 + 0x111 * i for i in range(13)]

PROLOGUE = """\
@ Generated by fp_sweep.py: an FP instruction sweep image (see there).
    .include "diff.inc"
    .text
    .thumb_func
    .global main
main:
    push {r4-r11, lr}
    sub sp, #8
    POKE SCS_CPACR, 0x00F00000
    dsb
    isb
"""

EPILOGUE = """\
    add sp, #8
    pop {r4-r11, pc}

@ The misaligned core register values and the log's end, used by each loop.
    .align 2
odd_registers:
    .word %s
    .ltorg
"""

# One loop per instruction class: [sp] the table entry, [sp, #4] the count.
LOOP = """\
    ldr r0, ={table}
    str r0, [sp]
    ldr r0, ={count}
    str r0, [sp, #4]
1:  ldr r0, [sp]
    ldm r0!, {{r1-r4}}
    str r0, [sp]
    vmsr fpscr, r1
    vmov s0, r2
    vmov s1, r3
    vmov s2, r4
    ldr r0, =odd_registers
    ldm r0, {{r0-r12}}
    ldr lr, =0x2000FFFF
    {insn}
    vmov r0, s2
    vmrs r1, fpscr
    ldr r2, =log_start
    ldr r3, [r2]
    stm r3!, {{r0, r1}}
    str r3, [r2]
    ldr r0, [sp, #4]
    subs r0, #1
    str r0, [sp, #4]
    bne 1b
    b 2f
    .ltorg
2:
"""

# VMOV immediate: every imm8, each encoded directly (vmov.f32 s2, #imm).
VMOV_IMM = """\
    movs r0, #0
    vmsr fpscr, r0
    ldr r0, =odd_registers
    ldm r0, {r0-r12}
    ldr lr, =0x2000FFFF
%s
"""


def vmov_imm_block():
    lines = []
    for imm in range(256):
        word = 0xEEB01A00 | (imm >> 4) << 16 | (imm & 0xF)
        lines.append(f"    .inst.w 0x{word:08X}")
        lines.append("    vmov r0, s2\n    LOG r0")
        if imm % 32 == 31:
            lines.append("    ldr r0, =odd_registers\n    ldm r0, {r0-r12}\n    b 3f\n    .ltorg\n3:")
    return VMOV_IMM % "\n".join(lines)


def write_image(path, classes, with_vmov_imm):
    body = [PROLOGUE]
    tables = []
    for k, (cls, entries) in enumerate(classes):
        body.append(f"    @ {cls[0]}: {len(entries)} runs")
        body.append(LOOP.format(table=f"table_{k}", count=len(entries), insn=cls[0]))
        words = []
        for e in entries:
            words += e
        tables.append(f"    .align 2\ntable_{k}:\n" + "\n".join(
            "    .word " + ", ".join(f"0x{w:08x}" for w in words[i:i + 8]) for i in range(0, len(words), 8)))
    if with_vmov_imm:
        body.append(vmov_imm_block())
    body.append(EPILOGUE % ", ".join(f"0x{v:08x}" for v in ODD_REGISTERS))
    body.append("    .section .rodata\n" + "\n".join(tables) + "\n")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(body))


def main():
    out_dir = sys.argv[1]
    rng = random.Random(20270104)
    images = []
    current, size = [], 0
    for cls in instruction_classes(rng):
        entries = entries_of(cls)
        if current and size + len(entries) > MAX_ENTRIES:
            images.append(current)
            current, size = [], 0
        current.append((cls, entries))
        size += len(entries)
    images.append(current)
    names = []
    for i, classes in enumerate(images):
        name = f"fp_sweep_{i:02d}"
        write_image(f"{out_dir}/{name}.S", classes, with_vmov_imm=(i == 0))
        names.append(name)
    print(";".join(names), end="")


if __name__ == "__main__":
    main()
