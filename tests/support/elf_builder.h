// Builds small ELF32 ARM executables in memory, for tests of the reader and
// of the board's loader. The defaults make a valid image; tests change one
// field or cut the bytes to make the bad ones.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <elf.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace emu::test {

// Lays out a small ELF32 image as a byte vector from a list of segments and symbols, and gives
// tests a per-process place to write it to disk. A test usually starts from minimal(), changes
// fields, and calls build(), which leaves the builder untouched and can be called again. build()
// appends each part in file order and remembers its offset, then fills in the headers that need
// those offsets. The static Put helpers write little-endian values into bytes that already exist.
// UniqueTempPath() and WriteFile() then turn the bytes into a file that goes away with the
// process's directory.
struct BuiltSegment {
    uint32_t paddr;
    uint32_t vaddr;
    std::vector<uint8_t> bytes;
    uint32_t memsz;  // at least bytes.size()
    std::string section;  // name of the one section that covers it
};

struct BuiltSymbol {
    std::string name;
    uint32_t value;
    uint32_t size;
    uint8_t type = STT_FUNC;
    uint8_t binding = STB_GLOBAL;
};

class ElfBuilder {
public:
    // Bit 0 marks Thumb state, so 0x101 means code at 0x100.
    uint32_t entry = 0x101;
    uint16_t machine = EM_ARM;
    // This and byteOrder change only their identification bytes; build() still lays out 32-bit
    // little-endian structures whatever they say.
    uint8_t elfClass = ELFCLASS32;
    uint8_t byteOrder = ELFDATA2LSB;
    std::vector<BuiltSegment> segments;
    std::vector<BuiltSymbol> symbols;

    // A flash image with a two-word vector table (stack top, reset handler)
    // and a few bytes of code, plus a .bss segment in SRAM.
    static ElfBuilder minimal() {
        ElfBuilder b;
        std::vector<uint8_t> flash(0x200, 0);
        Put32(flash, 0, 0x20000200);
        // Must agree with entry and the ResetISR symbol, which also use 0x101; a test that moves
        // the code has to change all three.
        Put32(flash, 4, 0x101);
        flash[0x100] = 0xFE;  // b . (a Thumb branch to itself)
        flash[0x101] = 0xE7;
        b.segments.push_back({0, 0, flash, 0x200, ".text"});
        // No bytes with a nonzero memsz makes build() emit a NOBITS section. It ends at
        // 0x20000100, below the stack top 0x20000200.
        b.segments.push_back({0x20000000, 0x20000000, {}, 0x100, ".bss"});
        b.symbols.push_back({"ResetISR", 0x101, 2});
        b.symbols.push_back({"g_buffer", 0x20000000, 0x100, STT_OBJECT});
        // The one local symbol, with size 0; 0x103 is the Thumb address just past the two bytes of
        // ResetISR.
        b.symbols.push_back({"helper", 0x103, 0, STT_FUNC, STB_LOCAL});
        return b;
    }

