// I2C0 reset test.
//
// Restarts the I2C0 controller over and over, alternately by a peripheral
// reset and by a disable / re-enable, and prints what the controller's bus
// monitor sees on SCL (bit 0) and SDA (bit 1) just before and just after
// each restart. PF0 is high during the disable/enable half of each cycle and
// low during the reset half, as a marker for a scope or logic analyser.
//
// Which copy of a chip operation each call uses (linked or ROM) is part of
// what the test exercises, so the call sites name it explicitly: ROM_...
// goes through the device ROM's API table, the plain name is the copy
// linked into this image. The board image (built with CHIP_ROM_LINKED, see
// chip/rom.h) links every ROM_... call to the linked copy as well, since the
// slots of the chip's own ROM are not known here.

#include <stdint.h>

#include "board_config.h"
#include "chip/gpio.h"
#include "chip/hw_access.h"
#include "chip/hw_memmap.h"
#include "chip/hw_nvic.h"
#include "chip/i2c.h"
#include "chip/interrupt.h"
#include "chip/rom.h"
#include "chip/sysctl.h"
#include "tm4c1294ncpdt_startup_ccs.h"
#include "utils/uartstdio.h"

// System clock in Hz as SysCtlClockFreqSet reports it (0 if the crystal or
// the PLL failed; passed on unchecked). It lies directly below the stack: it
// is read only during bring-up, so a stack overflow that reaches it harms
// less than one into the console's state.
STACK_FLOOR_VARIABLE uint32_t g_ui32SysClock;

namespace {


// About 25 us at 120 MHz (3 cycles a pass): how long I2C0 stays disabled.
constexpr uint32_t kDisabledPasses = 1000u;
// About 0.5 s at 120 MHz: the rest of each half cycle. Fixed counts: they do
// not follow g_ui32SysClock.
constexpr uint32_t kHalfCyclePasses = 20000000u;

constexpr uint8_t kMarkerPin = GPIO_PIN_0;

// Brings the core's interrupt and timer state to a known condition, whatever
// ran before (a debugger load does not reset the NVIC or SysTick): all
// interrupts masked, VTOR on the flash table, SysTick stopped, every NVIC
// enable and pending bit cleared, then interrupts unmasked again.
void ScrubInterruptState() {
    IntMasterDisable();
    // The flash table is the one the console's registration copies to RAM.
    hw::Reg(hw::scs::VTOR) = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_pfnVectors));
    hw::DataSyncBarrier();
    hw::InstructionSyncBarrier();
    hw::Reg(hw::scs::SYST_CSR) = 0;
    hw::Reg(hw::scs::SYST_CVR) = 0;
    for (uint32_t ui32Word = 0; ui32Word < hw::scs::NVIC_REG_WORDS; ui32Word++) {
        hw::Reg(hw::scs::NVIC_ICER0 + 4 * ui32Word) = 0xFFFFFFFFu;
    }
    for (uint32_t ui32Word = 0; ui32Word < hw::scs::NVIC_REG_WORDS; ui32Word++) {
        hw::Reg(hw::scs::NVIC_ICPR0 + 4 * ui32Word) = 0xFFFFFFFFu;
    }
    IntMasterEnable();
}

// Enable a peripheral and wait until it is usable, through the ROM copies.
void RomEnableAndWait(uint32_t ui32Peripheral) {
    ROM_SysCtlPeripheralEnable(ui32Peripheral);
    while (!ROM_SysCtlPeripheralReady(ui32Peripheral)) {
    }
}

void RomResetAndWait(uint32_t ui32Peripheral) {
    ROM_SysCtlPeripheralReset(ui32Peripheral);
    while (!ROM_SysCtlPeripheralReady(ui32Peripheral)) {
    }
}

// The same waits through the linked copies, as the one-shot probe uses them.
void LinkedEnableAndWait(uint32_t ui32Peripheral) {
    SysCtlPeripheralEnable(ui32Peripheral);
    while (!SysCtlPeripheralReady(ui32Peripheral)) {
    }
}

void LinkedResetAndWait(uint32_t ui32Peripheral) {
    SysCtlPeripheralReset(ui32Peripheral);
    while (!SysCtlPeripheralReady(ui32Peripheral)) {
    }
}

