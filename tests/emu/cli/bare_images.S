@ Bare images for tests of tm4c-emu as a program: each is assembled with
@ -DIMAGE_<NAME> into <name>.elf, linked at address 0. They run at the
@ reset clock (16 MHz PIOSC) and drive UART0 by polling, with no console
@ and no interrupts, so that a test knows every byte and when it goes out.
@
@ print_fault: prints a line, waits until it is on the wire, reads UART0's
@   write-only ICR (a guest error message), prints another line, waits for
@   it, then loads from I2C0 with its clock gated: a bus fault that ends in
@   FaultISR.
@ fault_with_bytes_queued: queues 13 bytes in the FIFO and faults at once,
@   with 12 of them still in the FIFO and one in the shift register.
@ spin_masked: queues a line, masks interrupts and branches to itself.
@ spin_no_interrupts: queues a line and branches to itself with interrupts
@   unmasked but none enabled.
@ spin_with_systick: a 1 ms SysTick interrupt prints '.'; thread mode
@   branches to itself with interrupts on: the firmware idles there.
@ abort_with_systick: the same SysTick, then thread mode calls abort.
@ print_57600: prints a line at 57600 baud 8N1.
@ print_7e1: prints a line at 115200 baud, 7 data bits, even parity.
@ rx_230400: receives one byte at 230400 baud 8N1, then switches to 115200
@   baud and prints "rx F\r\n", F the byte's error flags (DR bits 11:8) as
@   a hex digit.
@ stack_overflow: a 512-byte .stack (linked at 0x20001000) and a recursion
@   100 calls deep, 32 bytes a call: SP goes about 2.7 KB below the stack;
@   then it prints a line and stops in a thread-mode loop.
    .syntax unified
    .cpu cortex-m4
    .thumb

#include "hw_equates.inc"

    .equ STACK_TOP, 0x20000400
    @ Divisors from 16 MHz: 16e6 / (16 * baud) = IBRD + FBRD / 64.
    .equ IBRD_115200, 8             @ 8.68 = 8 + 44/64: 115107 baud
    .equ FBRD_115200, 44
    .equ IBRD_57600, 17             @ 17.36 = 17 + 23/64
    .equ FBRD_57600, 23
    .equ IBRD_230400, 4             @ 4.34 = 4 + 22/64
    .equ FBRD_230400, 22
    .equ LCRH_8N1, UART_LCRH_WLEN_8 | UART_LCRH_FEN
    .equ LCRH_7E1, UART_LCRH_WLEN_7 | UART_LCRH_FEN | UART_LCRH_PEN | UART_LCRH_EPS

    .macro OPEN_UART0 ibrd, fbrd, lcrh
    movs r4, #\ibrd
    movs r5, #\fbrd
    movs r6, #(\lcrh)
    bl uart0_open
    .endm

    .section .text
    .global vectors
vectors:
#ifdef IMAGE_STACK_OVERFLOW
    .word __STACK_TOP
#else
    .word STACK_TOP
#endif
    .word ResetISR + 1
    .rept EXC_SYSTICK - 2
    .word FaultISR + 1
    .endr
    .word SysTickISR + 1
    .rept VECTOR_COUNT - EXC_SYSTICK - 1
    .word FaultISR + 1
    .endr

    .thumb_func
    .global ResetISR
    .type ResetISR, %function
ResetISR:
#if defined(IMAGE_PRINT_57600)
    OPEN_UART0 IBRD_57600, FBRD_57600, LCRH_8N1
#elif defined(IMAGE_PRINT_7E1)
    OPEN_UART0 IBRD_115200, FBRD_115200, LCRH_7E1
#elif defined(IMAGE_RX_230400)
    OPEN_UART0 IBRD_230400, FBRD_230400, LCRH_8N1
#else
    OPEN_UART0 IBRD_115200, FBRD_115200, LCRH_8N1
#endif
#if defined(IMAGE_PRINT_57600) || defined(IMAGE_PRINT_7E1)
    adr r0, text_hello
    bl uart0_puts
    bl uart0_drain
    cpsid i
    b .
