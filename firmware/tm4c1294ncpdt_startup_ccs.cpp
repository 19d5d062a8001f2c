// Flash vector table, reset entry and stop handlers.
//
// The table holds only what is known when the image is linked: the console
// installs its UART handler at run time through the RAM vector table, so
// every device entry here is IntDefaultHandler (or 0 for the interrupt lines
// this part does not implement).

#include "tm4c1294ncpdt_startup_ccs.h"

extern "C" {

// Reset: jump (not call) into the run-time start-up, which sets the stack
// pointer again, so nothing may be pushed here.
__attribute__((naked, noreturn)) void ResetISR() { __asm volatile("b _start"); }

// The stop handlers each branch to themselves: they read and write nothing
// and clear no cause, so a debugger finds the core's state as it stopped.
// Each is its own function (noipa keeps the compiler from folding them into
// one), so the program counter tells which stop was taken.
__attribute__((naked, noreturn, noipa)) void NmiSR() { __asm volatile("b ."); }
__attribute__((naked, noreturn, noipa)) void FaultISR() { __asm volatile("b ."); }
__attribute__((naked, noreturn, noipa)) void IntDefaultHandler() { __asm volatile("b ."); }

}  // extern "C"

#define DEFAULT IntDefaultHandler
#define RESERVED nullptr

// NOLINTNEXTLINE(cppcoreguidelines-avoid-c-arrays)
__attribute__((section(".intvecs"), used)) void (*const g_pfnVectors[130])() = {
    // 0: the initial main stack pointer, not a handler. An address constant,
    // so the table is filled in when the image is linked.
    reinterpret_cast<void (*)()>(&__STACK_TOP),
    ResetISR,           // 1: reset
    NmiSR,              // 2: NMI
    FaultISR,           // 3: hard fault
    DEFAULT,            // 4: memory management fault
    DEFAULT,            // 5: bus fault
    DEFAULT,            // 6: usage fault
    RESERVED, RESERVED, RESERVED, RESERVED,  // 7-10
    DEFAULT,            // 11: SVCall
    DEFAULT,            // 12: debug monitor
    RESERVED,           // 13
    DEFAULT,            // 14: PendSV
    DEFAULT,            // 15: SysTick
    // Device interrupts 0-113 (exception numbers 16-129).
    DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT,  // 16-23
    DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT,  // 24-31
    DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT,  // 32-39
    DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT,  // 40-47
    DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT,  // 48-55
    DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT,  // 56-63
    DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT,  // 64-71
    DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT,  // 72-79
    DEFAULT, DEFAULT, DEFAULT, DEFAULT,                                      // 80-83
    RESERVED, RESERVED,                                                      // 84-85: lines 68, 69
    DEFAULT, DEFAULT, DEFAULT, DEFAULT,                                      // 86-89
    RESERVED,                                                                // 90: line 74
    DEFAULT,                                                                 // 91
    DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT,  // 92-99
    DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT,  // 100-107
    DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT,  // 108-115
    DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT,  // 116-123
    DEFAULT, DEFAULT, DEFAULT, DEFAULT, DEFAULT,                             // 124-128
    RESERVED,                                                                // 129: line 113
};

#undef DEFAULT
#undef RESERVED
