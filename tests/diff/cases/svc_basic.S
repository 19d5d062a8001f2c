@ SVCall from thread mode: the frame, LR, IPSR and the return.
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {lr}
    movs r0, #0x11
    movs r1, #0x22
    movs r2, #0x33
    movs r3, #0x44
    ldr r4, =0x12345678
    mov r12, r4
    svc #7
    MARK 0x5E7
    mrs r0, ipsr
    LOG r0
    pop {pc}

    .thumb_func
    .global vec_11
vec_11:
    MARK 11
    LOG lr
    mrs r0, ipsr
    LOG r0
    mrs r0, msp
    LOG_FRAME r0
    bx lr
