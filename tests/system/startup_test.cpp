// Start-up and memory map of the reset test image on the board: the state
// at main's first instruction, the hand-over to the RAM vector table, a
// restart without a system reset, and the stop handlers that NMI, faults,
// unexpected interrupts and a return from main end in.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "chip/hw_memmap.h"
#include "chip/interrupt.h"
#include "chip/hw_nvic.h"
#include "image_board.h"

namespace systest {
namespace {

namespace scs = hw::scs;

constexpr uint32_t kFlashVectors = 130;
constexpr uint32_t kRamVectors = 155;
constexpr uint32_t kConsoleVector = INT_UART0;  // device interrupt 5
constexpr uint32_t kRamTable = hw::SRAM_BASE;
constexpr uint8_t kFillPattern = 0xA5;
// Free SRAM far above the image's variables and stack, for injected code.
constexpr uint32_t kScratchCode = hw::SRAM_BASE + 0x10000;
constexpr uint32_t kUart1Base = hw::UART0_BASE + hw::PERIPH_APERTURE;  // never clocked by the image

std::vector<uint8_t> Halfwords(const std::vector<uint16_t>& code) {
    std::vector<uint8_t> bytes;
    for (const uint16_t h : code) {
        bytes.push_back(static_cast<uint8_t>(h));
        bytes.push_back(static_cast<uint8_t>(h >> 8));
    }
    return bytes;
}

class StartupTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_board.ok()) << m_board.error(); }

    uint32_t ramVector(uint32_t n) { return m_board.cpu().read32(kRamTable + 4 * n); }
    uint32_t flashVector(uint32_t n) { return m_board.cpu().read32(4 * n); }
    uint32_t scs(uint32_t addr) { return m_board.cpu().peekScs(addr); }

    // Every entry 0..129 of the RAM table equals the flash table's, but the
    // console's, which holds its handler.
    void ExpectRamTableComplete() {
        EXPECT_EQ(scs(scs::VTOR), kRamTable);
        EXPECT_EQ(ramVector(kConsoleVector), m_board.address("UARTStdioIntHandler") | 1u);
        for (uint32_t n = 0; n < kFlashVectors; ++n) {
            if (n != kConsoleVector) {
                EXPECT_EQ(ramVector(n), flashVector(n)) << "RAM vector " << n;
            }
        }
    }

    // Runs to the first UARTprintf call: the console is open, nothing sent.
    void RunToConsoleOpen() { ASSERT_TRUE(m_board.runToFunction("UARTprintf", 100 * kMilli)); }

    // Runs the image from its entry point again, as a debugger does, until
    // the banner has gone out a second time.
    void ExpectBannerAfter(size_t from) {
        EXPECT_TRUE(m_board.runUntilText("I2C0 Reset Test\r\nI2C0 MON 3\r\n", m_board.board().now() + 100 * kMilli, from))
            << m_board.text().substr(from);
    }

    ImageBoard m_board{RESET_TEST_ELF};
};

TEST_F(StartupTest, MainStartsOnAFreshStackWithZeroedVariablesAndTheFpuOn) {
    // A pattern in all of SRAM that the start-up must clear where it matters.
    m_board.cpu().writeMemory(hw::SRAM_BASE, std::vector<uint8_t>(size_t{64} * 1024, kFillPattern));
    m_board.board().reset();
    ASSERT_TRUE(m_board.runToFunction("main", 10 * kMilli));

    EXPECT_EQ(m_board.cpu().reg(emu::Reg::SP), m_board.address("__STACK_TOP"));
    EXPECT_EQ(m_board.cpu().reg(emu::Reg::MSP), m_board.address("__STACK_TOP"));
    EXPECT_EQ(m_board.cpu().ipsr(), 0u);
    for (const char* name : {".bss", ".data", ".vtable"}) {
        const auto sec = m_board.image().section(name);
        ASSERT_TRUE(sec.has_value()) << name;
        const std::vector<uint8_t> bytes = m_board.cpu().readMemory(sec->addr, sec->size);
        for (size_t i = 0; i < bytes.size(); ++i) {
            ASSERT_EQ(bytes[i], 0u) << name << " byte " << i << " at 0x" << std::hex << sec->addr + i;
        }
    }
    EXPECT_GE(m_board.image().section(".vtable")->size, kRamVectors * 4);
    EXPECT_EQ(scs(scs::CPACR) & scs::CPACR_CP10_CP11_FULL, scs::CPACR_CP10_CP11_FULL);
    EXPECT_EQ(scs(scs::VTOR), 0u);
}

TEST_F(StartupTest, ConsoleConfigurationSwitchesToACompleteRamTable) {
    RunToConsoleOpen();
    ExpectRamTableComplete();
    EXPECT_NE(scs(scs::NVIC_ISER0) & (1u << (kConsoleVector - scs::EXC_DEVICE_FIRST)), 0u)
        << "device interrupt 5 is not enabled";
}

