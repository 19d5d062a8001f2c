@ VCVT from 32-bit fixed point rounds to nearest whatever FPSCR.RMode says
@ (FixedToFP with round_to_nearest, A7.7.229): at the start of a block (a
@ branch target) and inside one, under RZ, RP and RM, in an IT block that
@ runs it and one that skips it.
@ differs 7 emu=0x467dffff qemu=0x467e0000 right=qemu: in an IT block the emulator leaves the instruction to Unicorn, which rounds by FPSCR.RMode (here RM); the architecture rounds to nearest
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4-r6, lr}
    FPU_ON
    ldr r4, =0x3f7fffff
    ldr r6, =0x00C00000             @ the first mode, RZ
    movs r5, #3
1:  vmsr fpscr, r6
    vmov s5, r4
    b 2f
2:  vcvt.f32.s32 s5, s5, #1         @ starts a block
    vmov r0, s5
    LOG r0
    vmov s6, r4
    adds r0, r0, #0
    vcvt.f32.u32 s6, s6, #31        @ inside a block
    vmov r0, s6
    LOG r0
    vmrs r0, fpscr
    LOG r0
    vmov s7, r4
    cmp r5, #2
    ite eq
    vcvteq.f32.s32 s7, s7, #16
    vmovne.f32 s8, #1.0
    vmov r0, s7
    LOG r0
    sub r6, r6, #0x00400000         @ RZ, RM, RP in turn
    subs r5, #1
    bne 1b
    pop {r4-r6, pc}
