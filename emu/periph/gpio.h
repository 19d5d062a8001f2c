// One GPIO port: the masked DATA register, direction, alternate function
// and pad control, the commit lock of the special pins, and the pad state
// each pin ends up with.
//
// Line model: a pin is driven by the port when it is a digital GPIO output
// (DEN = 1, DIR = 1, AFSEL = 0); open drain drives only the low level. Every
// other pin shows the level driven from outside (driveInput), or, where
// nothing outside drives it, its pull: the weak pull-up gives 1, the
// pull-down or no pull 0 (a floating input is undefined on silicon; 0 is
// this model's choice). Alternate function pins are driven by their
// peripheral where it drives them (drivePeripheral: a timer's PWM output)
// and show the outside level otherwise; the board reads pad() to wire them.
//
// Pin interrupts: on the pin level that the digital input sees (DEN = 1,
// AMSEL = 0; an output pin's own level too). IS = 0: an edge (both with
// IBE = 1, else rising with IEV = 1, falling with IEV = 0) latches RIS until
// ICR clears it. IS = 1: RIS follows the level (high with IEV = 1, low with
// IEV = 0) and ICR does not clear it while the level lasts. MIS = RIS & IM;
// the port's line is asserted while MIS is not 0. Ports P and Q have a line
// per pin, all on the first one with SI.SUM = 1. No input synchroniser delay
// is modelled: an edge is seen at the board time it happens.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "core/scheduler.h"
#include "periph/peripheral.h"

namespace emu {

struct PadState {
    bool digital = false;    // DEN = 1 and not analog
    bool output = false;     // driven by the port as a GPIO output
    bool alternate = false;  // AFSEL = 1
    uint8_t function = 0;    // PCTL value for the pin (meaningful if alternate)
    bool openDrain = false;
    bool pullUp = false;
    bool pullDown = false;
    unsigned driveMa = 2;
};

class GpioPort final : public Peripheral {
public:
    using PinListener = std::function<void(unsigned pin, bool level, Picos t)>;

    static constexpr unsigned kPins = 8;

    // port: 0 = A, 1 = B, 2 = C ... 14 = Q (no I, no O). The scheduler
    // only stamps pin changes with board time. irqs: the port's interrupt
    // line, or one per pin (ports P and Q); none for a port not wired.
    GpioPort(const Scheduler& sched, unsigned port, GuestErrorLog log = {}, std::vector<IrqLine> irqs = {});

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    bool readIsPure(uint32_t offset) const override;
    void reset() override;

    unsigned port() const { return m_port; }
    PadState pad(unsigned pin) const;
    // Level applied to the pin from outside the chip; nullopt: nothing
    // outside drives it (its pull decides). Outside drives survive resets.
    void driveInput(unsigned pin, std::optional<bool> level);
    void setInput(unsigned pin, bool level) { driveInput(pin, level); }
    // Level that the peripheral behind PCTL function `function` drives on
    // the pin, shown while the pin is muxed to it (AFSEL = 1, DEN = 1, that
    // PCTL value); nullopt: the peripheral lets go.
    void drivePeripheral(unsigned pin, uint8_t function, std::optional<bool> level);
    // Level on the pin: the port's drive if it drives it, else the input.
    bool pinLevel(unsigned pin) const;
    // The port drives the pin low (a GPIO output at 0, push-pull or open drain).
    bool drivesLow(unsigned pin) const;
    // Called whenever pinLevel() of a pin changes, from any cause.
    void setPinListener(PinListener fn) { m_pinListener = std::move(fn); }

private:
    // reset() without virtual dispatch, for the constructor too.
    void resetState();
    struct State {
        uint32_t data = 0;
        uint32_t dir = 0;
        uint32_t is = 0;
        uint32_t ibe = 0;
        uint32_t iev = 0;
        uint32_t im = 0;
        uint32_t ris = 0;
        uint32_t afsel = 0;
        uint32_t dr2r = 0;
        uint32_t dr4r = 0;
        uint32_t dr8r = 0;
        uint32_t dr12r = 0;
        uint32_t odr = 0;
        uint32_t pur = 0;
        uint32_t pdr = 0;
        uint32_t slr = 0;
        uint32_t den = 0;
        bool locked = true;
        uint32_t cr = 0;
        uint32_t amsel = 0;
        uint32_t pctl = 0;
        uint32_t si = 0;
        uint32_t pc = 0;
    };

    uint32_t drivenMask() const;
    uint32_t outsideLevels() const;
    uint32_t levels() const;
    uint32_t peripheralPins() const;
    uint32_t sensedPins() const;
    void latchEdges(uint32_t before, uint32_t after);
    void updateIrq();
    uint32_t readData(uint32_t mask) const;
    uint32_t edm(unsigned pin) const;
    void writeDrive(uint32_t* set, uint32_t value);
    void writeCommitted(uint32_t offset, uint32_t* reg, uint32_t value);
    void writeRegister(uint32_t offset, uint32_t value);
    void notifyChanges(uint32_t before);
    void guestError(const char* what, uint32_t offset) const;

    const Scheduler& m_sched;
    unsigned m_port;
    uint32_t m_lockable;  // pins behind the commit lock on this port
    GuestErrorLog m_log;
    State m_s;
    std::vector<IrqLine> m_irqs;
    uint32_t m_input = 0;        // levels driven from outside
    uint32_t m_inputDriven = 0;  // pins something outside drives
    uint32_t m_periphOut = 0;     // levels peripherals drive on muxed pins
    uint32_t m_periphDriven = 0;  // pins a peripheral drives when muxed
    std::array<uint8_t, kPins> m_periphFunction{};  // the PCTL value of that peripheral
    PinListener m_pinListener;
};

}  // namespace emu
