/*
 * Turns events of the board's core into text lines and passes them to the Write callback. The
 * constructor installs hooks for the chosen categories; they capture this, so the destructor takes
 * them out again, and the board must outlive the log. Events go through log(), which stamps them
 * with the current board time, while instructions() works out a time for each instruction of a
 * block. Peripheral accesses get their names from PeripheralRegisterName(), which tries the blocks
 * with register tables first, then the chip's list of ranges, then the bare address.
 */
#include "cli/trace_log.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>

#include "board/stop_report.h"
#include "chip/hw_gpio.h"
#include "chip/hw_i2c.h"
#include "chip/hw_memmap.h"
#include "chip/hw_periph_map.h"
#include "chip/hw_sysctl.h"
#include "chip/hw_uart.h"
#include "cli/board_ends.h"
#include "core/thumb.h"

namespace emu::cli {
namespace {

// The REGISTER macro below makes both fields from one token: REGISTER(uart, DR) becomes {"DR",
// hw::uart::DR}, so a name cannot drift from its offset.
struct RegisterName {
    const char* name;
    uint32_t offset;
};

// Register names from the chip's headers: each one named once, there.
#define REGISTER(block, reg) RegisterName{#reg, hw::block::reg}
constexpr RegisterName kUartRegisters[] = {
    REGISTER(uart, DR),   REGISTER(uart, RSR),  REGISTER(uart, FR),  REGISTER(uart, ILPR), REGISTER(uart, IBRD),
    REGISTER(uart, FBRD), REGISTER(uart, LCRH), REGISTER(uart, CTL), REGISTER(uart, IFLS), REGISTER(uart, IM),
    REGISTER(uart, RIS),  REGISTER(uart, MIS),  REGISTER(uart, ICR), REGISTER(uart, DMACTL), REGISTER(uart, PP),
    REGISTER(uart, CC),
};
constexpr RegisterName kGpioRegisters[] = {
    REGISTER(gpio, DIR),   REGISTER(gpio, IS),    REGISTER(gpio, IBE),  REGISTER(gpio, IEV),    REGISTER(gpio, IM),
    REGISTER(gpio, RIS),   REGISTER(gpio, MIS),   REGISTER(gpio, ICR),  REGISTER(gpio, AFSEL),  REGISTER(gpio, DR2R),
    REGISTER(gpio, DR4R),  REGISTER(gpio, DR8R),  REGISTER(gpio, ODR),  REGISTER(gpio, PUR),    REGISTER(gpio, PDR),
    REGISTER(gpio, SLR),   REGISTER(gpio, DEN),   REGISTER(gpio, LOCK), REGISTER(gpio, CR),     REGISTER(gpio, AMSEL),
    REGISTER(gpio, PCTL),  REGISTER(gpio, ADCCTL), REGISTER(gpio, DMACTL), REGISTER(gpio, SI), REGISTER(gpio, DR12R),
    REGISTER(gpio, PP),    REGISTER(gpio, PC),
};
constexpr RegisterName kI2cRegisters[] = {
    REGISTER(i2c, MSA),  REGISTER(i2c, MCS),      REGISTER(i2c, MDR),   REGISTER(i2c, MTPR),  REGISTER(i2c, MIMR),
    REGISTER(i2c, MRIS), REGISTER(i2c, MMIS),     REGISTER(i2c, MICR),  REGISTER(i2c, MCR),   REGISTER(i2c, MCLKOCNT),
    REGISTER(i2c, MBMON), REGISTER(i2c, MBLEN),   REGISTER(i2c, MBCNT), REGISTER(i2c, PP),    REGISTER(i2c, PC),
};
constexpr RegisterName kSysctlRegisters[] = {
    REGISTER(sysctl, RIS),      REGISTER(sysctl, IMC),      REGISTER(sysctl, MISC),     REGISTER(sysctl, RESC),
    REGISTER(sysctl, MOSCCTL),  REGISTER(sysctl, RSCLKCFG), REGISTER(sysctl, MEMTIM0),  REGISTER(sysctl, ALTCLKCFG),
    REGISTER(sysctl, PLLFREQ0), REGISTER(sysctl, PLLFREQ1), REGISTER(sysctl, PLLSTAT),  REGISTER(sysctl, PPGPIO),
    REGISTER(sysctl, PPUART),   REGISTER(sysctl, PPI2C),    REGISTER(sysctl, SRGPIO),   REGISTER(sysctl, SRUART),
    REGISTER(sysctl, SRI2C),    REGISTER(sysctl, RCGCGPIO), REGISTER(sysctl, RCGCUART), REGISTER(sysctl, RCGCI2C),
    REGISTER(sysctl, PRGPIO),   REGISTER(sysctl, PRUART),   REGISTER(sysctl, PRI2C),
};
#undef REGISTER

// Index 7 is H and index 8 is J. The string holds 15 letters, so a port index must stay below 15.
constexpr char kPortLetters[] = "ABCDEFGHJKLMNPQ";  // GPIO ports by index: no I, no O
constexpr uint32_t kGpioDataEnd = 0x400;            // DATA is addressed through a mask: 0x000-0x3FC
// The position in this list is the port's index into kPortLetters, so the order matters: PORTJ
// stands at 8, where the letter J is.
constexpr uint32_t kGpioApbBases[] = {hw::GPIO_PORTA_BASE, hw::GPIO_PORTB_BASE, hw::GPIO_PORTC_BASE,
                                      hw::GPIO_PORTD_BASE, hw::GPIO_PORTE_BASE, hw::GPIO_PORTF_BASE,
                                      hw::GPIO_PORTG_BASE, hw::GPIO_PORTH_BASE, hw::GPIO_PORTJ_BASE};

// Gives "block.NAME" for an offset in the table, otherwise the block and the offset: 0x5c without
// an entry becomes "+0x05c".
template <size_t N>
std::string Named(const std::string& block, const RegisterName (&table)[N], uint32_t offset) {
    for (const RegisterName& r : table)
        if (r.offset == offset) return block + "." + r.name;
    char buf[16];
    std::snprintf(buf, sizeof buf, "+0x%03x", offset);
    return block + buf;
}

std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08x", v);
    return buf;
}

// The DATA test comes before the table because DATA is not one offset but the whole range below
// 0x400: 0x004 and 0x3FC both name it, with different pin masks. The aperture text goes before the
// dot, as in "GPIO_PORTA(APB).DATA".
std::string GpioRegister(unsigned port, uint32_t offset, const char* aperture) {
    const std::string block = std::string("GPIO_PORT") + kPortLetters[port] + aperture;
    if (offset < kGpioDataEnd) return block + ".DATA";
    return Named(block, kGpioRegisters, offset);
}

}  // namespace

