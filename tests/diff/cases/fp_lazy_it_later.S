@ Lazy FP stacking where the handler's first FP instruction is inside an
@ IT block and fails its condition, and another FP instruction follows in
@ the same block after the IT block: the failing one makes no deferred
@ push (it executes as a NOP), so FPCCR.LSPACT is still set when read
@ between the two and clears at the later one, whose push fills the room.
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4-r7, lr}
    FPU_ON
    vmov.f32 s0, #1.5               @ an FP context: each entry reserves room
    svc #0
    svc #0                          @ again, with whatever hook is in place
    pop {r4-r7, pc}

    .thumb_func
    .global vec_11
vec_11:
    mrs r4, msp
    ldr r1, =SCS_FPCCR
    cmp r1, r1
    it ne
    vmovne.f32 s1, #1.0             @ fails: no push
    ldr r2, [r1]                    @ LSPACT still set
    vmov.f32 s2, #2.0               @ the push is made here
    ldr r3, [r1]                    @ LSPACT clear
    ldr r5, [r4, #32]               @ S0's room
    LOG r2
    LOG r3
    LOG r5
    bx lr
