@ BASEPRI masks priorities at or below its value; BASEPRI_MAX only raises
@ the mask; PRIMASK masks all but NMI and HardFault; FAULTMASK too. Each
@ release lets the pending interrupt in right after it.
@ differs 15 emu=0x20 qemu=0x35 right=either: BASEPRI implements the priority bits the NVIC does (B1.4.3, B1.5.4): 3 on this chip, 8 in QEMU's model
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {lr}
    ENABLE_IRQ 0, 0x80
    ENABLE_IRQ 1, 0x60
    movs r0, #0x80
    msr basepri, r0
    PEND_IRQ 0                      @ masked
    isb
    MARK 0xA0
    PEND_IRQ 1                      @ taken
    isb
    MARK 0xA1
    movs r0, #0xA0
    msr basepri_max, r0             @ would lower the mask: ignored
    LOG_SPECIAL basepri
    movs r0, #0x40
    msr basepri_max, r0
    LOG_SPECIAL basepri
    movs r0, #0
    msr basepri, r0                 @ IRQ0 now
    isb
    MARK 0xA2
    cpsid i
    PEND_IRQ 1
    isb
    MARK 0xA3
    LOG_SPECIAL primask
    cpsie i
    isb
    MARK 0xA4
    cpsid f
    PEND_IRQ 0
    isb
    LOG_SPECIAL faultmask
    MARK 0xA5
    cpsie f
    isb
    MARK 0xA6
    movs r0, #0x35                  @ unimplemented low bits
    msr basepri, r0
    LOG_SPECIAL basepri
    movs r0, #0
    msr basepri, r0
    pop {pc}

    .thumb_func
    .global vec_16
vec_16:
    MARK 16
    bx lr
    .thumb_func
    .global vec_17
vec_17:
    MARK 17
    bx lr
