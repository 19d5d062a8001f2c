@ Waits on peripheral registers, for the idle-skip tests: one image, linked
@ at address 0, each wait_* program started by the test with PC set to it.
@ They run at the reset clock (16 MHz PIOSC) with no interrupt enabled, so
@ each ends in a branch to itself that stops the run; a test compares where
@ and when with and without the skip.
@
@ wait_uart_tx: sends "ab", waits on FR.BUSY while they shift out, sends
@   "c", waits on FR.TXFE, then on BUSY again.
@ wait_clocks: powers the crystal and waits on RIS.MOSCPUPRIS, then powers
@   the PLL and waits on PLLSTAT.LOCK.
@ poll_clocks: the chip layer's bounded waits: powers the crystal and polls
@   RIS.MOSCPUPRIS at most 100000 times, then powers the PLL and polls
@   PLLSTAT.LOCK at most 100 times (too few: the count runs out).
@ poll_naming_count: a poll of RIS shaped like a bounded one whose test
@   names its count: it leaves with 200 of its 1000 passes left (not a
@   plain countdown: never skipped).
@ wait_i2c_bus: muxes PB2/PB3 to I2C0 and waits on MCS.BUSBSY to be set
@   (a device takes the bus), then to be clear.
@ wait_rx_two_reads: waits on FR.RXFE, then after a long stretch reads CTL
@   (an event that the late read runs changes what the next pass reads).
@ read_uart_dr: reads UART0's DR until a byte comes (each read pops the
@   receive FIFO: never idle).
@ wait_systick_current: waits on SysTick's current value, which moves with
@   time (never idle).
@ wait_ticks_uart: SysTick interrupts every 1601 cycles and count in SRAM;
@   a loop waits, again and again, until that count or UART0's FR moves
@   (its pass reads FR in one block, the count in the next), and every
@   fourth wait queues a byte first, so that FR moves inside the wait as
@   the byte shifts out, an event that is no interrupt. FR at each wait's
@   end folds into r8; after 200 ticks SysTick stops.
@ wait_ticks_inner: waits for 20 of the same ticks in a loop whose pass
@   holds a loop of its own (three passes of a count that starts anew).
@ Every wait's pass leaves the registers as it found them.
    .syntax unified
    .cpu cortex-m4
    .thumb

#include "hw_equates.inc"

    .equ STACK_TOP, 0x20000400
    .equ IBRD_115200, 8             @ 16e6 / (16 * 115200) = 8 + 44/64
    .equ FBRD_115200, 44
    .equ PLL_N_25MHZ, 4             @ 25 MHz / (N + 1) = 5 MHz reference
    .equ PLL_MINT_480MHZ, 96        @ 5 MHz x 96 = 480 MHz

    .macro SET addr, bits
    ldr r0, =\addr
    ldr r1, [r0]
    ldr r2, =\bits
    orrs r1, r2
    str r1, [r0]
    .endm

    .macro STORE addr, value
    ldr r0, =\addr
    ldr r1, =\value
    str r1, [r0]
    .endm

    @ Waits while (word at addr & bits) compares \cond with zero.
    .macro WAIT addr, bits, cond
    ldr r0, =\addr
    ldr r3, =\bits
    movs r4, #0
1:  ldr r1, [r0]
    tst r1, r3
    mov r1, r4
    b\cond 1b
    .endm

    .section .text
    .global vectors
vectors:
    .word STACK_TOP
    .word wait_uart_tx + 1
    .rept EXC_SYSTICK - 2
    .word stop + 1
    .endr
    .word tick_handler + 1
    .rept VECTOR_COUNT - EXC_SYSTICK - 1
    .word stop + 1
    .endr

    .thumb_func
    .type stop, %function
stop:
    b .

    @ Clocks UART0 and port A, muxes PA0/PA1 and opens UART0 at 115200 8N1.
    .thumb_func
    .type uart0_open, %function
