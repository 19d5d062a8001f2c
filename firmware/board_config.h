// The board's fixed settings, shared by every image: the system clock from
// the 25 MHz crystal through the PLL, and the console's port and rate.
// Nothing of it is configured at run time.
#pragma once

#include <stdint.h>

#include "chip/sysctl.h"

namespace board {

// 25 MHz crystal, main oscillator, PLL from the 480 MHz VCO, down to 120 MHz.
inline constexpr uint32_t kSysClockConfig =
    SYSCTL_XTAL_25MHZ | SYSCTL_OSC_MAIN | SYSCTL_USE_PLL | SYSCTL_CFG_VCO_480;
inline constexpr uint32_t kSysClockHz = 120000000u;

// The console on UART0 (PA0 receive, PA1 transmit) at 115200 baud.
inline constexpr uint32_t kConsolePort = 0;
inline constexpr uint32_t kConsoleBaud = 115200u;

}  // namespace board