std::string PeripheralRegisterName(uint32_t addr) {
    // The mask rounds down to the start of the page, which needs PERIPH_APERTURE to be a power of
    // two.
    const uint32_t page = addr & ~(hw::PERIPH_APERTURE - 1);
    const uint32_t offset = addr - page;
    // The subtraction is unsigned: a page below the base wraps to a huge number and fails the
    // comparison, so one test checks both ends of the range. One aperture above UART0_BASE divides
    // to 1 and gives "UART1". The I2C and GPIO tests work the same way.
    if (page - hw::UART0_BASE < hw::UART_COUNT * hw::PERIPH_APERTURE)
        return Named("UART" + std::to_string((page - hw::UART0_BASE) / hw::PERIPH_APERTURE), kUartRegisters, offset);
    // Only the four pages from I2C0_BASE on match here; any other page goes on to the lookups
    // below.
    if (page - hw::I2C0_BASE < 4 * hw::PERIPH_APERTURE)
        return Named("I2C" + std::to_string((page - hw::I2C0_BASE) / hw::PERIPH_APERTURE), kI2cRegisters, offset);
    if (page == hw::SYSCTL_BASE) return Named("SYSCTL", kSysctlRegisters, offset);
    if (page - hw::GPIO_AHB_BASE < hw::GPIO_PORT_COUNT * hw::PERIPH_APERTURE)
        return GpioRegister((page - hw::GPIO_AHB_BASE) / hw::PERIPH_APERTURE, offset, "");
    for (unsigned p = 0; p < std::size(kGpioApbBases); ++p)
        if (page == kGpioApbBases[p]) return GpioRegister(p, offset, "(APB)");
    // The offset counts from the base of the range found, not from the page, so in a range longer
    // than one aperture it keeps growing past the first page.
    if (const hw::PeriphRange* r = hw::FindPeriph(addr)) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "+0x%03x", addr - r->base);
        return std::string(r->name) + buf;
    }
    return Hex(addr);
}