uart0_open:
    SET SYSCTL_RCGCGPIO, 1
    SET SYSCTL_RCGCUART, 1
    WAIT SYSCTL_PRGPIO, 1, eq
    WAIT SYSCTL_PRUART, 1, eq
    SET GPIOA_AFSEL, GPIOA_UART0_PINS
    SET GPIOA_DEN, GPIOA_UART0_PINS
    SET GPIOA_PCTL, GPIOA_UART0_PCTL
    STORE UART0_IBRD, IBRD_115200
    STORE UART0_FBRD, FBRD_115200
    STORE UART0_LCRH, UART_LCRH_WLEN_8 | UART_LCRH_FEN
    STORE UART0_CTL, UART_CTL_ENABLE
    bx lr

    .thumb_func
    .global wait_uart_tx
    .type wait_uart_tx, %function
wait_uart_tx:
    bl uart0_open
    STORE UART0_DR, 'a'
    STORE UART0_DR, 'b'
    WAIT UART0_FR, UART_FR_BUSY, ne
    STORE UART0_DR, 'c'
    WAIT UART0_FR, UART_FR_TXFE, eq
    WAIT UART0_FR, UART_FR_BUSY, ne
    .global wait_uart_tx_done
wait_uart_tx_done:
    b .

    .thumb_func
    .global wait_clocks
    .type wait_clocks, %function
wait_clocks:
    STORE SYSCTL_MOSCCTL, SYSCTL_MOSCCTL_OSCRNG
    WAIT SYSCTL_RIS, SYSCTL_INT_MOSCPUPRIS, eq
    STORE SYSCTL_PLLFREQ1, PLL_N_25MHZ
    STORE SYSCTL_PLLFREQ0, SYSCTL_PLLFREQ0_PLLPWR | PLL_MINT_480MHZ
    WAIT SYSCTL_PLLSTAT, SYSCTL_PLLSTAT_LOCK, eq
    .global wait_clocks_done
wait_clocks_done:
    b .

    @ Polls (addr & bits) up to \count times, the count in r0, as compiled
    @ code does: ldr, lsls (the bit to N), bmi out, subs, bne.
    .macro POLL addr, bit, count, out
    ldr r2, =\addr
    ldr r0, =\count
1:  ldr r1, [r2]
    lsls r1, r1, #(31 - \bit)
    bmi \out
    subs r0, #1
    bne 1b
    .endm

    .thumb_func
    .global poll_clocks
    .type poll_clocks, %function
poll_clocks:
    STORE SYSCTL_MOSCCTL, SYSCTL_MOSCCTL_OSCRNG
    POLL SYSCTL_RIS, 8, 100000, 2f
    b poll_clocks_no_crystal
2:  STORE SYSCTL_PLLFREQ1, PLL_N_25MHZ
    STORE SYSCTL_PLLFREQ0, SYSCTL_PLLFREQ0_PLLPWR | PLL_MINT_480MHZ
    POLL SYSCTL_PLLSTAT, 0, 100, poll_clocks_locked
    .global poll_clocks_done
poll_clocks_done:           @ the PLL's count ran out
    b .
poll_clocks_no_crystal:
    b .
poll_clocks_locked:
    b .

    .thumb_func
    .global poll_naming_count
    .type poll_naming_count, %function
poll_naming_count:
    STORE SYSCTL_MOSCCTL, SYSCTL_MOSCCTL_OSCRNG
    ldr r2, =SYSCTL_RIS
    ldr r0, =1000
1:  ldr r1, [r2]
    cmp r0, #200
    beq.n poll_naming_count_done
    subs r0, #1
    bne 1b
    b .
    .global poll_naming_count_done
poll_naming_count_done:
    b .

    .thumb_func
    .global wait_i2c_bus
    .type wait_i2c_bus, %function
wait_i2c_bus:
    SET SYSCTL_RCGCGPIO, 2
    SET SYSCTL_RCGCI2C, 1
    WAIT SYSCTL_PRGPIO, 2, eq
    WAIT SYSCTL_PRI2C, 1, eq
    SET GPIOB_AFSEL, GPIOB_I2C0_PINS
    SET GPIOB_DEN, GPIOB_I2C0_PINS
    SET GPIOB_PCTL, GPIOB_I2C0_PCTL
    WAIT I2C0_MCS, I2C_MCS_BUSBSY, eq
    WAIT I2C0_MCS, I2C_MCS_BUSBSY, ne
    .global wait_i2c_bus_done
