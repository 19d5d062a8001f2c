@ CCR.BFHFNMIGN: with FAULTMASK set (priority -1) a precise data bus fault
@ is ignored (the load goes on); without BFHFNMIGN the same load locks up
@ (not run here). In the HardFault handler too.
@ qemu-aborts: QEMU 7.2 ignores BFHFNMIGN for data accesses and locks up ("can't escalate 3 to HardFault (current priority -1)"); B3.2.8: at priority -1 or -2 the bus fault of a load or store is ignored
@ expect 1 0 0 2 0x00010000 0x40000000 3
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4, lr}
    POKE SCS_CCR, 0x300             @ BFHFNMIGN, STKALIGN
    ldr r4, =NOWHERE
    cpsid f
    movs r0, #7
    ldr r0, [r4]
    str r0, [r4]
    dsb
    cpsie f
    isb
    MARK 1
    LOG_FAULTS
    .inst.n 0xde00                  @ into HardFault, which loads from NOWHERE
    MARK 3
    POKE SCS_CCR, 0x200
    pop {r4, pc}

    .thumb_func
    .global vec_3
vec_3:
    MARK 2
    ldr r1, [r4, #4]
    mrs r0, msp
    SKIP_STACKED r0, 2
    LOG_FAULTS
    bx lr
