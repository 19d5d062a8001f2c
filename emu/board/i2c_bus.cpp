#include "board/i2c_bus.h"

namespace emu {

namespace {
constexpr unsigned Index(I2cBus::Line line) { return line == I2cBus::Line::Scl ? 0 : 1; }
}  // namespace

I2cBus::I2cBus(const Scheduler& sched) : m_sched(sched) {}

// A line with no pull-up and no driver floats. Its level on silicon is
// undefined (it drifts with leakage and noise); reading it as low makes a
// missing pull-up show as a held bus instead of passing unnoticed.
bool I2cBus::levelOf(const LineState& s) {
    if (s.controllerLow || s.externalLow) return false;
    return s.externalPullUp || s.padPullUp;
}

template <typename Change>
void I2cBus::change(Line line, Change fn) {
    LineState& s = m_lines[Index(line)];
    const bool before = levelOf(s);
    fn(s);
    const bool after = levelOf(s);
    if (after != before && m_listener) m_listener(line, after, m_sched.now());
}

void I2cBus::setExternalPullUp(Line line, bool present) {
    change(line, [present](LineState& s) { s.externalPullUp = present; });
}

void I2cBus::setPadPullUp(Line line, bool enabled) {
    change(line, [enabled](LineState& s) { s.padPullUp = enabled; });
}

void I2cBus::driveLow(Source source, Line line, bool low) {
    change(line, [source, low](LineState& s) {
        (source == Source::Controller ? s.controllerLow : s.externalLow) = low;
    });
}

bool I2cBus::level(Line line) const { return levelOf(m_lines[Index(line)]); }

bool I2cBus::isDrivenLow(Source source, Line line) const {
    const LineState& s = m_lines[Index(line)];
    return source == Source::Controller ? s.controllerLow : s.externalLow;
}

}  // namespace emu
