// UART registers, offsets from a UART base, and fields.
#pragma once

#include <stdint.h>

namespace hw::uart {

inline constexpr uint32_t DR = 0x000;
inline constexpr uint32_t RSR = 0x004;  // read: RSR; write: ECR
inline constexpr uint32_t FR = 0x018;
inline constexpr uint32_t ILPR = 0x020;
inline constexpr uint32_t IBRD = 0x024;
inline constexpr uint32_t FBRD = 0x028;
inline constexpr uint32_t LCRH = 0x02C;
inline constexpr uint32_t CTL = 0x030;
inline constexpr uint32_t IFLS = 0x034;
inline constexpr uint32_t IM = 0x038;
inline constexpr uint32_t RIS = 0x03C;
inline constexpr uint32_t MIS = 0x040;
inline constexpr uint32_t ICR = 0x044;
inline constexpr uint32_t DMACTL = 0x048;
inline constexpr uint32_t PP = 0xFC0;
inline constexpr uint32_t CC = 0xFC8;

// DR: data and, on read, that character's error flags.
inline constexpr uint32_t DR_DATA_MASK = 0xFFu;
inline constexpr uint32_t DR_FE = 1u << 8;
inline constexpr uint32_t DR_PE = 1u << 9;
inline constexpr uint32_t DR_BE = 1u << 10;
inline constexpr uint32_t DR_OE = 1u << 11;

// FR. Reset value 0x90 (TXFE and RXFE) is taken from documents of the same
// UART block.
inline constexpr uint32_t FR_BUSY = 1u << 3;
inline constexpr uint32_t FR_RXFE = 1u << 4;
inline constexpr uint32_t FR_TXFF = 1u << 5;
inline constexpr uint32_t FR_RXFF = 1u << 6;
inline constexpr uint32_t FR_TXFE = 1u << 7;

// LCRH.
inline constexpr uint32_t LCRH_BRK = 1u << 0;
inline constexpr uint32_t LCRH_PEN = 1u << 1;
inline constexpr uint32_t LCRH_EPS = 1u << 2;
inline constexpr uint32_t LCRH_STP2 = 1u << 3;
inline constexpr uint32_t LCRH_FEN = 1u << 4;
inline constexpr uint32_t LCRH_WLEN_MASK = 0x3u << 5;
inline constexpr uint32_t LCRH_WLEN_SHIFT = 5;
inline constexpr uint32_t LCRH_WLEN_8 = 0x3u << 5;
inline constexpr uint32_t LCRH_SPS = 1u << 7;

// CTL. Reset value 0x300 (TXE and RXE) is not confirmed.
inline constexpr uint32_t CTL_UARTEN = 1u << 0;
inline constexpr uint32_t CTL_EOT = 1u << 4;
inline constexpr uint32_t CTL_HSE = 1u << 5;
inline constexpr uint32_t CTL_LBE = 1u << 7;
inline constexpr uint32_t CTL_TXE = 1u << 8;
inline constexpr uint32_t CTL_RXE = 1u << 9;
inline constexpr uint32_t CTL_RESET = CTL_TXE | CTL_RXE;

// IFLS: TXIFLSEL bits 2:0, RXIFLSEL bits 5:3; reset 0x12 (both at half).
inline constexpr uint32_t IFLS_TX_MASK = 0x7u;
inline constexpr uint32_t IFLS_RX_SHIFT = 3;
inline constexpr uint32_t IFLS_RX_MASK = 0x7u << 3;
inline constexpr uint32_t IFLS_RESET = 0x12u;

// IM / RIS / MIS / ICR share one bit map.
inline constexpr uint32_t INT_RX = 1u << 4;
inline constexpr uint32_t INT_TX = 1u << 5;
inline constexpr uint32_t INT_RT = 1u << 6;
inline constexpr uint32_t INT_FE = 1u << 7;
inline constexpr uint32_t INT_PE = 1u << 8;
inline constexpr uint32_t INT_BE = 1u << 9;
inline constexpr uint32_t INT_OE = 1u << 10;
inline constexpr uint32_t INT_EOT = 1u << 11;
inline constexpr uint32_t INT_ALL = 0x1FFFu;

// Configuration word of UARTConfigSetExpClk: the LCRH bits it sets.
inline constexpr uint32_t CONFIG_WLEN_8 = 0x60u;  // 8 data bits
inline constexpr uint32_t CONFIG_PAR_NONE = 0x00u;
inline constexpr uint32_t CONFIG_STOP_ONE = 0x00u;

// FIFO depth each way (family value, not confirmed for this part).
inline constexpr uint32_t FIFO_DEPTH = 16;

}  // namespace hw::uart
