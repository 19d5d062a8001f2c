// Flash vector table, reset entry and stop handlers.
//
// The table holds only what is known when the image is linked: the console
// installs its UART handler at run time through the RAM vector table, so
// every device entry here is IntDefaultHandler (or 0 for the interrupt lines
// this part does not implement). The rows come from the part's exception
// list, chip/hw_interrupts.def.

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

namespace {

using Handler = void (*)();

// Reset, NMI and hard fault have handlers of their own; every other system
// exception stops in the default handler.
constexpr Handler SystemHandler(uint32_t ui32Exception) {
    switch (ui32Exception) {
        case hw::scs::EXC_RESET:
            return ResetISR;
        case hw::scs::EXC_NMI:
            return NmiSR;
        case hw::scs::EXC_HARDFAULT:
            return FaultISR;
        default:
            return IntDefaultHandler;
    }
}

}  // namespace

// One row per entry of the part's exception list; a reserved number's row
// is 0.
#define SYSTEM_ROW(number, name) SystemHandler(number),
#define DEVICE_ROW(number, name) IntDefaultHandler,
#define RESERVED_ROW(number) nullptr,

// NOLINTNEXTLINE(cppcoreguidelines-avoid-c-arrays)
__attribute__((section(".intvecs"), used)) void (*const g_pfnVectors[hw::scs::VECTOR_COUNT])() = {
    // 0: the initial main stack pointer, not a handler. An address constant,
    // so the table is filled in when the image is linked.
    reinterpret_cast<void (*)()>(&__STACK_TOP),
    // 1-15: the system exceptions.
    HW_SYSTEM_EXCEPTIONS(SYSTEM_ROW, RESERVED_ROW)
    // From 16: the device interrupts, 0 upwards.
    HW_DEVICE_INTERRUPTS(DEVICE_ROW, RESERVED_ROW)
};

#undef SYSTEM_ROW
#undef DEVICE_ROW
#undef RESERVED_ROW

// The same count as an absolute symbol, __VECTOR_COUNT, for the linker
// script's check that .intvecs holds this table and nothing else. The
// assembler evaluates the sum of the list's rows.
#define VECTOR_COUNT_SUM(...) +1
#define VECTOR_COUNT_EXPRESSION \
    (1 HW_SYSTEM_EXCEPTIONS(VECTOR_COUNT_SUM, VECTOR_COUNT_SUM) HW_DEVICE_INTERRUPTS(VECTOR_COUNT_SUM, VECTOR_COUNT_SUM))
#define VECTOR_COUNT_TEXT(expression) #expression
#define VECTOR_COUNT_STRING(expression) VECTOR_COUNT_TEXT(expression)
static_assert(VECTOR_COUNT_EXPRESSION == hw::scs::VECTOR_COUNT, "one count");
__asm__(".global __VECTOR_COUNT\n\t.set __VECTOR_COUNT, " VECTOR_COUNT_STRING(VECTOR_COUNT_EXPRESSION));
#undef VECTOR_COUNT_STRING
#undef VECTOR_COUNT_TEXT
#undef VECTOR_COUNT_EXPRESSION
#undef VECTOR_COUNT_SUM

namespace {

// Register facts for the run-time start-up (crt0.S), from the chip headers,
// as absolute symbols that its literal loads take: the assembler cannot read
// the headers' constants. The function itself is never called, and the
// linker drops it; the symbols stay.
[[gnu::used]] void ExportStartupFacts() {
    __asm__(".global __CPACR\n\t.set __CPACR, %c0\n\t"
            ".global __CPACR_FPU_ACCESS\n\t.set __CPACR_FPU_ACCESS, %c1"
            :
            : "i"(hw::scs::CPACR), "i"(hw::scs::CPACR_CP10_CP11_FULL));
}

}  // namespace
