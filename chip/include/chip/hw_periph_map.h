// Where the TM4C1294NCPDT's peripherals live, by the datasheet's names: the
// blocks of the peripheral region beyond the register bases in hw_memmap.h,
// the core's debug blocks on the private peripheral bus, and the bit-band
// aliases. Constants only (target and host builds); the
// board emulator names a bus error's address with it. A block that is not
// listed here may still exist on the chip: the list holds what the register
// sources of this project give.
#pragma once

#include <stdint.h>

#include "chip/hw_memmap.h"

namespace hw {

struct PeriphRange {
    uint32_t base;
    uint32_t size;
    const char* name;
};

inline constexpr PeriphRange PERIPH_MAP[] = {
    {0x40000000u, 0x1000u, "Watchdog Timer 0"},
    {0x40001000u, 0x1000u, "Watchdog Timer 1"},
    {GPIO_PORTA_BASE, 4 * PERIPH_APERTURE, "GPIO Ports A-D (APB)"},
    {0x40008000u, 4 * PERIPH_APERTURE, "SSI0-SSI3"},
    {UART0_BASE, UART_COUNT * PERIPH_APERTURE, "UART0-UART7"},
    {I2C0_BASE, 4 * PERIPH_APERTURE, "I2C0-I2C3"},
    {GPIO_PORTE_BASE, 4 * PERIPH_APERTURE, "GPIO Ports E-H (APB)"},
    {0x40030000u, 6 * PERIPH_APERTURE, "16/32-Bit Timers 0-5"},
    {GPIO_PORTJ_BASE, PERIPH_APERTURE, "GPIO Port J (APB)"},
    {0x40050000u, 0x1000u, "USB"},
    {GPIO_AHB_BASE, GPIO_PORT_COUNT * PERIPH_APERTURE, "GPIO Ports A-Q (AHB)"},
    {0x400AF000u, 0x1000u, "EEPROM and Key Locker"},
    {0x400B8000u, 2 * PERIPH_APERTURE, "I2C8-I2C9"},
    {0x400C0000u, 4 * PERIPH_APERTURE, "I2C4-I2C7"},
    {0x400D0000u, 0x1000u, "EPI0"},
    {0x400E0000u, 2 * PERIPH_APERTURE, "16/32-Bit Timers 6-7"},
    {0x400EC000u, 0x1000u, "Ethernet Controller"},
    {0x400F9000u, 0x1000u, "System Exception Module"},
    {0x400FC000u, 0x1000u, "Hibernation Module"},
    {FLASH_CTRL_BASE, 0x1000u, "Flash memory control"},
    {SYSCTL_BASE, 0x1000u, "System Control"},
    {0x400FF000u, 0x1000u, "uDMA"},
    // The Cortex-M4's private peripheral bus beside the SCS (the core's
    // technical reference manual's memory map).
    {0xE0000000u, 0x1000u, "ITM"},
    {0xE0001000u, 0x1000u, "DWT"},
    {0xE0002000u, 0x1000u, "FPB"},
    {0xE0040000u, 0x1000u, "TPIU"},
    {0xE00FF000u, 0x1000u, "Cortex-M4 ROM table"},
    // Bit-band aliases (datasheet: bit-banding): one word per bit.
    {0x22000000u, 0x02000000u, "SRAM bit-band alias"},
    {0x42000000u, 0x02000000u, "peripheral bit-band alias"},
};

// The listed block holding addr, or nullptr.
inline constexpr const PeriphRange* FindPeriph(uint32_t addr) {
    for (const PeriphRange& r : PERIPH_MAP) {
        if (addr >= r.base && addr - r.base < r.size) return &r;
    }
    return nullptr;
}

}  // namespace hw
