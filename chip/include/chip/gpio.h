// GPIO operations. A port is named by its register base, pins by a bit mask.
#pragma once

#include <stdint.h>

// GPIOPadConfigSet drive strength: 12 mA, without slew-rate control.
inline constexpr uint32_t GPIO_STRENGTH_12MA = 0x77u;
// Other strengths the pin-type operations use.
inline constexpr uint32_t GPIO_STRENGTH_2MA = 0x01u;

// A drive-strength code names the pad's drive registers bit by bit: which
// of DR2R, DR4R, DR8R and DR12R to set, slew-rate control (SLR) and the
// extended drive mode (the pins' EDM field in GPIOPC). In the additive mode
// (EDM 3) the 2 mA driver is always on and the others add to it.
inline constexpr uint32_t GPIO_STRENGTH_DR2R = 0x01u;
inline constexpr uint32_t GPIO_STRENGTH_DR4R = 0x02u;
inline constexpr uint32_t GPIO_STRENGTH_DR8R = 0x04u;
inline constexpr uint32_t GPIO_STRENGTH_SLEW = 0x08u;
inline constexpr uint32_t GPIO_STRENGTH_EDM_SHIFT = 4;
inline constexpr uint32_t GPIO_STRENGTH_EDM_MASK = 0x3u << 4;
inline constexpr uint32_t GPIO_STRENGTH_EDM_ADDITIVE = 0x3u << 4;
inline constexpr uint32_t GPIO_STRENGTH_DR12R = 0x40u;

inline constexpr uint32_t GPIO_STRENGTH_4MA = GPIO_STRENGTH_DR4R;
inline constexpr uint32_t GPIO_STRENGTH_8MA = GPIO_STRENGTH_DR8R;
inline constexpr uint32_t GPIO_STRENGTH_8MA_SC = GPIO_STRENGTH_DR8R | GPIO_STRENGTH_SLEW;
inline constexpr uint32_t GPIO_STRENGTH_10MA =
    GPIO_STRENGTH_EDM_ADDITIVE | GPIO_STRENGTH_DR2R | GPIO_STRENGTH_DR8R | GPIO_STRENGTH_DR12R;
inline constexpr uint32_t GPIO_STRENGTH_12MA_SC = GPIO_STRENGTH_12MA | GPIO_STRENGTH_SLEW;
static_assert(GPIO_STRENGTH_12MA == (GPIO_STRENGTH_EDM_ADDITIVE | GPIO_STRENGTH_DR2R | GPIO_STRENGTH_DR4R |
                                     GPIO_STRENGTH_DR8R | GPIO_STRENGTH_DR12R),
              "12 mA: additive mode with every drive select on");
static_assert(GPIO_STRENGTH_2MA == GPIO_STRENGTH_DR2R, "2 mA: the 2 mA driver alone");

// GPIOPadConfigSet pad types; all of them are digital.
inline constexpr uint32_t GPIO_PIN_TYPE_STD = 0x08u;     // push-pull
inline constexpr uint32_t GPIO_PIN_TYPE_OD = 0x09u;      // open drain
inline constexpr uint32_t GPIO_PIN_TYPE_STD_WPU = 0x0Au;  // push-pull, weak pull-up

// A pad type names the pad registers bit by bit: ODR, PUR, PDR and DEN.
inline constexpr uint32_t GPIO_PAD_OPEN_DRAIN = 0x01u;
inline constexpr uint32_t GPIO_PAD_PULL_UP = 0x02u;
inline constexpr uint32_t GPIO_PAD_PULL_DOWN = 0x04u;
inline constexpr uint32_t GPIO_PAD_DIGITAL = 0x08u;
static_assert(GPIO_PIN_TYPE_STD == GPIO_PAD_DIGITAL, "push-pull: digital alone");
static_assert(GPIO_PIN_TYPE_OD == (GPIO_PAD_DIGITAL | GPIO_PAD_OPEN_DRAIN), "open drain");
static_assert(GPIO_PIN_TYPE_STD_WPU == (GPIO_PAD_DIGITAL | GPIO_PAD_PULL_UP), "push-pull with weak pull-up");

