@ An MPU_CTRL.ENABLE change is seen by the instruction right after a
@ context synchronization: an ISB in the same block as the store, or an
@ exception return (B3.5.1, A3.7.3: the architecture asks for one; without
@ it the point is unspecified). The region guarded here refuses every
@ access once the MPU is on: the load right after the ISB, and the load
@ right after the return from the handler that turned the MPU on, take a
@ MemManage with their own PC stacked. Turned off the same ways, the loads
@ after are reached.
    .include "diff.inc"
    .equ GUARDED, 0x20004000        @ 1 KB, no access
    .thumb_func
    .global main
main:
    push {r4-r7, lr}
    POKE SCS_SHCSR, 0x10000         @ MemManage enabled
    MPU_REGION 0, 0x00000000, 0x0300003F   @ 4 GB, full access
    MPU_REGION 1, GUARDED, 0x00000013      @ 1 KB, no access
    ldr r0, =MPU_CTRL
    ldr r3, =GUARDED
    movs r1, #1
    movs r2, #0
    str r1, [r0]                    @ on
    isb
    ldr r4, [r3]                    @ refused
    str r2, [r0]                    @ off
    isb
    ldr r4, [r3]                    @ reached
    MARK 1
    movs r5, #1
    svc #0                          @ the handler writes r5 to MPU_CTRL
    ldr r4, [r3]                    @ refused
    movs r5, #0
    svc #0
    ldr r4, [r3]                    @ reached
    MARK 2
    pop {r4-r7, pc}

    .thumb_func
    .global vec_11
vec_11:
    ldr r0, =MPU_CTRL
    str r5, [r0]
    bx lr

    .thumb_func
    .global vec_4
vec_4:
    mrs r0, msp
    MARK 4
    LOG_FRAME r0
    PEEK SCS_MMFAR
    LOG_FAULTS
    SKIP_INSN r0
    bx lr
