// The fake chip layer itself: the behaviour that host tests of firmware
// code rely on.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "chip/hw_access.h"
#include "chip/hw_memmap.h"
#include "chip/hw_nvic.h"
#include "chip/hw_uart.h"
#include "chip/i2c.h"
#include "chip/interrupt.h"
#include "chip/rom.h"
#include "chip/sysctl.h"
#include "chip/uart.h"
#include "fakes/fake_chip.h"

namespace {

constexpr uint32_t kBase = hw::UART0_BASE;
constexpr uint32_t kInt = INT_UART0;

int g_iEntries;
uint32_t g_ui32SeenMis;
void CountingHandler() {
    g_iEntries++;
    g_ui32SeenMis = UARTIntStatus(kBase, true);
    UARTIntClear(kBase, g_ui32SeenMis);
}

class FakeChipTest : public ::testing::Test {
protected:
    void SetUp() override {
        fake::Reset();
        g_iEntries = 0;
        g_ui32SeenMis = 0;
    }
    static fake::Uart &Uart0() { return fake::UartAt(kBase); }
    // UART0 enabled with its handler installed, as a console would set it up.
    static void OpenUart0() {
        UARTConfigSetExpClk(kBase, 120000000, 115200, UART_CONFIG_8N1);
        UARTFIFOLevelSet(kBase, UART_FIFO_TX4_8, UART_FIFO_RX4_8);
        UARTIntRegister(kBase, CountingHandler);
        UARTEnable(kBase);
    }
};

TEST_F(FakeChipTest, TraceRecordsCopiesRegisterWritesAndBarriers) {
    ROM_SysCtlPeripheralEnable(SYSCTL_PERIPH_UART0);
    SysCtlPeripheralEnable(SYSCTL_PERIPH_UART0);
    hw::Reg(hw::scs::SYST_CSR) = 5;
    hw::DataSyncBarrier();
    const std::vector<fake::Call> expected = {
        fake::Rom("SysCtlPeripheralEnable", {SYSCTL_PERIPH_UART0}),
        fake::Linked("SysCtlPeripheralEnable", {SYSCTL_PERIPH_UART0}),
        fake::RegWrite(hw::scs::SYST_CSR, 5),
        fake::Call{fake::Copy::Barrier, "DataSyncBarrier", {}},
    };
    EXPECT_EQ(fake::Trace(), expected);
    EXPECT_EQ(fake::Trace()[0].Text(), "ROM_SysCtlPeripheralEnable(0xf0001800)");
    EXPECT_EQ(static_cast<uint32_t>(hw::Reg(hw::scs::SYST_CSR)), 5u);
    EXPECT_TRUE(fake::PeripheralEnabled(SYSCTL_PERIPH_UART0));

    // A UART operation is one entry; its own register accesses reach the
    // UART model, which the register path reads back.
    fake::ClearTrace();
    ROM_UARTEnable(kBase);
    EXPECT_EQ(fake::Trace(), std::vector<fake::Call>{fake::Rom("UARTEnable", {kBase})});
    EXPECT_NE(hw::Reg(kBase + hw::uart::CTL) & hw::uart::CTL_UARTEN, 0u);
    EXPECT_NE(hw::Reg(kBase + hw::uart::LCRH) & hw::uart::LCRH_FEN, 0u);
}

TEST_F(FakeChipTest, ConfiguredResults) {
    EXPECT_TRUE(ROM_SysCtlPeripheralPresent(SYSCTL_PERIPH_I2C0));
    fake::SetPeripheralPresent(SYSCTL_PERIPH_I2C0, false);
    EXPECT_FALSE(ROM_SysCtlPeripheralPresent(SYSCTL_PERIPH_I2C0));

    fake::SetPeripheralReadyAfter(SYSCTL_PERIPH_I2C0, 2);
    EXPECT_FALSE(SysCtlPeripheralReady(SYSCTL_PERIPH_I2C0));
    EXPECT_FALSE(ROM_SysCtlPeripheralReady(SYSCTL_PERIPH_I2C0));
    EXPECT_TRUE(SysCtlPeripheralReady(SYSCTL_PERIPH_I2C0));

    EXPECT_EQ(SysCtlClockFreqSet(0, 120000000), 120000000u);
    fake::SetClockFreqResult(0);
    EXPECT_EQ(SysCtlClockFreqSet(0, 120000000), 0u);

    fake::SetLineStates({3, 1, 0});
    const uint32_t ui32I2c = hw::I2C0_BASE;
    EXPECT_EQ(I2CMasterLineStateGet(ui32I2c), 3u);
    EXPECT_EQ(ROM_I2CMasterLineStateGet(ui32I2c), 1u);
    EXPECT_EQ(I2CMasterLineStateGet(ui32I2c), 0u);
    EXPECT_EQ(I2CMasterLineStateGet(ui32I2c), 0u);
}

TEST_F(FakeChipTest, HookSeesCallBeforeItsEffectAndMayThrow) {
    fake::SetHook([](const fake::Call &call) {
        if (call.name == "IntMasterDisable") {
            EXPECT_FALSE(fake::Primask());
            throw std::runtime_error("leave");
        }
    });
    EXPECT_THROW(ROM_IntMasterDisable(), std::runtime_error);
    fake::SetHook(nullptr);
    EXPECT_FALSE(fake::Primask());
    EXPECT_FALSE(IntMasterDisable());
    EXPECT_TRUE(IntMasterDisable());
    EXPECT_TRUE(ROM_IntMasterEnable());
}

// The first registration copies the active table into RAM and points VTOR
// at it; later ones only set their entry.
TEST_F(FakeChipTest, IntRegisterSwitchesToRamTableOnce) {
    fake::SetFlashVector(15, CountingHandler);
    IntRegister(kInt, CountingHandler);
    EXPECT_EQ(fake::RegisterValue(hw::scs::VTOR), fake::RamVectorsAddress());
    EXPECT_EQ(g_pfnRAMVectors[15], CountingHandler);
    EXPECT_EQ(g_pfnRAMVectors[kInt], CountingHandler);
    IntRegister(kInt + 1, CountingHandler);
    EXPECT_EQ(fake::RamVectorCopies(), 1u);
    EXPECT_FALSE(fake::NvicEnabled(kInt));
}

TEST_F(FakeChipTest, NvicRegistersAndPrimaskGateDelivery) {
    OpenUart0();
    EXPECT_TRUE(fake::NvicEnabled(kInt));
    hw::Reg(hw::scs::NVIC_ICER0) = 1u << hw::scs::IRQ_UART0;
    EXPECT_FALSE(fake::NvicEnabled(kInt));

    UARTIntEnable(kBase, UART_INT_RT);
    Uart0().Receive("a");
    EXPECT_EQ(g_iEntries, 0);
    EXPECT_TRUE(fake::NvicPending(kInt));

    fake::SetPrimask(true);
    hw::Reg(hw::scs::NVIC_ISER0) = 1u << hw::scs::IRQ_UART0;
    EXPECT_EQ(g_iEntries, 0);
    fake::SetPrimask(false);
    EXPECT_EQ(g_iEntries, 1);
    EXPECT_EQ(g_ui32SeenMis, UART_INT_RT);
}

// Transmit: an event when the level falls from 9 to 8, not a level.
TEST_F(FakeChipTest, TransmitInterruptIsACrossing) {
    OpenUart0();
    for (int i = 0; i < 5; i++) {
        ASSERT_TRUE(UARTCharPutNonBlocking(kBase, 'a'));
    }
    UARTIntEnable(kBase, UART_INT_TX);
    EXPECT_EQ(Uart0().Ris() & UART_INT_TX, 0u) << "below the level without a crossing";
    Uart0().TransmitAll();
    EXPECT_EQ(g_iEntries, 0);

    for (int i = 0; i < 16; i++) {
        ASSERT_TRUE(UARTCharPutNonBlocking(kBase, static_cast<unsigned char>('a' + i)));
    }
    EXPECT_FALSE(UARTSpaceAvail(kBase));
    EXPECT_FALSE(UARTCharPutNonBlocking(kBase, 'x'));
    EXPECT_EQ(Uart0().Transmit(7), 7u);
    EXPECT_EQ(g_iEntries, 0);
    EXPECT_EQ(Uart0().Transmit(1), 1u);
    EXPECT_EQ(g_iEntries, 1);
    EXPECT_EQ(g_ui32SeenMis, UART_INT_TX);
    Uart0().TransmitAll();
    EXPECT_EQ(g_iEntries, 1);
    EXPECT_EQ(Uart0().Output(), std::string(5, 'a') + "abcdefghijklmnop");
}

// Receive: raised when the FIFO reaches its trigger, time-out when the line
// goes idle with bytes left; overrun when a byte finds the FIFO full.
TEST_F(FakeChipTest, ReceiveInterruptsAndOverrun) {
    OpenUart0();
    fake::SetPrimask(true);
    UARTIntEnable(kBase, UART_INT_RX | UART_INT_RT);
    Uart0().ReceiveWithoutIdle("1234567");
    EXPECT_EQ(Uart0().Ris(), 0u);
    Uart0().ReceiveWithoutIdle("8");
    EXPECT_EQ(Uart0().Ris(), UART_INT_RX);
    Uart0().ReceiveWithoutIdle("9abcdefgh");
    EXPECT_EQ(Uart0().RxLevel(), 16u);
    EXPECT_NE(Uart0().Ris() & hw::uart::INT_OE, 0u);

    for (int i = 0; i < 9; i++) {
        ASSERT_TRUE(UARTCharsAvail(kBase));
        ASSERT_EQ(UARTCharGetNonBlocking(kBase), "123456789"[i]);
    }
    EXPECT_EQ(Uart0().Ris() & UART_INT_RX, 0u) << "below the trigger again";
    Uart0().Idle();
    EXPECT_NE(Uart0().Ris() & UART_INT_RT, 0u);
    while (UARTCharsAvail(kBase)) {
        UARTCharGetNonBlocking(kBase);
    }
    EXPECT_EQ(Uart0().Ris() & UART_INT_RT, 0u);
    EXPECT_EQ(UARTCharGetNonBlocking(kBase), -1);
}

// (The receive time-out is timed from the baud divisor, so the UART is
// configured, which also turns it on.)
// The levels are the UART model's, reserved codes included: a reserved
// receive level waits for a full FIFO.
TEST_F(FakeChipTest, ReservedReceiveLevelWaitsForAFullFifo) {
    OpenUart0();
    fake::SetPrimask(true);
    UARTFIFOLevelSet(kBase, UART_FIFO_TX4_8, 7u << hw::uart::IFLS_RX_SHIFT);
    UARTIntEnable(kBase, UART_INT_RX);
    Uart0().ReceiveWithoutIdle("123456789abcdef");
    EXPECT_EQ(Uart0().Ris() & UART_INT_RX, 0u);
    Uart0().ReceiveWithoutIdle("g");
    EXPECT_EQ(Uart0().Ris() & UART_INT_RX, UART_INT_RX);
}

TEST_F(FakeChipTest, UnhandledInterruptThrows) {
    UARTConfigSetExpClk(kBase, 120000000, 115200, UART_CONFIG_8N1);
    UARTIntEnable(kBase, UART_INT_RT);
    EXPECT_THROW(
        {
            IntEnable(kInt);
            Uart0().Receive("x");
        },
        fake::UnhandledInterrupt);
}

}  // namespace
