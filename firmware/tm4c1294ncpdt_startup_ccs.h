// The flash vector table and the handlers it names.
#pragma once

#include <stdint.h>

extern "C" {

// 130 entries: the initial stack pointer, then one handler per exception
// number. Placed at address 0, where the core fetches it after reset.
extern void (*const g_pfnVectors[130])();

// Just above the 512-byte main stack; defined by the linker script.
extern uint32_t __STACK_TOP;

void ResetISR();
void NmiSR();
void FaultISR();
void IntDefaultHandler();

// Run-time start-up (crt0.S): stack, FPU access, memory, then main().
void _start();
// Where the run-time start-up ends if main() ever returns: spins forever.
void abort();
}