// Events of categories that were not asked for keep empty functions. Each hook calls back into
// this object, which must therefore stay where it is while the hooks are installed.
TraceLog::TraceLog(Board& board, unsigned categories, Write write) : m_board(board), m_write(std::move(write)) {
    Cpu::CoreEvents events;
    if (categories & kTraceInt) {
        events.entered = [this](unsigned exc, uint32_t returnPc) {
            log("int", "enter " + std::to_string(exc) + " (" + ExceptionName(exc) + "), return to " + Hex(returnPc));
        };
        events.returned = [this](unsigned exc, uint32_t excReturn) {
            log("int", "return from " + std::to_string(exc) + " (" + ExceptionName(exc) + "), EXC_RETURN " + Hex(excReturn));
        };
    }
    if (categories & kTraceFault) {
        events.fault = [this](unsigned exc, uint32_t cfsrBits, uint32_t pc) {
            log("fault", ExceptionName(exc) + " at PC " + Hex(pc) + ", CFSR bits " + Hex(cfsrBits));
        };
    }
    if (categories & kTraceMmio) {
        // A store reads "write NAME (address, 4 bytes) <- value". "read" has a second space so
        // that the names line up under those of the writes.
        events.peripheral = [this](bool store, uint32_t addr, uint32_t value, unsigned size) {
            log("mmio", std::string(store ? "write " : "read  ") + PeripheralRegisterName(addr) + " (" + Hex(addr) + ", " +
                            std::to_string(size) + " bytes) " + (store ? "<- " : "-> ") + Hex(value));
        };
    }
    m_board.cpu().setCoreEvents(std::move(events));
    if (categories & kTraceGuestErrors)
        m_board.cpu().guestErrors().setEveryReport([this](const std::string& line) { log("guest-error", line); });
    if (categories & kTraceInsn)
        m_board.cpu().setBlockObserver([this](uint32_t addr, uint32_t count) { instructions(addr, count); });
}

// Empties the hooks before m_write is destroyed, as an event after that would call into a dead
// object. All are emptied whatever the categories were, so nothing else should be using them on
// this board.
TraceLog::~TraceLog() {
    m_board.cpu().setCoreEvents({});
    m_board.cpu().guestErrors().setEveryReport({});
    m_board.cpu().setBlockObserver({});
}

void TraceLog::log(const char* category, const std::string& text) {
    m_write(BoardTime(m_board.cpu().now()) + " " + category + ": " + text);
}

// A block's instructions, one line each: address and halfwords.
void TraceLog::instructions(uint32_t addr, uint32_t count) {
    // Puts the low byte first: bytes 0x00, 0xBF give 0xBF00. A halfword that cannot be read counts
    // as 0, which is a narrow encoding, so the walk goes on by 2 bytes.
    const auto halfword = [this](uint32_t at) {
        std::array<uint8_t, 2> b{};
        return m_board.debugRead(at, b) == b.size() ? static_cast<uint16_t>(b[0] | b[1] << 8) : uint16_t{0};
    };
    // One cycle an instruction from the block's start.
    const Picos start = m_board.cpu().now();
    // At 16 MHz a cycle is 62500 ps, so the third instruction of a block is stamped 125000 ps
    // after the first. The division drops any remainder, and the lower bound of 1 keeps a stopped
    // clock from dividing by zero.
    const Picos cycle = kPicosPerSecond / std::max<uint64_t>(m_board.cpu().coreClockHz(), 1);
    // The count is in instructions, not bytes. With narrow, wide and narrow instructions from
    // 0x100 the lines show 0x100, 0x102 and 0x106.
    for (uint32_t i = 0; i < count; ++i) {
        const uint16_t hw1 = halfword(addr);
        char buf[48];
        if (thumb::isWide(hw1)) {
            std::snprintf(buf, sizeof buf, "%s %04x %04x", Hex(addr).c_str(), hw1, halfword(addr + 2));
            addr += 4;
        } else {
            std::snprintf(buf, sizeof buf, "%s %04x", Hex(addr).c_str(), hw1);
            addr += 2;
        }
        // Written past log(), which would stamp each line of the block with the same current time.
        m_write(BoardTime(start + i * cycle) + " insn: " + buf);
    }
}

}  // namespace emu::cli