TEST_F(StartupTest, SecondConfigurationCopiesNothing) {
    RunToConsoleOpen();
    // Mark two entries; a copy from any table would overwrite them.
    constexpr uint32_t kMarked = 0x0BADF00Du;
    m_board.cpu().write32(kRamTable + 4 * 50, kMarked);
    m_board.cpu().write32(kRamTable + 4 * 140, kMarked);

    // Call UARTStdioConfig(0, 115200, 120 MHz) once more and come back at
    // a breakpoint on abort, then resume where the image was.
    emu::Cpu& cpu = m_board.cpu();
    std::vector<uint32_t> saved;
    const std::vector<emu::Reg> kept{emu::Reg::R0, emu::Reg::R1, emu::Reg::R2, emu::Reg::R3,  emu::Reg::R4,
                                     emu::Reg::R5, emu::Reg::R6, emu::Reg::R7, emu::Reg::R12, emu::Reg::SP,
                                     emu::Reg::LR, emu::Reg::PC, emu::Reg::XPSR};
    saved.reserve(kept.size());
    for (emu::Reg r : kept) saved.push_back(cpu.reg(r));
    const uint32_t back = m_board.address("abort");
    bool returned = false;
    cpu.setBreakpoint(back, [&returned](emu::Cpu&) { return returned = true; });
    cpu.setReg(emu::Reg::R0, 0);
    cpu.setReg(emu::Reg::R1, 115200);
    cpu.setReg(emu::Reg::R2, 120'000'000);
    cpu.setReg(emu::Reg::LR, back | 1u);
    cpu.setReg(emu::Reg::PC, m_board.address("UARTStdioConfig"));
    const emu::RunResult r = m_board.runUntil(m_board.board().now() + 10 * kMilli);
    ASSERT_TRUE(returned) << m_board.board().describeStop(r.stop);
    cpu.clearBreakpoint(back);

    EXPECT_EQ(ramVector(50), kMarked);
    EXPECT_EQ(ramVector(140), kMarked);
    EXPECT_EQ(ramVector(kConsoleVector), m_board.address("UARTStdioIntHandler") | 1u);
    EXPECT_EQ(scs(scs::VTOR), kRamTable);

    // The image goes on as before.
    cpu.write32(kRamTable + 4 * 50, flashVector(50));
    cpu.write32(kRamTable + 4 * 140, 0);
    for (size_t i = 0; i < kept.size(); ++i) cpu.setReg(kept[i], saved[i]);
    ExpectBannerAfter(0);
}

TEST_F(StartupTest, RestartWithoutResetWhileVtorHoldsTheRamTableEndsWithACompleteTable) {
    // In a half's 0.5 s wait: the output has drained and the console's
    // transmit interrupt is off.
    ASSERT_EQ(m_board.runUntil(1300 * kMilli).outcome, emu::RunOutcome::TimeReached);
    ASSERT_EQ(m_board.cpu().ipsr(), 0u);
    ASSERT_EQ(scs(scs::VTOR), kRamTable);
    for (uint32_t n = 0; n < kRamVectors; ++n) m_board.cpu().write32(kRamTable + 4 * n, 0xFFFFFFFFu);

    const size_t before = m_board.text().size();
    m_board.cpu().setReg(emu::Reg::PC, m_board.image().entry());
    ASSERT_EQ(m_board.image().entry() & ~1u, m_board.address("_start"));
    ExpectBannerAfter(before);
    ExpectRamTableComplete();
}

// The stop handlers: each stop is injected into the running image (at the
// first UARTprintf: the console open, the RAM table active) and must end in
// its handler's loop.
struct StopCase {
    const char* name;
    const char* at;  // the function at whose first instruction the stop is injected
    std::function<void(ImageBoard&)> inject;
    const char* handler;
    uint32_t exception;
    uint32_t cfsr;  // bits that must be set
    uint32_t hfsr;
    // The PC in the frame that entered the handler: the faulting
    // instruction for a fault, the next instruction for an interrupt;
    // kAtInjection for the point of injection, 0 for a thread-mode stop.
    uint32_t stackedPc;
};

constexpr uint32_t kAtInjection = 1;

void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

// Runs code placed in scratch SRAM from the current point, with r1 and r2
// preset.
std::function<void(ImageBoard&)> RunCode(std::vector<uint16_t> code, uint32_t r1, uint32_t r2 = 0) {
    return [code = std::move(code), r1, r2](ImageBoard& b) {
        b.cpu().writeMemory(kScratchCode, Halfwords(code));
        b.cpu().setReg(emu::Reg::R1, r1);
        b.cpu().setReg(emu::Reg::R2, r2);
        b.cpu().setReg(emu::Reg::PC, kScratchCode);
    };
}

