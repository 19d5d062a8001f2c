// Memory map of the TM4C1294NCPDT: the regions and the register bases that
// the firmware, its ROM stand-in and the board emulator all use.
// Shared by the target build and the host build, so it holds constants only.
#pragma once

#include <stdint.h>

namespace hw {

// Memory regions. Flash/SRAM sizes and the ROM base are not confirmed
// against the datasheet's memory map page (high confidence from the part
// number class); the ROM API table address is this project's ROM contract.
inline constexpr uint32_t FLASH_BASE = 0x00000000u;
inline constexpr uint32_t FLASH_SIZE = 1024u * 1024u;
inline constexpr uint32_t ROM_BASE = 0x01000000u;
inline constexpr uint32_t ROM_SIZE = 64u * 1024u;
inline constexpr uint32_t ROM_APITABLE = 0x01000010u;
inline constexpr uint32_t SRAM_BASE = 0x20000000u;
inline constexpr uint32_t SRAM_SIZE = 256u * 1024u;

// GPIO ports, legacy APB apertures. The firmware addresses ports A, B and F
// here. Whether the APB apertures exist on this part is not confirmed (the
// register descriptions list only the AHB copies); the emulator aliases both
// apertures to the same port.
inline constexpr uint32_t GPIO_PORTA_BASE = 0x40004000u;
inline constexpr uint32_t GPIO_PORTB_BASE = 0x40005000u;
inline constexpr uint32_t GPIO_PORTC_BASE = 0x40006000u;
inline constexpr uint32_t GPIO_PORTD_BASE = 0x40007000u;
inline constexpr uint32_t GPIO_PORTE_BASE = 0x40024000u;
inline constexpr uint32_t GPIO_PORTF_BASE = 0x40025000u;
inline constexpr uint32_t GPIO_PORTG_BASE = 0x40026000u;
inline constexpr uint32_t GPIO_PORTH_BASE = 0x40027000u;
inline constexpr uint32_t GPIO_PORTJ_BASE = 0x4003D000u;

// GPIO ports, AHB apertures: port n (A=0 ... Q=14, no I, no O) at
// GPIO_AHB_BASE + n * 0x1000.
inline constexpr uint32_t GPIO_AHB_BASE = 0x40058000u;
inline constexpr uint32_t GPIO_PORT_COUNT = 15u;

// UART0..7 at UART0_BASE + n * 0x1000.
inline constexpr uint32_t UART0_BASE = 0x4000C000u;
inline constexpr uint32_t UART_COUNT = 8u;

// I2C0..3 at I2C0_BASE + n * 0x1000; I2C4..9 live elsewhere (I2C_BASES).
inline constexpr uint32_t I2C0_BASE = 0x40020000u;
inline constexpr uint32_t I2C_COUNT = 10u;
inline constexpr uint32_t I2C_BASES[I2C_COUNT] = {I2C0_BASE,   0x40021000u, 0x40022000u, 0x40023000u, 0x400C0000u,
                                                  0x400C1000u, 0x400C2000u, 0x400C3000u, 0x400B8000u, 0x400B9000u};

// General-purpose timers 0..7 (16/32-bit) and the two watchdogs.
inline constexpr uint32_t TIMER_COUNT = 8u;
inline constexpr uint32_t TIMER_BASES[TIMER_COUNT] = {0x40030000u, 0x40031000u, 0x40032000u, 0x40033000u,
                                                      0x40034000u, 0x40035000u, 0x400E0000u, 0x400E1000u};
inline constexpr uint32_t WATCHDOG_COUNT = 2u;
inline constexpr uint32_t WATCHDOG_BASES[WATCHDOG_COUNT] = {0x40000000u, 0x40001000u};

inline constexpr uint32_t SYSCTL_BASE = 0x400FE000u;
inline constexpr uint32_t FLASH_CTRL_BASE = 0x400FD000u;

// Size of one peripheral register aperture.
inline constexpr uint32_t PERIPH_APERTURE = 0x1000u;

// Private peripheral bus: SysTick, NVIC and the system control block.
inline constexpr uint32_t SCS_BASE = 0xE000E000u;
inline constexpr uint32_t SCS_SIZE = 0x1000u;  // 0xE000E000-0xE000EFFF (ARMv7-M B3.2)

}  // namespace hw
