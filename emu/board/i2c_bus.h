// The two I2C bus lines, each the wired AND of everything on it: pull-ups
// lift it, any driver pulls it low. Open-drain only; nobody drives high.
// A controller model sees a bus through its pins (I2cPins): its driver is
// the Controller source. Devices on the bus (targets) hear every change of
// a line, in the order the changes happen, and may drive SDA in answer.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <utility>
#include <vector>

#include "core/scheduler.h"
#include "periph/i2c.h"

namespace emu {

class I2cBus final : public I2cPins {
public:
    using Line = I2cLine;
    // The first two drivers; addDriver() gives more.
    enum class Source { Controller, External };
    using LineListener = std::function<void(Line line, bool level, Picos t)>;
    using DeviceListener = std::function<void(Line line, bool level)>;

    // The scheduler only stamps line changes with board time.
    explicit I2cBus(const Scheduler& sched);

    // Board pull-up resistors; fitted by default.
    void setExternalPullUp(Line line, bool present);
    // The weak pull-up of the pin's pad (from the GPIO pad state).
    void setPadPullUp(Line line, bool enabled);
    void driveLow(Source source, Line line, bool low) { driveLow(static_cast<unsigned>(source), line, low); }
    // A new driver of the lines (a device, a GPIO pin); at most 32 in all.
    unsigned addDriver();
    void driveLow(unsigned driver, Line line, bool low);

    bool level(Line line) const override;
    // The level the line would have without this driver.
    bool levelWithout(Source source, Line line) const;
    bool isDrivenLow(Source source, Line line) const { return isDrivenLow(static_cast<unsigned>(source), line); }
    bool isDrivenLow(unsigned driver, Line line) const;
    // Called on every change of a line's level, before the devices hear it.
    void setLineListener(LineListener fn) { m_listener = std::move(fn); }
    // A device hears every change after the listener. A change that a
    // listener or device makes while one is being told is told after it, so
    // that everyone hears the changes in the order they happened.
    void attach(DeviceListener device) { m_devices.push_back(std::move(device)); }

    // The controller's pins.
    void drive(Line line, bool low) override { driveLow(Source::Controller, line, low); }
    bool driving(Line line) const override { return isDrivenLow(Source::Controller, line); }

private:
    struct LineState {
        bool externalPullUp = true;
        bool padPullUp = false;
        uint32_t driversLow = 0;  // bit n: driver n pulls the line low
    };
    static bool levelOf(const LineState& s);
    template <typename Change>
    void change(Line line, Change fn);
    void dispatch();

    const Scheduler& m_sched;
    std::array<LineState, 2> m_lines{};
    unsigned m_drivers = 2;  // Controller and External
    LineListener m_listener;
    std::vector<DeviceListener> m_devices;
    std::deque<std::pair<Line, bool>> m_pending;
    bool m_dispatching = false;
};

}  // namespace emu
