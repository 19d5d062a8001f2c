/*
 * Turns the bytes of a 32-bit little-endian ARM executable into loadable segments, sections and
 * symbols that can be looked up by name or address. read() collects the file and hands it to
 * parse(), which builds the object and runs decode(); that checks the header, then decodes
 * segments, then sections with their symbols, and sorts the symbols last. The lookups are plain
 * scans of the resulting vectors, so which duplicate wins depends on that sort. Segment contents
 * are views into m_bytes, so its buffer must stay in place while they are used, whereas names are
 * copies. Malformed input comes back as an Error that starts with the file's name, and a lookup
 * without a match gives nullopt.
 */
#include "elf/elf_file.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>
#include <utility>

namespace emu {
namespace {

// Fields are decoded byte by byte so that the reader works on any host; the
// structure declarations of <elf.h> give only the offsets.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
    // The casts come before the shifts because a byte promotes to int, and a top byte of 0x80 or
    // more shifted by 24 would reach the sign bit.
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Far more than any image for a 1 MB flash; stops at devices that never end.
constexpr size_t kMaxFileSize = size_t{64} << 20;

// True if [offset, offset + count * entsize) lies inside a file of fileSize.
bool TableFits(uint64_t offset, uint64_t count, uint64_t entsize, uint64_t fileSize) {
    // The first test keeps the subtraction from wrapping. Callers pass either two 16-bit factors
    // or a 32-bit size with entsize 1, so the product fits 64 bits. In a file of 100 bytes, 2
    // entries of 8 at offset 90 fail, since 16 is more than the 10 left.
    return offset <= fileSize && count * entsize <= fileSize - offset;
}

std::string Hex(uint32_t v) {
    // Needs 11 bytes: the prefix, eight digits and the terminator.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

}  // namespace

// Bit 0 of an ARM function symbol's value marks Thumb code and is not part of the address, so
// 0x08000101 gives 0x08000100. Data symbols keep the bit, since a byte variable may lie at an odd
// address.
uint32_t ElfSymbol::address() const { return type == STT_FUNC ? (value & ~1u) : value; }

ElfFile::ElfFile(std::vector<uint8_t> bytes, std::string name)
    : m_bytes(std::move(bytes)), m_name(std::move(name)) {}

Error ElfFile::fault(const std::string& what) const { return Error{m_name + ": " + what}; }

Result<ElfFile> ElfFile::read(const std::string& path) {
    // Picks up errno at the moment it is called, so it has to run before any other call that may
    // change errno.
    const auto failure = [&path](const char* what) { return Error{path + ": " + what + ": " + std::strerror(errno)}; };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure("cannot open");
    std::vector<uint8_t> bytes;
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal that arrives before any data was read is no error; the read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The message is built before close(), which may overwrite errno.
            Error e = failure("cannot read");
            ::close(fd);
            return e;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
        // Checked after each chunk rather than from a size asked for beforehand, so it also holds
        // for inputs that report no size. The buffer passes the limit by at most one 64 KiB chunk.
        if (bytes.size() > kMaxFileSize) {
            ::close(fd);
            return Error{path + ": larger than " + std::to_string(kMaxFileSize >> 20) + " MB: not a firmware image"};
        }
    }
    ::close(fd);
    // The path becomes the name that fault() puts before later messages.
    return parse(std::move(bytes), path);
}

Result<ElfFile> ElfFile::parse(std::vector<uint8_t> bytes, std::string name) {
    ElfFile file(std::move(bytes), std::move(name));
    if (Status s = file.decode(); !s) return Error{s.error()};
    return file;
}

Status ElfFile::decode() {
    const uint8_t* h = m_bytes.data();
    // The size test must come first: a shorter file does not have the 16 identification bytes that
    // this and the next two checks read.
    if (m_bytes.size() < EI_NIDENT || std::memcmp(h, ELFMAG, SELFMAG) != 0)
        return fault("not an ELF file");
    if (h[EI_CLASS] != ELFCLASS32) return fault("not a 32-bit ELF file");
    if (h[EI_DATA] != ELFDATA2LSB) return fault("not a little-endian ELF file");
    // From here on the header's fields are read at fixed offsets, which needs the whole structure
    // to be present.
    if (m_bytes.size() < sizeof(Elf32_Ehdr)) return fault("truncated ELF header");
    if (Le16(h + offsetof(Elf32_Ehdr, e_machine)) != EM_ARM) return fault("not an ARM ELF file");
    if (Le16(h + offsetof(Elf32_Ehdr, e_type)) != ET_EXEC) return fault("not an executable ELF file");
    m_entry = Le32(h + offsetof(Elf32_Ehdr, e_entry));
    // Segments are required and sections are optional, so a stripped image passes with its
    // segments alone.
    if (Status s = decodeSegments(); !s) return s;
    if (Status s = decodeSections(); !s) return s;
    orderSymbols();
    return Done{};
}

Status ElfFile::decodeSegments() {
    const uint8_t* h = m_bytes.data();
    const uint32_t phoff = Le32(h + offsetof(Elf32_Ehdr, e_phoff));
    const uint16_t phentsize = Le16(h + offsetof(Elf32_Ehdr, e_phentsize));
    const uint16_t phnum = Le16(h + offsetof(Elf32_Ehdr, e_phnum));
    if (phnum == 0) return fault("no program headers");
    // Larger entries are accepted, because the loop steps by phentsize and reads just the fields
    // it knows. A smaller one would let those reads run past the entry.
    if (phentsize < sizeof(Elf32_Phdr)) return fault("bad program header size");
    if (!TableFits(phoff, phnum, phentsize, m_bytes.size())) return fault("truncated program header table");
    for (unsigned i = 0; i < phnum; ++i) {
        const uint8_t* p = h + phoff + static_cast<size_t>(i) * phentsize;
        if (Le32(p + offsetof(Elf32_Phdr, p_type)) != PT_LOAD) continue;
        const uint32_t offset = Le32(p + offsetof(Elf32_Phdr, p_offset));
        const uint32_t filesz = Le32(p + offsetof(Elf32_Phdr, p_filesz));
        ElfSegment seg;
        seg.vaddr = Le32(p + offsetof(Elf32_Phdr, p_vaddr));
        seg.paddr = Le32(p + offsetof(Elf32_Phdr, p_paddr));
        seg.memsz = Le32(p + offsetof(Elf32_Phdr, p_memsz));
        seg.flags = Le32(p + offsetof(Elf32_Phdr, p_flags));
        if (!TableFits(offset, filesz, 1, m_bytes.size()))
            return fault("truncated segment at " + Hex(seg.paddr));
        // memsz may exceed filesz: the rest is memory without file bytes, which readBytes()
        // reports as zeros. The reverse would leave bytes with no place to go.
        if (filesz > seg.memsz) return fault("segment at " + Hex(seg.paddr) + " has more file bytes than memory");
        // A view, not a copy: it holds as long as the buffer of m_bytes is neither freed nor
        // reallocated.
        seg.bytes = std::span<const uint8_t>(m_bytes.data() + offset, filesz);
        m_segments.push_back(seg);
    }
    if (m_segments.empty()) return fault("no loadable segments");
    return checkOverlaps();
}

// Segments are copied to their load addresses one after the other, so where
// two of them overlap the later one would silently win. Equal bytes are
// harmless; different ones mean a broken link.
//
// One pass in address order over a map of the bytes placed so far (each
// stretch with the segment that gave it): a segment is compared with the
// stretches it covers, which it then replaces, so each stretch is visited
// once and the check costs O(n log n) in the number of segments, plus one
// comparison per overlapping byte.
Status ElfFile::checkOverlaps() const {
    // The map's key is the start and end is exclusive. Both are 64-bit, so a segment that reaches
    // the top of the 32-bit address space does not wrap to 0. Stretches in the map do not overlap
    // one another.
    struct Stretch {
        uint64_t end;
        size_t segment;  // index into m_segments
    };
    std::vector<size_t> order(m_segments.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Stable, so segments with the same load address keep their order in the program header table.
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return m_segments[a].paddr < m_segments[b].paddr; });
    std::map<uint64_t, Stretch> placed;  // by start
    for (const size_t index : order) {
        const ElfSegment& b = m_segments[index];
        const uint64_t start = b.paddr;
        const uint64_t end = start + b.bytes.size();
        // A segment without file bytes, such as pure zero-initialised memory, places nothing and
        // cannot conflict.
        if (start == end) continue;
        // upper_bound gives the first stretch that starts after this segment does. The one before
        // it may still reach into the segment, and then the walk has to begin there.
        auto it = placed.upper_bound(start);
        if (it != placed.begin() && std::prev(it)->second.end > start) --it;
        // What is left of older stretches on either side of the new segment. With A at 0x100-0x200
        // and B at 0x140-0x180, the bytes from 0x140 to 0x180 are compared, head becomes
        // 0x100-0x140 and tail 0x180-0x200, both still owned by A.
        std::optional<std::pair<uint64_t, Stretch>> head;
        std::optional<std::pair<uint64_t, Stretch>> tail;
        while (it != placed.end() && it->first < end) {
            const ElfSegment& a = m_segments[it->second.segment];
            const uint64_t from = std::max(start, it->first);
            const uint64_t to = std::min(end, it->second.end);
            // The offset into a counts from its segment's load address, not from the stretch's
            // start, because a stretch may be a trimmed remainder of that segment.
            if (std::memcmp(a.bytes.data() + (from - a.paddr), b.bytes.data() + (from - start), to - from) != 0) {
                // The message gives the overlap of the two whole segments, which can be wider than
                // the stretch where the difference showed up.
                const uint64_t overlapFrom = std::max<uint64_t>(a.paddr, start);
                const uint64_t overlapTo = std::min<uint64_t>(uint64_t{a.paddr} + a.bytes.size(), end);
                return fault("segments at " + Hex(a.paddr) + " and " + Hex(b.paddr) +
                             " overlap with different bytes (" + std::to_string(overlapTo - overlapFrom) +
                             " bytes from " + Hex(static_cast<uint32_t>(overlapFrom)) + ")");
            }
            if (it->first < start) head = {{it->first, {start, it->second.segment}}};
            if (it->second.end > end) tail = {{end, it->second}};
            it = placed.erase(it);
        }
        // Inserted after the loop because head has the same key as the stretch it came from:
        // before the erase, the map would ignore the insertion.
        if (head) placed.insert(*head);
        placed.emplace(start, Stretch{end, index});
        if (tail) placed.insert(*tail);
    }
    return Done{};
}

