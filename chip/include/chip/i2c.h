// I2C master operations. A controller is named by its register base.
#pragma once

#include <stdint.h>

// I2CMasterControl commands.
inline constexpr uint32_t I2C_MASTER_CMD_BURST_SEND_ERROR_STOP = 0x04u;  // STOP alone

// I2CMasterLineStateGet bits.
inline constexpr uint32_t I2C_MASTER_LINE_SCL = 0x1u;
inline constexpr uint32_t I2C_MASTER_LINE_SDA = 0x2u;

extern "C" {

void I2CMasterInitExpClk(uint32_t ui32Base, uint32_t ui32I2CClk, bool bFast);
void I2CMasterControl(uint32_t ui32Base, uint32_t ui32Cmd);
uint32_t I2CMasterLineStateGet(uint32_t ui32Base);

}  // extern "C"
