@ Small Thumb programs for the core tests, linked at address 0. Each
@ prog_* entry is started by a test with PC set to it; each ends in a
@ branch to itself (a thread-loop stop). Handlers write a log in SRAM:
@ LOG_COUNT, then one word per event.
    .syntax unified
    .cpu cortex-m4
    .fpu fpv4-sp-d16
    .thumb

@ The chip's register facts, generated from its headers.
#include "hw_equates.inc"

    .equ STACK_TOP,   0x20008000
    .equ LOG_COUNT,   0x20001000
    .equ PARAM_PEND,  0x20001100   @ nonzero: irq0_handler pends IRQ1
    .equ MARKER,      0x20001104
    .equ TICKS,       0x20001108
    .equ SAMPLE,      0x2000110C
    .equ UNMAPPED,    0x30000000   @ nothing behind it
    .equ TIMER0,      0x40030000   @ a block of the chip the emulator does not model

    .macro LOG id
    ldr r0, =LOG_COUNT
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    lsls r2, r1, #2
    movs r3, #\id
    str r3, [r0, r2]
    .endm

    .macro STORE addr, value
    ldr r5, =\addr
    ldr r6, =\value
    str r6, [r5]
    .endm

    .section .text
    .global vectors
vectors:
    .word STACK_TOP
    .word prog_integrity + 1      @ reset: unused by the tests
    .word nmi_handler + 1
    .word hardfault_loop + 1
    .word memmanage_loop + 1
    .word busfault_loop + 1
    .word usagefault_loop + 1
    .word 0, 0, 0, 0
    .word svc_handler + 1
    .word default_loop + 1
    .word 0
    .word default_loop + 1        @ PendSV
    .word systick_handler + 1
    .word irq0_handler + 1
    .word irq1_handler + 1
    .word irq2_fp_handler + 1
    .word irq3_marker_handler + 1
    .word irq4_sample_handler + 1
    .word irq5_control_handler + 1
    .rept 114 - 6
    .word default_loop + 1
    .endr

    .thumb_func
    .global hardfault_loop
hardfault_loop:
    b .
    .thumb_func
    .global memmanage_loop
memmanage_loop:
    b .
    .thumb_func
    .global busfault_loop
busfault_loop:
    b .
    .thumb_func
    .global usagefault_loop
usagefault_loop:
    b .
    .thumb_func
    .global default_loop
default_loop:
    b .

    .thumb_func
nmi_handler:
    LOG 0x02
    bx lr

    .thumb_func
svc_handler:
    LOG 0x0B
    bx lr

    .thumb_func
    .global systick_handler
systick_handler:
    ldr r0, =TICKS
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    bx lr

    @ Logs 0x10 on entry and 0x1F on exit; pends IRQ1 in between if asked.
    .thumb_func
    .global irq0_handler
irq0_handler:
    LOG 0x10
    mov r12, r1                   @ trash r12 as well
    ldr r0, =PARAM_PEND
    ldr r1, [r0]
    cbz r1, 1f
    STORE NVIC_STIR, 1
    dsb
    isb                           @ the pended interrupt is taken from here
1:  LOG 0x1F
    bx lr

    .thumb_func
irq1_handler:
    LOG 0x11
    bx lr

    @ Trashes S0-S15 and FPSCR besides the core registers.
    .thumb_func
irq2_fp_handler:
    ldr r0, =fp_zero
    vldmia r0, {s0-s15}
    movs r1, #0
    vmsr fpscr, r1
    LOG 0x12
    bx lr

    @ Logs 0x30 + the MARKER word seen at entry.
    .thumb_func
irq3_marker_handler:
    ldr r0, =MARKER
    ldr r3, [r0]
    adds r3, #0x30
    ldr r0, =LOG_COUNT
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    lsls r2, r1, #2
    str r3, [r0, r2]
    bx lr

    @ Stores the stacked r0 of the interrupted code in SAMPLE.
    .thumb_func
    .global irq4_sample_handler
irq4_sample_handler:
    ldr r1, [sp]
    ldr r0, =SAMPLE
    str r1, [r0]
    bx lr

    @ Logs CONTROL as it is in the handler.
    .thumb_func
    .global irq5_control_handler
