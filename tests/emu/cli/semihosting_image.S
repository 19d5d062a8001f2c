@ A test image that reports through ARM semihosting (BKPT 0xAB), as test
@ images for QEMU do. It writes "hello\n" (SYS_WRITE0), "!" (SYS_WRITEC),
@ "tt\n" to the handle SYS_OPEN(":tt", "w") gives (SYS_WRITE), then burns
@ 50 ms of board time at the reset clock and writes SYS_CLOCK's
@ centiseconds as one digit, 'T' if SYS_TIME is past 2020, the byte that
@ SYS_READC reads, and ends with SYS_EXIT_EXTENDED(ApplicationExit, 42).
@ Every other exception is FaultISR, a branch to itself.
    .syntax unified
    .cpu cortex-m4
    .thumb

    .equ SYS_OPEN, 0x01
    .equ SYS_WRITEC, 0x03
    .equ SYS_WRITE0, 0x04
    .equ SYS_WRITE, 0x05
    .equ SYS_READC, 0x07
    .equ SYS_CLOCK, 0x10
    .equ SYS_TIME, 0x11
    .equ SYS_EXIT_EXTENDED, 0x20
    .equ ADP_STOPPED_APPLICATION_EXIT, 0x20026
    .equ SECONDS_2020, 1577836800

    .section .text
    .word 0x20000400
    .word ResetISR + 1
    .rept 14
    .word FaultISR + 1
    .endr

    .macro WRITEC_R0   @ writes the byte in r0, through the stack
    sub sp, #8
    strb r0, [sp]
    mov r1, sp
    movs r0, #SYS_WRITEC
    bkpt 0xab
    add sp, #8
    .endm

    .thumb_func
    .global ResetISR
ResetISR:
    movs r0, #SYS_WRITE0
    ldr r1, =hello
    bkpt 0xab
    movs r0, #SYS_WRITEC
    ldr r1, =bang
    bkpt 0xab

    ldr r1, =open_block
    movs r0, #SYS_OPEN
    bkpt 0xab
    sub sp, #16                 @ {handle, buffer, length}
    str r0, [sp]
    ldr r1, =tt_text
    str r1, [sp, #4]
    movs r1, #3
    str r1, [sp, #8]
    mov r1, sp
    movs r0, #SYS_WRITE
    bkpt 0xab
    add sp, #16

    ldr r2, =400000             @ 2 cycles a pass at 16 MHz: 50 ms
1:  subs r2, #1
    bne 1b
    movs r0, #SYS_CLOCK
    bkpt 0xab
    adds r0, #'0'
    WRITEC_R0

    movs r0, #SYS_TIME
    bkpt 0xab
    ldr r1, =SECONDS_2020
    cmp r0, r1
    ite hi
    movhi r0, #'T'
    movls r0, #'F'
    WRITEC_R0

    movs r0, #SYS_READC
    bkpt 0xab
    WRITEC_R0

    ldr r1, =exit_block
    movs r0, #SYS_EXIT_EXTENDED
    bkpt 0xab
    b .

    .thumb_func
    .global FaultISR
FaultISR:
    b .

    .align 2
open_block:
    .word tt_name, 4, 3
exit_block:
    .word ADP_STOPPED_APPLICATION_EXIT, 42
hello:
    .asciz "hello\n"
bang:
    .ascii "!"
tt_name:
    .asciz ":tt"
tt_text:
    .ascii "tt\n"
    .align 2
    .ltorg
