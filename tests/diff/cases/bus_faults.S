@ BusFaults with BusFault enabled: a load from an address with nothing
@ behind it (PRECISERR, BFARVALID, BFAR), a fetch from it (IBUSERR, the
@ stacked PC the address), a store there.
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4, lr}
    POKE SCS_SHCSR, 0x20000
    ldr r4, =NOWHERE
    MARK 1
    ldr r0, [r4, #8]
    MARK 2
    ldrb r0, [r4, #1]
    MARK 3
    ldr r0, =NOWHERE + 1
    blx r0
    MARK 4
    pop {r4, pc}

    .thumb_func
    .global vec_5
vec_5:
    LOG_FAULT_ENTRY 5
    PEEK SCS_BFAR
    ldr r1, [r0, #24]
    ldr r2, =NOWHERE
    cmp r1, r2
    bne 1f
    ldr r1, [r0, #20]               @ a fetch fault: return to the caller
    bic r1, r1, #1
    str r1, [r0, #24]
    bx lr
1:  SKIP_STACKED r0, 2
    bx lr
