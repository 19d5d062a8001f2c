// Writes one-bit signals as a Value Change Dump (IEEE 1364), timescale 1 ps,
// for GTKWave and PulseView.
//
// Changes may be reported out of time order (a UART frame's bit levels are
// known only when its stop bit ends), so they are held until flushBefore()
// says that no earlier change can still come. A change that does come
// earlier than what is already written is written at the last written time;
// time in the file never goes back.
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
    // Writes the header and the initial levels at time 0.
    VcdWriter(std::ostream& out, const std::vector<std::string>& names, const std::vector<bool>& initial);

    void change(size_t signal, bool level, Picos t);
    // Writes every held change before t.
    void flushBefore(Picos t);
    // Writes every held change and closes the trace at time end.
    void finish(Picos end);

private:
    static std::string idCode(size_t signal);
    void writeTime(Picos t);

    std::ostream& m_out;
    std::vector<bool> m_written;  // level of each signal as the file has it
    std::multimap<Picos, std::pair<size_t, bool>> m_held;  // same-time changes keep their order
    Picos m_lastTime = 0;
    bool m_timeWritten = false;  // "#m_lastTime" is in the file
};

}  // namespace emu::cli
