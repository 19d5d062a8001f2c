// System control operations: clock set-up, peripheral clocks and resets,
// the calibrated delay.
#pragma once

#include <stdint.h>

#include "chip/hw_memmap.h"

// Peripheral identifiers, 0xF000ccii: class cc, instance ii.
inline constexpr uint32_t SYSCTL_PERIPH_GPIOA = 0xF0000800u;
inline constexpr uint32_t SYSCTL_PERIPH_GPIOB = 0xF0000801u;
inline constexpr uint32_t SYSCTL_PERIPH_GPIOF = 0xF0000805u;
inline constexpr uint32_t SYSCTL_PERIPH_UART0 = 0xF0001800u;
inline constexpr uint32_t SYSCTL_PERIPH_I2C0 = 0xF0002000u;

// SysCtlClockFreqSet configuration fields.
inline constexpr uint32_t SYSCTL_XTAL_FIELD_SHIFT = 6;  // bits 10:6, crystal code
inline constexpr uint32_t SYSCTL_XTAL_FIELD_MASK = 0x1Fu << 6;
inline constexpr uint32_t SYSCTL_XTAL_16MHZ = 21u << 6;  // the family's crystal-field code; not confirmed for this part
inline constexpr uint32_t SYSCTL_XTAL_25MHZ = 26u << 6;
inline constexpr uint32_t SYSCTL_OSC_FIELD_MASK = 0x7u << 3;  // bits 5:3, 0 = main oscillator
inline constexpr uint32_t SYSCTL_OSC_MAIN = 0u << 3;
inline constexpr uint32_t SYSCTL_OSC_INT = 2u << 3;
inline constexpr uint32_t SYSCTL_OSCONLY_FIELD_MASK = 0x7u << 11;  // bits 13:11, 0 = through the PLL
inline constexpr uint32_t SYSCTL_USE_PLL = 0u << 11;
inline constexpr uint32_t SYSCTL_USE_OSC = 3u << 11;
inline constexpr uint32_t SYSCTL_VCO_FIELD_MASK = 0xFF000000u;
inline constexpr uint32_t SYSCTL_CFG_VCO_480 = 0xF1000000u;
inline constexpr uint32_t SYSCTL_CFG_VCO_320 = 0xF0000000u;

// SysCtlMOSCConfigSet: high-frequency crystal (the range bit alone).
inline constexpr uint32_t SYSCTL_MOSC_HIGHFREQ = 0x10u;

extern "C" {

uint32_t SysCtlClockFreqSet(uint32_t ui32Config, uint32_t ui32SysClock);
void SysCtlMOSCConfigSet(uint32_t ui32Config);
bool SysCtlPeripheralPresent(uint32_t ui32Peripheral);
void SysCtlPeripheralEnable(uint32_t ui32Peripheral);
void SysCtlPeripheralDisable(uint32_t ui32Peripheral);
void SysCtlPeripheralReset(uint32_t ui32Peripheral);
bool SysCtlPeripheralReady(uint32_t ui32Peripheral);

// Runs ui32Count passes of a two-instruction loop (subtract, branch), about
// three core cycles a pass. The board emulator recognises this routine by
// its symbol to fast-forward idle waits.
void SysCtlDelay(uint32_t ui32Count);

}  // extern "C"