    std::vector<uint8_t> build() const {
        std::vector<uint8_t> out(sizeof(Elf32_Ehdr), 0);
        // Reserves zeroed program headers right after the ELF header, at offset 52. They are
        // filled in near the end, once the data offsets are known.
        const uint32_t phoff = Append(out, std::vector<uint8_t>(segments.size() * sizeof(Elf32_Phdr), 0));
        std::vector<uint32_t> dataOffsets;
        // A segment without bytes still gets an offset, the current end of the file, so
        // dataOffsets stays parallel to segments.
        for (const BuiltSegment& s : segments) dataOffsets.push_back(Append(out, s.bytes));

        // Offset 0 of a string table must be the empty name, which the null section header uses.
        std::string shstr(1, '\0');
        const auto addName = [&shstr](const std::string& n) {
            const auto at = static_cast<uint32_t>(shstr.size());
            shstr += n + '\0';
            return at;
        };
        std::string strtab(1, '\0');
        // Entry 0 of a symbol table is reserved and all zero, so the first real symbol has index
        // 1.
        std::vector<uint8_t> symtab(sizeof(Elf32_Sym), 0);
        for (const BuiltSymbol& s : symbols) {
            std::vector<uint8_t> e(sizeof(Elf32_Sym), 0);
            Put32(e, offsetof(Elf32_Sym, st_name), static_cast<uint32_t>(strtab.size()));
            strtab += s.name + '\0';
            Put32(e, offsetof(Elf32_Sym, st_value), s.value);
            Put32(e, offsetof(Elf32_Sym, st_size), s.size);
            // Binding goes in the high four bits and type in the low four: a global function gives
            // 0x12.
            e[offsetof(Elf32_Sym, st_info)] = static_cast<uint8_t>(ELF32_ST_INFO(s.binding, s.type));
            // Any nonzero index here makes the symbol a defined one; 0 is SHN_UNDEF.
            Put16(e, offsetof(Elf32_Sym, st_shndx), 1);
            symtab.insert(symtab.end(), e.begin(), e.end());
        }

        struct Sh {
            uint32_t name, type, flags, addr, offset, size, link, entsize;
        };
        std::vector<Sh> sh{{0, 0, 0, 0, 0, 0, 0, 0}};
        for (size_t i = 0; i < segments.size(); ++i) {
            const BuiltSegment& s = segments[i];
            const bool nobits = s.bytes.empty();
            // Braced initialisers run left to right. A section with bytes covers just those bytes;
            // a larger memsz shows up only in the program header.
            sh.push_back({addName(s.section), nobits ? uint32_t{SHT_NOBITS} : uint32_t{SHT_PROGBITS}, uint32_t{SHF_ALLOC}, s.vaddr,
                          dataOffsets[i], nobits ? s.memsz : static_cast<uint32_t>(s.bytes.size()), 0, 0});
        }
        // Taken before the push, so it is the symbol table's own index. Its link must name the
        // string table, which therefore has to be pushed next: with two segments, 3 links to 4.
        const auto symIndex = static_cast<uint32_t>(sh.size());
        sh.push_back({addName(".symtab"), SHT_SYMTAB, 0, 0, Append(out, symtab), static_cast<uint32_t>(symtab.size()),
                      symIndex + 1, sizeof(Elf32_Sym)});
        sh.push_back({addName(".strtab"), SHT_STRTAB, 0, 0, Append(out, Bytes(strtab)),
                      static_cast<uint32_t>(strtab.size()), 0, 0});
        const auto shstrIndex = static_cast<uint32_t>(sh.size());
        // The table holds its own name, so the name is added before the table is appended; offset
        // and size are patched in afterwards.
        const uint32_t shstrName = addName(".shstrtab");
        sh.push_back({shstrName, SHT_STRTAB, 0, 0, 0, 0, 0, 0});
        sh.back().offset = Append(out, Bytes(shstr));
        sh.back().size = static_cast<uint32_t>(shstr.size());

        const auto shoff = static_cast<uint32_t>(out.size());
        for (const Sh& s : sh) {
            std::vector<uint8_t> e(sizeof(Elf32_Shdr), 0);
            Put32(e, offsetof(Elf32_Shdr, sh_name), s.name);
            Put32(e, offsetof(Elf32_Shdr, sh_type), s.type);
            Put32(e, offsetof(Elf32_Shdr, sh_flags), s.flags);
            Put32(e, offsetof(Elf32_Shdr, sh_addr), s.addr);
            Put32(e, offsetof(Elf32_Shdr, sh_offset), s.offset);
            Put32(e, offsetof(Elf32_Shdr, sh_size), s.size);
            Put32(e, offsetof(Elf32_Shdr, sh_link), s.link);
            Put32(e, offsetof(Elf32_Shdr, sh_entsize), s.entsize);
            out.insert(out.end(), e.begin(), e.end());
        }

        for (size_t i = 0; i < segments.size(); ++i) {
            const size_t p = phoff + i * sizeof(Elf32_Phdr);
            Put32(out, p + offsetof(Elf32_Phdr, p_type), PT_LOAD);
            Put32(out, p + offsetof(Elf32_Phdr, p_offset), dataOffsets[i]);
            Put32(out, p + offsetof(Elf32_Phdr, p_vaddr), segments[i].vaddr);
            Put32(out, p + offsetof(Elf32_Phdr, p_paddr), segments[i].paddr);
            Put32(out, p + offsetof(Elf32_Phdr, p_filesz), static_cast<uint32_t>(segments[i].bytes.size()));
            Put32(out, p + offsetof(Elf32_Phdr, p_memsz), segments[i].memsz);
            Put32(out, p + offsetof(Elf32_Phdr, p_flags), PF_R | PF_X);
        }

        // The header comes last because shoff and the section count are known only now. Fields not
        // set here stay zero.
        std::memcpy(out.data(), ELFMAG, SELFMAG);
        out[EI_CLASS] = elfClass;
        out[EI_DATA] = byteOrder;
        out[EI_VERSION] = EV_CURRENT;
        Put16(out, offsetof(Elf32_Ehdr, e_type), ET_EXEC);
        Put16(out, offsetof(Elf32_Ehdr, e_machine), machine);
        Put32(out, offsetof(Elf32_Ehdr, e_version), EV_CURRENT);
        Put32(out, offsetof(Elf32_Ehdr, e_entry), entry);
        Put32(out, offsetof(Elf32_Ehdr, e_phoff), phoff);
        Put32(out, offsetof(Elf32_Ehdr, e_shoff), shoff);
        Put16(out, offsetof(Elf32_Ehdr, e_ehsize), sizeof(Elf32_Ehdr));
        Put16(out, offsetof(Elf32_Ehdr, e_phentsize), sizeof(Elf32_Phdr));
        Put16(out, offsetof(Elf32_Ehdr, e_phnum), static_cast<uint16_t>(segments.size()));
        Put16(out, offsetof(Elf32_Ehdr, e_shentsize), sizeof(Elf32_Shdr));
        Put16(out, offsetof(Elf32_Ehdr, e_shnum), static_cast<uint16_t>(sh.size()));
        Put16(out, offsetof(Elf32_Ehdr, e_shstrndx), static_cast<uint16_t>(shstrIndex));
        return out;
    }