// 120 MHz from the PLL, the console pins, the marker pin, I2C0 with its
// pins as a master, and last the console on UART0.
void BringUpBoard() {
    g_ui32SysClock = SysCtlClockFreqSet(board::kSysClockConfig, board::kSysClockHz);
    ROM_SysCtlMOSCConfigSet(SYSCTL_MOSC_HIGHFREQ);

    // Console pins: PA0 receive, PA1 transmit.
    RomEnableAndWait(SYSCTL_PERIPH_GPIOA);
    ROM_GPIOPinConfigure(GPIO_PA0_U0RX);
    ROM_GPIOPinConfigure(GPIO_PA1_U0TX);
    ROM_GPIOPinTypeUART(hw::GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);

    // Marker pin PF0: an output at 12 mA, push-pull.
    RomEnableAndWait(SYSCTL_PERIPH_GPIOF);
    ROM_GPIOPinTypeGPIOOutput(hw::GPIO_PORTF_BASE, kMarkerPin);
    GPIOPadConfigSet(hw::GPIO_PORTF_BASE, kMarkerPin, GPIO_STRENGTH_12MA, GPIO_PIN_TYPE_STD);

    // I2C0 on PB2 (SCL) and PB3 (SDA), initialised once as a master.
    RomEnableAndWait(SYSCTL_PERIPH_I2C0);
    RomResetAndWait(SYSCTL_PERIPH_I2C0);
    RomEnableAndWait(SYSCTL_PERIPH_GPIOB);
    ROM_GPIOPinConfigure(GPIO_PB2_I2C0SCL);
    ROM_GPIOPinConfigure(GPIO_PB3_I2C0SDA);
    GPIOPadConfigSet(hw::GPIO_PORTB_BASE, GPIO_PIN_3, GPIO_STRENGTH_12MA, GPIO_PIN_TYPE_OD);
    GPIOPadConfigSet(hw::GPIO_PORTB_BASE, GPIO_PIN_2, GPIO_STRENGTH_12MA, GPIO_PIN_TYPE_STD_WPU);
    ROM_GPIOPinTypeI2CSCL(hw::GPIO_PORTB_BASE, GPIO_PIN_2);
    ROM_GPIOPinTypeI2C(hw::GPIO_PORTB_BASE, GPIO_PIN_3);
    ROM_I2CMasterInitExpClk(hw::I2C0_BASE, g_ui32SysClock, false);

    UARTStdioConfig(board::kConsolePort, board::kConsoleBaud, g_ui32SysClock);
}

// The one-shot probe after the banner, through the linked copies: a
// peripheral reset reported on lines of its own, with no STOP command after
// it, then one disable / re-enable with its STOP, reported like the cycle's.
void RunProbe() {
    UARTprintf("I2C0 MON %X\n", I2CMasterLineStateGet(hw::I2C0_BASE));
    LinkedResetAndWait(SYSCTL_PERIPH_I2C0);
    UARTprintf("I2C0 RST MON %X\n", I2CMasterLineStateGet(hw::I2C0_BASE));

    UARTprintf("I2C0 MON %X |", I2CMasterLineStateGet(hw::I2C0_BASE));
    ROM_SysCtlPeripheralDisable(SYSCTL_PERIPH_I2C0);
    SysCtlDelay(kDisabledPasses);
    LinkedEnableAndWait(SYSCTL_PERIPH_I2C0);
    ROM_I2CMasterControl(hw::I2C0_BASE, I2C_MASTER_CMD_BURST_SEND_ERROR_STOP);
    UARTprintf(" D/E MON %X\n", I2CMasterLineStateGet(hw::I2C0_BASE));
}

// The disable / re-enable half of the endless cycle, with the marker high.
void RunDisableEnableHalf() {
    ROM_GPIOPinWrite(hw::GPIO_PORTF_BASE, kMarkerPin, kMarkerPin);
    UARTprintf("I2C0 MON %X |", ROM_I2CMasterLineStateGet(hw::I2C0_BASE));
    ROM_SysCtlPeripheralDisable(SYSCTL_PERIPH_I2C0);
    SysCtlDelay(kDisabledPasses);
    RomEnableAndWait(SYSCTL_PERIPH_I2C0);
    ROM_I2CMasterControl(hw::I2C0_BASE, I2C_MASTER_CMD_BURST_SEND_ERROR_STOP);
    UARTprintf(" D/E MON %X\n", ROM_I2CMasterLineStateGet(hw::I2C0_BASE));
    SysCtlDelay(kHalfCyclePasses);
}

// The peripheral-reset half of the endless cycle, with the marker low.
void RunResetHalf() {
    ROM_GPIOPinWrite(hw::GPIO_PORTF_BASE, kMarkerPin, 0);
    UARTprintf("I2C0 MON %X |", ROM_I2CMasterLineStateGet(hw::I2C0_BASE));
    RomResetAndWait(SYSCTL_PERIPH_I2C0);
    ROM_I2CMasterControl(hw::I2C0_BASE, I2C_MASTER_CMD_BURST_SEND_ERROR_STOP);
    UARTprintf(" RST MON %X\n", ROM_I2CMasterLineStateGet(hw::I2C0_BASE));
    SysCtlDelay(kHalfCyclePasses);
}

}  // namespace

int main() {
    ScrubInterruptState();
    BringUpBoard();

    UARTprintf("\x1b[2J\x1b[H");
    UARTprintf("I2C0 Reset Test\n");

    RunProbe();

    for (;;) {
        RunDisableEnableHalf();
        RunResetHalf();
    }
}
