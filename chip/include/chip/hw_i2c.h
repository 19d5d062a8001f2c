// I2C master registers, offsets from an I2C base, and fields.
#pragma once

#include <stdint.h>

namespace hw::i2c {

inline constexpr uint32_t MSA = 0x000;
inline constexpr uint32_t MCS = 0x004;  // read: status; write: command
inline constexpr uint32_t MDR = 0x008;
inline constexpr uint32_t MTPR = 0x00C;
inline constexpr uint32_t MIMR = 0x010;
inline constexpr uint32_t MRIS = 0x014;
inline constexpr uint32_t MMIS = 0x018;
inline constexpr uint32_t MICR = 0x01C;
inline constexpr uint32_t MCR = 0x020;
inline constexpr uint32_t MCLKOCNT = 0x024;
inline constexpr uint32_t MBMON = 0x02C;  // bus monitor: live line levels
inline constexpr uint32_t MBLEN = 0x030;
inline constexpr uint32_t MBCNT = 0x034;
inline constexpr uint32_t PP = 0xFC0;
inline constexpr uint32_t PC = 0xFC4;

// MCS read (status).
inline constexpr uint32_t MCS_BUSY = 1u << 0;
inline constexpr uint32_t MCS_ERROR = 1u << 1;
inline constexpr uint32_t MCS_ADRACK = 1u << 2;
inline constexpr uint32_t MCS_DATACK = 1u << 3;
inline constexpr uint32_t MCS_ARBLST = 1u << 4;
inline constexpr uint32_t MCS_IDLE = 1u << 5;
inline constexpr uint32_t MCS_BUSBSY = 1u << 6;
inline constexpr uint32_t MCS_CLKTO = 1u << 7;
inline constexpr uint32_t MCS_RESET = MCS_IDLE;

// MCS write (command).
inline constexpr uint32_t MCS_RUN = 1u << 0;
inline constexpr uint32_t MCS_START = 1u << 1;
inline constexpr uint32_t MCS_STOP = 1u << 2;
inline constexpr uint32_t MCS_ACK = 1u << 3;
inline constexpr uint32_t MCS_HS = 1u << 4;
inline constexpr uint32_t MCS_QCMD = 1u << 5;
inline constexpr uint32_t MCS_BURST = 1u << 6;

// MTPR.
inline constexpr uint32_t MTPR_TPR_MASK = 0x7Fu;
inline constexpr uint32_t MTPR_HS = 1u << 7;
inline constexpr uint32_t MTPR_RESET = 0x1u;

// MCR. No glitch-filter enable bit is listed for this part (not confirmed).
inline constexpr uint32_t MCR_LPBK = 1u << 0;
inline constexpr uint32_t MCR_MFE = 1u << 4;
inline constexpr uint32_t MCR_SFE = 1u << 5;

// MBMON. Reset value with an idle, pulled-up bus is 0x3 (not confirmed as
// a documented reset value; it follows the lines).
inline constexpr uint32_t MBMON_SCL = 1u << 0;
inline constexpr uint32_t MBMON_SDA = 1u << 1;

// Standard-mode SCL timing: period = 2 * (1 + TPR) * (SCL_LP + SCL_HP) clocks.
inline constexpr uint32_t SCL_LP = 6;
inline constexpr uint32_t SCL_HP = 4;
inline constexpr uint32_t STANDARD_SCL_HZ = 100000u;
inline constexpr uint32_t FAST_SCL_HZ = 400000u;

}  // namespace hw::i2c