Status ElfFile::decodeSections() {
    const uint8_t* h = m_bytes.data();
    const uint32_t shoff = Le32(h + offsetof(Elf32_Ehdr, e_shoff));
    const uint16_t shentsize = Le16(h + offsetof(Elf32_Ehdr, e_shentsize));
    const uint16_t shnum = Le16(h + offsetof(Elf32_Ehdr, e_shnum));
    const uint16_t shstrndx = Le16(h + offsetof(Elf32_Ehdr, e_shstrndx));
    if (shnum == 0) return Done{};  // a stripped image: no names, no symbols
    if (shentsize < sizeof(Elf32_Shdr)) return fault("bad section header size");
    if (!TableFits(shoff, shnum, shentsize, m_bytes.size())) return fault("truncated section header table");

    struct Raw {
        uint32_t name, type, flags, addr, offset, size, link, entsize;
    };
    // All headers are decoded before any is used, since names and symbol tables refer to other
    // headers by index, including later ones.
    std::vector<Raw> raw;
    for (unsigned i = 0; i < shnum; ++i) {
        const uint8_t* s = h + shoff + static_cast<size_t>(i) * shentsize;
        raw.push_back({Le32(s + offsetof(Elf32_Shdr, sh_name)), Le32(s + offsetof(Elf32_Shdr, sh_type)),
                       Le32(s + offsetof(Elf32_Shdr, sh_flags)), Le32(s + offsetof(Elf32_Shdr, sh_addr)),
                       Le32(s + offsetof(Elf32_Shdr, sh_offset)), Le32(s + offsetof(Elf32_Shdr, sh_size)),
                       Le32(s + offsetof(Elf32_Shdr, sh_link)), Le32(s + offsetof(Elf32_Shdr, sh_entsize))});
        // SHT_NOBITS sections take no room in the file, so their size says nothing about it. For
        // the others this check is what lets the string and symbol reads below use offset and size
        // directly.
        if (raw.back().type != SHT_NOBITS && !TableFits(raw.back().offset, raw.back().size, 1, m_bytes.size()))
            return fault("truncated section " + std::to_string(i));
    }
    // Names are copied out of the string tables. Headers may share a name,
    // so a crafted file of many headers that all name one long string would
    // make copies without end: the copies may add up to twice the file.
    const size_t nameBudget = 2 * m_bytes.size();
    size_t nameBytes = 0;
    bool overBudget = false;
    // The table must be of type SHT_STRTAB, which both callers ensure, so its range is known to
    // lie in the file. Returns nullopt for a bad index, an unterminated string or a spent budget.
    const auto stringAt = [&](const Raw& table, uint32_t index) -> std::optional<std::string> {
        if (index >= table.size) return std::nullopt;
        const char* start = reinterpret_cast<const char*>(m_bytes.data() + table.offset + index);
        const size_t len = strnlen(start, table.size - index);
        // strnlen returns its limit when it meets no zero byte. In a table of 10 bytes, index 7
        // leaves 3: a length of 2 is a terminated name, a length of 3 is not.
        if (len == table.size - index) return std::nullopt;  // no terminator inside the table
        nameBytes += len;
        if (nameBytes > nameBudget) {
            overBudget = true;
            return std::nullopt;
        }
        return std::string(start, len);
    };
    // stringAt() reports every failure as nullopt; the flag separates a spent budget from a
    // malformed name.
    const auto badName = [&](const char* what) {
        return fault(overBudget ? std::string("names add up to more than twice the file's size") : what);
    };
    if (shstrndx >= shnum || raw[shstrndx].type != SHT_STRTAB) return fault("no section name table");
    for (const Raw& r : raw) {
        std::optional<std::string> name = stringAt(raw[shstrndx], r.name);
        if (!name) return badName("bad section name");
        m_sections.push_back({*name, r.type, r.flags, r.addr, r.size});
    }

    for (const Raw& r : raw) {
        if (r.type != SHT_SYMTAB) continue;
        if (r.entsize != sizeof(Elf32_Sym))
            return fault("symbol table entries of " + std::to_string(r.entsize) + " bytes, not the " +
                         std::to_string(sizeof(Elf32_Sym)) + " of an ELF32 symbol");
        if (r.link >= shnum || raw[r.link].type != SHT_STRTAB) return fault("bad symbol table");
        // Starts at the second entry, as ELF reserves symbol 0 for the undefined symbol. An
        // incomplete entry at the end is left out: with a size of 40, the entry at 16 is read and
        // the one at 32 is not.
        for (uint32_t off = r.entsize; off + sizeof(Elf32_Sym) <= r.size; off += r.entsize) {
            const uint8_t* s = m_bytes.data() + r.offset + off;
            std::optional<std::string> name = stringAt(raw[r.link], Le32(s + offsetof(Elf32_Sym, st_name)));
            if (!name) return badName("bad symbol name");
            // The high four bits hold the binding and the low four the type: 0x12 is a global (1)
            // function (2).
            const uint8_t info = s[offsetof(Elf32_Sym, st_info)];
            m_symbols.push_back({*name, Le32(s + offsetof(Elf32_Sym, st_value)),
                                 Le32(s + offsetof(Elf32_Sym, st_size)), static_cast<uint8_t>(ELF32_ST_TYPE(info)),
                                 static_cast<uint8_t>(ELF32_ST_BIND(info)),
                                 Le16(s + offsetof(Elf32_Sym, st_shndx))});
        }
        break;  // an executable has one symbol table
    }
    return Done{};
}

