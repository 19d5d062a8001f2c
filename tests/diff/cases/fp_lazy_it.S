@ Lazy FP stacking with the handler's first FP instruction inside an IT
@ block, right after the IT and behind other instructions of its block (the
@ shape of a context switch's IT EQ; VSTMDBEQ). Its condition holding: the
@ deferred push happens before it (the room takes S0, FPCCR.LSPACT clears)
@ and the return gives the thread its S0 back. Its condition failing: no FP
@ instruction runs, the room stays unwritten, LSPACT stays set until the
@ return, and the thread's S0 is still in the register.
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4-r7, lr}
    FPU_ON
    vmov.f32 s0, #1.5               @ an FP context: each entry reserves room
    ldr r0, =0x20004000             @ a clean area for the frames
    movs r1, #0
    movs r2, #64
1:  subs r2, #1
    str r1, [r0, r2, lsl #2]
    bne 1b
    mov r7, sp
    ldr r0, =0x20004100
    mov sp, r0
    svc #2                          @ the IT's condition holds
    vmov r0, s0
    LOG r0
    vmov.f32 s0, #-3.0
    svc #2                          @ again, with the hook in place
    vmov r0, s0
    LOG r0
    vmov.f32 s0, #5.0
    svc #3                          @ the IT's condition fails
    vmov r0, s0
    LOG r0
    svc #3                          @ again
    vmov r0, s0
    LOG r0
    mov sp, r7
    pop {r4-r7, pc}

    .thumb_func
    .global vec_11
vec_11:
    mrs r4, msp
    ldr r1, [r4, #24]
    ldrb r1, [r1, #-2]
    cmp r1, #2
    it eq
    vmoveq.f32 s0, #2.0
    ldr r2, [r4, #32]               @ S0's room
    LOG r2
    PEEK SCS_FPCCR
    bx lr
