// The image the command line runs: an ELF file as the build makes it, or
// the flash contents as a programmer takes them, a raw binary (.bin) or an
// Intel HEX file (.hex, .ihex). A raw or HEX image becomes an ELF image of
// its segments alone, without sections or symbols.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"
#include "elf/elf_file.h"

namespace emu::cli {

enum class ImageKind { Elf, Binary, IntelHex };

struct Image {
    ElfFile elf;
    ImageKind kind;
};

// loadAddress: where a .bin goes (default: the start of flash); refused for
// the other kinds, which name their own addresses.
Result<Image> ReadImage(const std::string& path, std::optional<uint32_t> loadAddress);

// Intel HEX text to its data records: address and bytes, contiguous runs
// merged. name stands for the input in error messages.
struct HexSegment {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;
};
Result<std::vector<HexSegment>> ParseIntelHex(std::string_view text, const std::string& name);

}  // namespace emu::cli
