@ A precise BusFault whose instruction the registers alone do not name:
@ two loads of one encoding in one block, the base register loaded from
@ memory between them, so that the registers at the fault fit both (the
@ first with the base already pointing nowhere, or the second). Unicorn
@ keeps no PC inside a block; the emulator gives the second load a code
@ hook before the block first runs, so the PC it shows at the fault parts
@ the two. The handler steps over the faulting load: one entry per pass,
@ on both machines.
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4-r6, lr}
    POKE SCS_SHCSR, 0x20000
    ldr r4, =ram_words
    ldr r5, =NOWHERE
    str r5, [r4, #4]                @ the pointer the block loads
    movs r6, #2
1:  MARK 1
    mov r0, r4
    mov r2, r4
    bl pointer_then_load
    MARK 2
    subs r6, #1
    bne 1b
    pop {r4-r6, pc}

    .thumb_func
pointer_then_load:
    ldr r1, [r0]
    ldr r0, [r2, #4]
    ldr r1, [r0]                    @ faults
    bx lr

    .thumb_func
    .global vec_5
vec_5:
    mrs r0, msp
    MARK 0x55
    ldr r1, [r0, #24]
    LOG r1
    SKIP_INSN r0
    bx lr

    .bss
    .align 2
ram_words:
    .space 8