constexpr uint16_t kLdrR0FromR1 = 0x6808;  // ldr r0, [r1]
constexpr uint16_t kStrR2ToR1 = 0x600A;    // str r2, [r1]
constexpr uint16_t kBranchNext = 0xE7FF;   // b.n to the next instruction: ends the block
constexpr uint16_t kUdf = 0xDE00;          // udf #0
constexpr uint16_t kBranchToSelf = 0xE7FE;
const std::vector<uint16_t> kVmovS0 = {0xEEB7, 0x0A00};  // vmov.f32 s0, #1.0

class StopHandler : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopHandler, EndsLoopingInItsHandler) {
    const StopCase& c = GetParam();
    ImageBoard b(RESET_TEST_ELF);
    ASSERT_TRUE(b.ok()) << b.error();
    ASSERT_TRUE(b.runToFunction(c.at, 100 * kMilli));
    c.inject(b);

    const emu::RunResult r = b.runUntil(b.board().now() + 10 * kMilli);
    ASSERT_EQ(r.outcome, emu::RunOutcome::Stopped) << "no stop";
    const std::string report = b.board().describeStop(r.stop);
    std::printf("[ stop ] %s: %s\n", c.name, report.c_str());
    EXPECT_EQ(r.stop.kind, c.exception == 0 ? emu::StopKind::ThreadLoop : emu::StopKind::HandlerLoop) << report;
    EXPECT_EQ(r.stop.handlerAddress, b.address(c.handler)) << report;
    EXPECT_EQ(r.stop.exception, c.exception) << report;
    EXPECT_EQ(r.stop.cfsr & c.cfsr, c.cfsr) << report;
    EXPECT_EQ(r.stop.hfsr & c.hfsr, c.hfsr) << report;
    EXPECT_NE(report.find(c.handler), std::string::npos) << report;
    if (c.stackedPc != 0) {
        EXPECT_EQ(r.stop.stackedPc, c.stackedPc == kAtInjection ? b.address(c.at) : c.stackedPc) << report;
    }
    // It stays there: a later run stops at the same place.
    const emu::RunResult again = b.runUntil(b.board().now() + kMilli);
    EXPECT_EQ(again.stop.handlerAddress, b.address(c.handler));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, StopHandler,
    ::testing::Values(
        StopCase{"BusFaultFromAGatedPeripheral", "UARTprintf", RunCode({kLdrR0FromR1, kBranchToSelf}, kUart1Base), "FaultISR",
                 scs::EXC_HARDFAULT, scs::CFSR_PRECISERR | scs::CFSR_BFARVALID, scs::HFSR_FORCED, kScratchCode},
        StopCase{"UsageFaultFromAnUndefinedInstruction", "UARTprintf", RunCode({kUdf, kBranchToSelf}, 0), "FaultISR",
                 scs::EXC_HARDFAULT, scs::CFSR_UNDEFINSTR, scs::HFSR_FORCED, kScratchCode},
        StopCase{"UsageFaultFromTheFpuWhileCpacrDeniesIt", "UARTprintf",
                 RunCode({kStrR2ToR1, kBranchNext, kVmovS0[0], kVmovS0[1], kBranchToSelf}, scs::CPACR, 0),
                 "FaultISR", scs::EXC_HARDFAULT, scs::CFSR_NOCP, scs::HFSR_FORCED, kScratchCode + 4},
        StopCase{"MemManageFaultFromExecuteNever", "UARTprintf",
                 [](ImageBoard& b) { b.cpu().setReg(emu::Reg::PC, hw::UART0_BASE); }, "FaultISR",
                 scs::EXC_HARDFAULT, scs::CFSR_IACCVIOL, scs::HFSR_FORCED, hw::UART0_BASE},
        StopCase{"Nmi", "UARTprintf", [](ImageBoard& b) { b.cpu().setNmiPending(); }, "NmiSR", scs::EXC_NMI, 0, 0, kAtInjection},
        StopCase{"AnotherEnabledDeviceInterrupt", "UARTprintf",
                 [](ImageBoard& b) {
                     b.cpu().pendIrq(2);
                     RunCode({kStrR2ToR1, kBranchToSelf}, scs::NVIC_ISER0, 1u << 2)(b);
                 },
                 "IntDefaultHandler", scs::EXC_DEVICE_FIRST + 2, 0, 0, kScratchCode + 2},
        StopCase{"ReturnFromMain", "main",
                 // At main's first instruction: return at once to the
                 // start-up code that called it.
                 [](ImageBoard& b) { b.cpu().setReg(emu::Reg::PC, b.cpu().reg(emu::Reg::LR)); },
                 "abort", 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<StopCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace systest
