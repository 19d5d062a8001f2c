// Fuzz target of the ELF reader: arbitrary bytes as an image file, then the
// queries the board and the tests make of a loaded image. It must neither
// crash nor hang nor take memory without bound, and a segment it accepts
// must lie inside the input. libFuzzer finds the entry point by its name;
// the replay driver (emu/fuzz/fuzz_driver.cpp) calls it the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "elf/elf_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    emu::Result<emu::ElfFile> elf = emu::ElfFile::parse(std::vector<uint8_t>(data, data + size), "input");
    if (!elf) return 0;
    for (const emu::ElfSegment& seg : elf->segments()) {
        if (seg.bytes.size() > size || seg.bytes.size() > seg.memsz) std::abort();
    }
    (void)elf->readBytes(0, 8);
    (void)elf->readWord(elf->entry() & ~1u);
    (void)elf->symbol("ResetISR");
    (void)elf->symbolBySourceName("g_pui32Stack");
    (void)elf->symbolAt(elf->entry());
    (void)elf->section(".stack");
    return 0;
}
