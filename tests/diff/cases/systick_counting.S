@ SysTick counting on the processor clock: three interrupts taken from WFI,
@ COUNTFLAG set by the wrap and cleared by reading CSR, the counter cleared
@ by a write to CVR. (The machines' clocks differ: only events are logged.)
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4, lr}
    ldr r4, =tick_count
    movs r0, #0
    str r0, [r4]
    POKE SYST_RVR, 999
    POKE SYST_CVR, 0
    POKE SYST_CSR, 7                @ ENABLE, TICKINT, CLKSOURCE
1:  cpsid i                         @ test and sleep with no tick between
    ldr r0, [r4]
    cmp r0, #3
    bhs 3f
    wfi
    cpsie i
    b 1b
3:  cpsie i
    POKE SYST_CSR, 0
    POKE SYST_RVR, 0x00FFFFFF       @ long enough that no second wrap comes
    POKE SYST_CVR, 0                @ between the two reads below
    POKE SYST_CSR, 5                @ no interrupt: poll COUNTFLAG
    ldr r0, =SYST_CSR                @ clears COUNTFLAG (its value not logged)
    ldr r0, [r0]
2:  ldr r0, =SYST_CSR
    ldr r0, [r0]
    tst r0, #0x10000
    beq 2b
    MARK 0xC1
    ldr r0, =SYST_CSR
    ldr r0, [r0]
    ubfx r0, r0, #16, #1
    LOG r0                          @ read as clear right after
    POKE SYST_CSR, 0
    pop {r4, pc}

    .thumb_func
    .global vec_15
vec_15:                             @ QEMU's SysTick runs on host time: a
    ldr r0, =tick_count             @ late tick may come; only three count
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    cmp r1, #3
    bhi 1f
    MARK 15
    LOG lr
    bne 1f
    POKE SYST_CSR, 0                @ the third: stop, drop a tick pending
    POKE SCS_ICSR, 1 << 25
1:  bx lr

    .bss
    .align 2
tick_count:
    .space 4
