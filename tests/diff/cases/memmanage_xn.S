@ Execution from an execute-never region of the default memory map
@ (peripheral space, system space): MemManage IACCVIOL with MemManage
@ enabled, MMFAR not valid, the stacked PC the target; a HardFault FORCED
@ with it disabled.
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4, lr}
    POKE SCS_SHCSR, 0x10000
    ldr r0, =0x40000001
    blx r0
    MARK 1
    ldr r0, =0xE0001001
    blx r0
    MARK 2
    POKE SCS_SHCSR, 0
    ldr r0, =0x40000001
    blx r0
    MARK 3
    pop {r4, pc}

    .thumb_func
    .global vec_4
vec_4:
    LOG_FAULT_ENTRY 4
    RETURN_TO_LR r0
    bx lr
    .thumb_func
    .global vec_3
vec_3:
    mrs r0, msp
    MARK 3
    LOG lr
    LOG_FAULTS
    RETURN_TO_LR r0
    bx lr
