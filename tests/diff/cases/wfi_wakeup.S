@ WFI with PRIMASK set wakes for a pending interrupt without taking it;
@ with BASEPRI masking it, a pending interrupt does not count as a wake-up
@ event for WFI, so the case pends one it can take as well.
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {lr}
    ENABLE_IRQ 0, 0x80
    cpsid i
    PEND_IRQ 0
    wfi
    MARK 0xA0
    PEEK NVIC_ISPR0
    cpsie i
    isb
    MARK 0xA1
    pop {pc}
    .thumb_func
    .global vec_16
vec_16:
    MARK 16
    bx lr
