@ The part of every differential test image that is not the case: vectors,
@ start-up, the log writers. See diff.inc.
    .include "diff.inc"

    .section .vectors, "a"
    .global vectors
vectors:
    .word STACK_TOP
    .word reset
    .irp n, 2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    .word vec_\n
    .endr

    .text
    .irp n, 2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31
    .weak vec_\n
    .thumb_set vec_\n, unexpected
    .endr
    .thumb_func
unexpected:
    @ An exception no case handler expected: log 0xBAD0 and its number, stop.
    MARK 0xBAD0
    mrs r0, ipsr
    LOG r0
    b done

    .global reset, log_word, log_frame, log_faults
    .thumb_func
reset:
    movs r0, #0
    msr apsr_nzcvq, r0              @ the flags are UNKNOWN at reset: defined here
    ldr r0, =log_start + 4
    ldr r1, =log_start
    str r0, [r1]
    bl main
    .global done
    .thumb_func
done:
    nop                             @ the harness's breakpoint: not on the loop
1:  b 1b                            @ itself, which the emulator ends a run at

    .thumb_func
log_word:   @ r0: the word; uses r1, r2
    ldr r1, =log_start
    ldr r2, [r1]
    str r0, [r2], #4
    str r2, [r1]
    bx lr

    .thumb_func
log_frame:  @ r0: the frame's address
    push {r4, r5, lr}
    mov r4, r0
    movs r5, #0
1:  ldr r0, [r4, r5, lsl #2]
    bl log_word
    adds r5, #1
    cmp r5, #8
    bne 1b
    pop {r4, r5, pc}

    .thumb_func
log_faults:
    push {lr}
    ldr r3, =SCS_CFSR
    ldr r0, [r3]
    bl log_word
    ldr r0, [r3, #4]
    bl log_word
    ldr r0, [r3]
    str r0, [r3]
    ldr r0, [r3, #4]
    str r0, [r3, #4]
    pop {pc}
    .ltorg

    .section .log, "aw", %nobits
    .space 4
