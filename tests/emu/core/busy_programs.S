@ A busy firmware, linked at address 0: SysTick on the core clock with the
@ reload the test sets, a handler that counts, and a main loop that counts
@ in SRAM and never waits. The loop holds two LDRDs, which the core checks
@ before they run: one whose base no instruction before it in the block
@ writes, one whose base is set in the block; and an IT block.
    .syntax unified
    .cpu cortex-m4
    .fpu fpv4-sp-d16
    .thumb

    .equ STACK_TOP, 0x20008000
    .equ TICKS,     0x20001000   @ SysTick entries
    .equ PASSES,    0x20001004   @ main loop passes
    .equ RELOAD,    0x20001100   @ SysTick reload, set by the test
    .equ PAIR,      0x20001200   @ the word pair the loop loads
    .equ SYST_CSR,  0xE000E010
    .equ SYST_RVR,  0xE000E014
    .equ SYST_CVR,  0xE000E018

@ SysTick on the core clock, interrupting, with the reload the test set.
    .macro START_SYSTICK
    ldr r5, =SYST_RVR
    ldr r6, =RELOAD
    ldr r6, [r6]
    str r6, [r5]
    ldr r5, =SYST_CVR
    movs r6, #0
    str r6, [r5]
    ldr r5, =SYST_CSR
    movs r6, #7
    str r6, [r5]
    .endm

    .section .text
vectors:
    .word STACK_TOP
    .word busy_main + 1
    .rept 9
    .word busy_fault + 1
    .endr
    .word svc_return + 1          @ SVCall
    .rept 3
    .word busy_fault + 1
    .endr
    .word tick + 1                @ SysTick

    .thumb_func
    .global busy_fault
busy_fault:
    b .

    .thumb_func
svc_return:
    bx lr

    .thumb_func
tick:
    ldr r0, =TICKS
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    bx lr

    .thumb_func
    .global busy_main
busy_main:
    START_SYSTICK
    ldr r4, =PASSES
    ldr r3, =PAIR
    .global busy_loop
busy_loop:
    ldr r0, [r4]
    adds r0, #1
    ldrd r1, r2, [r3]
    adds r1, r2
    mov r5, r3
    eors r2, r1
    ldrd r6, r7, [r5]
    adds r6, r7
    cmp r1, r2
    ite eq
    moveq r7, #1
    movne r7, #2
    str r0, [r4]
    lsls r2, #1
    subs r1, r6
    b busy_loop
    .ltorg

@ The stack check's programs, started by a test with PC set to them; the
@ test gives the main stack the bounds 0x20007000..0x20008000.
@ A thread on the process stack, below those bounds, pushes and calls SVC.
    .thumb_func
    .global psp_push
psp_push:
    ldr r0, =0x20002000
    msr psp, r0
    movs r0, #2                   @ CONTROL.SPSEL
    msr control, r0
    isb
    push {r0-r7}
    svc #0
    push {r0-r3}
    b .

@ The main stack moved below its bounds, then a push.
    .thumb_func
    .global msp_push
msp_push:
    ldr r0, =0x20006000
    mov sp, r0
    push {r0-r7}
    b .
    .ltorg

@ A thread with an FP context, interrupted by SysTick every RELOAD + 1
@ cycles (through a vector table of its own): every entry reserves a lazy
@ FP frame, whose registers the handler's first FP instruction pushes. It
@ lies further into the handler's block each time: after an IT (which
@ guards it) on even ticks, alone on odd ones. The thread checks that its
@ S1 and S2 survive each interrupt and counts every pass that finds them
@ changed in FP_ERRORS.
    .equ FP_ERRORS, 0x20001008
    .equ CPACR,     0xE000ED88
    .equ VTOR,      0xE000ED08

    .balign 1024                  @ VTOR: 130 vectors on this part
fp_vectors:
    .word STACK_TOP
    .word fp_main + 1
    .rept 13
    .word busy_fault + 1
    .endr
    .word fp_tick + 1             @ SysTick

    .thumb_func
    .global fp_main
fp_main:
    ldr r0, =CPACR
    ldr r1, =0x00F00000           @ CP10 and CP11: full access
    str r1, [r0]
    ldr r0, =VTOR
    ldr r1, =fp_vectors
    str r1, [r0]
    dsb
    isb
    START_SYSTICK
    ldr r4, =PASSES
    movs r3, #0
fp_loop:
    adds r3, #1
    vmov s1, r3
    vmov s2, r3
    lsls r0, r3, #3
    eors r0, r3
    vmov r5, s1
    vmov r6, s2
    cmp r5, r3
    bne fp_changed
    cmp r6, r3
    bne fp_changed
    str r3, [r4]
    b fp_loop
fp_changed:
    ldr r0, =FP_ERRORS
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    b fp_loop

    .thumb_func
fp_tick:
    ldr r0, =TICKS
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    lsls r2, r1, #31
    bne fp_tick_odd
    adds r2, r1, #0
    tst lr, #0x10                 @ EXC_RETURN: the thread had an FP context
    it eq
    vmoveq s1, r1
    bx lr
fp_tick_odd:
    adds r2, r1, #0
    vmov s2, r1
    bx lr
    .ltorg
