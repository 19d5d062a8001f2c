@ FP loads, stores and register transfers with every core register around
@ them misaligned: VLDR/VSTR (immediate, literal), VLDM/VSTM increment and
@ decrement with write-back, VPUSH/VPOP, VMOV between core and S registers
@ (one and two), VMRS/VMSR; an unaligned VLDR is an UNALIGNED UsageFault
@ whatever CCR says.
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4-r11, lr}
    POKE SCS_SHCSR, 0x40000
    FPU_ON
    ldr r0, =0x20003000
    ldr r1, =0x3f800000
    movs r2, #0
1:  str r1, [r0, r2, lsl #2]
    adds r1, #0x11
    adds r2, #1
    cmp r2, #16
    bne 1b
    ldr r4, =0x20003000
    ldr r5, =0x20003100
    vldr s0, [r4]
    vldr s1, [r4, #60]
    vldr s2, const_pi
    vldmia r4!, {s3-s8}
    vldmdb r4!, {s9-s10}
    vstmia r5!, {s0-s10}
    vstmdb r5!, {s2-s3}
    vstr s8, [r5, #-4]
    vpush {s4-s6}
    vpop {s11-s13}
    vmov r6, s11
    vmov s14, r6
    vmov r7, r8, s12, s13
    vmov s15, s16, r8, r7
    vmrs r9, fpscr
    vmsr fpscr, r9
    mov r0, r4
    LOG r0
    mov r0, r5
    LOG r0
    LOG r6
    LOG r7
    LOG r8
    LOG r9
    ldr r4, =0x20003100
    movs r2, #0
2:  ldr r0, [r4, r2, lsl #2]
    LOG r0
    adds r2, #1
    cmp r2, #14
    bne 2b
    .irp n, 14, 15, 16
    vmov r0, s\n
    LOG r0
    .endr
    ldr r4, =0x20003002
    vldr s0, [r4]                   @ unaligned: faults
    MARK 0xEE
    vstr s0, [r4, #4]
    MARK 0xEF
    pop {r4-r11, pc}
    .align 2
const_pi:
    .word 0x40490fdb

    .thumb_func
    .global vec_6
vec_6:
    mrs r0, msp
    MARK 6
    LOG_FAULTS
    ldr r1, [r0, #24]
    adds r1, #4
    str r1, [r0, #24]
    bx lr
