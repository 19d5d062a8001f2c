#include "periph/i2c_bus.h"

namespace emu {

namespace {
constexpr unsigned Index(I2cBus::Line eLine) { return eLine == I2cBus::Line::Scl ? 0 : 1; }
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
void I2cBus::change(Line eLine, Change fn) {
    LineState& s = m_lines[Index(eLine)];
    const bool bBefore = levelOf(s);
    fn(s);
    const bool bAfter = levelOf(s);
    if (bAfter != bBefore && m_listener) m_listener(eLine, bAfter, m_sched.now());
}

void I2cBus::setExternalPullUp(Line eLine, bool bPresent) {
    change(eLine, [bPresent](LineState& s) { s.externalPullUp = bPresent; });
}

void I2cBus::setPadPullUp(Line eLine, bool bEnabled) {
    change(eLine, [bEnabled](LineState& s) { s.padPullUp = bEnabled; });
}

void I2cBus::driveLow(Source eSource, Line eLine, bool bLow) {
    change(eLine, [eSource, bLow](LineState& s) {
        (eSource == Source::Controller ? s.controllerLow : s.externalLow) = bLow;
    });
}

bool I2cBus::level(Line eLine) const { return levelOf(m_lines[Index(eLine)]); }

bool I2cBus::isDrivenLow(Source eSource, Line eLine) const {
    const LineState& s = m_lines[Index(eLine)];
    return eSource == Source::Controller ? s.controllerLow : s.externalLow;
}

}  // namespace emu
