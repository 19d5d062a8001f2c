// System control: the clock tree (oscillators, PLL, flash timing), the
// peripheral clock gates and resets.
#include "chip/sysctl.h"

#include "chip/hw_memmap.h"
#include "chip/hw_sysctl.h"
#include "reg_ops.h"

namespace {

namespace sc = hw::sysctl;

constexpr uint32_t SysctlReg(uint32_t ui32Offset) { return hw::SYSCTL_BASE + ui32Offset; }

// ---------------------------------------------------------------------------
// Peripheral identifiers: 0xF000ccii names class cc, instance ii. The class
// picks the register of a family, the instance its bit.

uint32_t PeripheralReg(uint32_t ui32Family, uint32_t ui32Peripheral) {
    const uint32_t ui32Class = (ui32Peripheral >> sc::PERIPH_ID_CLASS_SHIFT) & sc::PERIPH_ID_CLASS_MASK;
    return SysctlReg(ui32Family + ui32Class);
}

// An instance beyond the register width names no bit (and touches nothing).
uint32_t PeripheralBit(uint32_t ui32Peripheral) {
    const uint32_t ui32Instance = ui32Peripheral & sc::PERIPH_ID_INSTANCE_MASK;
    return ui32Instance < 32 ? 1u << ui32Instance : 0u;
}

// Passes of SysCtlDelay that a peripheral is held in reset: a few cycles
// are enough for the reset to reach the block.
constexpr uint32_t RESET_HOLD_PASSES = 4;

// ---------------------------------------------------------------------------
// Clock set-up.

// Upper bound on the status reads while waiting for the crystal to start or
// the PLL to lock. Each read is several cycles even at the 16 MHz reset
// clock, so this allows far more than a crystal's start-up time; running out
// means the part is not there, and the operation reports failure with 0.
constexpr uint32_t CLOCK_READY_POLLS = 0x80000u;

constexpr uint32_t MHZ = 1000000u;
constexpr uint32_t MAX_SYSCLK_HZ = 120u * MHZ;
// The main oscillator's high range (OSCRNG) is for crystals above this.
constexpr uint32_t MOSC_LOW_RANGE_MAX_HZ = 10u * MHZ;

// The crystals this layer knows, by the code in the configuration word's
// crystal field, with the PLL input divider (N + 1) for each. Each crystal
// is divided down to a 4 or 5 MHz reference, of which both VCO frequencies
// are whole multiples, so the fractional multiplier stays 0 (least jitter).
struct Crystal {
    uint32_t ui32Config;
    uint32_t ui32Hz;
    uint32_t ui32RefDiv;
};
constexpr Crystal g_psCrystals[] = {
    {SYSCTL_XTAL_16MHZ, 16u * MHZ, 4},
    {SYSCTL_XTAL_25MHZ, 25u * MHZ, 5},
};

// The internal 16 MHz oscillator as a PLL reference: divided to 4 MHz too.
constexpr uint32_t PIOSC_REF_DIV = 4;

// Where the clock comes from: the oscillator, its RSCLKCFG source code
// (the same code in OSCSRC and PLLSRC) and its PLL input divider.
struct ClockSource {
    uint32_t ui32Hz;
    uint32_t ui32Select;
    uint32_t ui32RefDiv;
    bool bMainOsc;
};

// Flash and EEPROM timing by system clock, one row per clock band.
struct MemTiming {
    uint32_t ui32MaxHz;
    uint32_t ui32BankClockHigh;  // FBCHT / EBCHT: 0.5 clock steps from 0.5
    bool bBankClockEdge;         // FBCE / EBCE
    uint32_t ui32WaitStates;     // FWS / EWS
};
constexpr MemTiming g_psMemTimings[] = {
    {16u * MHZ, 0x0, true, 0x0},  {40u * MHZ, 0x2, false, 0x1},  {60u * MHZ, 0x3, false, 0x2},
    {80u * MHZ, 0x4, false, 0x3}, {100u * MHZ, 0x5, false, 0x4}, {120u * MHZ, 0x6, false, 0x5},
};

// A source that the configuration does not name: no oscillator.
constexpr ClockSource NO_SOURCE = {0, 0, 1, false};

ClockSource FindCrystal(uint32_t ui32Config) {
    for (const Crystal& sCrystal : g_psCrystals) {
        // cppcheck-suppress useStlAlgorithm ; a plain search keeps the image free of library code
        if (sCrystal.ui32Config == (ui32Config & SYSCTL_XTAL_FIELD_MASK)) {
            return {sCrystal.ui32Hz, sc::OSCSRC_MOSC, sCrystal.ui32RefDiv, true};
        }
    }
    return NO_SOURCE;
}

// Decodes the oscillator source field: the main oscillator with a known
// crystal, or the internal oscillator; NO_SOURCE for anything else.
ClockSource DecodeSource(uint32_t ui32Config) {
    switch (ui32Config & SYSCTL_OSC_FIELD_MASK) {
        case SYSCTL_OSC_MAIN:
            return FindCrystal(ui32Config);
        case SYSCTL_OSC_INT:
            return {sc::PIOSC_HZ, sc::OSCSRC_PIOSC, PIOSC_REF_DIV, false};
        default:
            return NO_SOURCE;
    }
}

// VCO frequency named by the configuration word's top byte; 0 if unknown.
uint32_t DecodeVcoHz(uint32_t ui32Config) {
    switch (ui32Config & SYSCTL_VCO_FIELD_MASK) {
        case SYSCTL_CFG_VCO_480:
            return 480u * MHZ;
        case SYSCTL_CFG_VCO_320:
            return 320u * MHZ;
        default:
            return 0;
    }
}

// The divider (field value + 1) that brings ui32InHz down to at most
// ui32WantHz; 0 if no 10-bit divider field can.
uint32_t DividerFor(uint32_t ui32InHz, uint32_t ui32WantHz) {
    constexpr uint32_t MAX_DIVIDER = sc::RSCLKCFG_PSYSDIV_MASK + 1;
    if (ui32WantHz == 0) {
        return 0;
    }
    const uint32_t ui32Div = ui32InHz / ui32WantHz + (ui32InHz % ui32WantHz != 0 ? 1 : 0);
    return ui32Div <= MAX_DIVIDER ? ui32Div : 0;
}

// The timing row for a system clock; null above the part's maximum.
const MemTiming* MemTimingFor(uint32_t ui32SysHz) {
    for (const MemTiming& sRow : g_psMemTimings) {
        // cppcheck-suppress useStlAlgorithm ; a plain search keeps the image free of library code
        if (ui32SysHz <= sRow.ui32MaxHz) {
            return &sRow;
        }
    }
    return nullptr;
}

// Writes a timing row into MEMTIM0, flash and EEPROM halves alike. Only the
// timing fields change: the reserved bits 4 and 20 may read as 1 (not
// confirmed) and are written back as read. The row takes effect with the
// RSCLKCFG write that sets MEMTIMU.
void SetMemTiming(const MemTiming& sRow) {
    const uint32_t ui32Flash = (sRow.ui32WaitStates << sc::MEMTIM0_FWS_SHIFT) |
                               (sRow.bBankClockEdge ? sc::MEMTIM0_FBCE : 0u) |
                               (sRow.ui32BankClockHigh << sc::MEMTIM0_FBCHT_SHIFT);
    const uint32_t ui32Eeprom = (sRow.ui32WaitStates << sc::MEMTIM0_EWS_SHIFT) |
                                (sRow.bBankClockEdge ? sc::MEMTIM0_EBCE : 0u) |
                                (sRow.ui32BankClockHigh << sc::MEMTIM0_EBCHT_SHIFT);
    chip::WriteField(SysctlReg(sc::MEMTIM0), sc::MEMTIM0_TIMING_MASK, ui32Flash | ui32Eeprom);
}

// Powers the crystal oscillator up and waits until it runs. An oscillator
// that already runs raises no new power-up event, so it is left alone.
bool StartMainOscillator(uint32_t ui32CrystalHz) {
    const uint32_t ui32Ctl = SysctlReg(sc::MOSCCTL);
    if (!chip::AnyBitSet(ui32Ctl, sc::MOSCCTL_NOXTAL | sc::MOSCCTL_PWRDN)) {
        return true;
    }
    const uint32_t ui32Range = ui32CrystalHz > MOSC_LOW_RANGE_MAX_HZ ? sc::MOSCCTL_OSCRNG : 0u;
    hw::Reg(ui32Ctl) = (hw::Reg(ui32Ctl) & ~(sc::MOSCCTL_NOXTAL | sc::MOSCCTL_PWRDN | sc::MOSCCTL_OSCRNG)) | ui32Range;
    if (!chip::WaitForBits(SysctlReg(sc::RIS), sc::INT_MOSCPUPRIS, CLOCK_READY_POLLS)) {
        return false;
    }
    hw::Reg(SysctlReg(sc::MISC)) = sc::INT_MOSCPUPRIS;
    return true;
}

bool StartSource(const ClockSource& sSource) { return !sSource.bMainOsc || StartMainOscillator(sSource.ui32Hz); }

// Feeds the PLL from the source and runs the core from the oscillator path
// while the PLL is reprogrammed. OSCSRC is left as it is: it changes only
// with the final switch, together with the flash timing, so the core never
// runs from the faster crystal under the slower clock's flash timing.
void SelectPllInput(uint32_t ui32Select) {
    const uint32_t ui32Cfg = hw::Reg(SysctlReg(sc::RSCLKCFG)) &
                             ~(sc::RSCLKCFG_PLLSRC_MASK | sc::RSCLKCFG_USEPLL | sc::RSCLKCFG_NEWFREQ | sc::RSCLKCFG_MEMTIMU);
    hw::Reg(SysctlReg(sc::RSCLKCFG)) = ui32Cfg | (ui32Select << sc::RSCLKCFG_PLLSRC_SHIFT);
}

// Programs the VCO as a whole multiple of the reference (MFRAC 0) and powers
// the PLL. A PLL that was already powered takes new values only on NEWFREQ.
void ProgramPll(const ClockSource& sSource, uint32_t ui32VcoHz) {
    const uint32_t ui32RefHz = sSource.ui32Hz / sSource.ui32RefDiv;
    const bool bWasPowered = chip::AnyBitSet(SysctlReg(sc::PLLFREQ0), sc::PLLFREQ0_PLLPWR);
    hw::Reg(SysctlReg(sc::PLLFREQ1)) = (sSource.ui32RefDiv - 1) & sc::PLLFREQ1_N_MASK;  // Q = 0
    hw::Reg(SysctlReg(sc::PLLFREQ0)) = ((ui32VcoHz / ui32RefHz) & sc::PLLFREQ0_MINT_MASK) | sc::PLLFREQ0_PLLPWR;
    if (bWasPowered) {
        chip::SetBits(SysctlReg(sc::RSCLKCFG), sc::RSCLKCFG_NEWFREQ);
    }
}

// The one RSCLKCFG write that switches the system clock: the divider field
// under ui32DivMask, the oscillator source, USEPLL as given, and MEMTIMU so
// that the flash timing changes in the same step.
void SwitchSystemClock(uint32_t ui32DivMask, uint32_t ui32DivField, uint32_t ui32Select, uint32_t ui32UsePll) {
    const uint32_t ui32Keep = hw::Reg(SysctlReg(sc::RSCLKCFG)) &
                              ~(ui32DivMask | sc::RSCLKCFG_OSCSRC_MASK | sc::RSCLKCFG_USEPLL | sc::RSCLKCFG_NEWFREQ);
    hw::Reg(SysctlReg(sc::RSCLKCFG)) =
        ui32Keep | ui32DivField | (ui32Select << sc::RSCLKCFG_OSCSRC_SHIFT) | ui32UsePll | sc::RSCLKCFG_MEMTIMU;
}

// System clock from the PLL: VCO / (PSYSDIV + 1). The order follows the
// part's clock set-up sequence as far as it is known (not confirmed against
// the datasheet text): oscillator, PLL input, PLL values, flash timing,
// lock, then one switch.
uint32_t SetPllClock(const ClockSource& sSource, uint32_t ui32VcoHz, uint32_t ui32SysClock) {
    const uint32_t ui32Div = DividerFor(ui32VcoHz, ui32SysClock);
    const uint32_t ui32SysHz = ui32Div != 0 ? ui32VcoHz / ui32Div : 0u;
    const MemTiming* psTiming = MemTimingFor(ui32SysHz);
    if (ui32Div == 0 || psTiming == nullptr || !StartSource(sSource)) {
        return 0;
    }
    SelectPllInput(sSource.ui32Select);
    ProgramPll(sSource, ui32VcoHz);
    SetMemTiming(*psTiming);
    // After NEWFREQ the lock bit may still show the old lock for a moment
    // (not confirmed); the emulated part drops it at once.
    if (!chip::WaitForBits(SysctlReg(sc::PLLSTAT), sc::PLLSTAT_LOCK, CLOCK_READY_POLLS)) {
        return 0;
    }
    SwitchSystemClock(sc::RSCLKCFG_PSYSDIV_MASK, (ui32Div - 1) << sc::RSCLKCFG_PSYSDIV_SHIFT, sSource.ui32Select,
                      sc::RSCLKCFG_USEPLL);
    return ui32SysHz;
}

// System clock straight from the oscillator: f / (OSYSDIV + 1).
uint32_t SetOscillatorClock(const ClockSource& sSource, uint32_t ui32SysClock) {
    const uint32_t ui32Div = DividerFor(sSource.ui32Hz, ui32SysClock);
    const uint32_t ui32SysHz = ui32Div != 0 ? sSource.ui32Hz / ui32Div : 0u;
    const MemTiming* psTiming = MemTimingFor(ui32SysHz);
    if (ui32Div == 0 || psTiming == nullptr || !StartSource(sSource)) {
        return 0;
    }
    SetMemTiming(*psTiming);
    SwitchSystemClock(sc::RSCLKCFG_OSYSDIV_MASK, (ui32Div - 1) << sc::RSCLKCFG_OSYSDIV_SHIFT, sSource.ui32Select, 0u);
    return ui32SysHz;
}

}  // namespace

