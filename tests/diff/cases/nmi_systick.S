@ NMI, SysTick and PendSV pended together through ICSR with PRIMASK set:
@ NMI is taken at once, the others when PRIMASK clears, SysTick (a higher
@ priority here) before PendSV; ICSR's pending bits read back.
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {lr}
    POKE SCS_SHPR3, 0x40C00000      @ SysTick 0x40, PendSV 0xC0
    cpsid i
    POKE SCS_ICSR, (1 << 28) | (1 << 26)
    isb
    PEEK SCS_ICSR
    POKE SCS_ICSR, 1 << 31          @ NMIPENDSET
    isb
    MARK 0xA0
    cpsie i
    isb
    MARK 0xA1
    pop {pc}

    .thumb_func
    .global vec_2
vec_2:
    MARK 2
    LOG lr
    LOG_SPECIAL ipsr
    PEEK SCS_ICSR
    bx lr
    .thumb_func
    .global vec_14
vec_14:
    MARK 14
    LOG lr
    bx lr
    .thumb_func
    .global vec_15
vec_15:
    MARK 15
    LOG lr
    PEEK SCS_ICSR
    bx lr
