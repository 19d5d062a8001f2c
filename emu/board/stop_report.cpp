/*
 * Builds the text that tells a user why and where a run stopped. DescribeStop() words the stop
 * kind first, then appends the exception, fault registers and bus error, naming addresses through
 * the symbolizer its caller passes in. SymbolAt() does such a lookup over several images, and
 * ExceptionName() puts the exception number into words.
 */
#include "board/stop_report.h"

#include <cinttypes>
#include <cstdio>
#include <optional>

#include "base/hex.h"
#include "chip/hw_nvic.h"

namespace emu {

std::string ExceptionName(uint32_t exc) {
    switch (exc) {
    case 0: return "thread mode";
    case hw::scs::EXC_NMI: return "NMI";
    case hw::scs::EXC_HARDFAULT: return "HardFault";
    case hw::scs::EXC_MEMMANAGE: return "MemManage";
    case hw::scs::EXC_BUSFAULT: return "BusFault";
    case hw::scs::EXC_USAGEFAULT: return "UsageFault";
    case hw::scs::EXC_SVCALL: return "SVCall";
    case hw::scs::EXC_DEBUGMON: return "DebugMon";
    case hw::scs::EXC_PENDSV: return "PendSV";
    case hw::scs::EXC_SYSTICK: return "SysTick";
    default: break;
    }
    // Device interrupts count from zero after the system exceptions: where these take up 0 to 15,
    // as on Cortex-M, exception 21 is IRQ 5. Unnamed numbers below that are reserved.
    if (exc >= hw::scs::EXC_DEVICE_FIRST) return "IRQ " + std::to_string(exc - hw::scs::EXC_DEVICE_FIRST);
    return "reserved";
}

std::string SymbolAt(std::initializer_list<const ElfFile*> images, uint32_t addr) {
    for (const ElfFile* file : images) {
        // A null entry is skipped, so a caller can list an image that it may not have.
        if (file == nullptr) continue;
        // Bit 0 of a code address marks Thumb state and is not part of the location, so it is
        // cleared for both the lookup and the offset.
        if (std::optional<ElfSymbol> sym = file->symbolAt(addr & ~1u)) {
            const uint32_t offset = (addr & ~1u) - sym->address();
            if (offset == 0) return sym->name;
            char buf[16];
            std::snprintf(buf, sizeof buf, "+0x%" PRIx32, offset);
            return sym->name + buf;
        }
    }
    return {};
}

std::string DescribeStop(const StopReport& stop, const Symbolizer& symbolize) {
    const auto at = [&symbolize](uint32_t addr) {
        const std::string name = symbolize(addr);
        return name.empty() ? Hex(addr) : Hex(addr) + " (" + name + ")";
    };
    std::string where;
    switch (stop.kind) {
    // Names the handler alone when it has a symbol; the other kinds print the address with the
    // name in brackets.
    case StopKind::HandlerLoop: {
        const std::string name = symbolize(stop.handlerAddress);
        where = "stopped in handler " + (name.empty() ? Hex(stop.handlerAddress) : name);
        break;
    }
    case StopKind::ThreadLoop: where = "stopped in a thread-mode loop at " + at(stop.handlerAddress); break;
    case StopKind::Lockup: where = "locked up at " + at(stop.handlerAddress); break;
    case StopKind::SysResetRequest: where = "system reset requested at " + at(stop.handlerAddress); break;
    case StopKind::Breakpoint: where = "breakpoint at " + at(stop.handlerAddress); break;
    case StopKind::Watchpoint:
        where = std::string(stop.watchWrite ? "store to " : "load from ") + Hex(stop.watchAddress) +
                " seen by a watchpoint, PC " + at(stop.handlerAddress);
        break;
    case StopKind::StackOverflow: where = "stack overflow at " + at(stop.handlerAddress); break;
    // This kind and GuestExit return at once, so no exception or fault registers follow their
    // text.
    case StopKind::EmulatorError: return "emulator error: " + stop.message;
    case StopKind::GuestExit: return "the firmware ended the run at " + at(stop.handlerAddress) + " (" + stop.message + ")";
    }
    where += ", exception " + std::to_string(stop.exception) + " (" + ExceptionName(stop.exception) + ")";
    where += ", CFSR " + Hex(stop.cfsr) + ", HFSR " + Hex(stop.hfsr);
    where += ", fault address " + (stop.faultAddressValid ? Hex(stop.faultAddress) : std::string("none"));
    // In thread mode (0) no exception is active, so there is no stacked PC to show.
    if (stop.exception != 0) where += ", stacked PC " + at(stop.stackedPc);
    if (!stop.busError.empty()) where += ", " + stop.busError;
    return where;
}

}  // namespace emu
