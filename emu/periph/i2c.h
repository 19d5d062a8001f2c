// I2C master: its registers, the live bus monitor and the commands written
// to MCS. No transfer is modelled: a command with START or RUN is logged as
// unsupported and leaves the controller idle. A STOP alone from the idle
// state does nothing on the lines (see i2c.cpp).
#pragma once

#include <cstdint>
#include <functional>

#include "core/scheduler.h"
#include "periph/peripheral.h"

namespace emu {

enum class I2cLine { Scl, Sda };

// The controller's two pins as the board wires them: each reads its line's
// level and has an open-drain driver that pulls the line low or lets go.
class I2cPins {
public:
    virtual bool level(I2cLine line) const = 0;
    virtual void drive(I2cLine line, bool low) = 0;
    virtual bool driving(I2cLine line) const = 0;  // this controller pulls the line low

protected:
    ~I2cPins() = default;
};

class I2cMaster final : public Peripheral {
public:
    using CommandListener = std::function<void(uint32_t command, Picos t)>;

    I2cMaster(Scheduler& sched, I2cPins& pins, IrqLine irq, GuestErrorLog log = {});

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    bool readIsPure(uint32_t offset) const override;
    // Registers to reset values and the controller's drivers released.
    void reset() override;

    // Called for every MCS write, whether the master is enabled or not.
    void setCommandListener(CommandListener fn) { m_commandListener = std::move(fn); }

private:
    // reset() without virtual dispatch, for the constructor too.
    void resetState();
    struct State {
        uint32_t msa = 0;
        uint32_t mdr = 0;
        uint32_t mtpr = 0;
        uint32_t mimr = 0;
        uint32_t mris = 0;
        uint32_t mcr = 0;
        uint32_t mclkocnt = 0;
        uint32_t mblen = 0;
        uint32_t pc = 0;
    };

    uint32_t readStatus() const;
    uint32_t readBusMonitor() const;
    void command(uint32_t command);
    void updateIrq();
    void guestError(const char* what, uint32_t offset) const;

    Scheduler& m_sched;
    I2cPins& m_pins;
    IrqLine m_irq;
    GuestErrorLog m_log;
    State m_s;
    CommandListener m_commandListener;
};

}  // namespace emu
