@ A checked instruction (one that may raise a UsageFault before it runs)
@ inside an IT block faults exactly: nothing after it in the IT block
@ runs, and its own PC and IT state are stacked. An LDRD off a misaligned
@ base first in, then in the middle of, an IT block; one whose base an
@ earlier instruction of the IT block makes misaligned; a STR with
@ UNALIGN_TRP (the word must not be written); an SDIV by zero with
@ DIV_0_TRP. The handler logs the stacked PC, xPSR and CFSR and returns
@ past the IT block (to resume, IT state cleared). Last, with resume 0,
@ it returns past the instruction with the IT state as stacked: into the
@ rest of its IT block, where a later checked one faults too (then to
@ resume_next).
    .include "diff.inc"
    .equ ODD, 0x20003002
    .macro RESUME_AT label
    push {r0, r1}
    ldr r0, =resume
    ldr r1, =\label
    str r1, [r0]
    pop {r0, r1}
    .endm
    .thumb_func
    .global main
main:
    push {r4-r6, lr}
    POKE SCS_SHCSR, 0x40000
    POKE ODD - 2, 0
    POKE ODD + 2, 0
    ldr r1, =ODD
    movs r4, #0
    movs r5, #0
    movs r6, #0
    RESUME_AT 1f
    cmp r4, #0
    itt eq
    ldrdeq r2, r3, [r1]
    addeq r4, #1                    @ must not run
1:  LOG r4
    RESUME_AT 2f
    cmp r4, #0
    ittte eq
    addeq r5, #1
    ldrdeq r2, r3, [r1]
    addeq r4, #2                    @ must not run
    addne r4, #4
2:  LOG r4
    LOG r5
    RESUME_AT 3f
    ldr r1, =ODD - 2
    cmp r4, #0
    ittt eq
    addeq r1, #2                    @ the base made misaligned here
    ldrdeq r2, r3, [r1]
    addeq r4, #8                    @ must not run
3:  LOG r4
    LOG r1
    POKE SCS_CCR, 0x208             @ UNALIGN_TRP
    dsb
    isb
    RESUME_AT 4f
    ldr r1, =ODD
    ldr r3, =0x12345678
    cmp r4, #1
    ite ne
    strne r3, [r1]                  @ must not be written
    addeq r4, #16
4:  PEEK ODD - 2
    PEEK ODD + 2
    LOG r4
    POKE SCS_CCR, 0x210             @ DIV_0_TRP
    dsb
    isb
    RESUME_AT 5f
    movs r0, #7
    cmp r4, #1
    itt ne
    sdivne r2, r0, r6
    addne r4, #32                   @ must not run
5:  LOG r4
    POKE SCS_CCR, 0x200
    POKE resume, 0
    POKE resume_next, 6f
    ldr r1, =ODD
    cmp r4, #0
    itttt eq
    ldrdeq r2, r3, [r1]             @ returned past, into the IT block
    addeq r4, #64
    addeq r1, #0
    ldrdeq r2, r3, [r1]
    nop
6:  LOG r4
    pop {r4-r6, pc}

    .thumb_func
    .global vec_6
vec_6:
    mrs r0, msp
    MARK 6
    ldr r1, [r0, #24]
    LOG r1                          @ the stacked PC
    ldr r1, [r0, #28]
    LOG r1                          @ the stacked xPSR
    LOG_FAULTS
    ldr r1, =resume
    ldr r1, [r1]
    cbz r1, 1f
    str r1, [r0, #24]
    ldr r1, [r0, #28]
    ldr r2, =0x0600FC00             @ the IT bits
    bics r1, r2
    str r1, [r0, #28]
    bx lr
1:  SKIP_INSN r0
    ldr r1, =resume_next
    ldr r1, [r1]
    ldr r2, =resume
    str r1, [r2]
    bx lr

    .bss
    .balign 4
resume:
    .word 0
resume_next:
    .word 0
