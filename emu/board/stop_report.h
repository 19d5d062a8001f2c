// The one line that names a stop for the user: kind, where (by symbol),
// exception number and name, CFSR/HFSR, fault address, stacked PC and the
// last bus error.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>

#include "core/cpu.h"
#include "elf/elf_file.h"

namespace emu {

// The symbol at an address ("main", "UARTwrite+0x1c"), or "" if none.
using Symbolizer = std::function<std::string(uint32_t addr)>;

// The symbol at addr in the first of the images that has one there.
std::string SymbolAt(std::initializer_list<const ElfFile*> images, uint32_t addr);

// "HardFault", "SysTick", "IRQ 5", "thread mode" (0).
std::string ExceptionName(uint32_t exc);

std::string DescribeStop(const StopReport& stop, const Symbolizer& symbolize);

}  // namespace emu
