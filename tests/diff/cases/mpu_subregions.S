@ Subregions and overlaps: a 2 KB region with no access whose odd
@ subregions (256 B each) are disabled, over a 4 GB region with full
@ access: a load from each subregion faults in the even ones only. A
@ higher-numbered 64 B region with full access inside subregion 0 wins
@ over it. A 128 B region ignores SRD (no subregions below 256 B).
@ Last, two loads logged without the handler's words: one from the
@ disabled subregion 5, then one from the enabled subregion 6 of the same
@ 1 KB page, which must fault (its load leaves r1 as it was).
@ differs 32 emu=0xeeeeeeee qemu=0x00000000 right=emu: subregion 6 of the region is enabled (SRD bit 6 clear) and its AP gives no access, so the load faults (B3.5.4 subregions); QEMU 7.2 lets the load through after the load from disabled subregion 5 of the same 1 KB page (its translation of that page is kept for the whole page)
    .include "diff.inc"
    .equ GUARDED, 0x20004000
    .macro PROBE addr
    ldr r0, =\addr
    ldr r1, =0xEEEEEEEE
    ldr r1, [r0]
    LOG r1
    .endm
    .thumb_func
    .global main
main:
    push {r4, lr}
    POKE SCS_SHCSR, 0x10000
    MPU_REGION 0, 0x00000000, 0x0300003F   @ 4 GB, full access
    MPU_REGION 1, GUARDED, 0x0000AA15      @ 2 KB, no access, SRD 0xAA
    MPU_REGION 2, GUARDED + 0x40, 0x0300000B  @ 64 B, full access
    MPU_REGION 3, 0x20005000, 0x0000FF0D   @ 128 B, no access, SRD ignored
    MPU_ON 1
    PROBE GUARDED + 0x004
    PROBE GUARDED + 0x044
    PROBE GUARDED + 0x104
    PROBE GUARDED + 0x204
    PROBE GUARDED + 0x304
    PROBE GUARDED + 0x404
    PROBE GUARDED + 0x604
    PROBE GUARDED + 0x504
    PROBE GUARDED + 0x7FC
    PROBE GUARDED + 0x800
    PROBE 0x20005010
    movs r4, #1                     @ the handler logs nothing
    MPU_REGION 1, GUARDED, 0x0000AA15
    MPU_ON 1
    PROBE GUARDED + 0x504
    PROBE GUARDED + 0x604
    movs r4, #0
    MPU_ON 0
    pop {r4, pc}

    .thumb_func
    .global vec_4
vec_4:
    mrs r0, msp
    cbnz r4, 1f
    MARK 4
    PEEK SCS_MMFAR
    LOG_FAULTS
    SKIP_INSN r0
    bx lr
1:  POKE SCS_CFSR, 0xFFFFFFFF
    SKIP_INSN r0
    bx lr
