@ A test image on UART1 (115200 baud 8N1 at the 16 MHz reset clock, by
@ polling): it prints "UART1 up\r\n", then echoes every byte it receives.
@ UART1's pins are not modelled, so no pin set-up. Every exception is
@ FaultISR, a branch to itself.
    .syntax unified
    .cpu cortex-m4
    .thumb

#include "hw_equates.inc"

    .section .text
    .word 0x20000400
    .word ResetISR + 1
    .rept 14
    .word FaultISR + 1
    .endr

    .thumb_func
    .global ResetISR
ResetISR:
    ldr r0, =SYSCTL_RCGCUART
    movs r1, #2                 @ UART1
    str r1, [r0]
    ldr r0, =SYSCTL_PRUART
1:  ldr r2, [r0]
    tst r2, #2
    beq 1b
    ldr r4, =UART1_BASE
    movs r1, #8                 @ 16e6 / (16 * 115200) = 8 + 44/64
    str r1, [r4, #UART_IBRD]
    movs r1, #44
    str r1, [r4, #UART_FBRD]
    movs r1, #(UART_LCRH_WLEN_8 | UART_LCRH_FEN)
    str r1, [r4, #UART_LCRH]
    ldr r1, =UART_CTL_ENABLE
    str r1, [r4, #UART_CTL]
    ldr r5, =banner
2:  ldrb r0, [r5], #1
    cbz r0, echo
    bl put
    b 2b
echo:
    ldr r1, [r4, #UART_FR]
    tst r1, #UART_FR_RXFE
    bne echo
    ldr r0, [r4, #UART_DR]
    bl put
    b echo

@ Sends the byte in r0 once the FIFO has room.
    .thumb_func
put:
    ldr r1, [r4, #UART_FR]
    tst r1, #UART_FR_TXFF
    bne put
    strb r0, [r4, #UART_DR]
    bx lr

    .thumb_func
    .global FaultISR
FaultISR:
    b .

banner:
    .asciz "UART1 up\r\n"
    .align 2
    .ltorg
