#include "board/i2c_bus.h"

#include <cassert>

namespace emu {

namespace {
constexpr unsigned Index(I2cBus::Line line) { return line == I2cBus::Line::Scl ? 0 : 1; }
constexpr unsigned kMaxDrivers = 32;
}  // namespace

I2cBus::I2cBus(const Scheduler& sched) : m_sched(sched) {}

// A line with no pull-up and no driver floats. Its level on silicon is
// undefined (it drifts with leakage and noise); reading it as low makes a
// missing pull-up show as a held bus instead of passing unnoticed.
bool I2cBus::levelOf(const LineState& s) {
    if (s.driversLow != 0) return false;
    return s.externalPullUp || s.padPullUp;
}

template <typename Change>
void I2cBus::change(Line line, Change fn) {
    LineState& s = m_lines[Index(line)];
    const bool before = levelOf(s);
    fn(s);
    const bool after = levelOf(s);
    if (after == before) return;
    m_pending.emplace_back(line, after);
    dispatch();
}

// Tells the listener and the devices of each change in turn; changes they
// make meanwhile queue behind it.
void I2cBus::dispatch() {
    if (m_dispatching) return;
    m_dispatching = true;
    while (!m_pending.empty()) {
        const auto [line, level] = m_pending.front();
        m_pending.pop_front();
        if (m_listener) m_listener(line, level, m_sched.now());
        for (const DeviceListener& device : m_devices) device(line, level);
    }
    m_dispatching = false;
}

void I2cBus::setExternalPullUp(Line line, bool present) {
    change(line, [present](LineState& s) { s.externalPullUp = present; });
}

void I2cBus::setPadPullUp(Line line, bool enabled) {
    change(line, [enabled](LineState& s) { s.padPullUp = enabled; });
}

unsigned I2cBus::addDriver() {
    assert(m_drivers < kMaxDrivers);
    return m_drivers++;
}

void I2cBus::driveLow(unsigned driver, Line line, bool low) {
    assert(driver < m_drivers);
    const uint32_t bit = 1u << driver;
    change(line, [bit, low](LineState& s) { s.driversLow = low ? (s.driversLow | bit) : (s.driversLow & ~bit); });
}

bool I2cBus::level(Line line) const { return levelOf(m_lines[Index(line)]); }

bool I2cBus::levelWithout(Source source, Line line) const {
    LineState s = m_lines[Index(line)];
    s.driversLow &= ~(1u << static_cast<unsigned>(source));
    return levelOf(s);
}

bool I2cBus::isDrivenLow(unsigned driver, Line line) const {
    return (m_lines[Index(line)].driversLow & (1u << driver)) != 0;
}

}  // namespace emu
