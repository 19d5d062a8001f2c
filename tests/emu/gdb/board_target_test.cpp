// The board as the stub's target: the debugger's view of peripheral
// registers (no read side effects, no faults, no guest errors), register
// writes, and the mapping of the core's stops.
#include "gdb/board_target.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "chip/hw_memmap.h"
#include "chip/hw_sysctl.h"
#include "chip/hw_uart.h"
#include "core/nvic.h"

namespace emu::gdb {
namespace {

// The UART blocks lie one aperture apart. UART1 is the one a test gives a clock; UART2 stays
// without one.
constexpr uint32_t kUart1 = hw::UART0_BASE + hw::PERIPH_APERTURE;
constexpr uint32_t kUart2 = kUart1 + hw::PERIPH_APERTURE;

// The board's messages are collected so that tests can show that debugger accesses produce none.
// The target refers to the board and therefore has to be declared after it.
struct BoardDebug : ::testing::Test {
    Board board;
    BoardTarget target{board};
    std::vector<std::string> messages;

    BoardDebug() { board.setMessageLog([this](const std::string& m) { messages.push_back(m); }); }

    // Reads one word through the debugger's path and puts it together from little-endian bytes. A
    // short read fails the test but still returns a value, with zeros for bytes that were not
    // filled.
    uint32_t peek32(uint32_t addr) {
        std::array<uint8_t, 4> b{};
        EXPECT_EQ(target.peekMemory(addr, b), 4u) << std::hex << addr;
        return b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
    }
    // Returns the target's answer instead of checking it, because one test expects a write to be
    // refused.
    bool poke32(uint32_t addr, uint32_t v) {
        const std::array<uint8_t, 4> b{static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                                       static_cast<uint8_t>(v >> 24)};
        return target.pokeMemory(addr, b);
    }
};

TEST_F(BoardDebug, PeripheralReadsHaveNoSideEffects) {
    ASSERT_TRUE(poke32(hw::SYSCTL_BASE + hw::sysctl::RCGCUART, 1u << 1));  // clock UART1
    // The FIFO has to be on for both characters to fit, as without it the receiver holds only one.
    ASSERT_TRUE(poke32(kUart1 + hw::uart::LCRH, hw::uart::LCRH_FEN));
    ASSERT_TRUE(poke32(kUart1 + hw::uart::CTL, hw::uart::CTL_UARTEN | hw::uart::CTL_RXE));
    ASSERT_TRUE(board.uart(1).receive('A'));
    ASSERT_TRUE(board.uart(1).receive('B'));
    EXPECT_EQ(peek32(kUart1 + hw::uart::DR), uint32_t{'A'});
    EXPECT_EQ(peek32(kUart1 + hw::uart::DR), uint32_t{'A'}) << "the debugger's read did not pop the FIFO";
    EXPECT_EQ(peek32(kUart1 + hw::uart::FR) & hw::uart::FR_RXFE, 0u);
    // This goes to the device model directly and takes 'A' out, so the next peek shows 'B'. It
    // proves that the two peeks before it left the queue alone.
    EXPECT_EQ(board.uart(1).read(hw::uart::DR, 4), uint32_t{'A'});  // the core's read pops
    EXPECT_EQ(peek32(kUart1 + hw::uart::DR), uint32_t{'B'});
    peek32(kUart1 + 0xFF0 - 0x10);  // an unmodelled register: no guest error for the debugger's read
    EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(BoardDebug, AnUnclockedBlockCannotBeReadAndDoesNotFault) {
    std::array<uint8_t, 8> b{};
    EXPECT_EQ(target.peekMemory(kUart2, b), 0u);
    EXPECT_FALSE(poke32(kUart2 + hw::uart::CTL, 1));
    // Eight bytes are asked for with four left before the end of SRAM; the result is the number
    // that could be read, not a failure.
    EXPECT_EQ(target.peekMemory(hw::SRAM_BASE + hw::SRAM_SIZE - 4, b), 4u);  // the end of SRAM
    EXPECT_EQ(target.peekMemory(0x30000000, b), 0u);                          // nothing there
    EXPECT_EQ(board.cpu().nvic().highestPending(), 0u) << "no bus fault pending";
    EXPECT_TRUE(messages.empty());
}

TEST_F(BoardDebug, FlashTakesDebuggerWritesAndTheScsShowsItsRegisters) {
    // The halfwords 0xBF00 and 0xE7FE, low byte first, which read back as the word 0xE7FEBF00.
    const std::array<uint8_t, 4> code{0x00, 0xBF, 0xFE, 0xE7};  // nop; b .
    ASSERT_TRUE(target.pokeMemory(0x100, code));
    EXPECT_EQ(peek32(0x100), 0xE7FEBF00u);
    // The shift binds tighter than the mask, so this takes bits 4 to 15 of the CPUID register.
    EXPECT_EQ(peek32(hw::SCS_BASE + 0xD00) >> 4 & 0xFFF, 0xC24u);  // CPUID part number: Cortex-M4
}

TEST_F(BoardDebug, RegisterWrites) {
    target.writeRegister(CoreReg::R7, 0x1234);
    EXPECT_EQ(target.readRegister(CoreReg::R7), 0x1234u);
    // FP registers carry raw 32-bit patterns, so the value must arrive unchanged, without a
    // conversion between integer and float.
    target.writeRegister(SReg(3), 0x40490FDB);
    EXPECT_EQ(board.cpu().fpReg(3), 0x40490FDBu);
    const uint32_t xpsr = target.readRegister(CoreReg::Xpsr);
    target.writeRegister(CoreReg::Xpsr, 0xF0000000u | 0x2Au);  // flags, and an exception number that is not taken
    // The mask keeps the old low 27 bits, including the exception number, so 0x2A is dropped and
    // only the top five bits come from the write.
    EXPECT_EQ(target.readRegister(CoreReg::Xpsr), (xpsr & 0x07FFFFFFu) | 0xF0000000u);
    target.writeRegister(CoreReg::Pc, 0x200);
    EXPECT_EQ(target.readRegister(CoreReg::Pc), 0x200u);
}

TEST_F(BoardDebug, StopsOfTheBoardBecomeSignals) {
    const std::array<uint8_t, 2> loop{0xFE, 0xE7};  // b .
    ASSERT_TRUE(target.pokeMemory(0x200, loop));
    target.writeRegister(CoreReg::Pc, 0x200);
    // The limit is an absolute board time, one second from now. The endless loop is reported as a
    // stop of its own, which the target turns into a fault with an abort signal.
    const TargetStop s = target.resume(board.now() + kPicosPerSecond);
    EXPECT_EQ(s.cause, StopCause::Fault);
    EXPECT_EQ(s.signal, Signal::Abrt);
    EXPECT_NE(s.message.find("thread-mode loop"), std::string::npos) << s.message;

    // The program counter is still in the loop at 0x200, so the core starts on top of the new
    // breakpoint. It has to go on from there and end as it did before.
    target.insertBreakpoint(0x200);
    EXPECT_EQ(target.resume(board.now() + kPicosPerSecond).cause, StopCause::Fault) << "resuming at a breakpoint goes on";
    // Starting one instruction earlier makes the core arrive at 0x200 by running, and this time
    // the breakpoint stops it.
    target.writeRegister(CoreReg::Pc, 0x1FE);  // a nop before it
    const std::array<uint8_t, 2> nop{0x00, 0xBF};
    ASSERT_TRUE(target.pokeMemory(0x1FE, nop));
    const TargetStop hit = target.resume(board.now() + kPicosPerSecond);
    EXPECT_EQ(hit.cause, StopCause::Breakpoint);
    EXPECT_EQ(hit.address, 0x200u);
}

// At a breakpoint the time is that of the instruction the core stands at,
// not of the slice's start: at the reset clock (16 MHz) every cycle is
// 62.5 ns from power-on.
TEST_F(BoardDebug, TimeAtABreakpointIsTheCoresTime) {
    constexpr Picos kResetClockCycle = kPicosPerSecond / 16'000'000;
    const std::array<uint8_t, 2> nop{0x00, 0xBF};
    for (uint32_t addr = 0x200; addr < 0x300; addr += 2) ASSERT_TRUE(target.pokeMemory(addr, nop));
    target.writeRegister(CoreReg::Pc, 0x200);
    target.insertBreakpoint(0x2C0);
    ASSERT_EQ(target.resume(board.now() + kPicosPerSecond).cause, StopCause::Breakpoint);
    EXPECT_EQ(target.cycles(), 0x60u);  // one nop a cycle
    EXPECT_EQ(target.now(), target.cycles() * kResetClockCycle);
    ASSERT_EQ(target.step().cause, StopCause::Stepped);
    EXPECT_EQ(target.now(), target.cycles() * kResetClockCycle);
}

}  // namespace
}  // namespace emu::gdb
