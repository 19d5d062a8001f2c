@ HFNMIENA set: the MPU is used at priority -1 too, so a load from a
@ region with no access in the HardFault handler faults there; neither
@ MemManage nor HardFault can be taken: the core locks up (the harness
@ appends the stop PC).
@ stop lockup
@ qemu-aborts: QEMU 7.2 ends its process at a lockup ("Lockup: can't escalate 3 to HardFault (current priority -1)"), so the expected log is the architecture's
@ expect 1 3 0xfffffffe
    .include "diff.inc"
    .equ GUARDED, 0x20004000
    .thumb_func
    .global main
main:
    POKE SCS_SHCSR, 0x10000
    MPU_REGION 0, 0x00000000, 0x0300003F
    MPU_REGION 1, GUARDED, 0x00000013
    MPU_ON 3                        @ ENABLE, HFNMIENA
    MARK 1
    udf #0
    MARK 2
    b done

    .thumb_func
    .global vec_3
vec_3:
    MARK 3
    ldr r0, =GUARDED
    ldr r1, [r0]
    MARK 0xBAD
    b done