irq5_control_handler:
    mrs r3, control
    ldr r0, =LOG_COUNT
    ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    lsls r2, r1, #2
    str r3, [r0, r2]
    bx lr

    @ Returns with the EXC_RETURN in r4 (set by the thread before SVC).
    .thumb_func
    .global svc_bad_return
svc_bad_return:
    bx r4

    .ltorg

@ --- thread programs -----------------------------------------------------

    .macro SET_PATTERN
    ldr r0, =0x10101010
    ldr r1, =0x21212121
    ldr r2, =0x32323232
    ldr r3, =0x43434343
    ldr r4, =0x54545454
    mov r12, r4
    ldr lr, =0x65656565
    ldr r4, =0xF8000000
    msr APSR_nzcvq, r4
    .endm

    .thumb_func
    .global prog_integrity
prog_integrity:
    STORE NVIC_ISER0, 1
    ldr r5, =NVIC_STIR
    mov.w r6, #0
    SET_PATTERN
    str r6, [r5]
    .global integrity_resume
integrity_resume:
    b .

    .thumb_func
    .global prog_integrity_fp
prog_integrity_fp:
    ldr r5, =CPACR
    ldr r6, [r5]
    orr r6, r6, #0x00F00000
    str r6, [r5]
    dsb
    isb
    ldr r7, =fp_pattern
    vldmia r7, {s0-s15}
    ldr r7, =0xF0000000
    vmsr fpscr, r7
    STORE NVIC_ISER0, 4
    ldr r5, =NVIC_STIR
    mov.w r6, #2
    SET_PATTERN
    str r6, [r5]
    b .

    @ Thread on the process stack, then an interrupt.
    .thumb_func
    .global prog_psp
prog_psp:
    ldr r0, =0x20006000
    msr psp, r0
    movs r0, #2
    msr control, r0
    isb
    STORE NVIC_ISER0, 1
    STORE NVIC_STIR, 0
    .global psp_resume
psp_resume:
    b .

    .thumb_func
    .global prog_pend_two
prog_pend_two:
    STORE NVIC_ISER0, 3
    STORE NVIC_ISPR0, 3
    b .

    .thumb_func
    .global prog_pend_irq0
prog_pend_irq0:
    STORE NVIC_ISER0, 3
    STORE NVIC_STIR, 0
    b .

    .thumb_func
    .global prog_primask
prog_primask:
    STORE NVIC_ISER0, 8
    cpsid i
    STORE NVIC_STIR, 3
    STORE MARKER, 1
    nop
    b 1f
1:  cpsie i
    isb
    STORE MARKER, 2
    b .

    .thumb_func
    .global prog_nmi
prog_nmi:
    cpsid i
    cpsid f
    STORE ICSR, 0x80000000
    b .

    .thumb_func
    .global prog_load_periph
prog_load_periph:
    ldr r5, =0x40000010
    .global load_periph_insn
load_periph_insn:
    ldr r6, [r5]
    nop
    .global load_periph_resume
load_periph_resume:
    b .

    @ The faulting load is the second data access of its block.
    .thumb_func
    .global prog_load_periph_second
prog_load_periph_second:
    ldr r4, =LOG_COUNT
    ldr r5, =0x4000000C
    ldr r6, [r4]
    .global load_periph_second_insn
