@ FP context: an FP instruction in thread mode sets CONTROL.FPCA; SVCall
@ then stacks the extended frame (LR 0xFFFFFFE9) with S0-S15 and FPSCR,
@ and the handler starts with FPCA clear; the FP context registers' reset
@ values.
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4, lr}
    PEEK SCS_FPCCR
    PEEK SCS_FPDSCR
    PEEK SCS_CPACR
    FPU_ON
    LOG_SPECIAL control
    vmov.f32 s0, #1.5
    vmov.f32 s15, #-2.0
    ldr r0, =0x03000000             @ FPSCR: DN and FZ
    vmsr fpscr, r0
    LOG_SPECIAL control
    mov r4, sp
    svc #0
    vmrs r0, fpscr
    LOG r0
    vmov r0, s0
    LOG r0
    pop {r4, pc}

    .thumb_func
    .global vec_11
vec_11:
    LOG lr
    LOG_SPECIAL control
    mrs r0, msp
    ldr r1, [r0, #32]               @ S0
    LOG r1
    ldr r1, [r0, #92]               @ S15
    LOG r1
    ldr r1, [r0, #96]               @ FPSCR
    LOG r1
    sub r1, r4, r0
    LOG r1                          @ the frame's size
    vmov.f32 s0, #3.0
    vmrs r1, fpscr                  @ the handler's FPSCR (from FPDSCR)
    LOG r1
    bx lr
