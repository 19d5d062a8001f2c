// The ROM stand-in's ELF image, built into the emulator when it is built
// (the bytes are generated from the firmware sub-build's ROM image).
#pragma once

#include <cstdint>
#include <span>

namespace emu {

std::span<const uint8_t> RomImage();

}  // namespace emu
