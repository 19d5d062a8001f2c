@ Programs for exact interrupt placement, linked at address 0. Each prog_*
@ entry is started by a test with PC set to it. In every case the
@ instruction that makes an interrupt takeable is followed by a label
@ <case>_after and a run of `adds r7, #1` that counts the instructions
@ executed after it; the handlers record the stacked PC and r7.
    .syntax unified
    .cpu cortex-m4
    .thumb

@ The chip's register facts, generated from its headers.
#include "hw_equates.inc"

    .equ STACK_TOP,   0x20008000
    .equ SAMPLE_PC,   0x20001000
    .equ SAMPLE_R7,   0x20001004
    .equ ENTRIES,     0x20001008
    .equ RELOAD,      0x20001100   @ SysTick reload, set by the test
    .equ TEST_DEV,    0x40000000   @ a test aperture: a store of 1 asserts IRQ0's line

    .macro STORE addr, value
    ldr r5, =\addr
    ldr r6, =\value
    str r6, [r5]
    .endm

    @ The store under test, on registers of its own: the core singles out
    @ the storing instruction by its address and value.
    .macro TRIGGER addr, value
    ldr r4, =\addr
    ldr r3, =\value
    str r3, [r4]
    .endm

    @ The counted run after the instruction under test, then a stop.
    .macro COUNTED name
    .global \name\()_after
\name\()_after:
    .rept 24
    adds r7, #1
    .endr
    b .
    .endm

    .section .text
vectors:
    .word STACK_TOP
    .word prog_ispr + 1
    .word record + 1              @ NMI
    .word fault_loop + 1
    .word fault_loop + 1
    .word fault_loop + 1
    .word fault_loop + 1
    .word 0, 0, 0, 0
    .word fault_loop + 1          @ SVCall
    .word fault_loop + 1
    .word 0
    .word record + 1              @ PendSV
    .word record + 1              @ SysTick
    .word record + 1              @ IRQ0

    .thumb_func
fault_loop:
    b .

    @ Records the stacked PC and r7, counts the entry, releases the test
    @ aperture's line and stops SysTick.
    .thumb_func
    .global record
record:
    mrs r0, msp
    ldr r1, [r0, #24]
    ldr r2, =SAMPLE_PC
    str r1, [r2]
    str r7, [r2, #4]
    ldr r1, [r2, #8]
    adds r1, #1
    str r1, [r2, #8]
    movs r0, #0
    ldr r1, =TEST_DEV
    str r0, [r1]
    ldr r1, =SYST_CSR
    str r0, [r1]
    bx lr

    .thumb_func
    .global prog_ispr
prog_ispr:
    movs r7, #0
    STORE NVIC_ISER0, 1
    TRIGGER NVIC_ISPR0, 1
    COUNTED ispr

    .thumb_func
    .global prog_stir
prog_stir:
    movs r7, #0
    STORE NVIC_ISER0, 1
    TRIGGER NVIC_STIR, 0
    COUNTED stir

    .thumb_func
    .global prog_pendsv
prog_pendsv:
    movs r7, #0
    TRIGGER ICSR, 0x10000000
    COUNTED pendsv

    .thumb_func
    .global prog_nmi
prog_nmi:
    movs r7, #0
    TRIGGER ICSR, 0x80000000
    COUNTED nmi

    @ The line is pending while disabled; enabling it makes it takeable.
    .thumb_func
    .global prog_iser
prog_iser:
    movs r7, #0
    STORE NVIC_ICER0, 1
    STORE NVIC_ISPR0, 1
    adds r7, #0
    TRIGGER NVIC_ISER0, 1
    COUNTED iser

    @ The peripheral's line rises on the store to its aperture.
    .thumb_func
    .global prog_aperture
prog_aperture:
    movs r7, #0
    STORE NVIC_ISER0, 1
    TRIGGER TEST_DEV, 1
    COUNTED aperture

    .thumb_func
    .global prog_cpsie
prog_cpsie:
    movs r7, #0
    cpsid i
    STORE NVIC_ISER0, 1
    STORE NVIC_ISPR0, 1
    cpsie i
    COUNTED cpsie

    @ IRQ0 at priority 0x40 is held off by BASEPRI 0x20 until BASEPRI is 0.
    .thumb_func
    .global prog_basepri
prog_basepri:
    movs r7, #0
    movs r1, #0x20
    msr basepri, r1
    STORE NVIC_IPR0, 0x40
    STORE NVIC_ISER0, 1
    STORE NVIC_ISPR0, 1
    movs r1, #0
    msr basepri, r1
    COUNTED basepri

    @ SysTick on the core clock with the reload the test sets; the count
    @ starts at the enabling store's boundary, one branch before
    @ systick_window.
    .thumb_func
    .global prog_systick
prog_systick:
    movs r7, #0
    ldr r5, =SYST_RVR
    ldr r6, =RELOAD
    ldr r6, [r6]
    str r6, [r5]
    STORE SYST_CVR, 0
    ldr r5, =SYST_CSR
    movs r6, #7
    str r6, [r5]
    b systick_window
    .ltorg
    .global systick_window
systick_window:
    .rept 400
    adds r7, #1
    .endr
    b .
    .ltorg
