@ Thread mode on PSP (CONTROL.SPSEL): SVCall stacks on PSP, LR
@ 0xFFFFFFFD, the handler on MSP; unprivileged thread mode (CONTROL.nPRIV)
@ cannot write CONTROL or PRIMASK; SVCall's handler makes it privileged again.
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
    LOG_SPECIAL control
    movs r0, #0x55
    svc #3
    LOG_SPECIAL psp
    movs r0, #3
    msr control, r0                 @ unprivileged
    isb
    LOG_SPECIAL control
    movs r0, #1
    msr primask, r0                 @ ignored when unprivileged
    movs r0, #0
    msr control, r0                 @ ignored when unprivileged
    isb
    LOG_SPECIAL primask
    LOG_SPECIAL control
    svc #4                          @ the handler clears nPRIV
    LOG_SPECIAL control
    movs r0, #0
    msr control, r0
    isb
    mov sp, r4
    LOG_SPECIAL control
    pop {r4, pc}

    .thumb_func
    .global vec_11
vec_11:
    MARK 11
    LOG lr
    LOG_SPECIAL control
    LOG_SPECIAL msp
    mrs r0, psp
    LOG r0
    LOG_FRAME r0
    ldr r1, [r0, #24]
    ldrb r1, [r1, #-2]              @ the SVC number
    cmp r1, #4
    bne 1f
    movs r1, #2
    msr control, r1
1:  bx lr
