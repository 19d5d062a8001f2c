/*
 * Loads a firmware image and hands it on as a parsed ELF file, whatever form it had on disk.
 * ReadImage reads the whole file, recognises ELF by its first bytes, and otherwise turns Intel HEX
 * text or a raw binary into segments of address and bytes. ElfOf wraps those segments in a minimal
 * ELF image in memory, so that ElfFile::parse is the one way in for all three kinds. Failures come
 * back as Result errors; a bad HEX record is reported with its line number.
 */
#include "cli/image_file.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "chip/hw_memmap.h"

namespace emu::cli {
namespace {

constexpr size_t kMaxImageSize = 16u << 20;  // far above flash and SRAM: anything larger is no image

// The size test comes first because the subtraction would wrap for a string shorter than the
// suffix. Case counts: IMAGE.BIN does not end in .bin.
bool EndsWith(const std::string& s, std::string_view suffix) {
    return s.size() >= suffix.size() && std::string_view(s).substr(s.size() - suffix.size()) == suffix;
}

std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Stores the low 16 bits of v, low byte first, over two bytes that must already exist in out.
// Higher bits are dropped, which Put32 relies on for its first half.
void Put16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
}
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    Put16(out, at, v);
    Put16(out, at + 2, v >> 16);
}

// An ELF executable of the segments alone: no sections, no symbols. The
// entry is the reset vector when the segments hold flash's vector table,
// else the first segment's start (the board then names what is missing).
std::vector<uint8_t> ElfOf(const std::vector<HexSegment>& segments) {
    // Segment contents start right behind the headers: one segment gives 52 + 32 = 84 bytes of
    // headers, two give 116.
    const size_t headers = sizeof(Elf32_Ehdr) + segments.size() * sizeof(Elf32_Phdr);
    std::vector<uint8_t> out(headers, 0);
    // Bit 0 marks Thumb code, as it does in a reset vector. front() needs at least one segment,
    // which ReadImage ensures.
    uint32_t entry = segments.front().address | 1u;
    for (const HexSegment& s : segments) {
        // The reset vector is the second word of the vector table, so the four bytes from
        // FLASH_BASE + 4 on must all lie in this segment. They are stored low byte first: 01 02 00
        // 00 gives 0x00000201.
        if (s.address <= hw::FLASH_BASE + 4 && s.address + s.bytes.size() >= hw::FLASH_BASE + 8) {
            const size_t at = hw::FLASH_BASE + 4 - s.address;
            entry = s.bytes[at] | s.bytes[at + 1] << 8 | s.bytes[at + 2] << 16 | static_cast<uint32_t>(s.bytes[at + 3]) << 24;
        }
    }
    std::memcpy(out.data(), ELFMAG, SELFMAG);
    out[EI_CLASS] = ELFCLASS32;
    out[EI_DATA] = ELFDATA2LSB;
    out[EI_VERSION] = EV_CURRENT;
    Put16(out, offsetof(Elf32_Ehdr, e_type), ET_EXEC);
    Put16(out, offsetof(Elf32_Ehdr, e_machine), EM_ARM);
    Put32(out, offsetof(Elf32_Ehdr, e_version), EV_CURRENT);
    Put32(out, offsetof(Elf32_Ehdr, e_entry), entry);
    Put32(out, offsetof(Elf32_Ehdr, e_phoff), sizeof(Elf32_Ehdr));
    Put16(out, offsetof(Elf32_Ehdr, e_ehsize), sizeof(Elf32_Ehdr));
    Put16(out, offsetof(Elf32_Ehdr, e_phentsize), sizeof(Elf32_Phdr));
    Put16(out, offsetof(Elf32_Ehdr, e_phnum), static_cast<uint32_t>(segments.size()));
    for (size_t i = 0; i < segments.size(); ++i) {
        const size_t ph = sizeof(Elf32_Ehdr) + i * sizeof(Elf32_Phdr);
        const auto size = static_cast<uint32_t>(segments[i].bytes.size());
        Put32(out, ph + offsetof(Elf32_Phdr, p_type), PT_LOAD);
        // The offset is the size of out before this segment's bytes are appended, so it must be
        // taken before the insert below. With two segments, the first of 8 bytes, the offsets are
        // 116 and 124.
        Put32(out, ph + offsetof(Elf32_Phdr, p_offset), static_cast<uint32_t>(out.size()));
        Put32(out, ph + offsetof(Elf32_Phdr, p_vaddr), segments[i].address);
        Put32(out, ph + offsetof(Elf32_Phdr, p_paddr), segments[i].address);
        Put32(out, ph + offsetof(Elf32_Phdr, p_filesz), size);
        Put32(out, ph + offsetof(Elf32_Phdr, p_memsz), size);
        Put32(out, ph + offsetof(Elf32_Phdr, p_flags), PF_R | PF_X);
        out.insert(out.end(), segments[i].bytes.begin(), segments[i].bytes.end());
    }
    return out;
}

