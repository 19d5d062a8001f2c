#include "cli/semihosting.h"

#include <array>
#include <cstdio>
#include <ctime>

namespace emu::cli {
namespace {

constexpr uint8_t kSemihostingBkpt = 0xAB;
constexpr uint32_t kFailed = 0xFFFFFFFFu;  // -1

// The calls' numbers, as ARM's semihosting interface numbers them.
enum : uint32_t {
    SYS_OPEN = 0x01,
    SYS_CLOSE = 0x02,
    SYS_WRITEC = 0x03,
    SYS_WRITE0 = 0x04,
    SYS_WRITE = 0x05,
    SYS_READC = 0x07,
    SYS_ISTTY = 0x09,
    SYS_CLOCK = 0x10,
    SYS_TIME = 0x11,
    SYS_ERRNO = 0x13,
    SYS_HEAPINFO = 0x16,
    SYS_EXIT = 0x18,
    SYS_EXIT_EXTENDED = 0x20,
};
constexpr uint32_t kApplicationExit = 0x20026;  // ADP_Stopped_ApplicationExit

// The console's handles: what SYS_OPEN(":tt") gives for reading, writing
// and appending (standard error).
constexpr uint32_t kStdin = 0;
constexpr uint32_t kStdout = 1;
constexpr uint32_t kStderr = 2;
constexpr uint32_t kMaxString = 4096;  // a SYS_WRITE0 string without its NUL this soon is cut
constexpr uint32_t kMaxWrite = 1u << 20;

}  // namespace

Semihosting::Semihosting(Board& board, Host host) : m_board(board), m_host(std::move(host)) {}

Cpu::BkptAction Semihosting::serve(Cpu& cpu, uint8_t imm) {
    if (imm != kSemihostingBkpt) return Cpu::BkptAction::Fault;
    const uint32_t op = cpu.reg(Reg::R0);
    cpu.setReg(Reg::R0, call(op, cpu.reg(Reg::R1)));
    return m_exitStatus ? Cpu::BkptAction::Stop : Cpu::BkptAction::Resume;
}

uint32_t Semihosting::call(uint32_t op, uint32_t arg) {
    switch (op) {
    case SYS_OPEN: return open(arg);
    case SYS_CLOSE:
    case SYS_ISTTY: {
        const std::optional<uint32_t> handle = word(arg);
        if (!handle || *handle > kStderr) return op == SYS_CLOSE ? kFailed : 0;
        return op == SYS_CLOSE ? 0 : 1;
    }
    case SYS_WRITEC: {
        std::optional<std::string> c = bytes(arg, 1);
        if (c) m_host.write(*c);
        return 0;
    }
    case SYS_WRITE0: {
        std::optional<std::string> text = string(arg);
        if (text) m_host.write(*text);
        return 0;
    }
    case SYS_WRITE: return write(arg);
    case SYS_READC: return static_cast<uint32_t>(m_host.readChar());
    case SYS_CLOCK: return static_cast<uint32_t>(m_board.cpu().now() / (kPicosPerSecond / 100));
    case SYS_TIME: return static_cast<uint32_t>(std::time(nullptr));
    case SYS_ERRNO: return 0;
    case SYS_HEAPINFO: {
        // Zeros: heap and stack as the image's own start-up places them.
        std::optional<uint32_t> block = word(arg);
        const std::array<uint8_t, 16> zeros{};
        if (!block || !m_board.debugWrite(*block, zeros)) return kFailed;
        return 0;
    }
    case SYS_EXIT: exit(arg, 0); return 0;
    case SYS_EXIT_EXTENDED: {
        const std::optional<uint32_t> reason = word(arg);
        const std::optional<uint32_t> subcode = word(arg + 4);
        exit(reason.value_or(0), subcode.value_or(1));
        return 0;
    }
    default: break;
    }
    if (m_namedUnserved.insert(op).second) {
        char text[96];
        std::snprintf(text, sizeof text, "semihosting call 0x%02x is not served: it returns -1", op);
        m_host.say(text);
    }
    return kFailed;
}

// On a 32-bit core SYS_EXIT's argument is the reason itself: the
// application's own exit is status 0, any other reason 1; with
// SYS_EXIT_EXTENDED the application's exit carries its code.
void Semihosting::exit(uint32_t reason, uint32_t subcode) {
    m_exitStatus = reason == kApplicationExit ? static_cast<int>(subcode & 0xFF) : 1;
}

// {name, mode, name length}: only the console, ":tt".
uint32_t Semihosting::open(uint32_t block) {
    const std::optional<uint32_t> name = word(block);
    const std::optional<uint32_t> mode = word(block + 4);
    const std::optional<uint32_t> length = word(block + 8);
    if (!name || !mode || !length || *length != 3) return kFailed;
    if (bytes(*name, 3) != std::optional<std::string>(":tt")) return kFailed;
    // Modes 0-3 read, 4-7 write, 8-11 append: standard error by convention.
    if (*mode < 4) return kStdin;
    return *mode < 8 ? kStdout : kStderr;
}

// {handle, buffer, length}: the bytes not written.
uint32_t Semihosting::write(uint32_t block) {
    const std::optional<uint32_t> handle = word(block);
    const std::optional<uint32_t> buffer = word(block + 4);
    const std::optional<uint32_t> length = word(block + 8);
    if (!handle || !buffer || !length) return kFailed;
    if (*handle != kStdout && *handle != kStderr) return *length;
    std::optional<std::string> data = bytes(*buffer, std::min(*length, kMaxWrite));
    if (!data) return *length;
    m_host.write(*data);
    return *length - static_cast<uint32_t>(data->size());
}

std::optional<uint32_t> Semihosting::word(uint32_t addr) {
    std::optional<std::string> b = bytes(addr, 4);
    if (!b) return std::nullopt;
    const auto u = [&b](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>((*b)[i])); };
    return u(0) | u(1) << 8 | u(2) << 16 | u(3) << 24;
}

// Bytes of flash, ROM or SRAM (a buffer anywhere else reads as none).
std::optional<std::string> Semihosting::bytes(uint32_t addr, uint32_t length) {
    std::string out(length, '\0');
    const std::span<uint8_t> span(reinterpret_cast<uint8_t*>(out.data()), out.size());
    if (length != 0 && m_board.debugRead(addr, span) != length) return std::nullopt;
    return out;
}

std::optional<std::string> Semihosting::string(uint32_t addr) {
    std::string out;
    for (uint32_t i = 0; i < kMaxString; ++i) {
        std::optional<std::string> c = bytes(addr + i, 1);
        if (!c) return out.empty() ? std::nullopt : std::optional<std::string>(out);
        if ((*c)[0] == '\0') return out;
        out += *c;
    }
    return out;
}

}  // namespace emu::cli
