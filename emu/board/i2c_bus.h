// The two I2C bus lines, each the wired AND of everything on it: pull-ups
// lift it, any driver pulls it low. Open-drain only; nobody drives high.
// A controller model sees a bus through its pins (I2cPins): its driver is
// the Controller source.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <utility>

#include "core/scheduler.h"
#include "periph/i2c.h"

namespace emu {

class I2cBus final : public I2cPins {
public:
    using Line = I2cLine;
    enum class Source { Controller, External };
    using LineListener = std::function<void(Line line, bool level, Picos t)>;

    // The scheduler only stamps line changes with board time.
    explicit I2cBus(const Scheduler& sched);

    // Board pull-up resistors; fitted by default.
    void setExternalPullUp(Line line, bool present);
    // The weak pull-up of the pin's pad (from the GPIO pad state).
    void setPadPullUp(Line line, bool enabled);
    void driveLow(Source source, Line line, bool low);

    bool level(Line line) const override;
    bool isDrivenLow(Source source, Line line) const;
    // Called on every change of a line's level.
    void setLineListener(LineListener fn) { m_listener = std::move(fn); }

    // The controller's pins.
    void drive(Line line, bool low) override { driveLow(Source::Controller, line, low); }
    bool driving(Line line) const override { return isDrivenLow(Source::Controller, line); }

private:
    struct LineState {
        bool externalPullUp = true;
        bool padPullUp = false;
        bool controllerLow = false;
        bool externalLow = false;
    };
    static bool levelOf(const LineState& s);
    template <typename Change>
    void change(Line line, Change fn);

    const Scheduler& m_sched;
    std::array<LineState, 2> m_lines{};
    LineListener m_listener;
};

}  // namespace emu
