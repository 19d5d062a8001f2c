// Writes one-bit signals as a Value Change Dump (IEEE 1364) for GTKWave,
// PulseView and sigrok-cli.
//
// Times are written in units of the resolution given, each change rounded
// to the nearest unit (half a unit up), so every edge in the file is exact
// to that resolution. Viewers that expand a trace into samples take one per
// unit: a coarse enough unit keeps long traces quick to open.
//
// Changes may be reported out of time order (a UART frame's bit levels are
// known only when its stop bit ends), so they are held until flushBefore()
// says that no earlier change can still come. A change that does come
// earlier than what is already written is written at the last written time;
// time in the file never goes back. Of several changes of one signal within
// one unit, the last one stands: a pulse shorter than the unit may vanish.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "core/scheduler.h"

namespace emu::cli {

class VcdWriter {
public:
    // Writes the header and the initial levels at time 0. unitName is the
    // resolution as the header states it ("100ns").
    VcdWriter(std::ostream& out, const std::vector<std::string>& names, const std::vector<bool>& initial,
              Picos resolution = 1, const std::string& unitName = "1ps");

    void change(size_t signal, bool level, Picos t);
    // Writes every held change before t.
    void flushBefore(Picos t);
    // Writes every held change and closes the trace at time end.
    void finish(Picos end);

private:
    using Units = uint64_t;  // time in the file's unit

    static std::string idCode(size_t signal);
    Units toUnits(Picos t) const { return (t + m_resolution / 2) / m_resolution; }
    void writeUnitsUpTo(Units limit);
    void writeTime(Units t);

    std::ostream& m_out;
    Picos m_resolution;
    std::vector<bool> m_written;  // level of each signal as the file has it
    std::multimap<Units, std::pair<size_t, bool>> m_held;  // same-time changes keep their order
    Units m_lastTime = 0;
    bool m_timeWritten = false;  // "#m_lastTime" is in the file
};

}  // namespace emu::cli
