// Register idioms shared by the chip support operations. Each is one read,
// one write or one read-modify-write of a word through hw::Reg().
#pragma once

#include <stdint.h>

#include "chip/hw_access.h"

namespace chip {

// Sets the given bits, keeping the others.
inline void SetBits(uint32_t ui32Addr, uint32_t ui32Bits) { hw::Reg(ui32Addr) = hw::Reg(ui32Addr) | ui32Bits; }

// Clears the given bits, keeping the others.
inline void ClearBits(uint32_t ui32Addr, uint32_t ui32Bits) { hw::Reg(ui32Addr) = hw::Reg(ui32Addr) & ~ui32Bits; }

// Sets the given bits if bSet, clears them otherwise.
inline void AssignBits(uint32_t ui32Addr, uint32_t ui32Bits, bool bSet) {
    if (bSet) {
        SetBits(ui32Addr, ui32Bits);
    } else {
        ClearBits(ui32Addr, ui32Bits);
    }
}

// Replaces the field under ui32Mask with ui32Value (already shifted into place).
inline void WriteField(uint32_t ui32Addr, uint32_t ui32Mask, uint32_t ui32Value) {
    hw::Reg(ui32Addr) = (hw::Reg(ui32Addr) & ~ui32Mask) | (ui32Value & ui32Mask);
}

// True if any of the given bits reads as 1.
inline bool AnyBitSet(uint32_t ui32Addr, uint32_t ui32Bits) { return (hw::Reg(ui32Addr) & ui32Bits) != 0; }

// Polls until one of the given bits reads as 1, at most ui32Polls reads.
// Returns false if the bits never came up.
inline bool WaitForBits(uint32_t ui32Addr, uint32_t ui32Bits, uint32_t ui32Polls) {
    for (uint32_t ui32Poll = 0; ui32Poll < ui32Polls; ++ui32Poll) {
        if (AnyBitSet(ui32Addr, ui32Bits)) {
            return true;
        }
    }
    return false;
}

}  // namespace chip