// Pin-mux codes: port index in bits 23:16, 4 x pin in bits 15:8, function in 3:0.
inline constexpr uint32_t GPIO_PINMUX_PORT_SHIFT = 16;
inline constexpr uint32_t GPIO_PINMUX_PORT_MASK = 0xFFu;
inline constexpr uint32_t GPIO_PINMUX_SHIFT_SHIFT = 8;  // the field holds the pin's shift into PCTL
inline constexpr uint32_t GPIO_PINMUX_SHIFT_MASK = 0xFFu;
inline constexpr uint32_t GPIO_PINMUX_FUNCTION_MASK = 0xFu;
inline constexpr uint32_t GPIO_PA0_U0RX = 0x00000001u;
inline constexpr uint32_t GPIO_PA1_U0TX = 0x00000401u;
inline constexpr uint32_t GPIO_PB2_I2C0SCL = 0x00010802u;
inline constexpr uint32_t GPIO_PB3_I2C0SDA = 0x00010C02u;
// The timers' capture/compare pins (TnCCP0 is half A, TnCCP1 half B), all
// function 3; timers 6 and 7 have none on this package (recalled from the
// datasheet's pin table, not confirmed).
inline constexpr uint32_t GPIO_PA0_T0CCP0 = 0x00000003u;
inline constexpr uint32_t GPIO_PA1_T0CCP1 = 0x00000403u;
inline constexpr uint32_t GPIO_PA2_T1CCP0 = 0x00000803u;
inline constexpr uint32_t GPIO_PA3_T1CCP1 = 0x00000C03u;
inline constexpr uint32_t GPIO_PA4_T2CCP0 = 0x00001003u;
inline constexpr uint32_t GPIO_PA5_T2CCP1 = 0x00001403u;
inline constexpr uint32_t GPIO_PA6_T3CCP0 = 0x00001803u;
inline constexpr uint32_t GPIO_PA7_T3CCP1 = 0x00001C03u;
inline constexpr uint32_t GPIO_PB0_T4CCP0 = 0x00010003u;
inline constexpr uint32_t GPIO_PB1_T4CCP1 = 0x00010403u;
inline constexpr uint32_t GPIO_PB2_T5CCP0 = 0x00010803u;
inline constexpr uint32_t GPIO_PB3_T5CCP1 = 0x00010C03u;
inline constexpr uint32_t GPIO_PD0_T0CCP0 = 0x00030003u;
inline constexpr uint32_t GPIO_PD1_T0CCP1 = 0x00030403u;
inline constexpr uint32_t GPIO_PD2_T1CCP0 = 0x00030803u;
inline constexpr uint32_t GPIO_PD3_T1CCP1 = 0x00030C03u;
inline constexpr uint32_t GPIO_PD4_T3CCP0 = 0x00031003u;
inline constexpr uint32_t GPIO_PD5_T3CCP1 = 0x00031403u;
inline constexpr uint32_t GPIO_PD6_T4CCP0 = 0x00031803u;
inline constexpr uint32_t GPIO_PD7_T4CCP1 = 0x00031C03u;
inline constexpr uint32_t GPIO_PL4_T0CCP0 = 0x000A1003u;
inline constexpr uint32_t GPIO_PL5_T0CCP1 = 0x000A1403u;
inline constexpr uint32_t GPIO_PL6_T1CCP0 = 0x000A1803u;
inline constexpr uint32_t GPIO_PL7_T1CCP1 = 0x000A1C03u;
inline constexpr uint32_t GPIO_PM0_T2CCP0 = 0x000B0003u;
inline constexpr uint32_t GPIO_PM1_T2CCP1 = 0x000B0403u;
inline constexpr uint32_t GPIO_PM2_T3CCP0 = 0x000B0803u;
inline constexpr uint32_t GPIO_PM3_T3CCP1 = 0x000B0C03u;
inline constexpr uint32_t GPIO_PM4_T4CCP0 = 0x000B1003u;
inline constexpr uint32_t GPIO_PM5_T4CCP1 = 0x000B1403u;
inline constexpr uint32_t GPIO_PM6_T5CCP0 = 0x000B1803u;
inline constexpr uint32_t GPIO_PM7_T5CCP1 = 0x000B1C03u;

inline constexpr uint8_t GPIO_PIN_0 = 0x01u;
inline constexpr uint8_t GPIO_PIN_1 = 0x02u;
inline constexpr uint8_t GPIO_PIN_2 = 0x04u;
inline constexpr uint8_t GPIO_PIN_3 = 0x08u;

extern "C" {

void GPIOPinConfigure(uint32_t ui32PinConfig);
void GPIOPinTypeUART(uint32_t ui32Port, uint8_t ui8Pins);
void GPIOPinTypeGPIOOutput(uint32_t ui32Port, uint8_t ui8Pins);
void GPIOPinTypeI2CSCL(uint32_t ui32Port, uint8_t ui8Pins);
void GPIOPinTypeI2C(uint32_t ui32Port, uint8_t ui8Pins);
void GPIOPadConfigSet(uint32_t ui32Port, uint8_t ui8Pins, uint32_t ui32Strength, uint32_t ui32PadType);
void GPIOPinWrite(uint32_t ui32Port, uint8_t ui8Pins, uint8_t ui8Val);

}  // extern "C"