wait_i2c_bus_done:
    b .

    .thumb_func
    .global wait_rx_two_reads
    .type wait_rx_two_reads, %function
wait_rx_two_reads:
    bl uart0_open
    ldr r0, =UART0_FR
    ldr r2, =UART0_CTL
    ldr r3, =UART_FR_RXFE
    movs r4, #0
    ldr r5, =1000           @ a while first, so that a byte can come in any pass
3:  subs r5, #1
    bne 3b
    .global wait_rx_head
wait_rx_head:
    ldr r1, [r0]
    tst r1, r3
    beq wait_rx_done
    .rept 64
    mov r1, r4
    .endr
    ldr r1, [r2]
    mov r1, r4
    b wait_rx_head
    .global wait_rx_done
wait_rx_done:
    b .

    .thumb_func
    .global read_uart_dr
    .type read_uart_dr, %function
read_uart_dr:
    bl uart0_open
    ldr r0, =UART0_DR
    movs r4, #0
1:  ldr r1, [r0]
    cmp r1, #0
    mov r1, r4
    beq 1b
    .global read_uart_dr_done
read_uart_dr_done:
    b .

    .thumb_func
    .global wait_systick_current
    .type wait_systick_current, %function
wait_systick_current:
    STORE SYST_RVR, 99999
    STORE SYST_CVR, 0
    STORE SYST_CSR, SYST_CSR_COUNT
    WAIT SYST_CVR, 0xFFFFFC00, ne   @ until it counts below 1024
    .global wait_systick_current_done
wait_systick_current_done:
    b .

    .equ TICK_COUNT, 0x20000000     @ the SysTick handler's count

    .thumb_func
    .type tick_handler, %function
tick_handler:
    ldr r1, =TICK_COUNT
    ldr r2, [r1]
    adds r2, #1
    str r2, [r1]
    bx lr

    .thumb_func
    .global wait_ticks_uart
    .type wait_ticks_uart, %function
wait_ticks_uart:
    bl uart0_open
    STORE TICK_COUNT, 0
    STORE SYST_RVR, 1600
    STORE SYST_CVR, 0
    STORE SYST_CSR, SYST_CSR_RUN
    ldr r5, =UART0_FR
    ldr r6, =TICK_COUNT
    ldr r7, =UART0_DR
    movs r0, #0             @ waits ended
    mov r8, r0
4:  tst r0, #3              @ every fourth wait, a byte to send first
    bne 5f
    movs r1, #'x'
    str r1, [r7]
5:  ldr r2, [r6]            @ the count and FR as the wait begins
    ldr r3, [r5]
6:  ldr r1, [r5]            @ the wait: until FR or the count moves
    cmp r1, r3
    bne 7f
    ldr r4, [r6]            @ the count, in a block where FR's next change often falls
    .rept 16
    mov r1, r1
    .endr
    cmp r4, r2
    beq 6b
7:  eor r8, r1, r8, ror #3
    ldr r4, [r6]
    adds r0, #1
    cmp r4, #200
    blo 4b
    STORE SYST_CSR, 0
    .global wait_ticks_uart_done
wait_ticks_uart_done:
    b .

    .thumb_func
    .global wait_ticks_inner
    .type wait_ticks_inner, %function
wait_ticks_inner:
    STORE TICK_COUNT, 0
    STORE SYST_RVR, 1600
    STORE SYST_CVR, 0
    STORE SYST_CSR, SYST_CSR_RUN
    ldr r6, =TICK_COUNT
    movs r0, #0
8:  ldr r2, [r6]
9:  movs r1, #3             @ the inner loop
1:  subs r1, #1
    bne 1b
    ldr r4, [r6]
    cmp r4, r2
    beq 9b
    adds r0, #1
    cmp r0, #20
    blo 8b
    STORE SYST_CSR, 0
    .global wait_ticks_inner_done
wait_ticks_inner_done:
    b .

    .ltorg