void ElfFile::orderSymbols() {
    // Globals first, so that symbol() prefers them over a local of the same
    // name (a static helper in another file).
    std::stable_sort(m_symbols.begin(), m_symbols.end(), [](const ElfSymbol& a, const ElfSymbol& b) {
        // false sorts before true, so everything that is not local, weak symbols included, comes
        // first. The stable sort keeps the table's order within both groups.
        return (a.binding == STB_LOCAL) < (b.binding == STB_LOCAL);
    });
}

// Takes the exact name as stored in the file, mangled for C++ symbols, and returns the first match
// in the order set by orderSymbols().
std::optional<ElfSymbol> ElfFile::symbol(std::string_view name) const {
    for (const ElfSymbol& s : m_symbols)
        if (s.name == name) return s;
    return std::nullopt;
}

// Accepts a name as written in the source and tries the Itanium C++ ABI manglings it could have:
// exact candidates first, then a prefix search among functions.
std::optional<ElfSymbol> ElfFile::symbolBySourceName(std::string_view name) const {
    const auto len = [](std::string_view s) { return std::to_string(s.size()); };
    std::vector<std::string> candidates;
    if (const size_t sep = name.find("::"); sep != std::string_view::npos) {
        const std::string_view fn = name.substr(0, sep);
        const std::string_view var = name.substr(sep + 2);
        // A static variable inside a function: "main::count" becomes "_ZZ4mainE5count".
        candidates.push_back("_ZZ" + len(fn) + std::string(fn) + "E" + len(var) + std::string(var));
    } else {
        const std::string n(name);
        // For "foo" these are the plain name (C or a global variable), "_ZL3foo" (a file-level
        // static) and the two forms inside the anonymous namespace. The 12 is the length of
        // "_GLOBAL__N_1".
        candidates = {n, "_ZL" + len(name) + n, "_ZN12_GLOBAL__N_1" + len(name) + n + "E",
                      "_ZN12_GLOBAL__N_1L" + len(name) + n + "E"};
    }
    for (const std::string& candidate : candidates) {
        if (auto sym = symbol(candidate)) return sym;
    }
    // Functions with parameters: _Z<n>name followed by the parameter types,
    // possibly inside the anonymous namespace.
    for (const std::string& prefix :
         {"_Z" + len(name) + std::string(name), "_ZN12_GLOBAL__N_1" + len(name) + std::string(name) + "E"}) {
        for (const ElfSymbol& sym : m_symbols) {
            // The length in the prefix keeps "foo" from matching "foobar", which is encoded as
            // "_Z6foobar". Among overloads the first in symbol order is returned.
            if (sym.name.rfind(prefix, 0) == 0 && sym.type == STT_FUNC) return sym;
        }
    }
    return std::nullopt;
}

