// Interrupt controller operations. Interrupt numbers are exception numbers:
// device interrupt n is number n + 16.
#pragma once

#include <stdint.h>

#include "chip/hw_nvic.h"

inline constexpr uint32_t NUM_INTERRUPTS = hw::scs::VECTOR_COUNT;  // exception numbers of this part
inline constexpr uint32_t NUM_RAM_VECTORS = 155;  // words copied into the RAM table
inline constexpr uint32_t INT_UART0 = hw::scs::EXC_DEVICE_FIRST + hw::scs::IRQ_UART0;

extern "C" {

// The RAM vector table. It lives in its own section so that the linker
// script can put it on the 1024-byte boundary that VTOR needs.
// Zero-initialised, so never dynamically: the check misreads this declaration.
extern void (*g_pfnRAMVectors[NUM_RAM_VECTORS])();  // NOLINT(bugprone-dynamic-static-initializers)

// Clear / set PRIMASK. Both return true if interrupts were masked before.
bool IntMasterEnable();
bool IntMasterDisable();
void IntEnable(uint32_t ui32Interrupt);
void IntDisable(uint32_t ui32Interrupt);

// Unless VTOR already names g_pfnRAMVectors, copies NUM_RAM_VECTORS words of
// the active table into it and points VTOR there; then sets entry
// ui32Interrupt.
void IntRegister(uint32_t ui32Interrupt, void (*pfnHandler)());

}  // extern "C"
