@ The MPU's registers: TYPE (8 data regions), CTRL, and a region written
@ through RNR/RBAR/RASR read back.
    .include "diff.inc"
    .thumb_func
    .global main
main:
    push {lr}
    PEEK MPU_TYPE
    PEEK MPU_CTRL
    POKE MPU_RNR, 3
    POKE MPU_RBAR, 0x20004000
    POKE MPU_RASR, 0x0306001B       @ 16 KB (SIZE 13), AP full access, enabled
    PEEK MPU_RNR
    PEEK MPU_RBAR
    PEEK MPU_RASR
    POKE MPU_RBAR, 0x20008015       @ VALID: selects region 5
    PEEK MPU_RNR
    PEEK MPU_RBAR
    pop {pc}
