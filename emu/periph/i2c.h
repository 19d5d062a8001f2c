// I2C master: its registers, the live bus monitor and the commands written
// to MCS. No transfer is modelled: a command with START or RUN is logged as
// unsupported and leaves the controller idle. A STOP alone from the idle
// state does nothing on the lines (see i2c.cpp).
//
// What the bus monitor (MBMON) and BUSBSY read after a reset, a
// disable/enable or a STOP from idle rests on assumptions that no source of
// this project confirms; the bench test exists to find out what silicon
// does. The emulator shows what these assumptions predict, nothing more:
//   A1 Reset (SRI2C pulse or power-on) releases the controller's SCL and
//      SDA drivers at once and makes no START, STOP or clock pulse.
//   A2 Clearing and setting MCR.MFE (disable/enable) leaves the drivers
//      released throughout and makes no bus activity.
//   A3 MBMON reads the lines live (the register description's "line
//      levels"): the pin inputs at the moment of the read, with no
//      synchroniser delay, filter or latched value, whether or not the
//      master is enabled, and 0x3 for a released, pulled-up bus.
//   A4 A pin not muxed to I2C0 gives the controller's input a 1 (the board
//      wires this: board.h), so MBMON reads 1 for it whatever the bus does.
//   A5 A line with no pull-up and no driver reads 0 (the bus decides this:
//      i2c_bus.cpp); on silicon its level is undefined.
//   A6 BUSBSY is set while a line is low and this controller is not the one
//      holding it. The register description says only "bus busy" (by
//      another master); on silicon it likely follows START and STOP
//      conditions seen on the bus (not confirmed here), so a line held low
//      without a START may leave it clear there.
//   A7 A STOP alone from idle changes nothing on the lines (no SDA pulse).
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
