@ Invalid EXC_RETURN values (INVPC): a return to thread mode while another
@ exception is active, and a reserved return mode. The UsageFault is taken
@ on the same frame, LR the bad EXC_RETURN.
@ differs 10 emu=0x00040000 qemu=0x00080000 right=emu: ExceptionReturn (B1.5.8) rejects a return to handler mode with one exception active (INVPC) before PopStack checks CPACR for the FP frame (NOCP); QEMU checks CPACR first
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4, lr}
    POKE SCS_SHCSR, 0x40000
    svc #1
    MARK 0xA1
    svc #2
    MARK 0xA2
    pop {r4, pc}

    .thumb_func
    .global vec_11
vec_11:
    MARK 11
    mrs r0, msp
    ldr r1, [r0, #24]
    ldrb r1, [r1, #-2]
    cmp r1, #1
    bne 1f
    ldr r0, =0xFFFFFFF5             @ reserved mode
    bx r0
1:  ldr r0, =0xFFFFFFE1             @ handler mode, FP frame: none was stacked
    bx r0

    .thumb_func
    .global vec_6
vec_6:
    MARK 6
    LOG lr
    LOG_FAULTS
    PEEK SCS_SHCSR
    ldr r0, =0xFFFFFFF9
    bx r0
