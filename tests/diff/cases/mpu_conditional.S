@ A conditional load in an IT block makes its access only when its
@ condition passes: one that fails never faults, one that passes does,
@ also after a failed one in the same IT block, and a store in the third
@ slot after two others ran: the fault stacks the IT state of the refused
@ instruction, the store is not made. (Each refused one ends its IT block:
@ the handler returns past it with the IT state as stacked.)
    .include "diff.inc"
    .equ GUARDED, 0x20004000
    .thumb_func
    .global main
main:
    push {r4, lr}
    POKE SCS_SHCSR, 0x10000
    MPU_REGION 0, 0x00000000, 0x0300003F
    MPU_REGION 1, GUARDED, 0x00000013
    MPU_ON 1
    ldr r2, =GUARDED
    ldr r1, =0x11111111
    movs r0, #0
    cmp r0, #0
    it ne
    ldrne r1, [r2]
    LOG r1
    cmp r0, #0
    ite ne
    ldrne r1, [r2]
    ldreq r1, [r2, #4]
    LOG r1
    cmp r0, #1
    itt eq
    addeq r0, #5
    ldreq r1, [r2, #8]
    LOG r0
    ldr r3, =0x33333333
    cmp r0, #0
    ittt eq
    moveq r1, #1
    addeq r0, #2
    streq r3, [r2, #12]
    LOG r0
    LOG r1
    MPU_ON 0
    ldr r1, [r2, #12]
    LOG r1
    pop {r4, pc}

    .thumb_func
    .global vec_4
vec_4:
    mrs r0, msp
    MARK 4
    ldr r1, [r0, #28]
    LOG r1                          @ the stacked xPSR
    PEEK SCS_MMFAR
    LOG_FAULTS
    SKIP_INSN r0
    bx lr
