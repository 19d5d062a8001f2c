@ A conditional load in an IT block makes its access only when its
@ condition passes: one that fails never faults, one that passes does,
@ also after a failed one in the same IT block.
@ open: a load that faults inside an IT block begun in the same block is stacked with the IT bits as the block began (0x61000000 where the architecture stacks the instruction's IT state, 0x61000800; B1.5.6), and the return then runs the rest of the IT block as QEMU does not (r1 differs after it); no false fault: a condition that fails makes no access on either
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
    MPU_ON 0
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
