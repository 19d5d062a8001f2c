/*
 * Memory map of the reset test image on the TM4C1294NCPDT.
 *
 * Flash, from address 0: .intvecs (the vector table, where the core fetches
 * it after reset), .text, .const, .cinit (the initial image of .data).
 * SRAM, from 0x20000000: .vtable (the RAM vector table, 1024-byte aligned as
 * VTOR requires), .bss, .stack (512 bytes; __STACK_TOP just above it), .data.
 * The stack grows down towards the end of .bss, where g_ui32SysClock lies
 * directly below it; there is no guard region, which is why the build
 * checks the worst-case stack depth.
 */

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 1024K
    SRAM  (rwx) : ORIGIN = 0x20000000, LENGTH = 256K
}

ENTRY(_start)

/* The main stack's size: the one place that fixes it. The build's stack
   budget and the emulator's stack check read it from the image. */
__STACK_SIZE = 512;
/* The stack floor section holds one 32-bit variable (g_ui32SysClock). */
SIZEOF_STACK_FLOOR = 4;
/* __VECTOR_COUNT: the part's exception count, defined beside the vector
   table from the same list of exceptions. */
VECTOR_TABLE_BYTES = __VECTOR_COUNT * 4;

SECTIONS
{
    .intvecs 0x00000000 :
    {
        KEEP(*(.intvecs))
    } > FLASH

    .text :
    {
        *(.text .text.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        . = ALIGN(4);
    } > FLASH

    .const :
    {
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > FLASH

    /* Constructors would run before main in a hosted program; this image
       has no code that runs them, so there must be none. */
    .init_array : { KEEP(*(.preinit_array .init_array .init_array.* .ctors .ctors.*)) } > FLASH
    .fini_array : { KEEP(*(.fini_array .fini_array.* .dtors .dtors.*)) } > FLASH

    /* Unwind tables: nothing unwinds (no exceptions), so none are kept. */
    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .gnu.linkonce.armexidx.*) }

    .cinit :
    {
        . = ALIGN(4);
        __data_load__ = .;
    } > FLASH

    .vtable 0x20000000 (NOLOAD) :
    {
        __vtable_start__ = .;
        KEEP(*(.vtable))
        . = ALIGN(4);
        __vtable_end__ = .;
    } > SRAM

    .bss (NOLOAD) : ALIGN(8)
    {
        . = ALIGN(4);
        __bss_start__ = .;
        *(.bss .bss.* COMMON)
        /* The stack floor variable last, ending on the stack's 8-byte
           boundary, so that it lies directly below the stack. */
        . = ALIGN(4);
        . = ALIGN(. + SIZEOF_STACK_FLOOR, 8) - SIZEOF_STACK_FLOOR;
        __stack_floor__ = .;
        *(.bss_stack_floor)
        . = ALIGN(8);
        __bss_end__ = .;
    } > SRAM

    .stack (NOLOAD) : ALIGN(8)
    {
        __STACK_BOTTOM = .;
        . += __STACK_SIZE;
        __STACK_TOP = .;
    } > SRAM

    .data : AT(__data_load__)
    {
        . = ALIGN(4);
        __data_start__ = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end__ = .;
    } > SRAM

    __flash_end__ = __data_load__ + SIZEOF(.data);
    __sram_end__ = .;

    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
}

ASSERT(ADDR(.intvecs) == 0, "the vector table must start at address 0")
ASSERT(SIZEOF(.intvecs) == VECTOR_TABLE_BYTES, "the vector table must hold exactly one entry per exception number")
ASSERT(ADDR(.vtable) == 0x20000000, "the RAM vector table must start SRAM")
ASSERT((ADDR(.vtable) & 1023) == 0, "VTOR needs the RAM vector table on a 1024-byte boundary")
ASSERT(SIZEOF(.vtable) >= VECTOR_TABLE_BYTES, "the RAM vector table needs room for every exception number")
ASSERT(__STACK_TOP - __STACK_BOTTOM == __STACK_SIZE, "the main stack must be __STACK_SIZE bytes")
ASSERT(__STACK_TOP == ADDR(.stack) + SIZEOF(.stack), "__STACK_TOP must lie just above the stack")
ASSERT((__STACK_TOP & 7) == 0, "the stack top must be 8-byte aligned")
ASSERT(__bss_end__ == __STACK_BOTTOM, "the stack must begin right where .bss ends")
ASSERT(__flash_end__ <= ORIGIN(FLASH) + LENGTH(FLASH), "the image exceeds the 1024 KB of flash")
ASSERT(__sram_end__ <= ORIGIN(SRAM) + LENGTH(SRAM), "the image exceeds the 256 KB of SRAM")
ASSERT(SIZEOF(.init_array) == 0 && SIZEOF(.fini_array) == 0, "static constructors or destructors are not allowed")
ASSERT(!DEFINED(malloc) && !DEFINED(_sbrk) && !DEFINED(_sbrk_r), "the firmware must not allocate memory at run time")
