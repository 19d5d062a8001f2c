@ Exception entry with PSP in a read-only region: the MPU refuses the push
@ (MSTKERR, MMFAR not valid), a MemManage is taken on MSP with LR
@ 0xFFFFFFFD; the SVCall being entered stays pending and runs once the
@ MemManage handler has repaired PSP. (The frame is lost, so the case ends
@ in SVCall's handler.)
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4, lr}
    mov r4, sp
    POKE SCS_SHCSR, 0x10000
    POKE SCS_SHPR2, 0x80000000      @ SVCall below MemManage
    MPU_REGION 0, 0x00000000, 0x0300003F
    MPU_REGION 1, 0x20005000, 0x06000013   @ 1 KB, read-only
    MPU_ON 1
    ldr r0, =0x20005100
    msr psp, r0
    movs r0, #2
    msr control, r0
    isb
    svc #9
    MARK 0xAA
    b done

    .thumb_func
    .global vec_4
vec_4:
    MARK 4
    LOG lr
    PEEK SCS_MMFAR
    LOG_FAULTS
    PEEK SCS_SHCSR
    PEEK SCS_ICSR
    ldr r0, =PSP_TOP
    msr psp, r0
    bx lr
    .thumb_func
    .global vec_11
vec_11:
    MARK 11
    LOG lr
    PEEK SCS_SHCSR
    MPU_ON 0
    b done
