#include "cli/vcd_writer.h"

#include <algorithm>

namespace emu::cli {

VcdWriter::VcdWriter(std::ostream& out, const std::vector<std::string>& names, const std::vector<bool>& initial,
                     Picos resolution, const std::string& unitName)
    : m_out(out), m_resolution(std::max<Picos>(resolution, 1)), m_written(initial) {
    m_out << "$version tm4c-emu $end\n$timescale " << unitName << " $end\n$scope module board $end\n";
    for (size_t i = 0; i < names.size(); ++i) m_out << "$var wire 1 " << idCode(i) << ' ' << names[i] << " $end\n";
    m_out << "$upscope $end\n$enddefinitions $end\n#0\n$dumpvars\n";
    for (size_t i = 0; i < initial.size(); ++i) m_out << (initial[i] ? '1' : '0') << idCode(i) << '\n';
    m_out << "$end\n";
    m_timeWritten = true;
}

// Printable identifier codes: '!' .. '~', then two characters.
std::string VcdWriter::idCode(size_t signal) {
    constexpr size_t kCodes = '~' - '!' + 1;
    std::string code;
    do {
        code += static_cast<char>('!' + signal % kCodes);
        signal /= kCodes;
    } while (signal > 0);
    return code;
}

void VcdWriter::change(size_t signal, bool level, Picos t) {
    m_held.emplace(std::max(toUnits(t), m_lastTime), std::make_pair(signal, level));
}

void VcdWriter::writeTime(Units t) {
    if (m_timeWritten && t == m_lastTime) return;
    m_out << '#' << t << '\n';
    m_lastTime = t;
    m_timeWritten = true;
}

void VcdWriter::flushBefore(Picos t) {
    // Changes still to come are at t or later, so they round to t's unit or
    // a later one: the units before it are complete.
    writeUnitsUpTo(t >= kNever - m_resolution ? ~Units{0} : toUnits(t));
}

// Writes the held changes of units before limit.
void VcdWriter::writeUnitsUpTo(Units limit) {
    while (!m_held.empty() && m_held.begin()->first < limit) {
        const Units when = m_held.begin()->first;
        // Of several changes of one signal at one time, the last one stands.
        std::vector<int> final(m_written.size(), -1);
        for (auto it = m_held.begin(); it != m_held.end() && it->first == when; it = m_held.erase(it))
            final[it->second.first] = it->second.second ? 1 : 0;
        for (size_t i = 0; i < final.size(); ++i) {
            if (final[i] < 0 || (final[i] == 1) == m_written[i]) continue;
            writeTime(when);
            m_written[i] = final[i] == 1;
            m_out << final[i] << idCode(i) << '\n';
        }
    }
}

void VcdWriter::finish(Picos end) {
    writeUnitsUpTo(~Units{0});
    writeTime(std::max(toUnits(end), m_lastTime));
    m_out.flush();
}

}  // namespace emu::cli
