/*
 * SysCtlDelay(ui32Count): ui32Count passes of a decrement and a branch,
 * nominally three core cycles a pass. It stays in assembly so that the
 * compiler can neither reshape nor remove the loop; the board emulator finds
 * it by its symbol and fast-forwards it at three cycles a pass, so the
 * three instructions below are part of that contract.
 */
    .syntax unified
    .thumb

    .section .text.SysCtlDelay, "ax", %progbits
    .global SysCtlDelay
    .p2align 1
    .thumb_func
    .type SysCtlDelay, %function
SysCtlDelay:
    subs r0, #1
    bne.n SysCtlDelay
    bx lr
    .size SysCtlDelay, . - SysCtlDelay
