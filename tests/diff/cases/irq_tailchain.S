@ Three interrupts released together by CPSIE: taken in priority order,
@ the second and third by tail-chaining (each handler's LR 0xFFFFFFF9, one
@ frame); equal priorities go by the lower exception number.
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {lr}
    ENABLE_IRQ 0, 0xA0
    ENABLE_IRQ 1, 0x20
    ENABLE_IRQ 2, 0xA0
    cpsid i
    POKE NVIC_ISPR0, 0x7
    isb
    PEEK SCS_ICSR
    cpsie i
    isb
    MARK 0xAA
    pop {pc}

    .irp n, 16, 17, 18
    .thumb_func
    .global vec_\n
vec_\n:
    MARK \n
    LOG lr
    LOG_SPECIAL msp
    PEEK SCS_ICSR
    bx lr
    .endr
