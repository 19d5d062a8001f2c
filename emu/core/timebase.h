// Core cycles and board time: the cycle counter that the core advances and
// its conversion to picoseconds at a core clock that may change while the
// board runs. Each clock change folds the time so far into a base, so time
// never jumps when the clock is switched.
#pragma once

#include <cstdint>

#include "core/scheduler.h"

namespace emu {

class TimeBase {
public:
    explicit TimeBase(uint64_t hz) : m_hz(hz) {}

    uint64_t cycles() const { return m_cycles; }
    void addCycles(uint64_t n) { m_cycles += n; }
    uint64_t hz() const { return m_hz; }

    // Board time at the current cycle count.
    Picos now() const { return picosAtCycle(m_cycles); }

    // Board time of cycle c (c at or after the last clock change).
    Picos picosAtCycle(uint64_t c) const { return m_basePicos + CyclesToPicos(c - m_baseCycles, m_hz); }

    // The first cycle count whose board time is at or after t.
    uint64_t cycleAt(Picos t) const {
        if (t == kNever) return UINT64_MAX;
        if (t <= m_basePicos) return m_baseCycles;
        const unsigned __int128 span = static_cast<unsigned __int128>(t - m_basePicos) * m_hz;
        const unsigned __int128 n = (span + kPicosPerSecond - 1) / kPicosPerSecond;
        return n > UINT64_MAX - m_baseCycles ? UINT64_MAX : m_baseCycles + static_cast<uint64_t>(n);
    }

    void setHz(uint64_t hz) {
        m_basePicos = now();
        m_baseCycles = m_cycles;
        m_hz = hz;
    }

    // Takes back cycles charged for instructions that did not run (a block
    // cut short by a debugger stop), never past the last clock change.
    void takeBack(uint64_t n) { m_cycles -= n < m_cycles - m_baseCycles ? n : m_cycles - m_baseCycles; }

    // Moves the cycle counter so that board time is at least t (idle time).
    void advanceTo(Picos t) {
        const uint64_t c = cycleAt(t);
        if (c > m_cycles) m_cycles = c;
    }

private:
    uint64_t m_cycles = 0;
    uint64_t m_hz;
    uint64_t m_baseCycles = 0;
    Picos m_basePicos = 0;
};

}  // namespace emu
