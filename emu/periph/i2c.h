// I2C master: its registers, the live bus monitor, and the transfers that
// the commands written to MCS make on the lines, bit by bit at the
// configured speed: START, repeated START, address and data bytes with
// their ACK/NACK, receive with ACK or NACK, STOP, clock stretching (a high
// phase starts only once SCL is seen high) and arbitration lost (a 1 the
// master sends that reads back as 0). A command that leaves the bus owned
// (no STOP) holds SCL low until the next one. I2C0..9 share this model.
//
// What the bus monitor (MBMON) and BUSBSY read after a reset, a
// disable/enable or a STOP from idle rests on assumptions that no source of
// this project confirms; the bench test exists to find out what silicon
// does. The emulator shows what these assumptions predict, nothing more:
//   A1 Reset (SRI2C pulse or power-on) releases the controller's SCL and
//      SDA drivers at once and makes no START, STOP or clock pulse; a
//      transfer in progress is cut off where it is.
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
//   A6 BUSBSY is set while this controller's own transfer holds the bus
//      (START to STOP) or a line is low and this controller is not the one
//      holding it. The register description says only "bus busy"; on
//      silicon it likely follows START and STOP conditions of any master
//      (not confirmed here), so a line held low without a START may leave
//      it clear there.
//   A7 A STOP alone from idle changes nothing on the lines (no SDA pulse).
// And for transfers:
//   A8 Bit timing: SCL low for 2 x (1 + TPR) x SCL_LP system clocks, high
//      for 2 x (1 + TPR) x SCL_HP (SCL_LP 6, SCL_HP 4; MTPR.HS: 2 and 1);
//      the master moves SDA in the middle of SCL's low phase and samples it
//      as SCL rises; a START holds SDA low for one high phase before SCL
//      falls, a STOP releases SDA one high phase after SCL rises.
//   A9 A START waits for a free bus (both lines high); with a line held low
//      the command stays BUSY until it is released.
//   A10 BUSY reads 1 from the MCS write on (the datasheet allows it to
//      assert up to 60 % of an SCL period later; a firmware that relies on
//      reading it set at once works here and may not on silicon).
//   A11 The FIFO and burst (MCS.BURST, MBLEN), quick command (QCMD) and
//      the clock-low time-out (MCLKOCNT, CLKTO) are not modelled: such a
//      command is a guest error and is ignored.
//   A12 MRIS: RIS (bit 0) when a command ends; NACK when an address or
//      data byte was not acknowledged; START and STOP when this master
//      makes them; ARBLOST when it loses arbitration.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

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
    using ClockHz = std::function<uint32_t()>;

    I2cMaster(Scheduler& sched, ClockHz clockHz, I2cPins& pins, IrqLine irq, GuestErrorLog log = {});

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    bool readIsPure(uint32_t offset) const override;
    // Registers to reset values and the controller's drivers released.
    void reset() override;

    // Called for every MCS write, whether the master is enabled or not.
    void setCommandListener(CommandListener fn) { m_commandListener = std::move(fn); }
    // The lines changed (the board calls this): a master waiting for SCL
    // to rise (a stretched clock) or for a free bus goes on.
    void linesChanged();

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

    // One step of a transfer on the lines.
    enum class Op : uint8_t {
        SdaLow, SdaRelease, SclLow, SclRelease,
        WaitBusFree,  // both lines high (before a START)
        WaitSclHigh,  // the target may stretch the clock
        LowHalf, HighPhase,  // delays: half a low phase, a high phase
        SampleTx,     // a bit this master sent: arbitration check
        SampleRx,     // a data bit in
        SampleAck,    // the target's ACK
        Nothing,      // the master's own ACK bit: no sample
        Started, Stopped,
        AfterAddress, AfterData, Done,
    };
    enum class BusState { Idle, Owned };

    uint32_t readStatus() const;
    uint32_t readBusMonitor() const;
    void command(uint32_t command);
    bool unmodelled(uint32_t command);
    void begin(uint32_t command);
    void addStart(bool repeated);
    void addStop();
    void addTxByte(uint8_t byte);
    void addRxByte(bool ack);
    void addBit(bool one, Op sample);
    void addDataStage();
    void run();
    bool step(Op op);
    void sample(Op op);
    void finish();
    void fail(uint32_t status);
    void releaseLines();
    Picos phase(uint32_t parts) const;
    void updateIrq();
    void guestError(const char* what, uint32_t offset) const;

    Scheduler& m_sched;
    ClockHz m_clockHz;
    I2cPins& m_pins;
    IrqLine m_irq;
    GuestErrorLog m_log;
    State m_s;
    // The transfer engine.
    BusState m_bus = BusState::Idle;
    bool m_busy = false;
    uint32_t m_status = 0;   // ERROR, ADRACK, DATACK, ARBLST of the last command
    uint32_t m_command = 0;  // the command in progress
    bool m_receive = false;  // the transfer's direction (MSA.R/S at its START)
    std::vector<Op> m_ops;
    size_t m_next = 0;
    bool m_waiting = false;  // on a line, not on time
    Scheduler::EventId m_event = 0;
    uint8_t m_shift = 0;
    unsigned m_bitsIn = 0;
    bool m_acked = false;
    CommandListener m_commandListener;
};

}  // namespace emu