extern "C" {

// Returns the system clock reached, at most ui32SysClock, or 0 if the
// configuration is not supported or the crystal or the PLL failed. An
// unsupported configuration changes nothing; a PLL that does not lock
// leaves the core on the oscillator path, off the PLL.
uint32_t SysCtlClockFreqSet(uint32_t ui32Config, uint32_t ui32SysClock) {
    const ClockSource sSource = DecodeSource(ui32Config);
    if (sSource.ui32Hz == 0) {
        return 0;
    }
    switch (ui32Config & SYSCTL_OSCONLY_FIELD_MASK) {
        case SYSCTL_USE_PLL: {
            const uint32_t ui32VcoHz = DecodeVcoHz(ui32Config);
            return ui32VcoHz != 0 ? SetPllClock(sSource, ui32VcoHz, ui32SysClock) : 0u;
        }
        case SYSCTL_USE_OSC:
            return SetOscillatorClock(sSource, ui32SysClock);
        default:
            return 0;
    }
}

// Writes the configuration to MOSCCTL as it stands: its bits are MOSCCTL's
// CVAL, MOSCIM, NOXTAL, PWRDN and OSCRNG. SYSCTL_MOSC_HIGHFREQ (OSCRNG
// alone) keeps a running crystal oscillator on, in its high range, with
// clock validation off.
void SysCtlMOSCConfigSet(uint32_t ui32Config) {
    constexpr uint32_t CONFIG_BITS =
        sc::MOSCCTL_CVAL | sc::MOSCCTL_MOSCIM | sc::MOSCCTL_NOXTAL | sc::MOSCCTL_PWRDN | sc::MOSCCTL_OSCRNG;
    hw::Reg(SysctlReg(sc::MOSCCTL)) = ui32Config & CONFIG_BITS;
}

bool SysCtlPeripheralPresent(uint32_t ui32Peripheral) {
    return chip::AnyBitSet(PeripheralReg(sc::PP_FAMILY, ui32Peripheral), PeripheralBit(ui32Peripheral));
}

void SysCtlPeripheralEnable(uint32_t ui32Peripheral) {
    chip::SetBits(PeripheralReg(sc::RCGC_FAMILY, ui32Peripheral), PeripheralBit(ui32Peripheral));
}

void SysCtlPeripheralDisable(uint32_t ui32Peripheral) {
    chip::ClearBits(PeripheralReg(sc::RCGC_FAMILY, ui32Peripheral), PeripheralBit(ui32Peripheral));
}

// Holds the peripheral in reset for a few cycles and releases it; the caller
// polls SysCtlPeripheralReady before touching it again.
void SysCtlPeripheralReset(uint32_t ui32Peripheral) {
    const uint32_t ui32Reg = PeripheralReg(sc::SR_FAMILY, ui32Peripheral);
    chip::SetBits(ui32Reg, PeripheralBit(ui32Peripheral));
    SysCtlDelay(RESET_HOLD_PASSES);
    chip::ClearBits(ui32Reg, PeripheralBit(ui32Peripheral));
}

bool SysCtlPeripheralReady(uint32_t ui32Peripheral) {
    return chip::AnyBitSet(PeripheralReg(sc::PR_FAMILY, ui32Peripheral), PeripheralBit(ui32Peripheral));
}

}  // extern "C"
