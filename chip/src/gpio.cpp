// GPIO: pin functions, pad configuration, directions and data.
#include "chip/gpio.h"

#include "chip/hw_gpio.h"
#include "chip/hw_memmap.h"
#include "reg_ops.h"

namespace {

namespace gp = hw::gpio;

constexpr uint32_t PortReg(uint32_t ui32Port, uint32_t ui32Offset) { return ui32Port + ui32Offset; }

// Register bases by port index (A = 0 ... Q = 14, no I, no O). Ports A..H
// and J have a legacy APB aperture, which the firmware's port bases use, so
// those are taken here too; K..Q exist only on the AHB.
constexpr uint32_t g_pui32APBPortBase[] = {
    hw::GPIO_PORTA_BASE, hw::GPIO_PORTB_BASE, hw::GPIO_PORTC_BASE, hw::GPIO_PORTD_BASE, hw::GPIO_PORTE_BASE,
    hw::GPIO_PORTF_BASE, hw::GPIO_PORTG_BASE, hw::GPIO_PORTH_BASE, hw::GPIO_PORTJ_BASE,
};
constexpr uint32_t APB_PORT_COUNT = sizeof(g_pui32APBPortBase) / sizeof(g_pui32APBPortBase[0]);

// 0 for an index that names no port.
uint32_t PortBase(uint32_t ui32Index) {
    if (ui32Index < APB_PORT_COUNT) {
        return g_pui32APBPortBase[ui32Index];
    }
    return ui32Index < hw::GPIO_PORT_COUNT ? hw::GPIO_AHB_BASE + ui32Index * hw::PERIPH_APERTURE : 0u;
}

// The EDM field of every selected pin in PC set to ui32Mode.
void SetDriveMode(uint32_t ui32Port, uint8_t ui8Pins, uint32_t ui32Mode) {
    uint32_t ui32Mask = 0;
    uint32_t ui32Value = 0;
    for (uint32_t ui32Pin = 0; ui32Pin < 8; ++ui32Pin) {
        if ((ui8Pins & (1u << ui32Pin)) != 0) {
            const uint32_t ui32Shift = ui32Pin * gp::PC_EDM_BITS_PER_PIN;
            ui32Mask |= gp::PC_EDM_MASK << ui32Shift;
            ui32Value |= (ui32Mode & gp::PC_EDM_MASK) << ui32Shift;
        }
    }
    chip::WriteField(PortReg(ui32Port, gp::PC), ui32Mask, ui32Value);
}

// A pad register and the bit of a drive-strength or pad-type code that
// sets the pins' bits in it.
struct PadBit {
    uint32_t ui32Offset;
    uint32_t ui32Flag;
};

// In the order they are written: the drive selects after the extended
// drive mode, as their meaning depends on it; then the slew-rate control.
constexpr PadBit g_psStrengthBits[] = {
    {gp::DR2R, GPIO_STRENGTH_DR2R}, {gp::DR4R, GPIO_STRENGTH_DR4R}, {gp::DR8R, GPIO_STRENGTH_DR8R},
    {gp::DR12R, GPIO_STRENGTH_DR12R}, {gp::SLR, GPIO_STRENGTH_SLEW},
};

// Open drain and weak pulls, then the digital function.
constexpr PadBit g_psPadTypeBits[] = {
    {gp::ODR, GPIO_PAD_OPEN_DRAIN},
    {gp::PUR, GPIO_PAD_PULL_UP},
    {gp::PDR, GPIO_PAD_PULL_DOWN},
    {gp::DEN, GPIO_PAD_DIGITAL},
};

// Each register's bits for the pins set where the code has its flag,
// cleared where it has not.
template <uint32_t N>
void ApplyPadBits(uint32_t ui32Port, uint8_t ui8Pins, uint32_t ui32Code, const PadBit (&psBits)[N]) {
    for (const PadBit& sBit : psBits) {
        chip::AssignBits(PortReg(ui32Port, sBit.ui32Offset), ui8Pins, (ui32Code & sBit.ui32Flag) != 0);
    }
}

void SetStrength(uint32_t ui32Port, uint8_t ui8Pins, uint32_t ui32Strength) {
    SetDriveMode(ui32Port, ui8Pins, (ui32Strength & GPIO_STRENGTH_EDM_MASK) >> GPIO_STRENGTH_EDM_SHIFT);
    ApplyPadBits(ui32Port, ui8Pins, ui32Strength, g_psStrengthBits);
}

// Analog mode is never left on: every pad type here is digital or
// disconnected.
void SetPadType(uint32_t ui32Port, uint8_t ui8Pins, uint32_t ui32PadType) {
    ApplyPadBits(ui32Port, ui8Pins, ui32PadType, g_psPadTypeBits);
    chip::ClearBits(PortReg(ui32Port, gp::AMSEL), ui8Pins);
}

// Pins driven by the peripheral that PCTL selects.
void SetPinsAlternate(uint32_t ui32Port, uint8_t ui8Pins) { chip::SetBits(PortReg(ui32Port, gp::AFSEL), ui8Pins); }

// Pins driven by DATA as outputs.
void SetPinsOutput(uint32_t ui32Port, uint8_t ui8Pins) {
    chip::SetBits(PortReg(ui32Port, gp::DIR), ui8Pins);
    chip::ClearBits(PortReg(ui32Port, gp::AFSEL), ui8Pins);
}

}  // namespace

