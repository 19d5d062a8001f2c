@ HFNMIENA clear: the MPU is not used at priority -1, so a load from a
@ region with no access succeeds with FAULTMASK set and in the HardFault
@ handler (here a UsageFault escalated, UsageFault disabled); at priority
@ 0 the same load faults.
    .include "diff.inc"
    .equ GUARDED, 0x20004000
    .thumb_func
    .global main
main:
    push {r4, lr}
    POKE SCS_SHCSR, 0x10000
    POKE GUARDED, 0x12345678
    MPU_REGION 0, 0x00000000, 0x0300003F
    MPU_REGION 1, GUARDED, 0x00000013
    MPU_ON 1                        @ HFNMIENA clear
    cpsid f
    ldr r0, =GUARDED
    ldr r1, [r0]
    cpsie f
    LOG r1
    udf #0
    MARK 1
    ldr r0, =GUARDED
    ldr r1, =0xEEEEEEEE
    ldr r1, [r0]
    LOG r1
    MPU_ON 0
    pop {r4, pc}

    .thumb_func
    .global vec_3
vec_3:
    mrs r0, msp
    MARK 3
    ldr r1, =GUARDED
    ldr r1, [r1]
    LOG r1
    LOG_FAULTS
    SKIP_INSN r0
    bx lr
    .thumb_func
    .global vec_4
vec_4:
    mrs r0, msp
    MARK 4
    PEEK SCS_MMFAR
    LOG_FAULTS
    SKIP_INSN r0
    bx lr