#endif
#ifdef IMAGE_RX_230400
    ldr r2, =UART0_FR
1:  ldr r3, [r2]
    tst r3, #UART_FR_RXFE
    bne 1b
    ldr r2, =UART0_DR
    ldr r7, [r2]
    ldr r2, =UART0_CTL
    movs r3, #0
    str r3, [r2]
    OPEN_UART0 IBRD_115200, FBRD_115200, LCRH_8N1
    adr r0, text_rx
    bl uart0_puts
    lsrs r7, r7, #8
    and r7, r7, #0xF
    adr r0, hex_digits
    ldrb r3, [r0, r7]
    ldr r1, =UART0_DR
    str r3, [r1]
    adr r0, text_crlf
    bl uart0_puts
    bl uart0_drain
    cpsid i
    b .
#endif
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
#ifdef IMAGE_FAULT_WITH_BYTES_QUEUED
    adr r0, text_last_words
    bl uart0_puts
    ldr r1, =I2C0_BASE
    ldr r1, [r1]
    b .
#endif
#ifdef IMAGE_SPIN_MASKED
    adr r0, text_bye
    bl uart0_puts
    cpsid i
    b .
#endif
#ifdef IMAGE_SPIN_NO_INTERRUPTS
    adr r0, text_bye
    bl uart0_puts
    b .
#endif
#if defined(IMAGE_SPIN_WITH_SYSTICK) || defined(IMAGE_ABORT_WITH_SYSTICK)
    ldr r0, =SYST_RVR
    ldr r1, =16000 - 1            @ 1 ms at 16 MHz
    str r1, [r0]
    ldr r0, =SYST_CSR
    movs r1, #SYST_CSR_RUN
    str r1, [r0]
#ifdef IMAGE_ABORT_WITH_SYSTICK
    b abort
#else
    b .
#endif
#endif
#ifdef IMAGE_STACK_OVERFLOW
    movs r0, #100
    bl recurse
    adr r0, text_done
    bl uart0_puts
    cpsid i
    b .
#endif
    .size ResetISR, . - ResetISR

@ Calls itself r0 times, 32 bytes of stack a call.
    .thumb_func
    .type recurse, %function
recurse:
    push {r4, lr}
    sub sp, #24
    subs r0, #1
    beq 1f
    bl recurse
1:  add sp, #24
    pop {r4, pc}
    .size recurse, . - recurse

    .thumb_func
    .global abort
    .type abort, %function
abort:
    b .
    .size abort, . - abort

@ Prints '.' if the FIFO has room.
    .thumb_func
    .type SysTickISR, %function
SysTickISR:
    ldr r2, =UART0_FR
    ldr r3, [r2]
    tst r3, #UART_FR_TXFF
    bne 1f
    ldr r2, =UART0_DR
    movs r3, #'.'
    str r3, [r2]
1:  bx lr
    .size SysTickISR, . - SysTickISR

@ Clocks GPIO port A and UART0, muxes PA0/PA1 to UART0, sets the divisor
@ r4 + r5/64 and LCRH r6 (which latches the divisor), enables the UART.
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
    str r4, [r0]
    ldr r0, =UART0_FBRD
    str r5, [r0]
    ldr r0, =UART0_LCRH
    str r6, [r0]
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
    .align 2
text_last_words:
    .asciz "crash soon!\r\n"       @ 13 bytes
    .align 2
text_bye:
    .asciz "bye\r\n"
    .align 2
text_done:
    .asciz "done\r\n"
    .align 2
text_rx:
    .asciz "rx "
    .align 2
text_crlf:
    .asciz "\r\n"
    .align 2
hex_digits:
    .ascii "0123456789abcdef"

#ifdef IMAGE_STACK_OVERFLOW
    .section .stack, "aw", %nobits
    .align 3
    .space 512
    .global __STACK_TOP
__STACK_TOP:
#endif
