// The flash vector table and the handlers it names.
#pragma once

#include <stdint.h>

#include "chip/hw_nvic.h"

extern "C" {

// The initial stack pointer, then one handler per exception number of the
// part. Placed at address 0, where the core fetches it after reset.
// (Declarations only: clang-tidy 14 mistakes them for definitions.)
extern void (*const g_pfnVectors[hw::scs::VECTOR_COUNT])();  // NOLINT(bugprone-dynamic-static-initializers)

// Just above the 512-byte main stack; defined by the linker script.
extern uint32_t __STACK_TOP;  // NOLINT(bugprone-dynamic-static-initializers)

// Places a variable directly below the main stack, at the end of .bss: the
// stack has no guard, and an overflow corrupts what lies there first. The
// linker script keeps this section last in .bss and ending where the stack
// begins. Zero at start like the rest of .bss.
#define STACK_FLOOR_VARIABLE __attribute__((section(".bss_stack_floor")))

void ResetISR();
void NmiSR();
void FaultISR();
void IntDefaultHandler();

// Run-time start-up (crt0.S): stack, FPU access, memory, then main(); it
// ends in abort(), a branch to itself, should main() ever return.
void _start();
}
