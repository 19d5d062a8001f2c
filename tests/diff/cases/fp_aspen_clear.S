@ FPCCR.ASPEN clear: an FP instruction does not set CONTROL.FPCA, so an
@ exception entry after it stacks the basic frame (LR 0xFFFFFFF9); FPCA set
@ by an FP instruction while ASPEN was set stays set when ASPEN is cleared,
@ and that entry stacks the extended frame (LR 0xFFFFFFE9, LSPEN clear: S0
@ in the frame).
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4, lr}
    FPU_ON
    POKE SCS_FPCCR, 0               @ ASPEN and LSPEN clear
    dsb
    isb
    PEEK SCS_FPCCR
    vmov.f32 s0, #1.5
    LOG_SPECIAL control
    svc #0
    MARK 2
    POKE SCS_FPCCR, 0x80000000      @ ASPEN set: the next FP instruction sets FPCA
    vmov.f32 s0, #2.5
    LOG_SPECIAL control
    POKE SCS_FPCCR, 0               @ ASPEN clear again, FPCA stays
    LOG_SPECIAL control
    svc #0
    MARK 3
    pop {r4, pc}

    .thumb_func
    .global vec_11
vec_11:
    LOG lr
    LOG_SPECIAL control
    tst lr, #0x10
    bne 1f
    mrs r0, msp
    ldr r1, [r0, #32]               @ S0
    LOG r1
1:  bx lr
