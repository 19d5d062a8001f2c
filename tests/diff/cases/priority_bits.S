@ Implemented priority bits: 0xFF written to an interrupt's priority and to
@ BASEPRI reads back with the unimplemented low bits clear.
@ differs 0 emu=0xe0 qemu=0xff right=either: the number of implemented priority bits is the implementation's (ARMv7-M B1.5.4); this chip has 3, QEMU's model 8
@ differs 1 emu=0xe0000000 qemu=0xff000000 right=either: as above, for SHPR3's SysTick field
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {lr}
    ldr r0, =NVIC_IPR0
    movs r1, #0xFF
    strb r1, [r0]
    ldrb r1, [r0]
    LOG r1
    POKE SCS_SHPR3, 0xFF000000
    PEEK SCS_SHPR3
    POKE SCS_SHPR3, 0
    pop {pc}
