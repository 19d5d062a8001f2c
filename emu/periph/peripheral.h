// What every peripheral model offers the board: one read and one write
// dispatch on the register offset, and a return to reset values.
//
// Models are plain C++: no Unicorn, no stdio. They reach the rest of the
// board only through what they are given at construction (the scheduler, an
// interrupt line, callbacks).
#pragma once

#include <cstdint>

#include "core/guest_error.h"
#include "core/irq_line.h"

namespace emu {

class Peripheral {
public:
    virtual ~Peripheral() = default;
    // The access width (size) is 1, 2 or 4 bytes.
    virtual uint32_t read(uint32_t offset, unsigned size) = 0;
    virtual void write(uint32_t offset, uint32_t value, unsigned size) = 0;
    // True if a read at offset has no effect (nothing is popped, cleared or
    // logged) and returns a value that changes only through a write or a
    // scheduled event of the model, not with time between events. The idle
    // skip lets a wait that reads only such registers run ahead to the next
    // event; anything else ends the wait's check. Declared next to each
    // model's read dispatch.
    virtual bool readIsPure(uint32_t offset) const = 0;
    // Registers back to their reset values (power-on or software reset).
    virtual void reset() = 0;
};

}  // namespace emu
