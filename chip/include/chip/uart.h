// UART operations. A UART is named by its register base.
#pragma once

#include <stdint.h>

// UARTConfigSetExpClk configuration: 8 data bits, one stop bit, no parity.
inline constexpr uint32_t UART_CONFIG_8N1 = 0x60u;

// UARTFIFOLevelSet levels: transmit at half (2), receive at half (0x10).
inline constexpr uint32_t UART_FIFO_TX4_8 = 0x02u;
inline constexpr uint32_t UART_FIFO_RX4_8 = 0x10u;

// Interrupt flags.
inline constexpr uint32_t UART_INT_RX = 0x10u;
inline constexpr uint32_t UART_INT_TX = 0x20u;
inline constexpr uint32_t UART_INT_RT = 0x40u;
inline constexpr uint32_t UART_INT_ALL = 0xFFFFFFFFu;

extern "C" {

void UARTConfigSetExpClk(uint32_t ui32Base, uint32_t ui32UARTClk, uint32_t ui32Baud, uint32_t ui32Config);
void UARTFIFOLevelSet(uint32_t ui32Base, uint32_t ui32TxLevel, uint32_t ui32RxLevel);
void UARTEnable(uint32_t ui32Base);
void UARTIntEnable(uint32_t ui32Base, uint32_t ui32IntFlags);
void UARTIntDisable(uint32_t ui32Base, uint32_t ui32IntFlags);
void UARTIntClear(uint32_t ui32Base, uint32_t ui32IntFlags);
uint32_t UARTIntStatus(uint32_t ui32Base, bool bMasked);
bool UARTCharsAvail(uint32_t ui32Base);
bool UARTSpaceAvail(uint32_t ui32Base);
int32_t UARTCharGetNonBlocking(uint32_t ui32Base);  // -1 when the receive FIFO is empty
bool UARTCharPutNonBlocking(uint32_t ui32Base, unsigned char ucData);

// Registers pfnHandler for the UART's interrupt and enables it at the NVIC.
void UARTIntRegister(uint32_t ui32Base, void (*pfnHandler)());

}  // extern "C"
