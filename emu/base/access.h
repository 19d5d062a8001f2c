// Access-width rules shared by every register model (the core's SCS page,
// the peripheral models, the board's plain register pages).
//
// Registers are reached at their word-aligned offsets. A narrower access at
// that offset sees the low bytes of the register (little-endian); a write of
// `size` bytes carries only those bytes. Accesses that do not start on a
// register boundary are guest errors.
#pragma once

#include <cstdint>

namespace emu::access {

constexpr bool IsRegisterAligned(uint32_t offset) { return (offset & 3u) == 0; }

constexpr uint32_t SizeMask(unsigned size) {
    return size >= 4 ? 0xFFFFFFFFu : (1u << (8u * size)) - 1u;
}

}  // namespace emu::access
