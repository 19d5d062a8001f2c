@ When a CCR trap enable takes effect: set by a store right before the
@ instruction it traps (no ISB between, which the architecture allows to
@ take effect either now or later), then again with DSB and ISB between,
@ which must trap. Logs whether each trapped.
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4-r6, lr}
    POKE SCS_SHCSR, 0x40000
    ldr r4, =0x20003001
    movs r5, #0
    ldr r6, =SCS_CCR
    movs r0, #0x10                  @ DIV_0_TRP
    orr r0, r0, #0x200
    str r0, [r6]
    udiv r1, r0, r5
    MARK 1
    movs r0, #0x200
    str r0, [r6]
    dsb
    isb
    movs r0, #0x10
    orr r0, r0, #0x200
    str r0, [r6]
    dsb
    isb
    udiv r1, r0, r5
    MARK 2
    movs r0, #0x200
    str r0, [r6]
    dsb
    isb
    movs r0, #0x08                  @ UNALIGN_TRP
    orr r0, r0, #0x200
    str r0, [r6]
    ldr r1, [r4]
    MARK 3
    movs r0, #0x200
    str r0, [r6]
    dsb
    isb
    movs r0, #0x08
    orr r0, r0, #0x200
    str r0, [r6]
    dsb
    isb
    ldr r1, [r4]
    MARK 4
    movs r0, #0x200
    str r0, [r6]
    pop {r4-r6, pc}

    .thumb_func
    .global vec_6
vec_6:
    mrs r0, msp
    MARK 6
    LOG_FAULTS
    SKIP_INSN r0
    bx lr
