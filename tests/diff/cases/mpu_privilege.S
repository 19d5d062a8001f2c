@ Access permissions by privilege: AP 2 (privileged read-write,
@ unprivileged read-only), AP 1 (privileged only), AP 6 (read-only for
@ both). Unprivileged thread code may read the first, not write it, and
@ may not read the second; nobody may write the third. An unprivileged
@ LDRT from privileged code is refused where an LDR is not. SVC returns to
@ privileged thread mode.
    .include "diff.inc"
    .equ R_PRIV_RW_USER_RO, 0x20004000
    .equ R_PRIV_ONLY,       0x20004400
    .equ R_READ_ONLY,       0x20004800
    .macro TRY insn, addr
    ldr r0, =\addr
    ldr r1, =0xEEEEEEEE
    \insn r1, [r0]
    LOG r1
    .endm
    .thumb_func
    .global main
main:
    push {r4, lr}
    POKE SCS_SHCSR, 0x10000
    MPU_REGION 0, 0x00000000, 0x0300003F
    MPU_REGION 1, R_PRIV_RW_USER_RO, 0x02000013
    MPU_REGION 2, R_PRIV_ONLY, 0x01000013
    MPU_REGION 3, R_READ_ONLY, 0x06000013
    MPU_ON 1
    TRY str, R_PRIV_RW_USER_RO
    TRY str, R_PRIV_ONLY
    TRY str, R_READ_ONLY
    TRY ldr, R_READ_ONLY
    TRY ldrt, R_PRIV_ONLY
    TRY ldr, R_PRIV_ONLY
    movs r0, #1
    msr control, r0                 @ unprivileged thread mode
    isb
    MARK 0x05E7
    TRY ldr, R_PRIV_RW_USER_RO
    TRY str, R_PRIV_RW_USER_RO
    TRY ldr, R_PRIV_ONLY
    TRY ldr, R_READ_ONLY
    TRY str, R_READ_ONLY
    svc #0
    MARK 0x5C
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
    SKIP_INSN r0
    bx lr
    .thumb_func
    .global vec_11
vec_11:
    mrs r0, control
    bic r0, r0, #1
    msr control, r0
    bx lr
