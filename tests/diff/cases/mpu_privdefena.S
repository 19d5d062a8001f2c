@ The background region: with PRIVDEFENA privileged code sees the default
@ map where no region matches, unprivileged code faults there; without it
@ every access outside the regions faults (the handler then turns
@ PRIVDEFENA back on).
    .include "diff.inc"
    .equ UNCOVERED, 0x20005000
    .thumb_func
    .global main
main:
    push {r4, lr}
    POKE SCS_SHCSR, 0x10000
    MPU_REGION 0, 0x00000000, 0x0300001F   @ code: 64 KB, full access
    MPU_REGION 1, 0x20000000, 0x0300001B   @ the log: 16 KB
    MPU_REGION 2, 0x20006000, 0x03000019   @ 8 KB: the PSP and main stacks
    MPU_ON 5                        @ ENABLE, PRIVDEFENA
    ldr r0, =UNCOVERED
    ldr r1, [r0]
    MARK 1
    movs r0, #1
    msr control, r0
    isb
    ldr r0, =UNCOVERED
    ldr r1, =0xEEEEEEEE
    ldr r1, [r0]
    LOG r1
    svc #0
    MARK 2
    MPU_ON 1                        @ no background: the next load faults
    ldr r0, =UNCOVERED
    ldr r1, =0xEEEEEEEE
    ldr r1, [r0]
    LOG r1
    MPU_ON 0
    pop {r4, pc}

    .thumb_func
    .global vec_4
vec_4:
    mrs r0, msp
    MARK 4
    LOG lr
    PEEK SCS_MMFAR
    LOG_FAULTS
    POKE MPU_CTRL, 5
    SKIP_INSN r0
    bx lr
    .thumb_func
    .global vec_11
vec_11:
    mrs r0, control
    bic r0, r0, #1
    msr control, r0
    bx lr
