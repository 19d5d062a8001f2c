/*
 * Run-time start-up: the image's entry point, reached from ResetISR and also
 * directly (a debugger that loads the image starts here).
 *
 * Written in assembly so that nothing touches the FPU or calls a library
 * routine before CPACR grants the FPU, and so that the order is exactly:
 *   1. main stack pointer = __STACK_TOP
 *   2. CPACR: full access to CP10 and CP11, other bits kept
 *   3. zero .bss
 *   4. copy the initial image of .data from flash
 *   5. zero .vtable (the RAM vector table)
 *   6. main(); should it return, abort() spins forever.
 * PRIMASK, VTOR, the NVIC and SysTick are left as they were found.
 * The linker script keeps every boundary used here word-aligned.
 */
    .syntax unified
    .thumb

    .section .text._start, "ax", %progbits
    .global _start
    .type _start, %function
    .thumb_func
_start:
    ldr     r0, =__STACK_TOP
    msr     msp, r0

    ldr     r0, =__CPACR                /* both from the chip headers, */
    ldr     r1, [r0]
    ldr     r2, =__CPACR_FPU_ACCESS     /* see ExportStartupFacts */
    orr     r1, r1, r2                  /* CP10, CP11: full access */
    str     r1, [r0]
    dsb
    isb

    movs    r2, #0
    ldr     r0, =__bss_start__
    ldr     r1, =__bss_end__
    bl      zero_words

    ldr     r0, =__data_start__
    ldr     r1, =__data_end__
    ldr     r3, =__data_load__
1:  cmp     r0, r1
    bhs     2f
    ldr     r2, [r3], #4
    str     r2, [r0], #4
    b       1b
2:
    movs    r2, #0
    ldr     r0, =__vtable_start__
    ldr     r1, =__vtable_end__
    bl      zero_words

    bl      main
    b       abort
    .ltorg
    .size _start, . - _start

/* Stores r2 into every word from r0 up to r1. */
    .type zero_words, %function
    .thumb_func
zero_words:
    cmp     r0, r1
    bhs     1f
    str     r2, [r0], #4
    b       zero_words
1:  bx      lr
    .size zero_words, . - zero_words

    .section .text.abort, "ax", %progbits
    .global abort
    .type abort, %function
    .thumb_func
abort:
    b.n     abort                       /* a branch to itself: the stop */
    .size abort, . - abort
