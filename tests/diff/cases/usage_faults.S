@ Each UsageFault class with UsageFault enabled: UNDEFINSTR, DIVBYZERO
@ (CCR.DIV_0_TRP), UNALIGNED (CCR.UNALIGN_TRP, and LDRD/LDM always),
@ INVSTATE (a BX to an even address), NOCP (CPACR denying CP10/11). The
@ handler logs the frame and CFSR and steps past the instruction.
@ differs 84 emu=0x00020000 qemu=0x01000000 right=emu: BLX to an even address clears EPSR.T (BLXWritePC, A2.3.1); executing with T clear is an INVSTATE UsageFault (B1.4.2), not UNALIGNED
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {r4-r7, lr}
    POKE SCS_SHCSR, 0x70000         @ all three configurable faults enabled
    POKE SCS_CCR, 0x218             @ DIV_0_TRP, UNALIGN_TRP, STKALIGN
    ldr r4, =0x20003001             @ odd address
    movs r5, #0
    movs r6, #7
    MARK 1
    .inst.n 0xde00                  @ udf #0
    MARK 2
    udiv r7, r6, r5
    MARK 3
    ldr r0, [r4]
    MARK 4
    ldrh r0, [r4]
    MARK 5
    POKE SCS_CCR, 0x200             @ traps off: an unaligned LDR is done
    ldr r0, [r4]
    udiv r7, r6, r5
    LOG r7
    MARK 6
    ldrd r0, r1, [r4]               @ still faults
    MARK 7
    ldm r4, {r0, r1}
    MARK 8
    ldr r0, =(even_target)
    bics r0, r0, #1
    blx r0                          @ INVSTATE at the target
    MARK 9
    POKE SCS_CPACR, 0
    dsb
    isb
    vadd.f32 s0, s0, s1
    MARK 10
    FPU_ON
    vmov.f32 s1, #1.0
    vadd.f32 s0, s1, s1
    vmov r0, s0
    LOG r0
    pop {r4-r7, pc}

    .thumb_func
even_target:
    bx lr

    .thumb_func
    .global vec_6
vec_6:
    mrs r0, msp
    LOG lr
    LOG_FRAME r0
    LOG_FAULTS
    ldr r1, [r0, #24]
    ldr r2, =even_target
    bics r2, r2, #1
    cmp r1, r2
    bne 1f
    ldr r1, [r0, #20]               @ INVSTATE: return to the caller
    str r1, [r0, #24]
    ldr r1, [r0, #28]
    orr r1, r1, #0x01000000         @ Thumb again
    str r1, [r0, #28]
    bx lr
1:  ldrh r2, [r1]                   @ step over a 16- or 32-bit instruction
    lsrs r2, r2, #11
    cmp r2, #0x1D
    ite lo
    movlo r2, #2
    movhs r2, #4
    add r1, r2
    str r1, [r0, #24]
    bx lr
