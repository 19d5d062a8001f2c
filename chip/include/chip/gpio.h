// GPIO operations. A port is named by its register base, pins by a bit mask.
#pragma once

#include <stdint.h>

// GPIOPadConfigSet drive strength: 12 mA, without slew-rate control.
inline constexpr uint32_t GPIO_STRENGTH_12MA = 0x77u;
// Other strengths the pin-type operations use.
inline constexpr uint32_t GPIO_STRENGTH_2MA = 0x01u;

// GPIOPadConfigSet pad types; all of them are digital.
inline constexpr uint32_t GPIO_PIN_TYPE_STD = 0x08u;     // push-pull
inline constexpr uint32_t GPIO_PIN_TYPE_OD = 0x09u;      // open drain
inline constexpr uint32_t GPIO_PIN_TYPE_STD_WPU = 0x0Au;  // push-pull, weak pull-up

// Pin-mux codes: port index in bits 23:16, 4 x pin in bits 15:8, function in 3:0.
inline constexpr uint32_t GPIO_PA0_U0RX = 0x00000001u;
inline constexpr uint32_t GPIO_PA1_U0TX = 0x00000401u;
inline constexpr uint32_t GPIO_PB2_I2C0SCL = 0x00010802u;
inline constexpr uint32_t GPIO_PB3_I2C0SDA = 0x00010C02u;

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