std::optional<ElfSection> ElfFile::section(std::string_view name) const {
    for (const ElfSection& s : m_sections)
        if (s.name == name) return s;
    return std::nullopt;
}

std::optional<ElfSymbol> ElfFile::symbolAt(uint32_t addr) const {
    for (const ElfSymbol& s : m_symbols) {
        // Leaves out section and file symbols and the untyped mapping symbols ($t, $d) that ARM
        // toolchains place at code and data boundaries.
        if (s.type != STT_FUNC && s.type != STT_OBJECT) continue;
        if (s.section == SHN_UNDEF || s.name.empty()) continue;
        const uint32_t start = s.address();
        // The first comparison lets a symbol of size 0 match at its own start. Subtracting instead
        // of adding the size avoids overflow near the top of the address space. A start of 0x100
        // with size 8 covers up to 0x107.
        if (addr == start || (addr > start && addr - start < s.size)) return s;
    }
    return std::nullopt;
}

// Reads by run-time address (vaddr), not by the load address that checkOverlaps() uses. It is all
// or nothing: one byte outside every segment gives nullopt, while n = 0 gives an empty vector.
std::optional<std::vector<uint8_t>> ElfFile::readBytes(uint32_t addr, uint32_t n) const {
    std::vector<uint8_t> out(n);
    std::vector<bool> covered(n, false);
    for (const ElfSegment& seg : m_segments) {
        for (uint32_t i = 0; i < n; ++i) {
            // In 64 bits, a range that runs past 0xFFFFFFFF counts as not covered instead of
            // wrapping to address 0.
            const uint64_t a = static_cast<uint64_t>(addr) + i;
            if (a < seg.vaddr || a - seg.vaddr >= seg.memsz) continue;
            const uint64_t off = a - seg.vaddr;
            // Past the file bytes but within memsz the memory starts as zero: with 4 file bytes
            // and memsz 8, offsets 4 to 7 read as 0. Where segments share a vaddr, the later one
            // in the table wins.
            out[i] = off < seg.bytes.size() ? seg.bytes[off] : 0;
            covered[i] = true;
        }
    }
    if (std::find(covered.begin(), covered.end(), false) != covered.end()) return std::nullopt;
    return out;
}

std::optional<uint32_t> ElfFile::readWord(uint32_t addr) const {
    std::optional<std::vector<uint8_t>> b = readBytes(addr, 4);
    if (!b) return std::nullopt;
    // Assembled from bytes, so addr need not be aligned.
    return Le32(b->data());
}

}  // namespace emu
