@ A conditional load in an IT block makes its access only when its
@ condition passes: one that fails never faults, one that passes does,
@ also after a failed one in the same IT block, and a store in the third
@ slot after two others ran: the fault stacks the IT state of the refused
@ instruction, the store is not made. Then loads whose address or
@ condition an earlier instruction of the IT block sets: a pointer loaded
@ there and followed into the region, a CMP there that makes the next
@ condition fail, then pass. (The handler returns past a refused one with
@ the IT state as stacked: into the rest of its IT block, where the last
@ case's second load is refused too.)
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
    ldr r0, =pointer                @ a pointer into the region, loaded in the IT block
    ldr r1, =GUARDED + 0x10
    str r1, [r0]
    ldr r3, =0x44444444
    cmp r0, #0
    itt ne
    ldrne r3, [r0]
    ldrne r3, [r3]
    LOG r3
    movs r1, #5
    cmp r1, #5
    itt eq
    cmpeq r1, #6                    @ the next condition now fails
    ldreq r1, [r2, #0x14]
    LOG r1
    cmp r1, #5
    itt eq
    cmpeq r1, #5                    @ and now passes
    ldreq r1, [r2, #0x18]
    LOG r1
    ldr r3, =0x55555555
    cmp r1, #5
    itt eq
    ldreq r1, [r2, #0x1C]           @ refused: the handler returns into the IT block
    ldreq r3, [r2, #0x20]
    LOG r3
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

    .bss
    .balign 4
pointer:
    .word 0
