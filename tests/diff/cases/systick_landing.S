@ Where SysTick interrupts land, instruction by instruction: the count
@ starts at the enabling store's own boundary (not at the end of the block
@ that holds it), then ticks every 40,000 instructions interrupt a busy
@ loop of 4 instructions, a poll loop of 3 (an idle task polling its ready
@ list, which the emulator's idle skip fast-forwards) and a WFI loop; each
@ tick logs its stacked PC. QEMU runs on instruction-count time, where its
@ SysTick counts once every 40 instructions: the reload is chosen by the
@ machine (ICTR, the number of interrupt lines, tells them apart).
@ qemu-icount
@ differs 0 emu=3 qemu=0 right=either: ICTR.INTLINESNUM, this chip's 114 interrupt lines against QEMU's 32 (configuration)
    .include "diff.inc"
    .equ ICTR, 0xE000E004
    .thumb_func
    .global main
main:
    push {r4-r6, lr}
    ldr r4, =tick_count
    movs r0, #0
    str r0, [r4]
    ldr r5, =ready_count
    movs r0, #1
    str r0, [r5]
    PEEK ICTR
    ldr r0, =ICTR
    ldr r0, [r0]
    ldr r1, =39999                  @ 40000 cycles a tick, one cycle an instruction
    cmp r0, #2
    it lo
    ldrlo r1, =999                  @ QEMU: 1000 counts of 40 instructions
    ldr r0, =SYST_RVR
    str r1, [r0]
    POKE SYST_CVR, 0
    ldr r0, =SYST_CSR
    movs r1, #7
    str r1, [r0]
    nop                             @ the enabling store's block goes on
    nop
    nop
    nop
    movs r6, #0
1:  adds r6, #1                     @ busy work: 6 ticks
    ldr r0, [r4]
    cmp r0, #6
    blo 1b
    MARK 0x1D1E
2:  ldr r0, [r5]                    @ idle: poll the ready list
    cmp r0, #1
    bls 2b
    MARK 0x3F1
3:  wfi                             @ idle with WFI
    ldr r0, [r4]
    cmp r0, #18
    blo 3b
    POKE SYST_CSR, 0
    pop {r4-r6, pc}

    .thumb_func
    .global vec_15
vec_15:
    mrs r0, msp
    ldr r1, [r0, #24]
    LOG r1
    ldr r0, =tick_count
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    cmp r1, #12
    blo 2f
    ldr r0, =ready_count
    movs r1, #2
    str r1, [r0]
2:  bx lr

    .bss
    .align 2
tick_count: .space 4
ready_count: .space 4
