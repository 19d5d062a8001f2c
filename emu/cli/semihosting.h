// ARM semihosting for test images (--semihosting): the calls such an image
// makes through BKPT 0xAB, served on the host. R0 names the call, R1 its
// argument or the address of its argument block; the result goes to R0.
//
// Served: SYS_OPEN of ":tt" only (the console: handles 0 in, 1 out, 2 err;
// a guest never opens host files), SYS_CLOSE and SYS_ISTTY of those,
// SYS_WRITEC, SYS_WRITE0, SYS_WRITE (to the output the run names), SYS_READC
// (standard input), SYS_CLOCK (board time in centiseconds), SYS_TIME (the
// host's clock), SYS_ERRNO, SYS_HEAPINFO (zeros: the image's own heap),
// SYS_EXIT and SYS_EXIT_EXTENDED. Any other call returns -1 and is named
// once. A BKPT with another number is the chip's.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "board/board.h"

namespace emu::cli {

class Semihosting {
public:
    struct Host {
        std::function<void(std::string_view bytes)> write;  // what the guest writes
        std::function<int()> readChar;                      // a byte of standard input, or -1 at its end
        std::function<void(const std::string& line)> say;   // a message for the user
    };

    Semihosting(Board& board, Host host);

    // The BKPT handler for Cpu::setBkptHandler.
    Cpu::BkptAction serve(Cpu& cpu, uint8_t imm);

    // After SYS_EXIT or SYS_EXIT_EXTENDED: the exit status the guest asked for.
    std::optional<int> exitStatus() const { return m_exitStatus; }

private:
    uint32_t call(uint32_t op, uint32_t arg);
    std::optional<uint32_t> word(uint32_t addr);
    std::optional<std::string> bytes(uint32_t addr, uint32_t length);
    std::optional<std::string> string(uint32_t addr);
    uint32_t open(uint32_t block);
    uint32_t write(uint32_t block);
    void exit(uint32_t reason, uint32_t subcode);

    Board& m_board;
    Host m_host;
    std::optional<int> m_exitStatus;
    std::set<uint32_t> m_namedUnserved;
};

}  // namespace emu::cli
