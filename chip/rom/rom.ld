/*
 * The ROM image: a separate image at 0x01000000 (64 KB) that holds the ROM
 * copies of the chip support operations and the tables that reach them.
 *
 * 0x01000000  four reserved words, 0
 * 0x01000010  the API table: word n points to family n's table
 *             then the family tables, the code and its constants
 *
 * The ROM has no RAM of its own: its code may use the caller's stack and
 * registers only. The RAM region has length 0, and the checks at the end
 * fail the link if anything would need initialised or zeroed data.
 */

MEMORY
{
    ROM (rx) : ORIGIN = 0x01000000, LENGTH = 64K
    NORAM (rw) : ORIGIN = 0x20000000, LENGTH = 0
}

/* Nothing starts here; the entry names the start of the image. The API
   table and the family tables root the section garbage collection. */
ENTRY(g_sROMAPITable)

ROM_APITABLE = 0x01000010;

SECTIONS
{
    .rom_reserved 0x01000000 :
    {
        LONG(0) LONG(0) LONG(0) LONG(0)
    } > ROM

    .rom_apitable ROM_APITABLE :
    {
        KEEP(*(.rom_apitable))
    } > ROM

    .rom_tables :
    {
        KEEP(*(.rom_tables))
    } > ROM

    .text :
    {
        *(.text .text.*)
        . = ALIGN(4);
    } > ROM

    .rodata :
    {
        *(.rodata .rodata.*)
        . = ALIGN(4);
    } > ROM

    /* Nothing unwinds (no exceptions). */
    /DISCARD/ : { *(.ARM.exidx* .ARM.extab* .gnu.linkonce.armexidx.*) }

    /* Anything that would live in RAM lands here and fails the checks. */
    .data : { *(.data .data.*) } > NORAM AT > ROM
    .bss (NOLOAD) : { *(.bss .bss.* COMMON) } > NORAM
    .vtable (NOLOAD) : { *(.vtable) } > NORAM
    .init_array : { *(.preinit_array .init_array .init_array.* .ctors .ctors.*) } > ROM

    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
}

ASSERT(ADDR(.rom_apitable) == 0x01000010, "the API table must sit at 0x01000010")
ASSERT(SIZEOF(.rom_apitable) == 15 * 4, "the API table must hold 15 family words")
ASSERT(SIZEOF(.data) == 0, "the ROM must not have initialised data")
ASSERT(SIZEOF(.bss) == 0, "the ROM must not have zero-initialised data or COMMON symbols")
ASSERT(SIZEOF(.vtable) == 0, "the ROM must not hold the RAM vector table")
ASSERT(SIZEOF(.init_array) == 0, "the ROM has no code that would run constructors")
