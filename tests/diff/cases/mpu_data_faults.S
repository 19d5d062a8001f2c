@ Data accesses the MPU refuses: a word load, a store, a byte store at a
@ region's last byte, an LDRD whose second word falls in the region and an
@ STMDB into it (its base not written back). Each is a precise MemManage DACCVIOL with MMARVALID, MMFAR
@ the first address refused, the faulting instruction's PC stacked, and
@ the access not made (the load's register and the stored word keep their
@ values). The word just past the region, and the region with the MPU off,
@ are reached. An LDRD both misaligned and refused takes the UsageFault
@ (UNALIGNED: the alignment check comes first).
    .include "diff.inc"
    .equ GUARDED, 0x20004000        @ 1 KB, no access
    .thumb_func
    .global main
main:
    push {r4-r7, lr}
    POKE SCS_SHCSR, 0x50000         @ MemManage and UsageFault enabled
    ldr r0, =GUARDED + 0x20
    ldr r1, =0x5A5A5A5A
    str r1, [r0]                    @ a marker the refused store must keep
    MPU_REGION 0, 0x00000000, 0x0300003F   @ 4 GB, full access
    MPU_REGION 1, GUARDED, 0x00000013      @ 1 KB, no access
    MPU_ON 1
    ldr r0, =GUARDED + 0x10
    ldr r1, =0x11111111
    ldr r1, [r0]
    LOG r1
    ldr r0, =GUARDED + 0x20
    ldr r2, =0x22222222
    str r2, [r0]
    ldr r0, =GUARDED + 0x3FF
    strb r2, [r0]
    ldr r0, =GUARDED - 4
    ldrd r4, r5, [r0]
    ldr r0, =GUARDED + 8
    stmdb r0!, {r1, r2}
    LOG r0
    ldr r0, =GUARDED + 0x102
    ldrd r4, r5, [r0]               @ misaligned and refused: the UsageFault wins
    ldr r0, =GUARDED + 0x400
    ldr r1, [r0]
    MARK 0x400
    MPU_ON 0
    ldr r0, =GUARDED + 0x20
    ldr r1, [r0]
    LOG r1
    pop {r4-r7, pc}

    .thumb_func
    .global vec_4
vec_4:
    mrs r0, msp
    MARK 4
    LOG lr
    LOG_FRAME r0
    PEEK SCS_MMFAR
    LOG_FAULTS
    SKIP_INSN r0
    bx lr
    .thumb_func
    .global vec_6
vec_6:
    mrs r0, msp
    MARK 6
    LOG_FRAME r0
    LOG_FAULTS
    SKIP_INSN r0
    bx lr
