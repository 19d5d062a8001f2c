// General-purpose timer registers (16/32-bit timers 0..7), offsets from a
// timer base, and fields. From the layout this chip family's datasheets
// share, recalled; what the emulator's model relies on is marked there.
#pragma once

#include <stdint.h>

namespace hw::timer {

inline constexpr uint32_t CFG = 0x000;
inline constexpr uint32_t TAMR = 0x004;
inline constexpr uint32_t TBMR = 0x008;
inline constexpr uint32_t CTL = 0x00C;
inline constexpr uint32_t SYNC = 0x010;  // timer 0 only
inline constexpr uint32_t IMR = 0x018;
inline constexpr uint32_t RIS = 0x01C;
inline constexpr uint32_t MIS = 0x020;
inline constexpr uint32_t ICR = 0x024;
inline constexpr uint32_t TAILR = 0x028;
inline constexpr uint32_t TBILR = 0x02C;
inline constexpr uint32_t TAMATCHR = 0x030;
inline constexpr uint32_t TBMATCHR = 0x034;
inline constexpr uint32_t TAPR = 0x038;
inline constexpr uint32_t TBPR = 0x03C;
inline constexpr uint32_t TAPMR = 0x040;
inline constexpr uint32_t TBPMR = 0x044;
inline constexpr uint32_t TAR = 0x048;
inline constexpr uint32_t TBR = 0x04C;
inline constexpr uint32_t TAV = 0x050;
inline constexpr uint32_t TBV = 0x054;
inline constexpr uint32_t PP = 0xFC0;  // SIZE 0: 16/32-bit timer
inline constexpr uint32_t CC = 0xFC8;  // ALTCLK bit 0

// CFG.
inline constexpr uint32_t CFG_32_BIT = 0x0;
inline constexpr uint32_t CFG_32_BIT_RTC = 0x1;
inline constexpr uint32_t CFG_16_BIT = 0x4;
inline constexpr uint32_t CFG_MASK = 0x7;

// TnMR (the same for A and B).
inline constexpr uint32_t MR_MODE_MASK = 0x3;
inline constexpr uint32_t MR_ONE_SHOT = 0x1;
inline constexpr uint32_t MR_PERIODIC = 0x2;
inline constexpr uint32_t MR_CAPTURE = 0x3;
inline constexpr uint32_t MR_CMR = 1u << 2;   // capture: edge-time (1) or edge-count (0)
inline constexpr uint32_t MR_AMS = 1u << 3;   // PWM
inline constexpr uint32_t MR_CDIR = 1u << 4;  // count up
inline constexpr uint32_t MR_MIE = 1u << 5;   // match interrupt enable
inline constexpr uint32_t MR_WOT = 1u << 6;
inline constexpr uint32_t MR_SNAPS = 1u << 7;
inline constexpr uint32_t MR_ILD = 1u << 8;   // ILR write takes effect at the next time-out
inline constexpr uint32_t MR_PWMIE = 1u << 9;
inline constexpr uint32_t MR_MRSU = 1u << 10;
inline constexpr uint32_t MR_PLO = 1u << 11;
inline constexpr uint32_t MR_CINTD = 1u << 12;
inline constexpr uint32_t MR_MASK = 0xFFFF;

// CTL.
inline constexpr uint32_t CTL_TAEN = 1u << 0;
inline constexpr uint32_t CTL_TASTALL = 1u << 1;
inline constexpr unsigned CTL_TAEVENT_SHIFT = 2;  // bits 3:2, the edges capture and PWM take
inline constexpr uint32_t CTL_RTCEN = 1u << 4;
inline constexpr uint32_t CTL_TAPWML = 1u << 6;   // PWM output inverted
inline constexpr uint32_t CTL_TBEN = 1u << 8;
inline constexpr uint32_t CTL_TBSTALL = 1u << 9;
inline constexpr unsigned CTL_TBEVENT_SHIFT = 10;  // bits 11:10
inline constexpr uint32_t CTL_TBPWML = 1u << 14;
// TnEVENT values (2 is reserved).
inline constexpr uint32_t CTL_EVENT_MASK = 0x3;
inline constexpr uint32_t CTL_EVENT_POS = 0x0;
inline constexpr uint32_t CTL_EVENT_NEG = 0x1;
inline constexpr uint32_t CTL_EVENT_BOTH = 0x3;
inline constexpr uint32_t CTL_MASK = 0x7F7F;

// IMR / RIS / MIS / ICR.
inline constexpr uint32_t INT_TATO = 1u << 0;
inline constexpr uint32_t INT_CAM = 1u << 1;
inline constexpr uint32_t INT_CAE = 1u << 2;
inline constexpr uint32_t INT_RTC = 1u << 3;
inline constexpr uint32_t INT_TAM = 1u << 4;
inline constexpr uint32_t INT_TBTO = 1u << 8;
inline constexpr uint32_t INT_CBM = 1u << 9;
inline constexpr uint32_t INT_CBE = 1u << 10;
inline constexpr uint32_t INT_TBM = 1u << 11;
inline constexpr uint32_t INT_A_MASK = 0x1F;
inline constexpr uint32_t INT_B_MASK = 0xF00;

// Reset values of the load, match and count registers (recalled: all ones
// in the widths of each half).
inline constexpr uint32_t TAILR_RESET = 0xFFFFFFFFu;
inline constexpr uint32_t TBILR_RESET = 0x0000FFFFu;

inline constexpr uint32_t CC_ALTCLK = 1u << 0;

}  // namespace hw::timer
