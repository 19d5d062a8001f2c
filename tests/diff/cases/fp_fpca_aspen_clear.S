@ FPCCR.ASPEN clear: CONTROL.FPCA is what exception entries, returns and
@ software make it (B1.4.7, B3.2.20). An FP instruction leaves it clear, in
@ thread mode and in a handler, so an MRS reads it clear and the entry
@ after stacks the basic frame (LR 0xFFFFFFF9), and FPSCR is no new
@ context's: it keeps what the thread wrote. An MSR that sets FPCA makes
@ the next entry stack the extended frame (LR 0xFFFFFFE9, LSPEN clear: S0
@ in the frame), its return sets FPCA again; an MSR that clears it makes
@ the next entry's frame basic again.
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4, lr}
    FPU_ON
    POKE SCS_FPCCR, 0               @ ASPEN and LSPEN clear
    dsb
    isb
    ldr r0, =0x00C00000             @ RMode round toward zero
    vmsr fpscr, r0
    vmov.f32 s0, #1.5
    LOG_SPECIAL control
    svc #0
    MARK 2
    vmrs r0, fpscr
    LOG r0
    LOG_SPECIAL control
    mrs r0, control
    orr r0, r0, #4
    msr control, r0                 @ FPCA set by software
    isb
    LOG_SPECIAL control
    svc #0
    MARK 3
    LOG_SPECIAL control             @ set again by the return
    mrs r0, control
    bic r0, r0, #4
    msr control, r0                 @ and cleared
    isb
    LOG_SPECIAL control
    svc #0
    MARK 4
    vmrs r0, fpscr
    LOG r0
    pop {r4, pc}

    .thumb_func
    .global vec_11
vec_11:
    LOG lr
    LOG_SPECIAL control
    vmov.f32 s1, #2.0               @ leaves FPCA clear in the handler too
    LOG_SPECIAL control
    tst lr, #0x10
    bne 1f
    mrs r0, msp
    ldr r1, [r0, #32]               @ S0
    LOG r1
1:  bx lr
