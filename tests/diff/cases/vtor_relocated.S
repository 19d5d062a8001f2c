@ VTOR moved to a table in SRAM whose SVCall entry differs: the exception
@ fetches its vector from the new table.
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4, lr}
    ldr r0, =0x20002000             @ 128-byte aligned table in SRAM
    movs r1, #0
1:  ldr r2, [r1]
    str r2, [r0, r1]
    adds r1, #4
    cmp r1, #128
    bne 1b
    ldr r2, =other_svc
    str r2, [r0, #44]
    ldr r1, =SCS_VTOR
    str r0, [r1]
    dsb
    PEEK SCS_VTOR
    svc #1
    ldr r1, =SCS_VTOR
    movs r0, #0
    str r0, [r1]
    dsb
    svc #2
    pop {r4, pc}

    .thumb_func
other_svc:
    MARK 0x0111
    bx lr
    .thumb_func
    .global vec_11
vec_11:
    MARK 0x0011
    bx lr
