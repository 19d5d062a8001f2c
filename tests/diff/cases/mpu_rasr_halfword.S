@ Halfword and byte accesses to RASR, which the Cortex-M4 allows (its
@ upper halfword holds the attributes, the lower one the size and the
@ enables): a halfword write of each half, a halfword read of the upper
@ one, a byte write of SRD.
@ differs 0 emu=0x0306001b qemu=0x00000000 right=emu: the Cortex-M4 accepts halfword and byte accesses to MPU_RASR (Cortex-M4 user guide, MPU_RASR); QEMU 7.2 ignores them (its MPU registers take word accesses only)
@ differs 1 emu=0x00000306 qemu=0x00000000 right=emu: as word 0, a halfword read of RASR's upper half
@ differs 2 emu=0x0306a51b qemu=0x00000000 right=emu: as word 0, a byte write of SRD
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {lr}
    POKE MPU_RNR, 2
    POKE MPU_RASR, 0
    ldr r0, =MPU_RASR
    movw r1, #0x001B                @ SIZE 13 (16 KB), enabled
    strh r1, [r0]
    movw r1, #0x0306                @ AP 3, TEX 0, S 1, C 1
    strh r1, [r0, #2]
    PEEK MPU_RASR
    ldr r0, =MPU_RASR
    ldrh r1, [r0, #2]
    LOG r1
    movs r1, #0xA5
    strb r1, [r0, #1]
    PEEK MPU_RASR
    POKE MPU_RASR, 0
    pop {pc}
