// Architectural registers of the Cortex-M4 system control space: SysTick,
// NVIC and the system control block.
#pragma once

#include <stdint.h>

#include "chip/hw_interrupts.def"
#include "chip/hw_memmap.h"

namespace hw::scs {

inline constexpr uint32_t SYST_CSR = 0xE000E010u;
inline constexpr uint32_t SYST_RVR = 0xE000E014u;
inline constexpr uint32_t SYST_CVR = 0xE000E018u;
inline constexpr uint32_t SYST_CALIB = 0xE000E01Cu;

inline constexpr uint32_t NVIC_ISER0 = 0xE000E100u;
inline constexpr uint32_t NVIC_ICER0 = 0xE000E180u;
inline constexpr uint32_t NVIC_ISPR0 = 0xE000E200u;
inline constexpr uint32_t NVIC_ICPR0 = 0xE000E280u;
inline constexpr uint32_t NVIC_IABR0 = 0xE000E300u;
inline constexpr uint32_t NVIC_IPR0 = 0xE000E400u;
inline constexpr uint32_t NVIC_STIR = 0xE000EF00u;
inline constexpr uint32_t NVIC_STIR_INTID_MASK = 0x1FFu;  // the device interrupt to pend
inline constexpr uint32_t NVIC_REG_WORDS = 4;  // ISER0..3 etc. cover device interrupts 0..127

inline constexpr uint32_t CPUID = 0xE000ED00u;
inline constexpr uint32_t ICSR = 0xE000ED04u;
inline constexpr uint32_t VTOR = 0xE000ED08u;
inline constexpr uint32_t AIRCR = 0xE000ED0Cu;
inline constexpr uint32_t SCR = 0xE000ED10u;
inline constexpr uint32_t CCR = 0xE000ED14u;
inline constexpr uint32_t SHPR1 = 0xE000ED18u;
inline constexpr uint32_t SHPR2 = 0xE000ED1Cu;
inline constexpr uint32_t SHPR3 = 0xE000ED20u;
inline constexpr uint32_t SHCSR = 0xE000ED24u;
inline constexpr uint32_t CFSR = 0xE000ED28u;
inline constexpr uint32_t HFSR = 0xE000ED2Cu;
inline constexpr uint32_t MMFAR = 0xE000ED34u;
inline constexpr uint32_t BFAR = 0xE000ED38u;
inline constexpr uint32_t CPACR = 0xE000ED88u;
// The FP extension's context registers: FP context control, the address of
// the reserved FP frame space, the default FPSCR of a new FP context.
inline constexpr uint32_t FPCCR = 0xE000EF34u;
inline constexpr uint32_t FPCAR = 0xE000EF38u;
inline constexpr uint32_t FPDSCR = 0xE000EF3Cu;
inline constexpr uint32_t FPCCR_LSPACT = 1u << 0;
inline constexpr uint32_t FPCCR_USER = 1u << 1;
inline constexpr uint32_t FPCCR_THREAD = 1u << 3;
inline constexpr uint32_t FPCCR_HFRDY = 1u << 4;
inline constexpr uint32_t FPCCR_MMRDY = 1u << 5;
inline constexpr uint32_t FPCCR_BFRDY = 1u << 6;
inline constexpr uint32_t FPCCR_MONRDY = 1u << 8;
inline constexpr uint32_t FPCCR_LSPEN = 1u << 30;
inline constexpr uint32_t FPCCR_ASPEN = 1u << 31;
inline constexpr uint32_t FPCAR_ADDRESS_MASK = 0xFFFFFFF8u;
inline constexpr uint32_t FPDSCR_WRITABLE = 0x07C00000u;  // AHP, DN, FZ, RMode
inline constexpr uint32_t ICTR = 0xE000E004u;   // interrupt controller type
inline constexpr uint32_t ACTLR = 0xE000E008u;  // auxiliary control
// ACTLR.DISDEFWBUF: stores are not buffered, so their bus faults are precise.
inline constexpr uint32_t ACTLR_DISDEFWBUF = 1u << 1;

// The memory protection unit (PMSAv7, B3.5): 8 unified regions. RBAR_A1..A3
// and RASR_A1..A3 alias RBAR and RASR.
inline constexpr uint32_t MPU_TYPE = 0xE000ED90u;
inline constexpr uint32_t MPU_CTRL = 0xE000ED94u;
inline constexpr uint32_t MPU_RNR = 0xE000ED98u;
inline constexpr uint32_t MPU_RBAR = 0xE000ED9Cu;
inline constexpr uint32_t MPU_RASR = 0xE000EDA0u;
inline constexpr uint32_t MPU_RBAR_A1 = 0xE000EDA4u;
inline constexpr uint32_t MPU_RASR_A1 = 0xE000EDA8u;
inline constexpr uint32_t MPU_RBAR_A2 = 0xE000EDACu;
inline constexpr uint32_t MPU_RASR_A2 = 0xE000EDB0u;
inline constexpr uint32_t MPU_RBAR_A3 = 0xE000EDB4u;
inline constexpr uint32_t MPU_RASR_A3 = 0xE000EDB8u;
inline constexpr uint32_t MPU_REGIONS = 8;
inline constexpr uint32_t MPU_TYPE_DREGION_SHIFT = 8;  // data regions; IREGION 0: unified
inline constexpr uint32_t MPU_CTRL_ENABLE = 1u << 0;
inline constexpr uint32_t MPU_CTRL_HFNMIENA = 1u << 1;
inline constexpr uint32_t MPU_CTRL_PRIVDEFENA = 1u << 2;
inline constexpr uint32_t MPU_RNR_REGION_MASK = 0xFFu;
inline constexpr uint32_t MPU_RBAR_ADDR_MASK = 0xFFFFFFE0u;
inline constexpr uint32_t MPU_RBAR_VALID = 1u << 4;
inline constexpr uint32_t MPU_RBAR_REGION_MASK = 0xFu;
inline constexpr uint32_t MPU_RASR_ENABLE = 1u << 0;
inline constexpr uint32_t MPU_RASR_SIZE_SHIFT = 1;
inline constexpr uint32_t MPU_RASR_SIZE_MASK = 0x1Fu << 1;  // region size 2^(SIZE+1) bytes
inline constexpr uint32_t MPU_RASR_SRD_SHIFT = 8;
inline constexpr uint32_t MPU_RASR_SRD_MASK = 0xFFu << 8;  // a set bit disables a subregion
inline constexpr uint32_t MPU_RASR_B = 1u << 16;
inline constexpr uint32_t MPU_RASR_C = 1u << 17;
inline constexpr uint32_t MPU_RASR_S = 1u << 18;
inline constexpr uint32_t MPU_RASR_TEX_MASK = 0x7u << 19;
inline constexpr uint32_t MPU_RASR_AP_SHIFT = 24;
inline constexpr uint32_t MPU_RASR_AP_MASK = 0x7u << 24;
inline constexpr uint32_t MPU_RASR_XN = 1u << 28;
inline constexpr uint32_t MPU_RASR_WRITABLE = MPU_RASR_XN | MPU_RASR_AP_MASK | MPU_RASR_TEX_MASK | MPU_RASR_S |
                                              MPU_RASR_C | MPU_RASR_B | MPU_RASR_SRD_MASK | MPU_RASR_SIZE_MASK |
                                              MPU_RASR_ENABLE;

// SYST_CSR.
inline constexpr uint32_t SYST_CSR_ENABLE = 1u << 0;
inline constexpr uint32_t SYST_CSR_TICKINT = 1u << 1;
inline constexpr uint32_t SYST_CSR_CLKSOURCE = 1u << 2;
inline constexpr uint32_t SYST_CSR_COUNTFLAG = 1u << 16;

// ICSR.
inline constexpr uint32_t ICSR_VECTACTIVE_MASK = 0x1FFu;
inline constexpr uint32_t ICSR_RETTOBASE = 1u << 11;
inline constexpr uint32_t ICSR_VECTPENDING_SHIFT = 12;
inline constexpr uint32_t ICSR_VECTPENDING_MASK = 0x1FFu << 12;
inline constexpr uint32_t ICSR_ISRPENDING = 1u << 22;
inline constexpr uint32_t ICSR_PENDSTCLR = 1u << 25;
inline constexpr uint32_t ICSR_PENDSTSET = 1u << 26;
inline constexpr uint32_t ICSR_PENDSVCLR = 1u << 27;
inline constexpr uint32_t ICSR_PENDSVSET = 1u << 28;
inline constexpr uint32_t ICSR_NMIPENDSET = 1u << 31;

// VTOR: bits 9:0 read as zero on this part, so a table is 1024-byte aligned.
inline constexpr uint32_t VTOR_OFFSET_MASK = 0xFFFFFC00u;

// AIRCR.
inline constexpr uint32_t AIRCR_VECTKEY = 0x05FAu << 16;
inline constexpr uint32_t AIRCR_VECTKEYSTAT = 0xFA05u << 16;
inline constexpr uint32_t AIRCR_PRIGROUP_SHIFT = 8;
inline constexpr uint32_t AIRCR_PRIGROUP_MASK = 0x7u << 8;
inline constexpr uint32_t AIRCR_SYSRESETREQ = 1u << 2;
inline constexpr uint32_t AIRCR_VECTCLRACTIVE = 1u << 1;
inline constexpr uint32_t AIRCR_VECTRESET = 1u << 0;  // local reset; defined only in Debug state

// SCR.
inline constexpr uint32_t SCR_SLEEPONEXIT = 1u << 1;
inline constexpr uint32_t SCR_SLEEPDEEP = 1u << 2;
inline constexpr uint32_t SCR_SEVONPEND = 1u << 4;

// CCR: STKALIGN set at reset.
inline constexpr uint32_t CCR_NONBASETHRDENA = 1u << 0;
inline constexpr uint32_t CCR_USERSETMPEND = 1u << 1;
inline constexpr uint32_t CCR_UNALIGN_TRP = 1u << 3;
inline constexpr uint32_t CCR_DIV_0_TRP = 1u << 4;
inline constexpr uint32_t CCR_BFHFNMIGN = 1u << 8;
inline constexpr uint32_t CCR_STKALIGN = 1u << 9;

// SHCSR.
inline constexpr uint32_t SHCSR_MEMFAULTACT = 1u << 0;
inline constexpr uint32_t SHCSR_BUSFAULTACT = 1u << 1;
inline constexpr uint32_t SHCSR_USGFAULTACT = 1u << 3;
inline constexpr uint32_t SHCSR_SVCALLACT = 1u << 7;
inline constexpr uint32_t SHCSR_MONITORACT = 1u << 8;
inline constexpr uint32_t SHCSR_PENDSVACT = 1u << 10;
inline constexpr uint32_t SHCSR_SYSTICKACT = 1u << 11;
inline constexpr uint32_t SHCSR_USGFAULTPENDED = 1u << 12;
inline constexpr uint32_t SHCSR_MEMFAULTPENDED = 1u << 13;
inline constexpr uint32_t SHCSR_BUSFAULTPENDED = 1u << 14;
inline constexpr uint32_t SHCSR_SVCALLPENDED = 1u << 15;
inline constexpr uint32_t SHCSR_MEMFAULTENA = 1u << 16;
inline constexpr uint32_t SHCSR_BUSFAULTENA = 1u << 17;
inline constexpr uint32_t SHCSR_USGFAULTENA = 1u << 18;

// CFSR: MMFSR 7:0, BFSR 15:8, UFSR 31:16.
inline constexpr uint32_t CFSR_IACCVIOL = 1u << 0;
inline constexpr uint32_t CFSR_DACCVIOL = 1u << 1;
inline constexpr uint32_t CFSR_MUNSTKERR = 1u << 3;
inline constexpr uint32_t CFSR_MSTKERR = 1u << 4;
inline constexpr uint32_t CFSR_MLSPERR = 1u << 5;
inline constexpr uint32_t CFSR_MMARVALID = 1u << 7;
inline constexpr uint32_t CFSR_IBUSERR = 1u << 8;
inline constexpr uint32_t CFSR_PRECISERR = 1u << 9;
inline constexpr uint32_t CFSR_IMPRECISERR = 1u << 10;
inline constexpr uint32_t CFSR_UNSTKERR = 1u << 11;
inline constexpr uint32_t CFSR_STKERR = 1u << 12;
inline constexpr uint32_t CFSR_LSPERR = 1u << 13;
inline constexpr uint32_t CFSR_BFARVALID = 1u << 15;
inline constexpr uint32_t CFSR_UNDEFINSTR = 1u << 16;
inline constexpr uint32_t CFSR_INVSTATE = 1u << 17;
inline constexpr uint32_t CFSR_INVPC = 1u << 18;
inline constexpr uint32_t CFSR_NOCP = 1u << 19;
inline constexpr uint32_t CFSR_UNALIGNED = 1u << 24;
inline constexpr uint32_t CFSR_DIVBYZERO = 1u << 25;

// HFSR.
inline constexpr uint32_t HFSR_VECTTBL = 1u << 1;
inline constexpr uint32_t HFSR_FORCED = 1u << 30;
inline constexpr uint32_t HFSR_DEBUGEVT = 1u << 31;

// CPACR: CP10 bits 21:20 and CP11 bits 23:22; full access to both enables the FPU.
inline constexpr uint32_t CPACR_CP10_CP11_FULL = 0x00F00000u;

// Exception and interrupt numbers, all from the one list of the part's
// exceptions (chip/hw_interrupts.def).

// EXC_RESET ... EXC_SYSTICK: exception numbers of the system exceptions.
#define HW_EXC_CONSTANT(number, name) inline constexpr uint32_t EXC_##name = number;
// IRQ_GPIOA ... IRQ_I2C9: device interrupt numbers (exception n + 16).
#define HW_IRQ_CONSTANT(number, name) inline constexpr uint32_t IRQ_##name = number;
#define HW_NO_CONSTANT(number)
HW_SYSTEM_EXCEPTIONS(HW_EXC_CONSTANT, HW_NO_CONSTANT)
HW_DEVICE_INTERRUPTS(HW_IRQ_CONSTANT, HW_NO_CONSTANT)
#undef HW_EXC_CONSTANT
#undef HW_IRQ_CONSTANT
#undef HW_NO_CONSTANT

// Device interrupt n is exception n + 16 (fixed by the architecture).
inline constexpr uint32_t EXC_DEVICE_FIRST = 16;

// Rows of the list, reserved ones included: the vector table has one entry
// per exception number and entry 0 for the initial stack pointer.
#define HW_COUNT_ROW(...) +1
inline constexpr uint32_t DEVICE_INTERRUPTS = 0 HW_DEVICE_INTERRUPTS(HW_COUNT_ROW, HW_COUNT_ROW);
inline constexpr uint32_t VECTOR_COUNT = EXC_DEVICE_FIRST + DEVICE_INTERRUPTS;
static_assert(1 HW_SYSTEM_EXCEPTIONS(HW_COUNT_ROW, HW_COUNT_ROW) == EXC_DEVICE_FIRST,
              "the system list must cover exception numbers 1..15");
#undef HW_COUNT_ROW

// The list in number order without gaps: a row's place is its number.
namespace list_check {
#define HW_ROW_NUMBER(number, name) number,
#define HW_RESERVED_ROW_NUMBER(number) number,
inline constexpr uint32_t SYSTEM_ROWS[] = {HW_SYSTEM_EXCEPTIONS(HW_ROW_NUMBER, HW_RESERVED_ROW_NUMBER)};
inline constexpr uint32_t DEVICE_ROWS[] = {HW_DEVICE_INTERRUPTS(HW_ROW_NUMBER, HW_RESERVED_ROW_NUMBER)};
#undef HW_ROW_NUMBER
#undef HW_RESERVED_ROW_NUMBER

template <uint32_t N>
constexpr bool IsNumberedFrom(const uint32_t (&aui32Numbers)[N], uint32_t ui32First) {
    for (uint32_t i = 0; i < N; ++i) {
        if (aui32Numbers[i] != ui32First + i) {
            return false;
        }
    }
    return true;
}
static_assert(IsNumberedFrom(SYSTEM_ROWS, 1), "system exceptions out of order");
static_assert(IsNumberedFrom(DEVICE_ROWS, 0), "device interrupts out of order");
}  // namespace list_check

// Exception numbers that the part reserves: their vector table entries are
// 0, and the NVIC implements no enable, pending or priority state for them.
#define HW_NOT_RESERVED(number, name)
#define HW_RESERVED_SYSTEM(number) number,
#define HW_RESERVED_DEVICE(number) EXC_DEVICE_FIRST + (number),
inline constexpr uint32_t RESERVED_EXCEPTIONS[] = {
    HW_SYSTEM_EXCEPTIONS(HW_NOT_RESERVED, HW_RESERVED_SYSTEM) HW_DEVICE_INTERRUPTS(HW_NOT_RESERVED, HW_RESERVED_DEVICE)};
#undef HW_NOT_RESERVED
#undef HW_RESERVED_SYSTEM
#undef HW_RESERVED_DEVICE

constexpr bool IsReservedException(uint32_t ui32Exception) {
    for (const uint32_t ui32Reserved : RESERVED_EXCEPTIONS) {
        if (ui32Reserved == ui32Exception) {
            return true;
        }
    }
    return false;
}

// Exception numbers below VECTOR_COUNT that are not reserved (entry 0 is
// the stack pointer's, no exception).
constexpr bool ExceptionExists(uint32_t ui32Exception) {
    return ui32Exception != 0 && ui32Exception < VECTOR_COUNT && !IsReservedException(ui32Exception);
}

// Device interrupt of UART0..7.
inline constexpr uint32_t UART_IRQS[] = {IRQ_UART0, IRQ_UART1, IRQ_UART2, IRQ_UART3,
                                         IRQ_UART4, IRQ_UART5, IRQ_UART6, IRQ_UART7};
static_assert(sizeof UART_IRQS / sizeof UART_IRQS[0] == UART_COUNT, "one interrupt per UART");

// Device interrupt of I2C0..9.
inline constexpr uint32_t I2C_IRQS[] = {IRQ_I2C0, IRQ_I2C1, IRQ_I2C2, IRQ_I2C3, IRQ_I2C4,
                                        IRQ_I2C5, IRQ_I2C6, IRQ_I2C7, IRQ_I2C8, IRQ_I2C9};
static_assert(sizeof I2C_IRQS / sizeof I2C_IRQS[0] == I2C_COUNT, "one interrupt per I2C module");

// Device interrupts of timers 0..7, halves A and B.
inline constexpr uint32_t TIMER_A_IRQS[] = {IRQ_TIMER0A, IRQ_TIMER1A, IRQ_TIMER2A, IRQ_TIMER3A,
                                            IRQ_TIMER4A, IRQ_TIMER5A, IRQ_TIMER6A, IRQ_TIMER7A};
inline constexpr uint32_t TIMER_B_IRQS[] = {IRQ_TIMER0B, IRQ_TIMER1B, IRQ_TIMER2B, IRQ_TIMER3B,
                                            IRQ_TIMER4B, IRQ_TIMER5B, IRQ_TIMER6B, IRQ_TIMER7B};
static_assert(sizeof TIMER_A_IRQS / sizeof TIMER_A_IRQS[0] == TIMER_COUNT, "one A interrupt per timer");
static_assert(sizeof TIMER_B_IRQS / sizeof TIMER_B_IRQS[0] == TIMER_COUNT, "one B interrupt per timer");

// Device interrupt of GPIO ports A..Q in port order (no I, no O). Ports P
// and Q have one line per pin, from the number given here up.
inline constexpr uint32_t GPIO_IRQS[] = {IRQ_GPIOA, IRQ_GPIOB, IRQ_GPIOC, IRQ_GPIOD, IRQ_GPIOE,
                                         IRQ_GPIOF, IRQ_GPIOG, IRQ_GPIOH, IRQ_GPIOJ, IRQ_GPIOK,
                                         IRQ_GPIOL, IRQ_GPIOM, IRQ_GPION, IRQ_GPIOP0, IRQ_GPIOQ0};
static_assert(sizeof GPIO_IRQS / sizeof GPIO_IRQS[0] == GPIO_PORT_COUNT, "one entry per GPIO port");
inline constexpr uint32_t GPIO_PORT_P = 13;
inline constexpr uint32_t GPIO_PORT_Q = 14;
static_assert(IRQ_GPIOP7 == IRQ_GPIOP0 + 7 && IRQ_GPIOQ7 == IRQ_GPIOQ0 + 7, "ports P and Q: one line per pin");

}  // namespace hw::scs
