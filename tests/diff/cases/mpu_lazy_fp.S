@ The deferred FP push into a region the MPU makes read-only: the entry
@ reserved the room (the basic frame below it is writable), the handler's
@ first FP instruction finds the push refused: MLSPERR (MMFAR not valid),
@ LSPACT cleared, a MemManage pended as the thread could have taken it,
@ which runs once the SVCall handler returns; the FP instruction itself
@ goes on.
    .include "diff.inc"
    .equ FRAME_SP, 0x20005000       @ frame 0x20004f98, FP room from 0x20004fb8
    .thumb_func
    .global main
main:
    push {r4-r7, lr}
    POKE SCS_SHCSR, 0x10000
    FPU_ON
    vmov.f32 s0, #1.5               @ an FP context: the entry reserves room
    MPU_REGION 0, 0x00000000, 0x0300003F
    MPU_REGION 1, 0x20004FC0, 0x06000009   @ 32 B inside the FP room, read-only
    MPU_ON 1
    mov r7, sp
    ldr r0, =FRAME_SP
    mov sp, r0
    svc #1
    mov sp, r7
    MARK 0xAA
    vmov r0, s1
    LOG r0
    MPU_ON 0
    pop {r4-r7, pc}

    .thumb_func
    .global vec_11
vec_11:
    MARK 11
    PEEK SCS_FPCCR
    PEEK SCS_FPCAR
    vmov.f32 s1, #2.0               @ the deferred push, refused
    PEEK SCS_FPCCR
    PEEK SCS_CFSR
    PEEK SCS_SHCSR
    bx lr
    .thumb_func
    .global vec_4
vec_4:
    MARK 4
    LOG lr
    LOG_FAULTS
    bx lr
