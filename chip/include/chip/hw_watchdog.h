// Watchdog timer registers (WDT0, WDT1), offsets from a watchdog base, and
// fields. Recalled from the family's datasheets; not confirmed.
#pragma once

#include <stdint.h>

namespace hw::watchdog {

inline constexpr uint32_t LOAD = 0x000;
inline constexpr uint32_t VALUE = 0x004;
inline constexpr uint32_t CTL = 0x008;
inline constexpr uint32_t ICR = 0x00C;  // any write clears the interrupt and reloads
inline constexpr uint32_t RIS = 0x010;
inline constexpr uint32_t MIS = 0x014;
inline constexpr uint32_t TEST = 0x418;
inline constexpr uint32_t LOCK = 0xC00;

inline constexpr uint32_t CTL_INTEN = 1u << 0;    // counter and interrupt on; cleared only by a reset
inline constexpr uint32_t CTL_RESEN = 1u << 1;    // the second time-out resets the chip
inline constexpr uint32_t CTL_INTTYPE = 1u << 2;  // 1: NMI instead of the interrupt
inline constexpr uint32_t CTL_WRC = 1u << 31;     // WDT1: the last write has completed
inline constexpr uint32_t RIS_WDTRIS = 1u << 0;
inline constexpr uint32_t TEST_STALL = 1u << 8;
inline constexpr uint32_t LOCK_KEY = 0x1ACCE551u;  // unlocks; any other value locks
inline constexpr uint32_t LOCK_LOCKED = 1u;        // LOCK reads this while locked
inline constexpr uint32_t LOAD_RESET = 0xFFFFFFFFu;

}  // namespace hw::watchdog