    static void Put16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
        v[at] = static_cast<uint8_t>(x);
        v[at + 1] = static_cast<uint8_t>(x >> 8);
    }
    // Writes the low byte first on any host: 0x20000200 becomes 00 02 00 20. The vector must
    // already hold at least at + 4 bytes.
    static void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
        for (unsigned i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
    }

private:
    static std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }
    // Returns the offset where data begins, taken before the insert.
    static uint32_t Append(std::vector<uint8_t>& out, const std::vector<uint8_t>& data) {
        const auto at = static_cast<uint32_t>(out.size());
        out.insert(out.end(), data.begin(), data.end());
        return at;
    }
};

// A directory of this test process's own in the test temporary directory,
// removed with what the tests left in it when the process ends: ctest runs
// the tests of one binary in parallel processes, and a run must not leave
// files behind.
inline const std::string& ProcessTempDir() {
    struct Dir {
        std::string path = ::testing::TempDir() + "emu_tests_" + std::to_string(::getpid()) + "/";
        Dir() { std::filesystem::create_directories(path); }
        ~Dir() {
            std::error_code ignored;
            // The error_code overload reports failure without throwing, which would end the
            // process if it left a destructor.
            std::filesystem::remove_all(path, ignored);
        }
        // A copy's destructor would delete the directory while the original still uses it.
        Dir(const Dir&) = delete;
        Dir& operator=(const Dir&) = delete;
    };
    // Created on the first call, and removed at normal process exit.
    static const Dir dir;
    return dir.path;
}

// A path in ProcessTempDir() named after the running test.
inline std::string UniqueTempPath(const std::string& stem) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "no-test";
    for (char& c : test) {
        // Parameterised tests have slashes in their names, which would read as subdirectories:
        // Sizes/PasteBurst becomes Sizes_PasteBurst.
        if (c == '/') c = '_';
    }
    // Within one test the path depends only on stem, so two files need different stems.
    return ProcessTempDir() + stem + "_" + test + ".elf";
}

// Writes bytes to a file and returns its path.
inline std::string WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The temporary stream is destroyed at the end of this statement, so the file is closed before
    // the path is returned.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                 static_cast<std::streamsize>(bytes.size()));
    return path;
}

}  // namespace emu::test