Result<std::vector<uint8_t>> ReadFile(const std::string& path) {
    // Reads errno when it is called, so it must run before close() or anything else that may
    // change errno.
    const auto failure = [&path](const char* what) { return Error{path + ": " + what + ": " + std::strerror(errno)}; };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure("cannot open");
    std::vector<uint8_t> bytes;
    std::array<uint8_t, 65536> buf{};
    for (;;) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            Error e = failure("cannot read");
            ::close(fd);
            return e;
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buf.begin(), buf.begin() + n);
        // Tested after each chunk, so an endless input is given up at most one 64 KB buffer past
        // the limit. Exactly 16 MB still passes.
        if (bytes.size() > kMaxImageSize) {
            ::close(fd);
            return Error{path + ": larger than 16 MB: not a firmware image"};
        }
    }
    ::close(fd);
    return bytes;
}

bool IsElf(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= SELFMAG && std::memcmp(bytes.data(), ELFMAG, SELFMAG) == 0;
}

}  // namespace

// A record is a colon, then hex pairs for byte count, 16-bit offset, type, data and checksum.
// Form, length and checksum are tested before the type is acted on. The base set by an address
// record holds for the data records after it until another replaces it. Lines after the
// end-of-file record are not read.
Result<std::vector<HexSegment>> ParseIntelHex(std::string_view text, const std::string& name) {
    std::vector<HexSegment> segments;
    uint32_t base = 0;
    unsigned lineNumber = 0;
    bool ended = false;
    for (size_t start = 0; start < text.size() && !ended;) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        const auto fault = [&](const std::string& what) {
            std::string message = name + ":" + std::to_string(lineNumber);
            message += ": " + what;
            return Error{message};
        };
        // The shortest record, :00000001FF, has 11 characters, and a colon plus pairs is an odd
        // number. The odd length also keeps line[i + 1] below inside the line.
        if (line[0] != ':' || line.size() < 11 || line.size() % 2 == 0) return fault("not an Intel HEX record");
        std::vector<uint8_t> record;
        for (size_t i = 1; i < line.size(); i += 2) {
            const int hi = HexDigit(line[i]);
            const int lo = HexDigit(line[i + 1]);
            if (hi < 0 || lo < 0) return fault("not an Intel HEX record");
            record.push_back(static_cast<uint8_t>(hi * 16 + lo));
        }
        const size_t count = record[0];
        // Five bytes stand beside the data: count, two of offset, type and checksum. A count of
        // 0x10 thus needs 21 bytes, a line of 43 characters.
        if (record.size() != count + 5) return fault("record length " + std::to_string(count) + " does not match the line");
        // The checksum byte makes the whole record add up to 0 modulo 256: in :00000001FF, 0x01 +
        // 0xFF = 0x100, whose low byte is 0.
        uint8_t sum = 0;
        for (const uint8_t b : record) sum = static_cast<uint8_t>(sum + b);
        if (sum != 0) return fault("checksum mismatch");
        const uint32_t offset = static_cast<uint32_t>(record[1]) << 8 | record[2];
        const uint8_t* data = record.data() + 4;
        switch (record[3]) {
        case 0x00: {  // data
            const uint64_t address = static_cast<uint64_t>(base) + offset;
            if (address + count > (1ull << 32)) return fault("data past the end of the address space");
            // A record that starts where the latest segment ends extends it: 16 bytes at 0x0000,
            // then a record at 0x0010. A gap or a step back starts a new segment.
            if (segments.empty() || segments.back().address + segments.back().bytes.size() != address)
                segments.push_back({static_cast<uint32_t>(address), {}});
            segments.back().bytes.insert(segments.back().bytes.end(), data, data + count);
            break;
        }
        case 0x01: ended = true; break;
        case 0x02:  // extended segment address: base = value * 16
            if (count != 2) return fault("bad extended segment address record");
            base = (static_cast<uint32_t>(data[0]) << 8 | data[1]) << 4;
            break;
        case 0x04:  // extended linear address: the upper 16 bits
            if (count != 2) return fault("bad extended linear address record");
            base = (static_cast<uint32_t>(data[0]) << 8 | data[1]) << 16;
            break;
        case 0x03:
        case 0x05: break;  // start address: the board starts from the reset vector
        default: return fault("unknown record type " + std::to_string(record[3]));
        }
    }
    // A file cut off between two lines holds nothing but intact records; the missing end record is
    // what gives it away.
    if (!ended) return Error{name + ": no end-of-file record: the HEX file is truncated"};
    if (segments.empty()) return Error{name + ": no data records"};
    return segments;
}

