/*
 * Builds one text line per report and uses that whole line as the key that separates a new kind
 * from a repeat, so the same mistake at another place counts as another kind.
 */
#include "core/guest_error.h"

#include <utility>

#include "base/hex.h"

namespace emu {

GuestErrorLog GuestErrorChannel::logFor(std::string source) {
    // The log keeps a bare pointer to this channel, so the channel must outlive it and stay at its
    // address.
    return [this, source = std::move(source)](const char* what, uint32_t offset) {
        report(source, what, Place::Offset, offset);
    };
}

void GuestErrorChannel::report(const std::string& source, const char* what, Place place, uint32_t where) {
    if (m_muted) return;
    const std::string line = source + ": " + what + (place == Place::Offset ? " at offset " : " at ") + Hex(where);
    ++m_total;
    if (m_each) m_each(line);
    // The size before the push_back below is the new entry's position.
    const auto [it, first] = m_index.try_emplace(line, m_kinds.size());
    if (!first) {
        ++m_kinds[it->second].count;
        return;
    }
    m_kinds.push_back({line, 1});
    if (m_sink) m_sink(line);
}

std::vector<std::string> GuestErrorChannel::summary() const {
    if (m_total == 0) return {};
    std::vector<std::string> lines{"guest errors: " + std::to_string(m_total) + " in all, of " +
                                   std::to_string(m_kinds.size()) + (m_kinds.size() == 1 ? " kind" : " kinds")};
    for (const Kind& kind : m_kinds) {
        if (kind.count > 1) lines.push_back("guest error " + std::to_string(kind.count) + " times: " + kind.line);
    }
    return lines;
}

}  // namespace emu
