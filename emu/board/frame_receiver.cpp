/*
 * Compares and names line settings, and turns recorded bit levels back into bytes. New frames and
 * idle time both move m_known forward and then run decode(), which finds a start edge, samples the
 * bits through level() and queues the result until take() collects it. m_scanFrom marks how far
 * the search has come, so a frame that is only partly known is tried again on the next call.
 */
#include "board/frame_receiver.h"

#include <algorithm>

namespace emu {

bool SameFrame(const UartFrame& a, const UartFrame& b) {
    if (a.dataBits != b.dataBits || a.stopBits != b.stopBits || a.parity != b.parity) return false;
    return !a.parity || (a.evenParity == b.evenParity && a.stickParity == b.stickParity);
}

bool SameLine(const UartFrame& a, Picos bitA, const UartFrame& b, Picos bitB) {
    // The difference is taken larger minus smaller, and the tolerance scales with the receiver's
    // bit time: at bitB = 1000, bitA may lie from 975 to 1025.
    const Picos diff = bitA > bitB ? bitA - bitB : bitB - bitA;
    return SameFrame(a, b) && diff * 1000 <= bitB * kBaudTolerancePermille;
}

std::optional<UartFrame> FrameFromName(std::string_view name) {
    const std::string_view parities = "NEOMS";
    if (name.size() != 3 || name[0] < '5' || name[0] > '8' || parities.find(name[1]) == std::string_view::npos ||
        (name[2] != '1' && name[2] != '2'))
        return std::nullopt;
    UartFrame f;
    f.dataBits = static_cast<unsigned>(name[0] - '0');
    f.parity = name[1] != 'N';
    // Stick parity sends the inverse of evenParity, so S (always 0) sets both flags and M (always
    // 1) sets only stickParity. FrameName() relies on the same pairing.
    f.evenParity = name[1] == 'E' || name[1] == 'S';
    f.stickParity = name[1] == 'M' || name[1] == 'S';
    f.stopBits = static_cast<unsigned>(name[2] - '0');
    return f;
}

std::string FrameName(const UartFrame& frame) {
    char parity = 'N';
    if (frame.parity && frame.stickParity) parity = frame.evenParity ? 'S' : 'M';
    else if (frame.parity) parity = frame.evenParity ? 'E' : 'O';
    return std::to_string(frame.dataBits) + parity + std::to_string(frame.stopBits);
}

void FrameReceiver::frame(Picos start, Picos bitTime, std::vector<bool> bits) {
    m_frames.push_back({start, bitTime, std::move(bits)});
    m_known = std::max(m_known, m_frames.back().end());
    decode();
}

void FrameReceiver::idleUntil(Picos t) {
    m_known = std::max(m_known, t);
    decode();
}

std::vector<FrameReceiver::Received> FrameReceiver::take() {
    std::vector<Received> out;
    out.swap(m_received);
    return out;
}

bool FrameReceiver::level(Picos t) const {
    for (const Frame& f : m_frames) {
        if (t < f.start) return true;
        // The division picks the bit that covers t; t < end() keeps the index in range and rules
        // out a zero bitTime.
        if (t < f.end()) return f.bits[(t - f.start) / f.bitTime];
    }
    return true;
}

// The first 1-to-0 transition at or after m_scanFrom within the known line.
bool FrameReceiver::nextFallingEdge(Picos& edge) const {
    for (const Frame& f : m_frames) {
        for (size_t k = 0; k < f.bits.size(); ++k) {
            const Picos t = f.start + f.bitTime * k;
            if (t < m_scanFrom || f.bits[k]) continue;
            // A bit that is 0 after another 0 is no edge, so after a low stop bit the line must go
            // high before a new start bit counts.
            const bool before = t == 0 ? true : level(t - 1);
            if (before) {
                edge = t;
                return true;
            }
        }
    }
    return false;
}

// Samples every frame whose bits are all on the known line: the start bit's
// middle (a glitch if it is 1 again), each data bit's, the parity bit's and
// the first stop bit's.
void FrameReceiver::decode() {
    Picos edge = 0;
    while (nextFallingEdge(edge)) {
        const Picos half = m_bitTime / 2;
        const unsigned parityBits = m_format.parity ? 1 : 0;
        // With 8N1 and a bit time of 100, an edge at 0 puts the stop sample at 50 + 100 * 9 = 950.
        const Picos stopAt = edge + half + m_bitTime * (1 + m_format.dataBits + parityBits);
        // m_scanFrom stays put here, so the next call finds this same edge again.
        if (stopAt >= m_known) return;  // wait for more of the line
        if (level(edge + half)) {
            m_scanFrom = edge + half;
            continue;
        }
        unsigned byte = 0;
        for (unsigned i = 0; i < m_format.dataBits; ++i)
            byte |= (level(edge + half + m_bitTime * (1 + i)) ? 1u : 0u) << i;
        bool parityError = false;
        if (parityBits != 0) {
            const bool p = level(edge + half + m_bitTime * (1 + m_format.dataBits));
            // levels() lists the start bit first, so the parity bit follows at index 1 + dataBits.
            parityError = p != m_format.levels(static_cast<uint8_t>(byte))[1 + m_format.dataBits];
        }
        m_received.push_back({static_cast<uint8_t>(byte), !level(stopAt), parityError, stopAt});
        // The search resumes in the middle of the stop bit, not at its end, so a sender slightly
        // faster than this receiver can start its next frame early.
        m_scanFrom = stopAt;
        while (!m_frames.empty() && m_frames.front().end() <= m_scanFrom) m_frames.pop_front();
    }
    m_scanFrom = std::max(m_scanFrom, std::min(m_known, m_frames.empty() ? m_known : m_frames.back().end()));
}

}  // namespace emu
