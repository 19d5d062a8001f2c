// Calls into the device ROM: ROM_<operation>(...) reaches the ROM's copy of
// <operation> through the API table at hw::ROM_APITABLE. The slot of each
// operation comes from chip/rom_api.def.
//
// In the host build the ROM_ functions are only declared; the host test fake
// defines them, so a test sees which copy every call site used.
//
// Built with CHIP_ROM_LINKED (the board images), every ROM_<operation> is the
// linked <operation> instead and nothing reads the API table: the chip's own
// ROM has its operations at slots that this project does not know, so an
// image for a real chip must not call into it. The images built without it
// call the project's ROM stand-in (chip/rom/), which only the emulator has.
#pragma once

#include <stdint.h>

#include "chip/hw_memmap.h"
#include "chip/rom_api.def"

#if defined(CHIP_ROM_LINKED)
#include "chip/gpio.h"
#include "chip/i2c.h"
#include "chip/interrupt.h"
#include "chip/sysctl.h"
#include "chip/uart.h"
#endif

namespace rom {

// Slot numbers, one enumeration per family, in list order.
#define ROM_SLOT(name, ret, params, args) k##name,
enum class UartSlot : uint32_t { ROM_UART_API(ROM_SLOT) };
enum class I2cSlot : uint32_t { ROM_I2C_API(ROM_SLOT) };
enum class GpioSlot : uint32_t { ROM_GPIO_API(ROM_SLOT) };
enum class SysctlSlot : uint32_t { ROM_SYSCTL_API(ROM_SLOT) };
enum class InterruptSlot : uint32_t { ROM_INTERRUPT_API(ROM_SLOT) };
#undef ROM_SLOT

#if defined(__arm__) && !defined(CHIP_ROM_LINKED)
// Address of the function in family table uiFamily, slot uiSlot.
inline uintptr_t Entry(uint32_t uiFamily, uint32_t uiSlot) {
    const auto* const* ppuiTable = reinterpret_cast<const uintptr_t* const*>(hw::ROM_APITABLE);  // NOLINT(performance-no-int-to-ptr)
    return ppuiTable[uiFamily][uiSlot];
}
#endif

}  // namespace rom

#if defined(CHIP_ROM_LINKED)
// The linked copy under the ROM name: a direct call, which the compiler may
// inline like any other.
#define ROM_LINKED_FORM(name, ret, params, args) \
    inline ret ROM_##name params { return name args; }
#define ROM_UART_CALL ROM_LINKED_FORM
#define ROM_I2C_CALL ROM_LINKED_FORM
#define ROM_GPIO_CALL ROM_LINKED_FORM
#define ROM_SYSCTL_CALL ROM_LINKED_FORM
#define ROM_INTERRUPT_CALL ROM_LINKED_FORM
#elif defined(__arm__)
#define ROM_CALL_FORM(family, Slot, name, ret, params, args)                                                            \
    inline ret ROM_##name params {                                                                 \
        using Fn = ret(*) params;                                                                  \
        return reinterpret_cast<Fn>(rom::Entry(ROM_FAMILY_##family,                                \
                                               static_cast<uint32_t>(rom::Slot::k##name))) args; \
    }
#define ROM_UART_CALL(name, ret, params, args) ROM_CALL_FORM(UART, UartSlot, name, ret, params, args)
#define ROM_I2C_CALL(name, ret, params, args) ROM_CALL_FORM(I2C, I2cSlot, name, ret, params, args)
#define ROM_GPIO_CALL(name, ret, params, args) ROM_CALL_FORM(GPIO, GpioSlot, name, ret, params, args)
#define ROM_SYSCTL_CALL(name, ret, params, args) ROM_CALL_FORM(SYSCTL, SysctlSlot, name, ret, params, args)
#define ROM_INTERRUPT_CALL(name, ret, params, args) ROM_CALL_FORM(INTERRUPT, InterruptSlot, name, ret, params, args)
#else
#define ROM_DECLARE(name, ret, params, args) ret ROM_##name params;
#define ROM_UART_CALL ROM_DECLARE
#define ROM_I2C_CALL ROM_DECLARE
#define ROM_GPIO_CALL ROM_DECLARE
#define ROM_SYSCTL_CALL ROM_DECLARE
#define ROM_INTERRUPT_CALL ROM_DECLARE
#endif

// A ROM entry is an address read from the ROM's tables: turning it into a
// function pointer is the point of the call form.
// NOLINTBEGIN(performance-no-int-to-ptr)
ROM_UART_API(ROM_UART_CALL)
ROM_I2C_API(ROM_I2C_CALL)
ROM_GPIO_API(ROM_GPIO_CALL)
ROM_SYSCTL_API(ROM_SYSCTL_CALL)
ROM_INTERRUPT_API(ROM_INTERRUPT_CALL)
// NOLINTEND(performance-no-int-to-ptr)

#undef ROM_UART_CALL
#undef ROM_I2C_CALL
#undef ROM_GPIO_CALL
#undef ROM_SYSCTL_CALL
#undef ROM_INTERRUPT_CALL
#undef ROM_CALL_FORM
#undef ROM_DECLARE
#undef ROM_LINKED_FORM
