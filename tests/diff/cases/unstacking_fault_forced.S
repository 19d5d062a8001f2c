@ As unstacking_fault, with BusFault disabled: HardFault with HFSR.FORCED,
@ CFSR.UNSTKERR, after the returning exception is deactivated.
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4, lr}
    mov r4, sp

    ldr r0, =PSP_TOP
    msr psp, r0
    movs r0, #2
    msr control, r0
    isb
    svc #1
    MARK 0xAA
    movs r0, #0
    msr control, r0
    isb
    mov sp, r4
    pop {r4, pc}

    .thumb_func
    .global vec_11
vec_11:
    MARK 11
    ldr r0, =NOWHERE + 0x100
    msr psp, r0
    bx lr
    .thumb_func
    .global vec_3
vec_3:
    MARK 3
    LOG lr
    LOG_FAULTS
    PEEK SCS_SHCSR
    LOG_SPECIAL ipsr
    b done
