@ Interrupts of different priorities: a higher one preempts (nested frame,
@ LR 0xFFFFFFF1), a lower one waits and tail-chains; ICSR's VECTACTIVE,
@ VECTPENDING and RETTOBASE and the active bits at each point.
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {lr}
    ENABLE_IRQ 0, 0x80
    ENABLE_IRQ 1, 0x40
    ENABLE_IRQ 2, 0xC0
    PEND_IRQ 0
    isb
    MARK 0xAA
    PEEK NVIC_IABR0
    pop {pc}

    .thumb_func
    .global vec_16
vec_16:
    MARK 16
    LOG lr
    PEND_IRQ 2
    isb
    PEEK SCS_ICSR
    PEND_IRQ 1
    isb
    MARK 0x16E
    PEEK SCS_ICSR
    PEEK NVIC_IABR0
    bx lr

    .thumb_func
    .global vec_17
vec_17:
    MARK 17
    LOG lr
    PEEK SCS_ICSR
    PEEK NVIC_IABR0
    PEEK NVIC_ISPR0
    bx lr

    .thumb_func
    .global vec_18
vec_18:
    MARK 18
    LOG lr
    PEEK SCS_ICSR
    PEEK NVIC_IABR0
    bx lr
