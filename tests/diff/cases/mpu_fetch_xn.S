@ Instruction fetches the MPU refuses: from a region with XN set, and from
@ one with no access. Each is a precise MemManage IACCVIOL stacking the
@ address fetched, MMFAR not valid; the handler returns to the caller.
@ With XN clear the same code runs.
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4, lr}
    POKE SCS_SHCSR, 0x10000
    MPU_REGION 0, 0x00000000, 0x0300003F   @ 4 GB, full access
    MPU_REGION 1, guarded, 0x13000009      @ 32 B, full access, XN
    MPU_ON 1
    ldr r0, =guarded + 1
    blx r0
    MARK 1
    MPU_REGION 1, guarded, 0x00000009      @ 32 B, no access
    ldr r0, =guarded + 1
    blx r0
    MARK 2
    MPU_REGION 1, guarded, 0x03000009      @ 32 B, full access
    ldr r0, =guarded + 1
    blx r0
    MARK 3
    MPU_ON 0
    pop {r4, pc}

    .balign 32
    .thumb_func
guarded:
    MARK 0x600D
    bx lr
    .balign 32

    .thumb_func
    .global vec_4
vec_4:
    LOG_FAULT_ENTRY 4
    RETURN_TO_LR r0
    bx lr
