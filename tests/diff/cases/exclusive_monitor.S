@ LDREX/STREX: a store-exclusive succeeds after its load-exclusive, fails
@ without one, after CLREX, and after an exception entry and return.
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4, lr}
    ldr r4, =0x20003000
    movs r0, #5
    str r0, [r4]
    ldrex r1, [r4]
    adds r1, #1
    strex r2, r1, [r4]
    LOG r2
    strex r2, r1, [r4]
    LOG r2
    ldrex r1, [r4]
    clrex
    strex r2, r1, [r4]
    LOG r2
    ldrex r1, [r4]
    svc #0
    strex r2, r1, [r4]
    LOG r2
    ldrexb r1, [r4]
    strexb r2, r1, [r4]
    LOG r2
    ldr r0, [r4]
    LOG r0
    pop {r4, pc}

    .thumb_func
    .global vec_11
vec_11:
    bx lr
