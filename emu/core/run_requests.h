// What hooks and callbacks leave for the run loop (private to emu_core).
//
// Unicorn's hooks cannot act on the core's state machine from inside an
// instruction: a store to AIRCR, a bus error, a refused flash store or a
// watched access is recorded here, the slow path is forced (stopAt = 0),
// and the run loop acts on it between blocks (Cpu::Impl::serviceRequests,
// Cpu::Impl::slowBlock). A new kind of request is added here and in any().
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace emu {

struct RunRequests {
    // A fault found by a hook, raised at the next boundary.
    struct Fault {
        bool valid = false;
        unsigned exc = 0;
        uint32_t cfsr = 0;
        uint32_t address = 0;
        bool addressValid = false;
        uint32_t pc = 0;  // the faulting instruction, 0 = the next one
    };
    // Bytes of flash or ROM that a store let through overwrote: put back
    // before anything else runs.
    struct FlashRestore {
        uint32_t addr;
        std::array<uint8_t, 8> old;
        unsigned size;
    };
    // The first access a watchpoint saw, for the stop report.
    struct WatchHit {
        bool valid = false;
        uint32_t addr = 0;
        bool write = false;
    };

    bool reset = false;     // AIRCR.SYSRESETREQ written
    bool invState = false;  // the reset vector's bit 0 was clear: the first instruction faults
    bool mpuChanged = false;  // MPU_CTRL.ENABLE changed: its code hook is added or deleted between runs
    Fault fault;
    std::vector<FlashRestore> flashRestores;
    WatchHit watchHit;

    bool any() const {
        return reset || invState || mpuChanged || fault.valid || !flashRestores.empty() || watchHit.valid;
    }
    // At a core reset: the flash restores stay, as the slice that made
    // them puts them back itself.
    void clearForReset() {
        reset = false;
        invState = false;
        fault = Fault{};
        watchHit = WatchHit{};
    }
};

}  // namespace emu
