// How a model or the core reports a guest mistake: an access to an unknown
// offset, a write to a read-only register, a store to flash. The access is
// handled as the model documents (reads as zero, the write is dropped) and
// the board decides what the user sees.
#pragma once

#include <cstdint>
#include <functional>

namespace emu {

// what names the mistake; offset is the register offset in the block (or an
// address, for the core).
using GuestErrorLog = std::function<void(const char* what, uint32_t offset)>;

}  // namespace emu
