@ Faults escalated to HardFault: a UsageFault while disabled (HFSR.FORCED),
@ a BusFault on a load with BusFault disabled, an SVC with PRIMASK set
@ (FORCED), and a fault inside a handler of equal priority (UsageFault
@ raised in the UsageFault handler).
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4, lr}
    MARK 1
    .inst.n 0xde01                  @ udf: UsageFault disabled
    MARK 2
    ldr r4, =NOWHERE
    ldr r0, [r4]                    @ BusFault disabled
    MARK 3
    cpsid i
    svc #5                          @ SVCall cannot be taken
    cpsie i
    MARK 4
    POKE SCS_SHCSR, 0x40000
    .inst.n 0xde02                  @ into the UsageFault handler, which faults
    MARK 5
    PEEK SCS_SHCSR
    pop {r4, pc}

    .thumb_func
    .global vec_3
vec_3:
    LOG_FAULT_ENTRY 3
    PEEK SCS_SHCSR
    SKIP_STACKED r0, 2
    bx lr

    .thumb_func
    .global vec_6
vec_6:
    mrs r0, msp
    MARK 6
    .inst.n 0xde03                  @ faults again at the same priority
    SKIP_STACKED r0, 2
    bx lr
    .thumb_func
    .global vec_11
vec_11:
    MARK 11
    bx lr
