/* Differential test images: code and vectors at 0 (flash on the board, the
   first RAM on the reference machine, read-only to the cases on both), the
   log and the stacks in the SRAM at 0x20000000 that both machines have. */
ENTRY(reset)
MEMORY {
    code (rx) : ORIGIN = 0x00000000, LENGTH = 256K
    sram (rw) : ORIGIN = 0x20000000, LENGTH = 64K
}
SECTIONS {
    .text : { KEEP(*(.vectors)) *(.text*) *(.rodata*) } > code
    .bss (NOLOAD) : { *(.bss*) } > sram
    .log 0x20001000 (NOLOAD) : { log_start = .; *(.log) } > sram
}
