// System control registers (base hw::SYSCTL_BASE), offsets and fields.
#pragma once

#include <stdint.h>

namespace hw::sysctl {

inline constexpr uint32_t RIS = 0x050;       // raw interrupt status
inline constexpr uint32_t IMC = 0x054;       // interrupt mask control
inline constexpr uint32_t MISC = 0x058;      // masked status and clear (write 1 to clear; not confirmed)
inline constexpr uint32_t RESC = 0x05C;      // reset cause
inline constexpr uint32_t MOSCCTL = 0x07C;   // main oscillator control
inline constexpr uint32_t RSCLKCFG = 0x0B0;  // run and sleep mode clock configuration
inline constexpr uint32_t MEMTIM0 = 0x0C0;   // memory timing parameters
inline constexpr uint32_t ALTCLKCFG = 0x138;
inline constexpr uint32_t PLLFREQ0 = 0x160;
inline constexpr uint32_t PLLFREQ1 = 0x164;
inline constexpr uint32_t PLLSTAT = 0x168;

// Peripheral-specific register families. A peripheral identifier 0xF000ccii
// names class cc and instance ii; the family register of class cc lies at
// family base + cc and holds instance ii in bit ii.
inline constexpr uint32_t PP_FAMILY = 0x300;    // present (read-only)
inline constexpr uint32_t SR_FAMILY = 0x500;    // software reset: 1 = held in reset
inline constexpr uint32_t RCGC_FAMILY = 0x600;  // run-mode clock gating: 1 = clocked
inline constexpr uint32_t PR_FAMILY = 0xA00;    // peripheral ready (read-only)

inline constexpr uint32_t CLASS_WD = 0x00;
inline constexpr uint32_t CLASS_TIMER = 0x04;
inline constexpr uint32_t CLASS_GPIO = 0x08;
inline constexpr uint32_t CLASS_UART = 0x18;
inline constexpr uint32_t CLASS_I2C = 0x20;

inline constexpr uint32_t PPWD = PP_FAMILY + CLASS_WD;
inline constexpr uint32_t PPTIMER = PP_FAMILY + CLASS_TIMER;
inline constexpr uint32_t SRWD = SR_FAMILY + CLASS_WD;
inline constexpr uint32_t SRTIMER = SR_FAMILY + CLASS_TIMER;
inline constexpr uint32_t RCGCWD = RCGC_FAMILY + CLASS_WD;
inline constexpr uint32_t RCGCTIMER = RCGC_FAMILY + CLASS_TIMER;
inline constexpr uint32_t PRWD = PR_FAMILY + CLASS_WD;
inline constexpr uint32_t PRTIMER = PR_FAMILY + CLASS_TIMER;
inline constexpr uint32_t PPGPIO = PP_FAMILY + CLASS_GPIO;
inline constexpr uint32_t PPUART = PP_FAMILY + CLASS_UART;
inline constexpr uint32_t PPI2C = PP_FAMILY + CLASS_I2C;
inline constexpr uint32_t SRGPIO = SR_FAMILY + CLASS_GPIO;
inline constexpr uint32_t SRUART = SR_FAMILY + CLASS_UART;
inline constexpr uint32_t SRI2C = SR_FAMILY + CLASS_I2C;
inline constexpr uint32_t RCGCGPIO = RCGC_FAMILY + CLASS_GPIO;
inline constexpr uint32_t RCGCUART = RCGC_FAMILY + CLASS_UART;
inline constexpr uint32_t RCGCI2C = RCGC_FAMILY + CLASS_I2C;
inline constexpr uint32_t PRGPIO = PR_FAMILY + CLASS_GPIO;
inline constexpr uint32_t PRUART = PR_FAMILY + CLASS_UART;
inline constexpr uint32_t PRI2C = PR_FAMILY + CLASS_I2C;

// Peripheral identifier layout: 0xF000ccii.
inline constexpr uint32_t PERIPH_ID_TAG = 0xF0000000u;
inline constexpr uint32_t PERIPH_ID_CLASS_SHIFT = 8;
inline constexpr uint32_t PERIPH_ID_CLASS_MASK = 0xFFu;
inline constexpr uint32_t PERIPH_ID_INSTANCE_MASK = 0xFFu;

// RESC bits: why the chip last reset. Sticky: a bit stays set across later
// resets (other than power-on) until software writes 0 to it. Positions of
// HIB, HSSR and MOSCFAIL, and that power-on leaves POR alone set, are
// recalled, not confirmed.
inline constexpr uint32_t RESC_EXT = 1u << 0;
inline constexpr uint32_t RESC_POR = 1u << 1;
inline constexpr uint32_t RESC_BOR = 1u << 2;
inline constexpr uint32_t RESC_WDT0 = 1u << 3;
inline constexpr uint32_t RESC_SW = 1u << 4;
inline constexpr uint32_t RESC_WDT1 = 1u << 5;
inline constexpr uint32_t RESC_HIB = 1u << 6;
inline constexpr uint32_t RESC_HSSR = 1u << 12;
inline constexpr uint32_t RESC_MOSCFAIL = 1u << 16;
inline constexpr uint32_t RESC_MASK =
    RESC_EXT | RESC_POR | RESC_BOR | RESC_WDT0 | RESC_SW | RESC_WDT1 | RESC_HIB | RESC_HSSR | RESC_MOSCFAIL;

// RIS / IMC / MISC bits.
inline constexpr uint32_t INT_BORRIS = 1u << 1;
inline constexpr uint32_t INT_MOFRIS = 1u << 3;
inline constexpr uint32_t INT_PLLLRIS = 1u << 6;
inline constexpr uint32_t INT_MOSCPUPRIS = 1u << 8;

// MOSCCTL bits. Reset value 0x0000000C (NOXTAL and PWRDN set) is not confirmed.
inline constexpr uint32_t MOSCCTL_CVAL = 1u << 0;
inline constexpr uint32_t MOSCCTL_MOSCIM = 1u << 1;
inline constexpr uint32_t MOSCCTL_NOXTAL = 1u << 2;
inline constexpr uint32_t MOSCCTL_PWRDN = 1u << 3;
inline constexpr uint32_t MOSCCTL_OSCRNG = 1u << 4;  // high range, above 10 MHz (limit not confirmed)
inline constexpr uint32_t MOSCCTL_RESET = 0x0000000Cu;

// RSCLKCFG fields.
inline constexpr uint32_t RSCLKCFG_PSYSDIV_MASK = 0x3FFu;
inline constexpr uint32_t RSCLKCFG_PSYSDIV_SHIFT = 0;
inline constexpr uint32_t RSCLKCFG_OSYSDIV_MASK = 0x3FFu << 10;
inline constexpr uint32_t RSCLKCFG_OSYSDIV_SHIFT = 10;
inline constexpr uint32_t RSCLKCFG_OSCSRC_MASK = 0xFu << 20;
inline constexpr uint32_t RSCLKCFG_OSCSRC_SHIFT = 20;
inline constexpr uint32_t RSCLKCFG_PLLSRC_MASK = 0xFu << 24;
inline constexpr uint32_t RSCLKCFG_PLLSRC_SHIFT = 24;
inline constexpr uint32_t RSCLKCFG_USEPLL = 1u << 28;
inline constexpr uint32_t RSCLKCFG_ACG = 1u << 29;
inline constexpr uint32_t RSCLKCFG_NEWFREQ = 1u << 30;
inline constexpr uint32_t RSCLKCFG_MEMTIMU = 1u << 31;
inline constexpr uint32_t OSCSRC_PIOSC = 0;
inline constexpr uint32_t OSCSRC_LFIOSC = 2;
inline constexpr uint32_t OSCSRC_MOSC = 3;
inline constexpr uint32_t OSCSRC_RTCOSC = 4;

// MEMTIM0 fields; flash and EEPROM halves are programmed alike. Bits 4 and 20
// are reserved and may read as 1 (not confirmed): keep them on writes.
inline constexpr uint32_t MEMTIM0_FWS_SHIFT = 0;
inline constexpr uint32_t MEMTIM0_FWS_MASK = 0xFu << 0;
inline constexpr uint32_t MEMTIM0_FBCE = 1u << 5;
inline constexpr uint32_t MEMTIM0_FBCHT_SHIFT = 6;
inline constexpr uint32_t MEMTIM0_FBCHT_MASK = 0xFu << 6;
inline constexpr uint32_t MEMTIM0_EWS_SHIFT = 16;
inline constexpr uint32_t MEMTIM0_EWS_MASK = 0xFu << 16;
inline constexpr uint32_t MEMTIM0_EBCE = 1u << 21;
inline constexpr uint32_t MEMTIM0_EBCHT_SHIFT = 22;
inline constexpr uint32_t MEMTIM0_EBCHT_MASK = 0xFu << 22;
inline constexpr uint32_t MEMTIM0_RESERVED = (1u << 4) | (1u << 20);
inline constexpr uint32_t MEMTIM0_RESET = 0x00200030u;  // not confirmed
inline constexpr uint32_t MEMTIM0_TIMING_MASK = MEMTIM0_FWS_MASK | MEMTIM0_FBCE | MEMTIM0_FBCHT_MASK |
                                                MEMTIM0_EWS_MASK | MEMTIM0_EBCE | MEMTIM0_EBCHT_MASK;

// PLLFREQ0 / PLLFREQ1 / PLLSTAT fields.
inline constexpr uint32_t PLLFREQ0_MINT_MASK = 0x3FFu;
inline constexpr uint32_t PLLFREQ0_MFRAC_SHIFT = 10;
inline constexpr uint32_t PLLFREQ0_MFRAC_MASK = 0x3FFu << 10;
inline constexpr uint32_t PLLFREQ0_PLLPWR = 1u << 23;
inline constexpr uint32_t PLLFREQ1_N_MASK = 0x1Fu;
inline constexpr uint32_t PLLFREQ1_Q_SHIFT = 8;
inline constexpr uint32_t PLLFREQ1_Q_MASK = 0x1Fu << 8;
inline constexpr uint32_t PLLSTAT_LOCK = 1u << 0;

// Clock facts of the board.
inline constexpr uint32_t PIOSC_HZ = 16000000u;

}  // namespace hw::sysctl
