@ Exception entry with PSP pointing at nothing: the push fails (STKERR), a
@ BusFault is taken on MSP; the SVCall being entered stays pending and runs
@ once the BusFault handler has repaired PSP. (The frame is lost, so the
@ case ends in SVCall's handler.)
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4, lr}
    mov r4, sp
    POKE SCS_SHCSR, 0x20000
    POKE SCS_SHPR2, 0x80000000      @ SVCall below BusFault
    ldr r0, =NOWHERE + 0x100
    msr psp, r0
    movs r0, #2
    msr control, r0
    isb
    svc #9
    MARK 0xAA
    movs r0, #0
    msr control, r0
    isb
    mov sp, r4
    pop {r4, pc}

    .thumb_func
    .global vec_5
vec_5:
    MARK 5
    LOG lr
    LOG_FAULTS
    PEEK SCS_SHCSR
    PEEK SCS_ICSR
    ldr r0, =PSP_TOP
    msr psp, r0
    bx lr
    .thumb_func
    .global vec_11
vec_11:
    MARK 11
    LOG lr
    PEEK SCS_SHCSR
    b done
