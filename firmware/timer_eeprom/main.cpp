// Timer and EEPROM example: a small image beside the reset test that uses a
// timer interrupt and an I2C EEPROM, through the chip layer and the
// register headers.
//
// At start it writes four bytes into a 24xx-style EEPROM at I2C address
// 0x50 (two address bytes, then the data, at 100 kHz), waits for the
// EEPROM's write cycle by polling its address until it answers, reads the
// bytes back and prints "eeprom ok" or what went wrong. Then timer 0A,
// periodic at 10 Hz, counts ticks in its interrupt; the main loop prints
// "tick N" for each of the first five and then "done".

#include <stdint.h>

#include "board_config.h"
#include "chip/gpio.h"
#include "chip/hw_access.h"
#include "chip/hw_i2c.h"
#include "chip/hw_memmap.h"
#include "chip/hw_nvic.h"
#include "chip/hw_sysctl.h"
#include "chip/hw_timer.h"
#include "chip/i2c.h"
#include "chip/interrupt.h"
#include "chip/rom.h"
#include "chip/sysctl.h"
#include "utils/uartstdio.h"

namespace {

constexpr uint32_t kI2cBase = hw::I2C0_BASE;
constexpr uint32_t kTimerBase = hw::TIMER_BASES[0];
constexpr uint32_t kPeriphTimer0 =
    hw::sysctl::PERIPH_ID_TAG | (hw::sysctl::CLASS_TIMER << hw::sysctl::PERIPH_ID_CLASS_SHIFT);
constexpr uint32_t kIntTimer0A = hw::scs::EXC_DEVICE_FIRST + hw::scs::IRQ_TIMER0A;
constexpr uint8_t kEepromAddress = 0x50;
constexpr uint16_t kEepromOffset = 0x0010;
constexpr uint32_t kTickHz = 10;
constexpr uint32_t kTicksShown = 5;
constexpr uint32_t kDataBytes = 4;
constexpr uint8_t g_pui8Data[kDataBytes] = {'T', 'M', '4', 'C'};
constexpr uint32_t kPollLimit = 1000;

volatile uint32_t g_ui32Ticks;

void Timer0AIntHandler() {
    hw::Reg(kTimerBase + hw::timer::ICR) = hw::timer::INT_TATO;
    g_ui32Ticks = g_ui32Ticks + 1;
}

void EnableAndWait(uint32_t ui32Peripheral) {
    ROM_SysCtlPeripheralEnable(ui32Peripheral);
    while (!ROM_SysCtlPeripheralReady(ui32Peripheral)) {
    }
}

uint32_t OpenConsole() {
    const uint32_t ui32SysClock = SysCtlClockFreqSet(board::kSysClockConfig, board::kSysClockHz);
    EnableAndWait(SYSCTL_PERIPH_GPIOA);
    ROM_GPIOPinConfigure(GPIO_PA0_U0RX);
    ROM_GPIOPinConfigure(GPIO_PA1_U0TX);
    ROM_GPIOPinTypeUART(hw::GPIO_PORTA_BASE, GPIO_PIN_0 | GPIO_PIN_1);
    UARTStdioConfig(board::kConsolePort, board::kConsoleBaud, ui32SysClock);
    return ui32SysClock;
}

void OpenI2c(uint32_t ui32SysClock) {
    EnableAndWait(SYSCTL_PERIPH_I2C0);
    EnableAndWait(SYSCTL_PERIPH_GPIOB);
    ROM_GPIOPinConfigure(GPIO_PB2_I2C0SCL);
    ROM_GPIOPinConfigure(GPIO_PB3_I2C0SDA);
    ROM_GPIOPinTypeI2CSCL(hw::GPIO_PORTB_BASE, GPIO_PIN_2);
    ROM_GPIOPinTypeI2C(hw::GPIO_PORTB_BASE, GPIO_PIN_3);
    ROM_I2CMasterInitExpClk(kI2cBase, ui32SysClock, false);
}

// Runs one master command to its end; the status word (ERROR, ADRACK...).
uint32_t Command(uint32_t ui32Cmd) {
    hw::Reg(kI2cBase + hw::i2c::MCS) = ui32Cmd;
    while ((hw::Reg(kI2cBase + hw::i2c::MCS) & hw::i2c::MCS_BUSY) != 0) {
    }
    return hw::Reg(kI2cBase + hw::i2c::MCS);
}

// Sends the EEPROM offset and then ui32Count bytes of data (none for a
// read's dummy write); with bStop the transfer ends, otherwise the bus
// stays held for a repeated START.
bool WriteEeprom(const uint8_t (&pui8Data)[kDataBytes], uint32_t ui32Count, bool bStop) {
    uint8_t pui8Frame[2 + kDataBytes] = {static_cast<uint8_t>(kEepromOffset >> 8), static_cast<uint8_t>(kEepromOffset)};
    for (uint32_t ui32Idx = 0; ui32Idx < ui32Count && ui32Idx < kDataBytes; ui32Idx++) {
        pui8Frame[2 + ui32Idx] = pui8Data[ui32Idx];
    }
    hw::Reg(kI2cBase + hw::i2c::MSA) = static_cast<uint32_t>(kEepromAddress) << 1;
    const uint32_t ui32Total = 2 + (ui32Count < kDataBytes ? ui32Count : kDataBytes);
    for (uint32_t ui32Idx = 0; ui32Idx < ui32Total; ui32Idx++) {
        hw::Reg(kI2cBase + hw::i2c::MDR) = pui8Frame[ui32Idx];
        const bool bLast = ui32Idx + 1 == ui32Total;
        uint32_t ui32Cmd = hw::i2c::MCS_RUN;
        if (ui32Idx == 0) ui32Cmd |= hw::i2c::MCS_START;
        if (bLast && bStop) ui32Cmd |= hw::i2c::MCS_STOP;
        if ((Command(ui32Cmd) & hw::i2c::MCS_ERROR) != 0) {
            Command(hw::i2c::MCS_STOP);
            return false;
        }
    }
    return true;
}

// The EEPROM answers its address again once its write cycle is over.
bool WaitForWriteCycle() {
    for (uint32_t ui32Poll = 0; ui32Poll < kPollLimit; ui32Poll++) {
        if (WriteEeprom(g_pui8Data, 0, true)) return true;
    }
    return false;
}

// Reads from the offset sent last (a repeated START), NACKing the last byte.
bool ReadEeprom(uint8_t* pui8Data, uint32_t ui32Count) {
    if (!WriteEeprom(g_pui8Data, 0, false)) return false;
    hw::Reg(kI2cBase + hw::i2c::MSA) = (static_cast<uint32_t>(kEepromAddress) << 1) | 1u;
    for (uint32_t ui32Idx = 0; ui32Idx < ui32Count; ui32Idx++) {
        uint32_t ui32Cmd = hw::i2c::MCS_RUN;
        if (ui32Idx == 0) ui32Cmd |= hw::i2c::MCS_START;
        ui32Cmd |= ui32Idx + 1 == ui32Count ? hw::i2c::MCS_STOP : hw::i2c::MCS_ACK;
        if ((Command(ui32Cmd) & hw::i2c::MCS_ERROR) != 0) {
            Command(hw::i2c::MCS_STOP);
            return false;
        }
        pui8Data[ui32Idx] = static_cast<uint8_t>(hw::Reg(kI2cBase + hw::i2c::MDR));
    }
    return true;
}

void TestEeprom() {
    uint8_t pui8Read[kDataBytes] = {};
    if (!WriteEeprom(g_pui8Data, kDataBytes, true)) {
        UARTprintf("eeprom: no ACK\n");
        return;
    }
    if (!WaitForWriteCycle()) {
        UARTprintf("eeprom: still busy\n");
        return;
    }
    if (!ReadEeprom(pui8Read, kDataBytes)) {
        UARTprintf("eeprom: read failed\n");
        return;
    }
    for (uint32_t ui32Idx = 0; ui32Idx < kDataBytes; ui32Idx++) {
        if (pui8Read[ui32Idx] != g_pui8Data[ui32Idx]) {
            UARTprintf("eeprom: byte %d reads %x\n", ui32Idx, pui8Read[ui32Idx]);
            return;
        }
    }
    UARTprintf("eeprom ok\n");
}

void StartTimer(uint32_t ui32SysClock) {
    EnableAndWait(kPeriphTimer0);
    hw::Reg(kTimerBase + hw::timer::CFG) = hw::timer::CFG_32_BIT;
    hw::Reg(kTimerBase + hw::timer::TAMR) = hw::timer::MR_PERIODIC;
    hw::Reg(kTimerBase + hw::timer::TAILR) = ui32SysClock / kTickHz - 1;
    hw::Reg(kTimerBase + hw::timer::IMR) = hw::timer::INT_TATO;
    IntRegister(kIntTimer0A, Timer0AIntHandler);
    IntEnable(kIntTimer0A);
    hw::Reg(kTimerBase + hw::timer::CTL) = hw::timer::CTL_TAEN;
}

}  // namespace

int main() {
    const uint32_t ui32SysClock = OpenConsole();
    UARTprintf("timer and eeprom\n");
    OpenI2c(ui32SysClock);
    TestEeprom();
    StartTimer(ui32SysClock);
    uint32_t ui32Shown = 0;
    while (ui32Shown < kTicksShown) {
        if (g_ui32Ticks != ui32Shown) {
            ui32Shown++;
            UARTprintf("tick %d\n", ui32Shown);
        }
    }
    UARTprintf("done\n");
    for (;;) {
    }
}
