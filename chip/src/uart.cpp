// UART: line set-up, FIFOs, interrupts and non-blocking byte transfer.
#include "chip/uart.h"

#include "chip/hw_memmap.h"
#include "chip/hw_nvic.h"
#include "chip/hw_uart.h"
#include "chip/interrupt.h"
#include "reg_ops.h"

namespace {

namespace ua = hw::uart;

constexpr uint32_t UartReg(uint32_t ui32Base, uint32_t ui32Offset) { return ui32Base + ui32Offset; }

// Line-control bits that the configuration word may set: word length, two
// stop bits and the parity bits.
constexpr uint32_t CONFIG_LCRH_BITS = ua::LCRH_WLEN_MASK | ua::LCRH_STP2 | ua::LCRH_PEN | ua::LCRH_EPS | ua::LCRH_SPS;

// Bound on the flag reads while a character in progress leaves the line
// before the UART is turned off. A read takes about six cycles, so even at
// 120 MHz this outlasts a character at 2400 baud (4.2 ms). A UART that
// stays busy longer is turned off anyway rather than hang the caller.
constexpr uint32_t BUSY_POLLS = 0x20000u;

// Exception number of the UART at ui32Base; 0 if the base names no UART.
uint32_t UartException(uint32_t ui32Base) {
    const uint32_t ui32Offset = ui32Base - hw::UART0_BASE;
    const uint32_t ui32Index = ui32Offset / hw::PERIPH_APERTURE;
    if (ui32Base < hw::UART0_BASE || ui32Offset % hw::PERIPH_APERTURE != 0 || ui32Index >= hw::UART_COUNT) {
        return 0;
    }
    return hw::scs::UART_IRQS[ui32Index] + hw::scs::EXC_DEVICE_FIRST;
}

void WaitWhileBusy(uint32_t ui32Base) {
    for (uint32_t ui32Poll = 0; ui32Poll < BUSY_POLLS && chip::AnyBitSet(UartReg(ui32Base, ua::FR), ua::FR_BUSY);
         ++ui32Poll) {
    }
}

// Turns the UART off with its FIFOs flushed, so that the divisors and line
// control can change.
void UartDisable(uint32_t ui32Base) {
    WaitWhileBusy(ui32Base);
    chip::ClearBits(UartReg(ui32Base, ua::LCRH), ua::LCRH_FEN);
    chip::ClearBits(UartReg(ui32Base, ua::CTL), ua::CTL_UARTEN);
}

// Baud-rate divisor in 1/64ths: clock / (16 x baud), or clock / (8 x baud)
// with high-speed sampling, rounded to the nearest 64th. Exact in 32 bits
// for clocks below 268 MHz; 0 for a zero rate.
uint32_t BaudDivisor64(uint32_t ui32UARTClk, uint32_t ui32Baud, bool bHighSpeed) {
    if (ui32Baud == 0) {
        return 0;
    }
    const uint32_t ui32HalfSixtyFourths = bHighSpeed ? 16u : 8u;  // twice 64 / (8 or 16)
    return (ui32UARTClk * ui32HalfSixtyFourths / ui32Baud + 1) / 2;
}

}  // namespace

extern "C" {

// Programs baud rate and line format and leaves the UART on: UARTEN, TXE and
// RXE set, FIFOs on. High-speed sampling (divide by 8) is chosen only when
// the rate is out of reach of the divide-by-16 clock.
void UARTConfigSetExpClk(uint32_t ui32Base, uint32_t ui32UARTClk, uint32_t ui32Baud, uint32_t ui32Config) {
    UartDisable(ui32Base);
    const bool bHighSpeed = ui32Baud > ui32UARTClk / 16;
    chip::AssignBits(UartReg(ui32Base, ua::CTL), ua::CTL_HSE, bHighSpeed);
    const uint32_t ui32Div = BaudDivisor64(ui32UARTClk, ui32Baud, bHighSpeed);
    hw::Reg(UartReg(ui32Base, ua::IBRD)) = ui32Div / 64;
    hw::Reg(UartReg(ui32Base, ua::FBRD)) = ui32Div % 64;
    // Writing LCRH latches the new divisors.
    hw::Reg(UartReg(ui32Base, ua::LCRH)) = ui32Config & CONFIG_LCRH_BITS;
    UARTEnable(ui32Base);
}

void UARTFIFOLevelSet(uint32_t ui32Base, uint32_t ui32TxLevel, uint32_t ui32RxLevel) {
    hw::Reg(UartReg(ui32Base, ua::IFLS)) = ui32TxLevel | ui32RxLevel;
}

void UARTEnable(uint32_t ui32Base) {
    chip::SetBits(UartReg(ui32Base, ua::LCRH), ua::LCRH_FEN);
    chip::SetBits(UartReg(ui32Base, ua::CTL), ua::CTL_UARTEN | ua::CTL_TXE | ua::CTL_RXE);
}

void UARTIntEnable(uint32_t ui32Base, uint32_t ui32IntFlags) { chip::SetBits(UartReg(ui32Base, ua::IM), ui32IntFlags); }

void UARTIntDisable(uint32_t ui32Base, uint32_t ui32IntFlags) {
    chip::ClearBits(UartReg(ui32Base, ua::IM), ui32IntFlags);
}

void UARTIntClear(uint32_t ui32Base, uint32_t ui32IntFlags) { hw::Reg(UartReg(ui32Base, ua::ICR)) = ui32IntFlags; }

uint32_t UARTIntStatus(uint32_t ui32Base, bool bMasked) {
    return hw::Reg(UartReg(ui32Base, bMasked ? ua::MIS : ua::RIS));
}

namespace {

// Inlined into the operations below rather than called through the public
// tests: the console calls the byte operations once per byte, so a nested
// call (and its stack frame) would cost on every byte.
inline bool RxFifoEmpty(uint32_t ui32Base) { return chip::AnyBitSet(UartReg(ui32Base, ua::FR), ua::FR_RXFE); }
inline bool TxFifoFull(uint32_t ui32Base) { return chip::AnyBitSet(UartReg(ui32Base, ua::FR), ua::FR_TXFF); }

}  // namespace

bool UARTCharsAvail(uint32_t ui32Base) { return !RxFifoEmpty(ui32Base); }

bool UARTSpaceAvail(uint32_t ui32Base) { return !TxFifoFull(ui32Base); }

// The received word: the byte in bits 7:0, that byte's error flags in 11:8.
int32_t UARTCharGetNonBlocking(uint32_t ui32Base) {
    if (RxFifoEmpty(ui32Base)) {
        return -1;
    }
    return static_cast<int32_t>(hw::Reg(UartReg(ui32Base, ua::DR)));
}

bool UARTCharPutNonBlocking(uint32_t ui32Base, unsigned char ucData) {
    if (TxFifoFull(ui32Base)) {
        return false;
    }
    hw::Reg(UartReg(ui32Base, ua::DR)) = ucData;
    return true;
}

// The handler goes into the vector table before the interrupt is enabled, so
// the interrupt cannot arrive at the old entry. A base that names no UART
// registers nothing.
void UARTIntRegister(uint32_t ui32Base, void (*pfnHandler)()) {
    const uint32_t ui32Exception = UartException(ui32Base);
    if (ui32Exception == 0) {
        return;
    }
    IntRegister(ui32Exception, pfnHandler);
    IntEnable(ui32Exception);
}

}  // extern "C"
