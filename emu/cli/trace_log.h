// --trace: what the core does, one line an event with its board time, as
// QEMU's -d shows it: exceptions taken and returned from (int), faults
// (fault), peripheral accesses with the register's name (mmio), every guest
// error (guest-errors) and every instruction run (insn).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "board/board.h"

namespace emu::cli {

// What --trace logs: a set of these.
enum TraceCategory : unsigned {
    kTraceInt = 1u << 0,
    kTraceFault = 1u << 1,
    kTraceMmio = 1u << 2,
    kTraceGuestErrors = 1u << 3,
    kTraceInsn = 1u << 4,
};

// The register at a peripheral address: "UART0.FR", "GPIO_PORTF.DATA",
// "SYSCTL.RCGCUART", or the block and offset where the register is not named
// ("Watchdog Timer 0+0x00c"), or the address.
std::string PeripheralRegisterName(uint32_t addr);

class TraceLog {
public:
    using Write = std::function<void(const std::string& line)>;

    // Hooks the board's core and guest errors for the categories given.
    TraceLog(Board& board, unsigned categories, Write write);
    ~TraceLog();
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

private:
    void log(const char* category, const std::string& text);
    void instructions(uint32_t addr, uint32_t count);

    Board& m_board;
    Write m_write;
};

}  // namespace emu::cli
