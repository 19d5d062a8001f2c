@ Lazy FP stacking (FPCCR.LSPEN, the reset value): the handler's first FP
@ instruction pushes S0-S15 and FPSCR into the room its entry reserved
@ (FPCAR), the return restores them from there; a handler without FP
@ leaves the room unwritten and the registers as they were. FPCCR's state
@ bits while the room is reserved; FPDSCR as the handler's FPSCR; a
@ handler preempted before its first FP instruction by one that has one
@ (the push goes to the first frame); the push faulting (LSPERR).
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4-r7, lr}
    POKE SCS_SHCSR, 0x20000
    FPU_ON
    ldr r0, =0x00C00000             @ FPDSCR: round toward zero
    ldr r1, =SCS_FPDSCR
    str r0, [r1]
    PEEK SCS_FPDSCR
    vmov.f32 s0, #1.5
    vmov.f32 s15, #-3.0
    ldr r0, =0x01000000             @ FZ
    vmsr fpscr, r0
    ldr r0, =0x20004000             @ a clean area for the frames
    movs r1, #0
    movs r2, #64
1:  subs r2, #1
    str r1, [r0, r2, lsl #2]
    bne 1b
    mov r7, sp
    ldr r0, =0x20004100
    mov sp, r0
    svc #1                          @ a handler with FP
    vmov r0, s0
    LOG r0
    vmrs r0, fpscr
    LOG r0
    svc #2                          @ a handler without FP
    vmov r0, s15
    LOG r0
    PEEK SCS_FPCCR
    ENABLE_IRQ 0, 0x40
    svc #3                          @ preempted by IRQ0, which has FP
    vmov r0, s0
    LOG r0
    svc #4                          @ the push faults
    vmov r0, s0
    LOG r0
    mov sp, r7
    pop {r4-r7, pc}

    .thumb_func
    .global vec_11
vec_11:
    mrs r0, msp
    mov r4, r0
    PEEK SCS_FPCCR
    PEEK SCS_FPCAR
    ldr r1, [r4, #24]
    ldrb r1, [r1, #-2]
    LOG r1
    cmp r1, #1
    bne 2f
    ldr r1, [r4, #32]               @ S0's room: not yet written
    LOG r1
    vmov.f32 s0, #2.0               @ the deferred push, then a new context
    ldr r1, [r4, #32]
    LOG r1
    ldr r1, [r4, #92]
    LOG r1
    ldr r1, [r4, #96]
    LOG r1
    vmrs r1, fpscr
    LOG r1
    PEEK SCS_FPCCR
    bx lr
2:  cmp r1, #3
    bne 3f
    PEND_IRQ 0
    isb
    ldr r1, [r4, #32]
    LOG r1
    bx lr
3:  cmp r1, #4
    bne 4f
    ldr r1, =NOWHERE
    ldr r2, =SCS_FPCAR
    str r1, [r2]
    vmov.f32 s0, #5.0
    MARK 0x44
    vmov r1, s0
    LOG r1
4:  bx lr

    .thumb_func
    .global vec_16
vec_16:
    MARK 16
    LOG lr
    PEEK SCS_FPCCR
    vmov.f32 s0, #4.0
    PEEK SCS_FPCCR
    ldr r1, [r4, #32]
    LOG r1
    bx lr

    .thumb_func
    .global vec_5
vec_5:
    MARK 5
    LOG lr
    LOG_FAULTS
    PEEK SCS_FPCCR
    bx lr
