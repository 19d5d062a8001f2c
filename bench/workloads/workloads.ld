/* The workloads' layout: code at 0 (flash on the board, RAM on the
 * mps2-an386 model), data at 0x20000000 on both. */
ENTRY(reset_handler)
MEMORY {
    FLASH (rx) : ORIGIN = 0x00000000, LENGTH = 256K
    RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 64K
}
SECTIONS {
    .text : {
        KEEP(*(.vectors))
        . = 0x40;
        KEEP(*(.params))
        *(.text*) *(.rodata*)
    } > FLASH
    .bss (NOLOAD) : {
        __bss_start__ = .;
        *(.bss*) *(COMMON)
        . = ALIGN(4);
        __bss_end__ = .;
    } > RAM
    /DISCARD/ : { *(.data*) *(.ARM.exidx*) }
    __stack_top__ = ORIGIN(RAM) + LENGTH(RAM);
}
