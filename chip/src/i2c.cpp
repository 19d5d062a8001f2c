// I2C master: enable with SCL timing, commands, bus monitor.
#include "chip/i2c.h"

#include "chip/hw_i2c.h"
#include "reg_ops.h"

namespace {

namespace ic = hw::i2c;

constexpr uint32_t I2cReg(uint32_t ui32Base, uint32_t ui32Offset) { return ui32Base + ui32Offset; }

// TPR for an SCL period of 2 x (1 + TPR) x (SCL_LP + SCL_HP) clocks, rounded
// so that SCL never runs above the target. It saturates into its 7-bit
// field, so a zero clock gives 0 and never spills into the HS bit.
uint32_t TimerPeriod(uint32_t ui32I2CClk, uint32_t ui32SclHz) {
    const uint32_t ui32ClocksPerStep = 2 * (ic::SCL_LP + ic::SCL_HP) * ui32SclHz;
    const uint32_t ui32Steps = ui32I2CClk / ui32ClocksPerStep + (ui32I2CClk % ui32ClocksPerStep != 0 ? 1 : 0);
    const uint32_t ui32Tpr = ui32Steps != 0 ? ui32Steps - 1 : 0u;
    return ui32Tpr < ic::MTPR_TPR_MASK ? ui32Tpr : ic::MTPR_TPR_MASK;
}

}  // namespace

extern "C" {

void I2CMasterInitExpClk(uint32_t ui32Base, uint32_t ui32I2CClk, bool bFast) {
    chip::SetBits(I2cReg(ui32Base, ic::MCR), ic::MCR_MFE);
    hw::Reg(I2cReg(ui32Base, ic::MTPR)) = TimerPeriod(ui32I2CClk, bFast ? ic::FAST_SCL_HZ : ic::STANDARD_SCL_HZ);
}

void I2CMasterControl(uint32_t ui32Base, uint32_t ui32Cmd) { hw::Reg(I2cReg(ui32Base, ic::MCS)) = ui32Cmd; }

// The bus monitor word: SCL in bit 0, SDA in bit 1, each 1 while high.
uint32_t I2CMasterLineStateGet(uint32_t ui32Base) { return hw::Reg(I2cReg(ui32Base, ic::MBMON)); }

}  // extern "C"
