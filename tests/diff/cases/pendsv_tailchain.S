@ PendSV pended from SVCall at a lower priority: it runs after SVCall by
@ tail-chaining (LR 0xFFFFFFF9 again, no new frame), then returns to thread.
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {lr}
    POKE SCS_SHPR2, 0x40000000      @ SVCall priority 0x40
    POKE SCS_SHPR3, 0x00E00000      @ PendSV priority 0xE0
    svc #0
    MARK 0xAA
    LOG_SPECIAL ipsr
    pop {pc}

    .thumb_func
    .global vec_11
vec_11:
    MARK 11
    POKE SCS_ICSR, 1 << 28          @ PENDSVSET
    dsb
    isb
    PEEK SCS_ICSR                   @ PendSV pending, not taken
    PEEK SCS_SHCSR
    MARK 0x11E
    bx lr

    .thumb_func
    .global vec_14
vec_14:
    MARK 14
    LOG lr
    LOG_SPECIAL ipsr
    PEEK SCS_ICSR
    PEEK SCS_SHCSR
    bx lr
