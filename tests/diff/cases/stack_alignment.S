@ CCR.STKALIGN (set at reset): an exception taken with SP at 4 mod 8
@ aligns the frame to 8 and records it in the stacked xPSR bit 9; the
@ return restores the odd SP. With STKALIGN clear, the frame is at SP - 32.
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4, lr}
    mov r4, sp
    ldr r0, =0x20005004
    mov sp, r0
    svc #0
    mov r0, sp
    LOG r0
    POKE SCS_CCR, 0
    ldr r0, =0x20005004
    mov sp, r0
    svc #0
    mov r0, sp
    LOG r0
    POKE SCS_CCR, 0x200
    mov sp, r4
    pop {r4, pc}

    .thumb_func
    .global vec_11
vec_11:
    mrs r0, msp
    LOG r0
    ldr r1, [r0, #28]
    LOG r1
    bx lr
