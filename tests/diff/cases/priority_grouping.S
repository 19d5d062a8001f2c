@ AIRCR.PRIGROUP 5 (group priority in bits 7:6): 0x40 and 0x60 are one
@ group, so the second does not preempt the first; 0x00 does. Pending
@ order inside a group follows subpriority, then the exception number.
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {lr}
    POKE SCS_AIRCR, 0x05FA0500
    PEEK SCS_AIRCR
    ENABLE_IRQ 0, 0x60
    ENABLE_IRQ 1, 0x40
    ENABLE_IRQ 2, 0x00
    ENABLE_IRQ 3, 0x60
    PEND_IRQ 0
    isb
    MARK 0xAA
    POKE SCS_AIRCR, 0x05FA0000
    pop {pc}

    .thumb_func
    .global vec_16
vec_16:
    MARK 16
    PEND_IRQ 1                      @ same group: waits
    isb
    PEND_IRQ 3                      @ same group, same priority: waits
    isb
    PEEK SCS_ICSR
    PEND_IRQ 2                      @ a higher group: preempts
    isb
    MARK 0x16E
    bx lr

    .thumb_func
    .global vec_17
vec_17:
    MARK 17
    LOG lr
    bx lr
    .thumb_func
    .global vec_18
vec_18:
    MARK 18
    LOG lr
    bx lr
    .thumb_func
    .global vec_19
vec_19:
    MARK 19
    LOG lr
    bx lr
