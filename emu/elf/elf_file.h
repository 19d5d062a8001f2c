// A small reader for ELF32 little-endian ARM executables: the images that the
// board loads and that the tests inspect.
//
// It keeps the whole file in memory and decodes the program headers, the
// section headers, the symbol table and the entry point once, checking every
// offset and size against the file. Bad input (missing file, not ELF, wrong
// class, byte order or machine, tables that run past the end of the file,
// segments that overlap with different bytes, symbol entries of another
// size than an ELF32 symbol's) is an error value with a message that names the file and the fault.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace emu {

struct ElfSegment {  // a PT_LOAD program header
    uint32_t vaddr = 0;
    uint32_t paddr = 0;   // load address: where the bytes sit in the image
    uint32_t memsz = 0;
    uint32_t flags = 0;   // PF_X, PF_W, PF_R
    std::span<const uint8_t> bytes;  // the file's p_filesz bytes
};

struct ElfSection {
    std::string name;
    uint32_t type = 0;   // SHT_*
    uint32_t flags = 0;  // SHF_*
    uint32_t addr = 0;
    uint32_t size = 0;
};

struct ElfSymbol {
    std::string name;
    uint32_t value = 0;  // as stored: Thumb functions carry bit 0 set
    uint32_t size = 0;
    uint8_t type = 0;     // STT_*
    uint8_t binding = 0;  // STB_*
    uint16_t section = 0; // st_shndx

    // The first byte of the symbol: the value without the Thumb bit for
    // functions.
    uint32_t address() const;
};

class ElfFile {
public:
    static Result<ElfFile> read(const std::string& path);
    // name stands for the input in error messages.
    static Result<ElfFile> parse(std::vector<uint8_t> bytes, std::string name);

    ElfFile(const ElfFile&) = delete;
    ElfFile& operator=(const ElfFile&) = delete;
    ElfFile(ElfFile&&) noexcept = default;
    ElfFile& operator=(ElfFile&&) noexcept = default;
    ~ElfFile() = default;

    const std::string& name() const { return m_name; }
    uint32_t entry() const { return m_entry; }
    const std::vector<ElfSegment>& segments() const { return m_segments; }
    const std::vector<ElfSection>& sections() const { return m_sections; }
    const std::vector<ElfSymbol>& symbols() const { return m_symbols; }

    // The first symbol of that name (global ones before local ones).
    std::optional<ElfSymbol> symbol(std::string_view name) const;
    // A symbol by its name in the C++ source. Module-private variables and
    // functions carry internal-linkage mangled names (_ZL<n>name,
    // _ZN12_GLOBAL__N_1<n>nameE, _ZN12_GLOBAL__N_1L<n>nameE for constants),
    // function statics _ZZ<n>functionE<n>name: pass "function::name" for
    // those. Functions with parameters match by their mangled prefix.
    std::optional<ElfSymbol> symbolBySourceName(std::string_view name) const;
    std::optional<ElfSection> section(std::string_view name) const;
    // The function or object symbol whose extent holds addr (a zero-sized
    // symbol matches its own address only).
    std::optional<ElfSymbol> symbolAt(uint32_t addr) const;

    // n bytes at virtual address addr, as the loadable segments give them
    // (bytes past a segment's file size read as zero). Empty if any byte
    // lies outside every loadable segment.
    std::optional<std::vector<uint8_t>> readBytes(uint32_t addr, uint32_t n) const;
    std::optional<uint32_t> readWord(uint32_t addr) const;

private:
    ElfFile(std::vector<uint8_t> bytes, std::string name);
    Status decode();
    Status decodeSegments();
    Status checkOverlaps() const;
    Status decodeSections();
    void orderSymbols();
    Error fault(const std::string& what) const;

    std::vector<uint8_t> m_bytes;
    std::string m_name;
    uint32_t m_entry = 0;
    std::vector<ElfSegment> m_segments;
    std::vector<ElfSection> m_sections;
    std::vector<ElfSymbol> m_symbols;
};

}  // namespace emu