extern "C" {

// Sets the pin's PCTL field to the function in the pin-mux code. It does not
// touch AFSEL: a pin-type operation hands the pin to the peripheral.
void GPIOPinConfigure(uint32_t ui32PinConfig) {
    const uint32_t ui32Port = PortBase((ui32PinConfig >> GPIO_PINMUX_PORT_SHIFT) & GPIO_PINMUX_PORT_MASK);
    const uint32_t ui32Shift = (ui32PinConfig >> GPIO_PINMUX_SHIFT_SHIFT) & GPIO_PINMUX_SHIFT_MASK;
    if (ui32Port == 0 || ui32Shift > 32 - gp::PCTL_BITS_PER_PIN) {
        return;
    }
    const uint32_t ui32Function = ui32PinConfig & GPIO_PINMUX_FUNCTION_MASK;
    chip::WriteField(PortReg(ui32Port, gp::PCTL), gp::PCTL_PIN_MASK << ui32Shift, ui32Function << ui32Shift);
}

void GPIOPadConfigSet(uint32_t ui32Port, uint8_t ui8Pins, uint32_t ui32Strength, uint32_t ui32PadType) {
    SetStrength(ui32Port, ui8Pins, ui32Strength);
    SetPadType(ui32Port, ui8Pins, ui32PadType);
}

// Each pin type sets the pad it needs, so the pad state after it is its own,
// whatever an earlier GPIOPadConfigSet left.
void GPIOPinTypeUART(uint32_t ui32Port, uint8_t ui8Pins) {
    GPIOPadConfigSet(ui32Port, ui8Pins, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD);
    SetPinsAlternate(ui32Port, ui8Pins);
}

void GPIOPinTypeGPIOOutput(uint32_t ui32Port, uint8_t ui8Pins) {
    GPIOPadConfigSet(ui32Port, ui8Pins, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD);
    SetPinsOutput(ui32Port, ui8Pins);
}

// The I2C clock line is push-pull and only the data line open drain: the
// family's usual I2C pin set-up, not confirmed for this part.
void GPIOPinTypeI2CSCL(uint32_t ui32Port, uint8_t ui8Pins) {
    GPIOPadConfigSet(ui32Port, ui8Pins, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_STD);
    SetPinsAlternate(ui32Port, ui8Pins);
}

// The I2C data line: open drain, shared with the other devices on the bus.
void GPIOPinTypeI2C(uint32_t ui32Port, uint8_t ui8Pins) {
    GPIOPadConfigSet(ui32Port, ui8Pins, GPIO_STRENGTH_2MA, GPIO_PIN_TYPE_OD);
    SetPinsAlternate(ui32Port, ui8Pins);
}

// DATA's address bits 9:2 mask the pins a write reaches.
void GPIOPinWrite(uint32_t ui32Port, uint8_t ui8Pins, uint8_t ui8Val) {
    hw::Reg(PortReg(ui32Port, gp::DATA + (static_cast<uint32_t>(ui8Pins) << 2))) = ui8Val;
}

}  // extern "C"
