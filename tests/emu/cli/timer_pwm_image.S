@ A test image of a timer's PWM output on a pin (at the 16 MHz reset
@ clock): timer 0A in 16-bit PWM mode, a period of 160 clocks (10 us),
@ high for the first 40 (2.5 us) of each, on PL4 muxed to T0CCP0. Then a
@ 1 ms SysTick whose handler returns, and thread mode idles in a loop.
    .syntax unified
    .cpu cortex-m4
    .thumb

#include "hw_equates.inc"

    .section .text
    .word 0x20000400
    .word ResetISR + 1
    .rept 13
    .word FaultISR + 1
    .endr
    .word SysTickISR + 1

    .thumb_func
    .global ResetISR
ResetISR:
    ldr r0, =SYSCTL_RCGCGPIO
    ldr r1, =GPIOL_PORT_BIT
    str r1, [r0]
    ldr r0, =SYSCTL_RCGCTIMER
    movs r1, #1                 @ timer 0
    str r1, [r0]
    ldr r0, =SYSCTL_PRGPIO
1:  ldr r2, [r0]
    ldr r1, =GPIOL_PORT_BIT
    tst r2, r1
    beq 1b
    ldr r0, =SYSCTL_PRTIMER
2:  ldr r2, [r0]
    tst r2, #1
    beq 2b
    ldr r4, =GPIOL_BASE
    movs r1, #GPIOL_T0CCP0_PIN
    str r1, [r4, #GPIO_AFSEL]
    str r1, [r4, #GPIO_DEN]
    ldr r1, =GPIOL_T0CCP0_PCTL
    ldr r5, =GPIO_PCTL
    str r1, [r4, r5]
    ldr r4, =TIMER0_BASE
    movs r1, #TIMER_CFG_16_BIT
    str r1, [r4, #TIMER_CFG]
    movs r1, #TIMER_MR_PWM
    str r1, [r4, #TIMER_TAMR]
    movs r1, #159
    str r1, [r4, #TIMER_TAILR]
    movs r1, #119
    str r1, [r4, #TIMER_TAMATCHR]
    movs r1, #TIMER_CTL_TAEN
    str r1, [r4, #TIMER_CTL]
    ldr r0, =SYST_RVR
    ldr r1, =16000 - 1
    str r1, [r0]
    ldr r0, =SYST_CSR
    movs r1, #SYST_CSR_RUN
    str r1, [r0]
    b .

    .thumb_func
SysTickISR:
    bx lr

    .thumb_func
    .global FaultISR
FaultISR:
    b .
    .ltorg
