@ Unprivileged thread mode: a load of SHCSR and a store to STIR (with
@ CCR.USERSETMPEND clear) are precise BusFaults, BFAR the address; with
@ USERSETMPEND set the store to STIR pends the interrupt.
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4, lr}
    POKE SCS_SHCSR, 0x20000
    ENABLE_IRQ 0, 0x80
    movs r0, #1
    msr control, r0
    isb
    ldr r4, =SCS_SHCSR
    ldr r0, [r4]
    MARK 1
    ldr r4, =SCS_STIR
    movs r0, #0
    str r0, [r4]
    isb
    MARK 2
    svc #0                          @ privileged again
    POKE SCS_CCR, 0x202             @ USERSETMPEND
    movs r0, #1
    msr control, r0
    isb
    movs r0, #0
    str r0, [r4]
    isb
    MARK 3
    svc #0
    POKE SCS_CCR, 0x200
    pop {r4, pc}

    .thumb_func
    .global vec_5
vec_5:
    mrs r0, msp
    MARK 5
    LOG_FAULTS
    PEEK SCS_BFAR
    SKIP_STACKED r0, 2
    bx lr
    .thumb_func
    .global vec_11
vec_11:
    movs r0, #0
    msr control, r0
    bx lr
    .thumb_func
    .global vec_16
vec_16:
    MARK 16
    bx lr
