@ The stacked PC of a precise BusFault on a data access is the faulting
@ instruction's, also where the same block holds an earlier access of the
@ same encoding that went elsewhere: the handler logs the frame and the
@ fault registers, steps over the faulting instruction and returns, so a
@ wrong PC would run code twice (two handler entries). Loads, unbuffered
@ stores (ACTLR.DISDEFWBUF), LDM and STM, a load in an IT block, each case
@ run twice (the second run of a block that faulted before takes another
@ way to the PC).
    .include "diff.inc"
    .equ ACTLR, 0xE000E008
    .thumb_func
    .global main
main:
    push {r4-r7, lr}
    POKE SCS_SHCSR, 0x20000
    POKE ACTLR, 2                   @ DISDEFWBUF: stores fault precisely
    ldr r4, =ram_words
    ldr r5, =NOWHERE
    subs r7, r5, r4                 @ ram_words + r7 = NOWHERE
    movs r6, #2
1:  MARK 1
    bl two_loads
    MARK 2
    bl loads_by_arithmetic
    MARK 3
    bl two_stores
    MARK 4
    bl two_ldms
    MARK 5
    bl two_stms
    MARK 6
    bl load_in_it
    MARK 7
    subs r6, #1
    bne 1b
    pop {r4-r7, pc}

    .thumb_func
two_loads:
    mov r0, r4
    ldr r1, [r0]
    mov r0, r5
    ldr r1, [r0]                    @ faults
    adds r1, #1
    bx lr

    .thumb_func
loads_by_arithmetic:
    mov r0, r4
    ldr r1, [r0, #4]
    add r0, r0, r7
    ldr r1, [r0, #4]                @ faults
    adds r1, #1
    bx lr

    .thumb_func
two_stores:
    mov r0, r4
    str r6, [r0]
    mov r0, r5
    str r6, [r0]                    @ faults
    str r6, [r4, #8]                @ runs once
    bx lr

    .thumb_func
two_ldms:
    mov r0, r4
    ldm r0, {r1, r2}
    mov r0, r5
    ldm r0, {r1, r2}                @ faults
    adds r1, #1
    bx lr

    .thumb_func
two_stms:
    mov r0, r4
    stm r0, {r1, r2}
    mov r0, r5
    stm r0, {r1, r2}                @ faults
    adds r1, #1
    bx lr

    .thumb_func
load_in_it:
    mov r0, r4
    ldr r1, [r0]
    mov r0, r5
    cmp r0, r5
    ite ne
    ldrne r1, [r4]
    ldreq r1, [r0]                  @ faults, the last of its IT block
    adds r1, #1
    bx lr

    .thumb_func
    .global vec_5
vec_5:
    mrs r0, msp
    MARK 0x55
    LOG_FRAME r0
    LOG_FAULTS
    PEEK SCS_BFAR
    SKIP_INSN r0
    ldr r1, [r0, #28]               @ past the last instruction of an IT block: IT done
    ldr r2, =0x0600FC00
    bic r1, r1, r2
    str r1, [r0, #28]
    bx lr

    .bss
    .align 2
ram_words:
    .space 12