Result<Image> ReadImage(const std::string& path, std::optional<uint32_t> loadAddress) {
    Result<std::vector<uint8_t>> bytes = ReadFile(path);
    if (!bytes) return Error{bytes.error()};
    if (IsElf(*bytes)) {
        if (loadAddress) return Error{"--load-address: " + path + " is an ELF file, which names its own addresses"};
        Result<ElfFile> elf = ElfFile::parse(std::move(*bytes), path);
        if (!elf) return Error{elf.error()};
        return Image{std::move(*elf), ImageKind::Elf};
    }
    // A leading colon makes the file HEX whatever its name, so text with another extension is
    // accepted too.
    const bool hex = EndsWith(path, ".hex") || EndsWith(path, ".ihex") || (!bytes->empty() && (*bytes)[0] == ':');
    std::vector<HexSegment> segments;
    if (hex) {
        if (loadAddress) return Error{"--load-address: " + path + " is an Intel HEX file, which names its own addresses"};
        Result<std::vector<HexSegment>> parsed =
            ParseIntelHex(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), path);
        if (!parsed) return Error{parsed.error()};
        segments = std::move(*parsed);
    } else if (EndsWith(path, ".bin")) {
        if (bytes->empty()) return Error{path + ": empty"};
        const uint32_t at = loadAddress.value_or(hw::FLASH_BASE);
        // Summed in 64 bits, since a 32-bit sum would wrap. At 0xFFFFFF00, 0x100 bytes just fit
        // and 0x101 are refused.
        if (static_cast<uint64_t>(at) + bytes->size() > (1ull << 32))
            return Error{path + ": " + std::to_string(bytes->size()) + " bytes at " + Hex(at) + " run past the end of the address space"};
        segments.push_back({at, std::move(*bytes)});
    } else {
        return Error{path + ": not an ELF file, nor a .bin or .hex image (give the .elf the build makes beside it)"};
    }
    Result<ElfFile> elf = ElfFile::parse(ElfOf(segments), path);
    if (!elf) return Error{elf.error()};
    return Image{std::move(*elf), hex ? ImageKind::IntelHex : ImageKind::Binary};
}

}  // namespace emu::cli
