/*
 * Feeds small ELF images to the loader and checks what it decodes, how it looks things up and the
 * exact error text for bad input. Images come from two builders: ElfBuilder makes a small valid
 * image that tests change before or after building, and Crafted lays out thousands of overlapping
 * headers by hand. Parse or ElfFile::read turns the bytes or path into a Result, which a test must
 * find good before it dereferences it. The malformed images run through one parameterized test, a
 * table of makers and messages.
 */
#include "elf/elf_file.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "elf_builder.h"

namespace emu {
namespace {

using test::ElfBuilder;

// The fixed name is what the loader puts before its messages, so error checks in this file expect
// the prefix "image.elf: ".
Result<ElfFile> Parse(const std::vector<uint8_t>& bytes) { return ElfFile::parse(bytes, "image.elf"); }

TEST(ElfFile, DecodesEntrySegmentsSectionsAndSymbols) {
    Result<ElfFile> elf = Parse(ElfBuilder::minimal().build());
    // An ASSERT rather than an EXPECT: it leaves the test on failure, so the dereferences below
    // never touch a Result that holds an error.
    ASSERT_TRUE(elf) << elf.error();
    EXPECT_EQ(elf->entry(), 0x101u);
    ASSERT_EQ(elf->segments().size(), 2u);
    EXPECT_EQ(elf->segments()[0].paddr, 0u);
    EXPECT_EQ(elf->segments()[0].bytes.size(), 0x200u);
    EXPECT_EQ(elf->segments()[1].vaddr, 0x20000000u);
    // The second segment takes 0x100 bytes of memory and none of the file, so its size shows in
    // memsz while bytes stays empty.
    EXPECT_EQ(elf->segments()[1].memsz, 0x100u);
    EXPECT_TRUE(elf->segments()[1].bytes.empty());

    ASSERT_TRUE(elf->section(".bss"));
    EXPECT_EQ(elf->section(".bss")->type, static_cast<uint32_t>(SHT_NOBITS));
    EXPECT_EQ(elf->section(".bss")->size, 0x100u);
    EXPECT_FALSE(elf->section(".data"));

    ASSERT_TRUE(elf->symbol("ResetISR"));
    EXPECT_EQ(elf->symbol("ResetISR")->value, 0x101u);
    EXPECT_EQ(elf->symbol("ResetISR")->address(), 0x100u) << "the Thumb bit is not part of the address";
    EXPECT_EQ(elf->symbol("g_buffer")->address(), 0x20000000u);
    EXPECT_EQ(elf->symbol("helper")->binding, STB_LOCAL);
    EXPECT_FALSE(elf->symbol("main"));
}

TEST(ElfFile, PrefersAGlobalSymbolOverALocalOfTheSameName) {
    ElfBuilder b = ElfBuilder::minimal();
    // The local goes in front of the global, so a lookup that took the first match would return
    // 0x181 instead of 0x101.
    b.symbols.insert(b.symbols.begin(), {"ResetISR", 0x181, 2, STT_FUNC, STB_LOCAL});
    Result<ElfFile> elf = Parse(b.build());
    ASSERT_TRUE(elf) << elf.error();
    EXPECT_EQ(elf->symbol("ResetISR")->value, 0x101u);
}

TEST(ElfFile, FindsTheSymbolThatHoldsAnAddress) {
    Result<ElfFile> elf = Parse(ElfBuilder::minimal().build());
    ASSERT_TRUE(elf) << elf.error();
    EXPECT_EQ(elf->symbolAt(0x100)->name, "ResetISR");
    EXPECT_EQ(elf->symbolAt(0x101)->name, "ResetISR");
    EXPECT_EQ(elf->symbolAt(0x102)->name, "helper") << "a zero-sized symbol matches its own address";
    // The zero-sized helper at 0x102 must not stretch to later addresses, and ResetISR has already
    // ended, so nothing holds 0x104.
    EXPECT_FALSE(elf->symbolAt(0x104));
    // g_buffer covers 0x20000000 up to but not including 0x20000100: its last byte matches here
    // and the address one past it does not.
    EXPECT_EQ(elf->symbolAt(0x200000FF)->name, "g_buffer");
    EXPECT_FALSE(elf->symbolAt(0x20000100));
}

// Firmware variables and helpers private to their module are found by the
// names a developer writes, whatever form of internal linkage they took.
TEST(ElfFile, FindsSymbolsByTheirSourceNames) {
    // The mangled names cover an anonymous namespace, a file-level static, both together, a static
    // inside a function and a function with a parameter. ResetISR, already in the minimal image,
    // stands for a name with no mangling.
    ElfBuilder b = ElfBuilder::minimal();
    b.symbols.push_back({"_ZN12_GLOBAL__N_116g_pcUARTTxBufferE", 0x20000304, 2048, STT_OBJECT, STB_LOCAL});
    b.symbols.push_back({"_ZL10g_ui32Base", 0x20000300, 4, STT_OBJECT, STB_LOCAL});
    b.symbols.push_back({"_ZN12_GLOBAL__N_1L14g_ui32UARTBaseE", 0x1000, 24, STT_OBJECT, STB_LOCAL});
    // A static inside a function is looked up with that function's name as a qualifier, so equal
    // names in two functions stay distinct.
    b.symbols.push_back({"_ZZ19UARTStdioIntHandlerE10bLastWasCR", 0x20000400, 1, STT_OBJECT, STB_LOCAL});
    // The digits 117 are not one number: the 1 ends the 12-character _GLOBAL__N_1, and 17 is the
    // length of UARTPrimeTransmit. The trailing parameter code is not part of the source name.
    b.symbols.push_back({"_ZN12_GLOBAL__N_117UARTPrimeTransmitEm", 0x121, 20, STT_FUNC, STB_LOCAL});
    Result<ElfFile> elf = Parse(b.build());
    ASSERT_TRUE(elf) << elf.error();
    const struct {
        const char* source;
        uint32_t value;
    } kCases[] = {
        {"ResetISR", 0x101},          {"g_pcUARTTxBuffer", 0x20000304},
        {"g_ui32Base", 0x20000300},   {"g_ui32UARTBase", 0x1000},
        {"UARTStdioIntHandler::bLastWasCR", 0x20000400}, {"UARTPrimeTransmit", 0x121},
    };
    for (const auto& c : kCases) {
        auto sym = elf->symbolBySourceName(c.source);
        ASSERT_TRUE(sym) << c.source;
        // This compares the raw symbol value, so functions keep their Thumb bit here: 0x121, not
        // 0x120.
        EXPECT_EQ(sym->value, c.value) << c.source;
    }
    EXPECT_FALSE(elf->symbolBySourceName("g_pcUARTTx")) << "a prefix of a name is not that name";
}

TEST(ElfFile, ReadsBytesOfLoadableSegmentsOnly) {
    Result<ElfFile> elf = Parse(ElfBuilder::minimal().build());
    ASSERT_TRUE(elf) << elf.error();
    EXPECT_EQ(elf->readWord(0), 0x20000200u);
    EXPECT_EQ(elf->readWord(4), 0x101u);
    EXPECT_EQ(elf->readBytes(0x100, 2), (std::vector<uint8_t>{0xFE, 0xE7}));
    EXPECT_EQ(elf->readBytes(0x20000000, 4), (std::vector<uint8_t>(4, 0))) << "memory past the file bytes is zero";
    // The segment ends at 0x200 and this read would end at 0x202; it fails as a whole instead of
    // returning the two bytes that exist.
    EXPECT_FALSE(elf->readBytes(0x1FE, 4)) << "runs past the end of flash's segment";
    EXPECT_FALSE(elf->readBytes(0x200000FE, 4));
    // In 32 bits 0xFFFFFFFE + 4 is 2, an end that would look as if it lay inside the first
    // segment, so a range check on a wrapped sum would accept it.
    EXPECT_FALSE(elf->readBytes(0xFFFFFFFE, 4)) << "wraps around the address space";
    // A read of no bytes succeeds with an empty vector, which is distinct from the failed reads
    // above.
    EXPECT_EQ(elf->readBytes(0x1FE, 0), std::vector<uint8_t>{});
}

TEST(ElfFile, ReportsAMissingFileByName) {
    Result<ElfFile> elf = ElfFile::read("/nonexistent/dir/image.elf");
    ASSERT_FALSE(elf);
    EXPECT_NE(elf.error().find("/nonexistent/dir/image.elf"), std::string::npos) << elf.error();
    EXPECT_NE(elf.error().find("No such file"), std::string::npos) << elf.error();
}

TEST(ElfFile, ReportsADirectoryAsUnreadable) {
    Result<ElfFile> elf = ElfFile::read("/");
    ASSERT_FALSE(elf);
    // On Linux a directory can be opened for reading and fails at the first read, so this takes a
    // different error path from the missing file.
    EXPECT_EQ(elf.error(), "/: cannot read: Is a directory");
}

TEST(ElfFile, ReadsAFileFromDisk) {
    const std::string path = test::UniqueTempPath("elf_file_test");
    Result<ElfFile> elf = ElfFile::read(test::WriteFile(path, ElfBuilder::minimal().build()));
    ASSERT_TRUE(elf) << elf.error();
    EXPECT_EQ(elf->name(), path);
    EXPECT_TRUE(elf->symbol("ResetISR"));
}

// One row of the rejection table. The image is made by a function, so it is built when its test
// runs, not when the tests are registered. The what text becomes part of the test's name, so it
// must be unique and hold just letters, digits or underscores; message leaves out the file name
// prefix.
struct BadImage {
    const char* what;
    std::function<std::vector<uint8_t>()> make;
    const char* message;
};

// Takes its bytes by value, so the caller's image is untouched. A size above the current one would
// pad with zeros instead of cutting.
std::vector<uint8_t> Cut(std::vector<uint8_t> bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

// n must not exceed the image's size, or the unsigned subtraction wraps to a huge length.
std::vector<uint8_t> CutFromEnd(const std::vector<uint8_t>& bytes, size_t n) { return Cut(bytes, bytes.size() - n); }

// Reads a little-endian word with no bounds check, so at + 3 must lie inside b. The top byte is
// cast before its shift because a uint8_t promotes to int, and a value of 0x80 or more would land
// in the sign bit.
uint32_t Field32(const std::vector<uint8_t>& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The minimal image with the symbol table's sh_entsize changed; its section
// headers are the null one, one per segment, then .symtab.
std::vector<uint8_t> WithSymbolEntrySize(uint32_t entsize) {
    auto b = ElfBuilder::minimal().build();
    const uint32_t shoff = Field32(b, offsetof(Elf32_Ehdr, e_shoff));
    // With the minimal image's two segments this is index 3: the null header is 0 and the
    // segments' headers are 1 and 2.
    const size_t symtab = 1 + ElfBuilder::minimal().segments.size();
    ElfBuilder::Put32(b, shoff + symtab * sizeof(Elf32_Shdr) + offsetof(Elf32_Shdr, sh_entsize), entsize);
    return b;
}

class ElfFileRejects : public ::testing::TestWithParam<BadImage> {};

// Compares the whole message, so a case also fails when the image is refused for a different
// reason than the one it was made for.
TEST_P(ElfFileRejects, WithAMessage) {
    Result<ElfFile> elf = Parse(GetParam().make());
    ASSERT_FALSE(elf);
    EXPECT_EQ(elf.error(), std::string("image.elf: ") + GetParam().message);
}

const auto kGood = [] { return ElfBuilder::minimal().build(); };
// Offset of the first program header, relying on the builder placing the table right after the ELF
// header. The cuts below count from it: 52 + 32 + 4 = 88 bytes ends inside the second program
// header, and 52 + 64 + 0x100 = 372 keeps half of the first segment's 0x200 bytes.
const size_t kPhOff = sizeof(Elf32_Ehdr);

INSTANTIATE_TEST_SUITE_P(
    BadInput, ElfFileRejects,
    ::testing::Values(
        BadImage{"Empty", [] { return std::vector<uint8_t>{}; }, "not an ELF file"},
        BadImage{"Text", [] { return std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}; }, "not an ELF file"},
        BadImage{"BadMagic", [] { auto b = kGood(); b[1] = 'X'; return b; }, "not an ELF file"},
        BadImage{"Class64", [] { auto e = ElfBuilder::minimal(); e.elfClass = ELFCLASS64; return e.build(); },
                 "not a 32-bit ELF file"},
        BadImage{"BigEndian", [] { auto e = ElfBuilder::minimal(); e.byteOrder = ELFDATA2MSB; return e.build(); },
                 "not a little-endian ELF file"},
        BadImage{"X86", [] { auto e = ElfBuilder::minimal(); e.machine = EM_386; return e.build(); },
                 "not an ARM ELF file"},
        BadImage{"Relocatable", [] { auto b = kGood(); ElfBuilder::Put16(b, offsetof(Elf32_Ehdr, e_type), ET_REL); return b; },
                 "not an executable ELF file"},
        BadImage{"TruncatedHeader", [] { return Cut(kGood(), 30); }, "truncated ELF header"},
        BadImage{"TruncatedProgramHeaders", [] { return Cut(kGood(), kPhOff + sizeof(Elf32_Phdr) + 4); },
                 "truncated program header table"},
        BadImage{"TruncatedSegment", [] { return Cut(kGood(), kPhOff + 2 * sizeof(Elf32_Phdr) + 0x100); },
                 "truncated segment at 0x00000000"},
        BadImage{"TruncatedSectionHeaders", [] { return CutFromEnd(kGood(), 4); }, "truncated section header table"},
        BadImage{"NoProgramHeaders", [] { auto e = ElfBuilder::minimal(); e.segments.clear(); return e.build(); },
                 "no program headers"},
        BadImage{"FileBiggerThanMemory",
                 [] {
                     auto b = kGood();
                     // Shrinks the first segment's memory to 0x10 bytes while its file size stays
                     // 0x200.
                     ElfBuilder::Put32(b, kPhOff + offsetof(Elf32_Phdr, p_memsz), 0x10);
                     return b;
                 },
                 "segment at 0x00000000 has more file bytes than memory"},
        BadImage{"SectionNameOutsideTable",
                 [] {
                     auto b = kGood();
                     const uint32_t shoff = Field32(b, offsetof(Elf32_Ehdr, e_shoff));
                     // Adding one header size skips the null section, so the bad name offset goes
                     // into the first real section header.
                     ElfBuilder::Put32(b, shoff + sizeof(Elf32_Shdr) + offsetof(Elf32_Shdr, sh_name), 0xFFFF);
                     return b;
                 },
                 "bad section name"},
        BadImage{"SegmentsOverlapWithDifferentBytes",
                 [] {
                     auto e = ElfBuilder::minimal();
                     // The patch covers 0x1F0 to 0x210 and the first segment ends at 0x200, so
                     // they share 0x200 - 0x1F0 = 16 bytes, the count in the message.
                     e.segments.push_back({0x1F0, 0x1F0, std::vector<uint8_t>(0x20, 0xAA), 0x20, ".patch"});
                     return e.build();
                 },
                 "segments at 0x00000000 and 0x000001f0 overlap with different bytes (16 bytes from 0x000001f0)"},
        BadImage{"SymbolEntriesTooLarge", [] { return WithSymbolEntrySize(24); },
                 "symbol table entries of 24 bytes, not the 16 of an ELF32 symbol"},
        BadImage{"SymbolEntriesOfZeroBytes", [] { return WithSymbolEntrySize(0); },
                 "symbol table entries of 0 bytes, not the 16 of an ELF32 symbol"}),
    [](const ::testing::TestParamInfo<BadImage>& param) { return std::string(param.param.what); });

TEST(ElfFile, AcceptsSegmentsThatOverlapWithTheSameBytes) {
    auto e = ElfBuilder::minimal();
    const auto& flash = e.segments[0].bytes;
    // The new segment repeats the first one's bytes from 0x100 to its end, at the same address.
    // The copy is complete before push_back may move the segments, after which the flash reference
    // must not be used.
    e.segments.push_back({0x100, 0x100, std::vector<uint8_t>(flash.begin() + 0x100, flash.end()), 0x100, ".copy"});
    Result<ElfFile> elf = Parse(e.build());
    ASSERT_TRUE(elf) << elf.error();
    // Agreeing segments are all kept, neither merged nor dropped.
    EXPECT_EQ(elf->segments().size(), 3u);
}

// Crafted images with many headers, laid out by hand: headers that share
// their bytes make a small file with tens of thousands of them.
struct Crafted {
    // build() uses paddr for the virtual address too, and filesz for the memory size, so these
    // segments have no zero-filled tail.
    struct Ph {
        uint32_t offset, filesz, paddr;
    };
    struct Sh {
        uint32_t name, type, offset, size;
    };
    std::vector<Ph> ph;
    std::vector<Sh> sh;
    std::vector<uint8_t> data;  // after the headers; offsets count from its start
    uint16_t shstrndx = 0;

    // Lays out the ELF header, program headers, section headers and then data, with no padding.
    // Nothing is validated, so offsets may overlap or repeat, which is how many headers share the
    // same bytes.
    std::vector<uint8_t> build() const {
        const auto phoff = static_cast<uint32_t>(sizeof(Elf32_Ehdr));
        const auto shoff = static_cast<uint32_t>(phoff + ph.size() * sizeof(Elf32_Phdr));
        const auto dataAt = static_cast<uint32_t>(shoff + sh.size() * sizeof(Elf32_Shdr));
        // Starts from zeros, so fields not written below, such as e_version and p_flags, stay 0.
        std::vector<uint8_t> out(dataAt, 0);
        std::copy(ELFMAG, ELFMAG + SELFMAG, out.begin());
        out[EI_CLASS] = ELFCLASS32;
        out[EI_DATA] = ELFDATA2LSB;
        out[EI_VERSION] = EV_CURRENT;
        ElfBuilder::Put16(out, offsetof(Elf32_Ehdr, e_type), ET_EXEC);
        ElfBuilder::Put16(out, offsetof(Elf32_Ehdr, e_machine), EM_ARM);
        ElfBuilder::Put32(out, offsetof(Elf32_Ehdr, e_entry), 0x101);
        ElfBuilder::Put32(out, offsetof(Elf32_Ehdr, e_phoff), phoff);
        // Without sections shoff equals dataAt, so a zero is written to say there is no table
        // instead of pointing at the data.
        ElfBuilder::Put32(out, offsetof(Elf32_Ehdr, e_shoff), sh.empty() ? 0 : shoff);
        ElfBuilder::Put16(out, offsetof(Elf32_Ehdr, e_phentsize), sizeof(Elf32_Phdr));
        // The cast keeps 16 bits: 65,536 headers would be written as 0, so callers stay within
        // kMaxHeaders.
        ElfBuilder::Put16(out, offsetof(Elf32_Ehdr, e_phnum), static_cast<uint16_t>(ph.size()));
        ElfBuilder::Put16(out, offsetof(Elf32_Ehdr, e_shentsize), sizeof(Elf32_Shdr));
        ElfBuilder::Put16(out, offsetof(Elf32_Ehdr, e_shnum), static_cast<uint16_t>(sh.size()));
        ElfBuilder::Put16(out, offsetof(Elf32_Ehdr, e_shstrndx), shstrndx);
        for (size_t i = 0; i < ph.size(); ++i) {
            const size_t p = phoff + i * sizeof(Elf32_Phdr);
            ElfBuilder::Put32(out, p + offsetof(Elf32_Phdr, p_type), PT_LOAD);
            // Offsets are rebased from the start of data to the start of the file. With 65,535
            // program headers and no sections, offset 0 becomes 52 + 65,535 * 32 = 2,097,172.
            ElfBuilder::Put32(out, p + offsetof(Elf32_Phdr, p_offset), dataAt + ph[i].offset);
            ElfBuilder::Put32(out, p + offsetof(Elf32_Phdr, p_vaddr), ph[i].paddr);
            ElfBuilder::Put32(out, p + offsetof(Elf32_Phdr, p_paddr), ph[i].paddr);
            ElfBuilder::Put32(out, p + offsetof(Elf32_Phdr, p_filesz), ph[i].filesz);
            ElfBuilder::Put32(out, p + offsetof(Elf32_Phdr, p_memsz), ph[i].filesz);
        }
        for (size_t i = 0; i < sh.size(); ++i) {
            const size_t p = shoff + i * sizeof(Elf32_Shdr);
            ElfBuilder::Put32(out, p + offsetof(Elf32_Shdr, sh_name), sh[i].name);
            ElfBuilder::Put32(out, p + offsetof(Elf32_Shdr, sh_type), sh[i].type);
            ElfBuilder::Put32(out, p + offsetof(Elf32_Shdr, sh_offset), dataAt + sh[i].offset);
            ElfBuilder::Put32(out, p + offsetof(Elf32_Shdr, sh_size), sh[i].size);
        }
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }
};

constexpr size_t kMaxHeaders = 65535;  // e_phnum and e_shnum are 16 bits

// Each of these took the loader's pairwise overlap check minutes (65,535
// copies of one 4 KiB segment: 111 s); the test's time-out (see
// CMakeLists.txt) is its bound, far above what a linear pass takes.
TEST(ElfFile, TensOfThousandsOfOverlappingSegmentsLoadInOnePass) {
    struct Case {
        const char* what;
        std::function<std::vector<Crafted::Ph>()> segments;
    };
    const std::vector<Case> cases{
        {"copies of one segment", [] { return std::vector<Crafted::Ph>(kMaxHeaders, {0, 4096, 0}); }},
        {"single bytes, then copies that cover them all",
         [] {
             std::vector<Crafted::Ph> ph;
             // The 32,767 one-byte segments go round the 4096 addresses almost eight times. Offset
             // and address move together, so repeated addresses get the same byte and never
             // conflict.
             for (uint32_t i = 0; i < kMaxHeaders / 2; ++i) ph.push_back({i % 4096, 1, i % 4096});
             // Fills the remaining 32,768 entries with copies of the full range, each lying over
             // all the small pieces loaded before it.
             ph.resize(kMaxHeaders, {0, 4096, 0});
             return ph;
         }},
    };
    for (const Case& c : cases) {
        Crafted image;
        image.ph = c.segments();
        image.data.assign(4096, 0x5A);
        const Result<ElfFile> elf = Parse(image.build());
        ASSERT_TRUE(elf) << c.what << ": " << elf.error();
        EXPECT_EQ(elf->segments().size(), kMaxHeaders) << c.what;
        EXPECT_EQ(elf->readWord(0x7FC), 0x5A5A5A5Au) << c.what;
    }
    // A differing byte under many copies is still found.
    Crafted image;
    image.ph.assign(kMaxHeaders - 1, {0, 4096, 0});
    // The last segment maps the extra byte at file offset 4096 to address 0x800, in the middle of
    // the range that the 65,534 copies before it already cover.
    image.ph.push_back({4096, 1, 0x800});
    image.data.assign(4097, 0x5A);
    // The one byte that differs from the 0x5A fill, hence an overlap of 1 byte in the message.
    image.data[4096] = 0xA5;
    const Result<ElfFile> elf = Parse(image.build());
    ASSERT_FALSE(elf);
    EXPECT_EQ(elf.error(),
              "image.elf: segments at 0x00000000 and 0x00000800 overlap with different bytes (1 bytes from 0x00000800)");
}

TEST(ElfFile, ManyHeadersThatNameOneLongStringAreRefused) {
    // Every section header names the same 64 KiB string: copied for each,
    // the names would need 4 GiB.
    Crafted image;
    // One small valid segment, so the image is not refused for having no program headers before
    // its section names are looked at.
    image.ph.push_back({0, 8, 0});
    // The table is a NUL for the empty name, 65,536 letters and a closing NUL. It starts at offset
    // 8 of data, right after the segment's bytes.
    const uint32_t tableSize = 65536 + 2;
    image.data.assign(8 + tableSize, 'n');
    image.data[8] = '\0';
    image.data.back() = '\0';
    image.sh.push_back({0, SHT_NULL, 0, 0});
    image.sh.push_back({0, SHT_STRTAB, 8, tableSize});
    // The first two headers use the empty name at offset 0; the other 65,533 point at offset 1,
    // where the long string starts.
    image.sh.resize(kMaxHeaders, {1, SHT_PROGBITS, 0, 0});
    image.shstrndx = 1;
    const Result<ElfFile> elf = Parse(image.build());
    ASSERT_FALSE(elf);
    // The file is about 2.7 MB, mostly headers, so some 82 copies of the string already reach
    // twice its size. The limit is thus met long before the names take gigabytes.
    EXPECT_EQ(elf.error(), "image.elf: names add up to more than twice the file's size");
}

}  // namespace
}  // namespace emu