load_periph_second_insn:
    ldr r7, [r5, #4]
    nop
    b .

    .thumb_func
    .global prog_fp_first
prog_fp_first:
    b 1f
    .global fp_first_insn
fp_first_insn:
1:  vadd.f32 s0, s1, s2
    b .

    .thumb_func
    .global prog_fp_mid
prog_fp_mid:
    movs r0, #1
    adds r0, #2
    .global fp_mid_insn
fp_mid_insn:
    vadd.f32 s0, s1, s2
    b .

    .thumb_func
    .global prog_fp_step
prog_fp_step:   @ an address, then FP instructions: steps go one by one
    movw r0, #0x2000
    movt r0, #0x2000
    vldr s0, [r0]
    vadd.f32 s0, s0, s0
    vmov r1, s0
    b .

    .thumb_func
    .global prog_vtor
prog_vtor:
    STORE VTOR, 0x20000400
    dsb
    isb
    STORE NVIC_ISER0, 1
    STORE NVIC_STIR, 0
    b .

    .thumb_func
    .global alt_irq0_handler
alt_irq0_handler:
    LOG 0x40
    bx lr

    .thumb_func
    .global prog_systick
prog_systick:
    STORE SYST_RVR, 999
    STORE SYST_CVR, 0
    STORE SYST_CSR, 7
1:  adds r7, #1
    b 1b

    .thumb_func
    .global prog_delay
prog_delay:
    STORE NVIC_ISER0, 0x10
    ldr r0, =2000000
    bl delay
    .global delay_done
delay_done:
    b .

    @ The chip support delay routine: 3 cycles per pass.
    .thumb_func
    .global delay
delay:
    subs r0, #1
    bne.n delay
    bx lr
    .global delay_end
delay_end:

    .thumb_func
    .global prog_unmapped
prog_unmapped:
    ldr r5, =0x30000000
    ldr r6, [r5]
    b .

    .thumb_func
    .global prog_exec_periph
prog_exec_periph:
    ldr r5, =0x40000001
    bx r5

    .thumb_func
    .global prog_udf
prog_udf:
    nop
    .global udf_insn
udf_insn:
    udf #0
    b .

    .thumb_func
    .global prog_lockup
prog_lockup:
    cpsid f
    udf #0
    b .

    @ A precise bus fault under FAULTMASK: a lockup at the load.
    .thumb_func
    .global prog_lockup_load
prog_lockup_load:
    cpsid f
    ldr r5, =UNMAPPED
    .global lockup_load_insn
lockup_load_insn:
    ldr r6, [r5]
    b .

    .thumb_func
    .global prog_svc
prog_svc:
    svc #0
    b .

    .thumb_func
    .global prog_flash_store
prog_flash_store:
    ldr r5, =flash_word
    ldr r6, =0x12345678
    str r6, [r5]
    nop
    b 1f
1:  str r6, [r5]
    b 2f
2:  movs r2, #3
3:  str r6, [r5]          @ the same block storing again, after each restore
    subs r2, #1
    bne 3b
    ldr r7, [r5]
    b .

    .thumb_func
    .global prog_sysreset
prog_sysreset:
    STORE AIRCR, 0x05FA0004
    b .

    .thumb_func
    .global prog_wfi
prog_wfi:
    STORE NVIC_ISER0, 1
    wfi
    b .

    .thumb_func
    .global prog_count_loop
prog_count_loop:
    ldr r0, =1000000
1:  add.w r1, r1, #1
    eor.w r2, r2, r1
    subs r0, #1
    bne 1b
    .global count_loop_done
count_loop_done:
    b .

    @ Waits on TICKS, which the SysTick handler counts every 4998 cycles:
    @ an idle loop that interrupts end, each pass three blocks (a call and a
    @ push, so ticks also fall inside a pass). Stops once 5 ticks have come.
    .thumb_func
    .global prog_wait_ticks
prog_wait_ticks:
    STORE SYST_RVR, 4997
    STORE SYST_CVR, 0
    STORE SYST_CSR, 7
    ldr r0, =TICKS
1:  bl read_ticks
    cmp r1, #5
    blo 1b
    .global wait_ticks_done
wait_ticks_done:
    b .

    .thumb_func
read_ticks:
    push {r4, lr}
    ldr r1, [r0]
    pop {r4, pc}

    @ Waits, PRIMASK set, for SysTick to pend or the word at r0 to be
    @ nonzero. Once SysTick pends, clears it (the NVIC state is as before)
    @ and waits again on another word, which is nonzero: that wait ends at
    @ its first pass.
    .thumb_func
    .global prog_wait_reenter
prog_wait_reenter:
    cpsid i
    STORE MARKER, 0
    STORE SAMPLE, 1
    STORE SYST_RVR, 4999
    STORE SYST_CVR, 0
    STORE SYST_CSR, 7
    ldr r6, =ICSR
    ldr r3, =0x04000000           @ PENDSTSET
    ldr r7, =0x02000000           @ PENDSTCLR
    movs r5, #0
    ldr r0, =MARKER
1:  ldr r1, [r6]
    tst r1, r3
    bne 2f
    ldr r2, [r0]
    cmp r2, #0
    mov r2, r5
    beq 1b
    .global wait_reenter_done
wait_reenter_done:
    b .
2:  str r7, [r6]
    ldr r0, =SAMPLE
    b 1b

    @ Waits for SysTick's current value (no interrupt) to pass its reload
    @ and count down to 100. Each pass leaves the registers alike, but the
    @ value it reads changes with time.
    .thumb_func
    .global prog_wait_cvr
prog_wait_cvr:
    STORE SYST_RVR, 9999
    STORE SYST_CVR, 0
    STORE SYST_CSR, 5
    ldr r0, =SYST_CVR
    ldr r3, =5000
    movs r5, #100
    movs r4, #0
1:  ldr r1, [r0]
    cmp r1, r3
    mov r1, r4
    bls 1b
2:  ldr r1, [r0]
    cmp r1, r5
    mov r1, r4
    bhi 2b
    .global wait_cvr_done
wait_cvr_done:
    b .

    @ Waits with PRIMASK set for the SysTick exception to be pending, read
    @ from ICSR: the NVIC state that an event changes ends the wait.
    .thumb_func
    .global prog_wait_pending
prog_wait_pending:
    cpsid i
    STORE SYST_RVR, 4999
    STORE SYST_CVR, 0
    STORE SYST_CSR, 7
    ldr r0, =ICSR
    ldr r3, =0x04000000
    movs r4, #0
1:  ldr r1, [r0]
    tst r1, r3
    mov r1, r4
    beq 1b
    .global wait_pending_done
wait_pending_done:
    b .

    @ Counts to 1000 in SRAM: each pass leaves the registers alike but
    @ changes memory.
    .thumb_func
    .global prog_count_sram
prog_count_sram:
    ldr r0, =SAMPLE
    ldr r3, =1000
    movs r4, #0
    str r4, [r0]
1:  ldr r1, [r0]
    adds r1, #1
    str r1, [r0]
    cmp r1, r3
    mov r1, r4
    bne 1b
    .global count_sram_done
count_sram_done:
    b .

    @ Reads a peripheral register until it reads 1000 or more (the test's
    @ register counts its reads): each pass leaves the registers alike, but
    @ the read has an effect.
    .thumb_func
    .global prog_count_reads
prog_count_reads:
    ldr r0, =0x40000000
    ldr r3, =1000
    movs r4, #0
1:  ldr r1, [r0]
    cmp r1, r3
    mov r1, r4
    blo 1b
    .global count_reads_done
count_reads_done:
    b .

    @ A SysTick interrupt every 4998 cycles, then thread mode waits for ever
    @ in a branch to itself, or in WFI.
    .thumb_func
    .global prog_idle_branch
prog_idle_branch:
    STORE SYST_RVR, 4997
    STORE SYST_CVR, 0
    STORE SYST_CSR, 7
    b .

    .thumb_func
    .global prog_idle_wfi
prog_idle_wfi:
    STORE SYST_RVR, 4997
    STORE SYST_CVR, 0
    STORE SYST_CSR, 7
1:  wfi
    b 1b

    @ Waits on TICKS as prog_wait_ticks does, in passes that each hold an
    @ instruction the core looks at before it runs: an LDRD at its block's
    @ start (checked for alignment: a pass still changes nothing), an LDREX
    @ and CLREX (the exclusive monitor, which a pass comparison does not
    @ see), or a store to flash (refused, then stepped).
    .macro WAIT_TICKS_WITH
    STORE SYST_RVR, 4997
    STORE SYST_CVR, 0
    STORE SYST_CSR, 7
    ldr r0, =TICKS
    ldr r5, =flash_word
    movs r4, #0
    b 1f
    .endm

    .thumb_func
    .global prog_wait_ldrd
prog_wait_ldrd:
    WAIT_TICKS_WITH
1:  ldrd r1, r2, [r0]             @ TICKS and SAMPLE
    cmp r1, #5
    blo 1b
    .global wait_ldrd_done
wait_ldrd_done:
    b .

    .thumb_func
    .global prog_wait_ldrex
prog_wait_ldrex:
    WAIT_TICKS_WITH
1:  ldrex r1, [r0]
    clrex
    cmp r1, #5
    blo 1b
    .global wait_ldrex_done
wait_ldrex_done:
    b .

    .thumb_func
    .global prog_wait_flash_store
prog_wait_flash_store:
    WAIT_TICKS_WITH
1:  str r4, [r5]
    ldr r1, [r0]
    cmp r1, #5
    blo 1b
    .global wait_flash_store_done
wait_flash_store_done:
    b .

    @ Endless loops for the benchmarks: ALU only, and with loads.
    .thumb_func
    .global prog_busy
prog_busy:
1:  adds r1, #1
    eor.w r2, r2, r1
    b 1b

    .thumb_func
    .global prog_busy_loads
prog_busy_loads:
    ldr r5, =flash_word
    ldr r6, =LOG_COUNT
1:  ldr r2, [r5]
    ldr r3, [r6]
    adds r1, #1
    b 1b

@ --- faults: each program ends in a fault handler's loop -----------------

    @ Misaligned multi-word transfers always fault (UNALIGNED). The
    @ faulting instruction sits mid-block or at a block start.
    .thumb_func
    .global prog_ldrd_unaligned
prog_ldrd_unaligned:
    ldr r5, =0x20001002
    movs r7, #0
    .global ldrd_unaligned_insn
ldrd_unaligned_insn:
    ldrd r0, r1, [r5]
    movs r7, #1                   @ must not run
    b .

    @ r0: an aligned address, which the block moves off alignment before
    @ its LDRD: the block's start does not show the fault, its arithmetic does.
    .thumb_func
    .global prog_ldrd_moved_base
prog_ldrd_moved_base:
    movs r7, #0
    adds r0, #2
    .global ldrd_moved_base_insn
ldrd_moved_base_insn:
    ldrd r2, r3, [r0]
    movs r7, #1                   @ must not run
    b .

    .thumb_func
    .global prog_stm_unaligned
prog_stm_unaligned:
    ldr r5, =0x20001001
    movs r7, #0
    b 1f
    .global stm_unaligned_insn
stm_unaligned_insn:
1:  stmia r5!, {r0, r1}
    movs r7, #1
    b .

    @ An aligned LDRD runs.
    .thumb_func
    .global prog_ldrd_aligned
prog_ldrd_aligned:
    ldr r5, =0x20001000
    ldrd r0, r1, [r5]
    movs r7, #1
    b .

    @ Word load from a halfword boundary: allowed, unless CCR.UNALIGN_TRP
    @ (r0 = the CCR bits to set).
    .thumb_func
    .global prog_ldr_unaligned
prog_ldr_unaligned:
    ldr r5, =CCR
    ldr r6, [r5]
    orrs r6, r0
    str r6, [r5]
    dsb
    isb
    ldr r5, =0x20001002
    movs r7, #0
    .global ldr_unaligned_insn
ldr_unaligned_insn:
    ldr r1, [r5]
    movs r7, #1
    b .

    @ Divide by zero: 0, unless CCR.DIV_0_TRP (r0 = the CCR bits to set).
    .thumb_func
    .global prog_div_zero
prog_div_zero:
    ldr r5, =CCR
    ldr r6, [r5]
    orrs r6, r0
    str r6, [r5]
    dsb
    isb
    movs r2, #7
    movs r3, #0
    movs r1, #5
    movs r7, #0
    .global div_zero_insn
div_zero_insn:
    udiv r1, r2, r3
    movs r7, #1
    b .

    @ Interworking branches to an even address: INVSTATE, stacking the target.
    .thumb_func
    .global prog_bx_even
prog_bx_even:
    ldr r5, =even_target
    bx r5

    .thumb_func
    .global prog_pop_even
prog_pop_even:
    ldr r5, =even_target
    push {r5}
    pop {pc}

    .thumb_func
    .global prog_ldr_pc_even
prog_ldr_pc_even:
    ldr r5, =even_target_word
    ldr pc, [r5]

    .align 2
    .global even_target
even_target:
    b .
even_target_word:
    .word even_target

    @ Two loads of one encoding in one block whose registers at the fault
    @ fit both: the base loaded from memory between them (r0: an SRAM
    @ word, the pointer stored after it), or moved by the first one's
    @ write-back (r0: the last word of SRAM, so that the second load is
    @ the first past its end).
    .thumb_func
    .global prog_pointer_then_load
prog_pointer_then_load:
    ldr r3, =0x30000000
    str r3, [r0, #4]
    mov r2, r0
    b 1f                            @ the loads' block starts here
1:  ldr r1, [r0]
    ldr r0, [r2, #4]
    .global pointer_then_load_insn
pointer_then_load_insn:
    ldr r1, [r0]
    movs r7, #1
    b .

    @ The same pair in a loop whose block chains to itself, the first load
    @ faulting in a later pass than the hooked ones last ran in (r0: an
    @ SRAM array of 16 words, made pointers to its start but the ninth).
    .thumb_func
    .global prog_pointer_loads_loop
prog_pointer_loads_loop:
    movs r4, #0
1:  str r0, [r0, r4]
    adds r4, #4
    cmp r4, #64
    bne 1b
    ldr r3, =0x30000000
    str r3, [r0, #32]
    mov r2, r0
    b 2f
    .global pointer_loads_loop_insn
pointer_loads_loop_insn:
2:  ldr r1, [r0]                    @ faults in the seventh pass
    ldr r0, [r2, #4]
    ldr r1, [r0]
    ldr r0, [r2, #12]
    adds r2, #4
    b 2b

    .ltorg                          @ the literals above stay in reach of their loads
    @ More such blocks than the code hooks go round (70, each a pointer
    @ loaded between two loads through it, r0 set for the next block after
    @ them), then one whose second load faults (r0: an SRAM word that
    @ points at itself; the word after the next holds nowhere).
    .thumb_func
    .global prog_pointer_loads_past_hooks
prog_pointer_loads_past_hooks:
    str r0, [r0, #4]
    ldr r3, =0x30000000
    str r3, [r0, #8]
    mov r2, r0
    b 1f
1:
    .rept 70
    ldr r1, [r0]
    ldr r0, [r2, #4]
    ldr r1, [r0]
    mov r0, r2
    b 1f
1:
    .endr
    ldr r1, [r0]
    ldr r0, [r2, #8]
    .global pointer_loads_past_hooks_insn
pointer_loads_past_hooks_insn:
    ldr r1, [r0]
    movs r7, #1
    b .
    .ltorg

    .thumb_func
    .global prog_post_indexed_past_sram
prog_post_indexed_past_sram:
    ldr r1, [r0], #4
    .global post_indexed_past_sram_insn
post_indexed_past_sram_insn:
    ldr r2, [r0], #4
    movs r7, #1
    b .

    @ Loads and fetches with nothing behind the address: precise.
    .thumb_func
    .global prog_load_timer0
prog_load_timer0:
    ldr r5, =TIMER0
    .global load_timer0_insn
load_timer0_insn:
    ldr r6, [r5]
    movs r7, #1
    b .

    .thumb_func
    .global prog_load_dwt
prog_load_dwt:
    ldr r5, =0xE0001004           @ DWT_CYCCNT: the emulator has no DWT
    .global load_dwt_insn
load_dwt_insn:
    ldr r6, [r5]
    movs r7, #1
    b .

    .thumb_func
    .global prog_fetch_unmapped
prog_fetch_unmapped:
    ldr r5, =UNMAPPED + 1
    bx r5

    .thumb_func
    .global prog_fetch_timer0
prog_fetch_timer0:
    ldr r5, =TIMER0 + 1
    bx r5

    @ A store with nothing behind it: buffered, so imprecise; the handler
    @ stacks a later instruction. r0 = the ACTLR bits to set first.
    .thumb_func
    .global prog_store_unmapped
prog_store_unmapped:
    ldr r5, =ACTLR
    str r0, [r5]
    ldr r5, =UNMAPPED
    movs r7, #0
    .global store_unmapped_insn
store_unmapped_insn:
    str r6, [r5]
    .global store_unmapped_next
store_unmapped_next:
    adds r7, #1
    b 1f
1:  adds r7, #1
    b .

    @ A store to a peripheral that answers with an error (the test maps it
    @ at 0x40000000). Same shape as above.
    .thumb_func
    .global prog_store_periph
prog_store_periph:
    ldr r5, =ACTLR
    str r0, [r5]
    ldr r5, =0x40000010
    movs r7, #0
    .global store_periph_insn
store_periph_insn:
    str r6, [r5]
    adds r7, #1
    b 1f
1:  adds r7, #1
    b .

    @ An exception return with an invalid EXC_RETURN (r4): INVPC.
    .thumb_func
    .global prog_bad_return
prog_bad_return:
    svc #1
    b .

    @ An interrupt whose frame cannot be pushed: STKERR.
    .thumb_func
    .global prog_stack_unmapped
prog_stack_unmapped:
    ldr r0, =UNMAPPED + 0x100
    mov sp, r0
    STORE NVIC_ISER0, 1
    STORE NVIC_STIR, 0
    b .

    @ A store to flash and a load of it in the same block.
    .thumb_func
    .global prog_flash_store_same_block
prog_flash_store_same_block:
    ldr r5, =flash_word
    ldr r6, =0x12345678
    str r6, [r5]
    ldr r7, [r5]
    adds r0, r7, #0
    b .

    @ WFI with IRQ0 (priority 0x80) pending and masked: r0 = 1 masks it by
    @ PRIMASK, r0 = 0 by BASEPRI 0x40.
    .thumb_func
    .global prog_wfi_masked
prog_wfi_masked:
    STORE NVIC_IPR0, 0x80
    STORE NVIC_ISER0, 1
    movs r1, #0x40
    cbz r0, 1f
    cpsid i
    movs r1, #0
1:  msr basepri, r1
    isb
    STORE NVIC_ISPR0, 1
    dsb
    wfi
    .global wfi_masked_woke
wfi_masked_woke:
    b .

    @ BASEPRI keeps its implemented bits only.
    .thumb_func
    .global prog_basepri_bits
prog_basepri_bits:
    movs r0, #0xFF
    msr basepri, r0
    isb
    mrs r1, basepri
    movs r0, #0
    msr basepri, r0
    b .

    @ IRQ2 uses the FPU (FPCA set in it), then IRQ5 tail-chains and logs
    @ its CONTROL.
    .thumb_func
    .global prog_fpca_tail_chain
prog_fpca_tail_chain:
    ldr r5, =CPACR
    ldr r6, [r5]
    orr r6, r6, #0x00F00000
    str r6, [r5]
    dsb
    isb
    STORE NVIC_ISER0, 0x24
    STORE NVIC_ISPR0, 0x24
    isb
    b .

    @ LDREX, an SVC between it and its STREX if r4 is nonzero, then the
    @ STREX: its status in r2 (0 stored, 1 failed).
    .thumb_func
    .global prog_exclusive
prog_exclusive:
    ldr r0, =MARKER
    ldrex r1, [r0]
    cmp r4, #0
    beq 1f
    svc #0
1:  movs r3, #5
    strex r2, r3, [r0]
    b .

    .ltorg
    .align 2
    .global flash_word
flash_word:
    .word 0xCAFEF00D
fp_pattern:
    .float 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0
    .float 9.0, 10.0, 11.0, 12.0, 13.0, 14.0, 15.0, 16.0
fp_zero:
    .rept 16
    .word 0
    .endr

    @ Waits on SysTick's count (its own programs, here at the end so that the
    @ programs above keep their addresses).
    .align 2
    @ The same wait with no store in its loop: loads, a compare, a branch.
    .thumb_func
    .global prog_wait_flag
prog_wait_flag:
    STORE SYST_RVR, 4997
    STORE SYST_CVR, 0
    STORE SYST_CSR, 7
    ldr r0, =TICKS
1:  ldr r1, [r0]
    cmp r1, #5
    blo 1b
    .global wait_flag_done
wait_flag_done:
    b .

    @ The same wait counting its passes in SRAM, the store in a block after
    @ the head's: each pass leaves the registers alike but changes SRAM.
    .thumb_func
    .global prog_count_while_waiting
prog_count_while_waiting:
    STORE SYST_RVR, 4997
    STORE SYST_CVR, 0
    STORE SYST_CSR, 7
    ldr r0, =SAMPLE
    ldr r2, =TICKS
    movs r3, #0
    str r3, [r0]
1:  ldr r1, [r2]
    cmp r1, #5
    bhs 2f
    ldr r3, [r0]
    adds r3, #1
    str r3, [r0]
    movs r3, #0
    b 1b
2:
    .global count_while_waiting_done
count_while_waiting_done:
    b .

    @ The same wait storing the tick count each pass through a register the
    @ block sets before the store: the first pass changes SRAM, the others
    @ write back what is there.
    .thumb_func
    .global prog_wait_store_back
prog_wait_store_back:
    STORE SYST_RVR, 4997
    STORE SYST_CVR, 0
    STORE SYST_CSR, 7
    ldr r0, =SAMPLE
    ldr r2, =TICKS
1:  ldr r1, [r2]
    mov r3, r0
    str r1, [r3]
    cmp r1, #5
    blo 1b
    .global wait_store_back_done
wait_store_back_done:
    b .

    @ The same wait reading the tick count into a frame it builds and drops
    @ in the pass, storing through the moved SP: the first pass changes the
    @ frame's words, the others write back what is there.
    .thumb_func
    .global prog_wait_frame
prog_wait_frame:
    STORE SYST_RVR, 4997
    STORE SYST_CVR, 0
    STORE SYST_CSR, 7
    ldr r2, =TICKS
1:  push {r4, r5}
    sub sp, #8
    ldr r1, [r2]
    str r1, [sp, #4]
    add sp, #8
    pop {r4, r5}
    cmp r1, #5
    blo 1b
    .global wait_frame_done
wait_frame_done:
    b .

    @ A wait on the tick count converted and compared in FP registers: each
    @ pass leaves them as it found them (the FPU on first).
    .thumb_func
    .global prog_wait_fp_compare
prog_wait_fp_compare:
    ldr r5, =CPACR
    ldr r6, [r5]
    orr r6, r6, #0x00F00000
    str r6, [r5]
    dsb
    isb
    STORE SYST_RVR, 4997
    STORE SYST_CVR, 0
    STORE SYST_CSR, 7
    ldr r0, =TICKS
    vmov.f32 s1, #5.0
1:  vldr s0, [r0]
    vcvt.f32.u32 s0, s0
    vcmp.f32 s0, s1
    vmrs APSR_nzcv, fpscr
    blt 1b
    .global wait_fp_compare_done
wait_fp_compare_done:
    b .

    @ A wait that counts its passes in s3, which SAMPLE shows at the end:
    @ only an FP register tells one pass from the next.
    .thumb_func
    .global prog_count_in_fp
prog_count_in_fp:
    ldr r5, =CPACR
    ldr r6, [r5]
    orr r6, r6, #0x00F00000
    str r6, [r5]
    dsb
    isb
    STORE SYST_RVR, 4997
    STORE SYST_CVR, 0
    STORE SYST_CSR, 7
    ldr r0, =TICKS
    movs r3, #0
    vmov s3, r3
    vmov.f32 s2, #1.0
1:  vadd.f32 s3, s3, s2
    ldr r1, [r0]
    cmp r1, #5
    blo 1b
    vcvt.u32.f32 s3, s3
    vmov r3, s3
    ldr r0, =SAMPLE
    str r3, [r0]
    .global count_in_fp_done
count_in_fp_done:
    b .

    @ A wait that counts its passes in a word of a frame it builds and
    @ drops, through the moved SP: every pass changes SRAM below SP, which
    @ SAMPLE shows at the end.
    .thumb_func
    .global prog_count_in_frame
prog_count_in_frame:
    STORE SYST_RVR, 4997
    STORE SYST_CVR, 0
    STORE SYST_CSR, 7
    ldr r2, =TICKS
    movs r3, #0
    str r3, [sp, #-8]
1:  sub sp, #8
    ldr r3, [sp]
    adds r3, #1
    str r3, [sp]
    add sp, #8
    movs r3, #0
    ldr r1, [r2]
    cmp r1, #5
    blo 1b
    ldr r3, [sp, #-8]
    ldr r0, =SAMPLE
    str r3, [r0]
    .global count_in_frame_done
count_in_frame_done:
    b .

    .ltorg
