@ An exception return whose PSP frame lies in a region the SVCall handler
@ has just made inaccessible: the returning exception is deactivated, then
@ MemManage with MUNSTKERR is tail-chained (LR 0xFFFFFFFD, as the return
@ was to thread mode on PSP). Its handler opens the region again and the
@ same return succeeds.
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4, lr}
    mov r4, sp
    POKE SCS_SHCSR, 0x10000
    MPU_REGION 0, 0x00000000, 0x0300003F
    MPU_ON 1
    ldr r0, =PSP_TOP
    msr psp, r0
    movs r0, #2
    msr control, r0
    isb
    movs r0, #0x77
    svc #1
    LOG r0
    MARK 0xAA
    movs r0, #0
    msr control, r0
    isb
    mov sp, r4
    MPU_ON 0
    pop {r4, pc}

    .thumb_func
    .global vec_11
vec_11:
    MARK 11
    MPU_REGION 1, 0x20005C00, 0x00000013   @ 1 KB below PSP_TOP, no access
    bx lr
    .thumb_func
    .global vec_4
vec_4:
    MARK 4
    LOG lr
    PEEK SCS_MMFAR
    LOG_FAULTS
    PEEK SCS_SHCSR
    LOG_SPECIAL ipsr
    POKE MPU_RNR, 1
    POKE MPU_RASR, 0
    bx lr
