@ The one precise BusFault whose instruction the emulator cannot name the
@ first time: two loads of one encoding in one block, the base register
@ loaded from memory between them, so that the registers at the fault fit
@ both (the first with the base already pointing nowhere, or the second).
@ Unicorn keeps no PC inside a block and the registers cannot tell them
@ apart; the emulator takes the first, so the handler steps over it and the
@ second faults again (two entries here, one on QEMU). Once a block has
@ faulted its accesses have code hooks and the PC is exact: the second
@ pass faults once, on both machines.
@ open: the first fault of such a block is stacked with the PC of the first load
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
