@ A fault in the HardFault handler: the core locks up; the PC reads
@ 0xFFFFFFFE (the harness appends the stop PC).
@ stop lockup
@ qemu-aborts: QEMU 7.2 ends its process at a lockup ("Lockup: can't escalate 3 to HardFault"), so the expected log is the architecture's
@ expect 1 3 0x40000000 0xfffffffe
    .include "diff.inc"
    .thumb_func
    .global main
main:
    MARK 1
    .inst.n 0xde00
    MARK 2
    b done

    .thumb_func
    .global vec_3
vec_3:
    MARK 3
    PEEK SCS_HFSR
    .inst.n 0xde00
    MARK 4
    b done
