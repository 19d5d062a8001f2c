@ Bare images for tests of tm4c-emu as a program: each is assembled with
@ -DIMAGE_<NAME> into <name>.elf, linked at address 0. They run at the
@ reset clock (16 MHz PIOSC) and drive UART0 by polling, with no console
@ and no interrupts, so that a test knows every byte and when it goes out.
@
@ print_fault: prints a line, waits until it is on the wire, reads UART0's
@   write-only ICR (a guest error message), prints another line, waits for
@   it, then loads from I2C0 with its clock gated: a bus fault that ends in
@   FaultISR.
    .syntax unified
    .cpu cortex-m4
    .thumb

#include "hw_equates.inc"

    .equ STACK_TOP, 0x20000400
    @ 115200 baud from 16 MHz: divisor 16e6 / (16 * 115200) = 8.68 = 8 + 44/64.
    .equ DIVISOR_INT, 8
    .equ DIVISOR_FRAC, 44

    .section .text
    .global vectors
vectors:
    .word STACK_TOP
    .word ResetISR + 1
    .rept 14
    .word FaultISR + 1
    .endr

    .thumb_func
    .global ResetISR
    .type ResetISR, %function
ResetISR:
    bl uart0_open
#ifdef IMAGE_PRINT_FAULT
    adr r0, text_hello
    bl uart0_puts
    bl uart0_drain
    ldr r1, =UART0_ICR
    ldr r1, [r1]
    adr r0, text_after
    bl uart0_puts
    bl uart0_drain
    ldr r1, =I2C0_BASE
    ldr r1, [r1]
    b .
#endif
    .size ResetISR, . - ResetISR

@ Clocks GPIO port A and UART0, muxes PA0/PA1 to UART0, 8N1 with FIFOs.
    .thumb_func
uart0_open:
    ldr r0, =SYSCTL_RCGCGPIO
    movs r1, #1
    str r1, [r0]
    ldr r0, =SYSCTL_RCGCUART
    str r1, [r0]
    ldr r0, =SYSCTL_PRGPIO
1:  ldr r2, [r0]
    tst r2, #1
    beq 1b
    ldr r0, =SYSCTL_PRUART
1:  ldr r2, [r0]
    tst r2, #1
    beq 1b
    ldr r0, =GPIOA_AFSEL
    movs r1, #GPIOA_UART0_PINS
    str r1, [r0]
    ldr r0, =GPIOA_DEN
    str r1, [r0]
    ldr r0, =GPIOA_PCTL
    ldr r1, =GPIOA_UART0_PCTL
    str r1, [r0]
    ldr r0, =UART0_IBRD
    movs r1, #DIVISOR_INT
    str r1, [r0]
    ldr r0, =UART0_FBRD
    movs r1, #DIVISOR_FRAC
    str r1, [r0]
    ldr r0, =UART0_LCRH
    movs r1, #(UART_LCRH_WLEN_8 | UART_LCRH_FEN)
    str r1, [r0]
    ldr r0, =UART0_CTL
    ldr r1, =UART_CTL_ENABLE
    str r1, [r0]
    bx lr

@ Sends the zero-terminated text at r0, waiting for room in the FIFO.
    .thumb_func
uart0_puts:
    ldr r1, =UART0_DR
    ldr r2, =UART0_FR
1:  ldrb r3, [r0], #1
    cbz r3, 3f
2:  ldr r12, [r2]
    tst r12, #UART_FR_TXFF
    bne 2b
    str r3, [r1]
    b 1b
3:  bx lr

@ Waits until the UART has sent everything (FIFO and shift register).
    .thumb_func
uart0_drain:
    ldr r2, =UART0_FR
1:  ldr r12, [r2]
    tst r12, #UART_FR_BUSY
    bne 1b
    bx lr

    .thumb_func
    .global FaultISR
    .type FaultISR, %function
FaultISR:
    b .
    .size FaultISR, . - FaultISR

    .ltorg
    .align 2
text_hello:
    .asciz "hello\r\n"
    .align 2
text_after:
    .asciz "after\r\n"
