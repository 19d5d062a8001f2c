#include "board/serial_line.h"

#include <algorithm>

namespace emu {

std::string FrameFormat::name() const {
    return std::to_string(dataBits) + parity + std::to_string(stopBits);
}

bool SameLine(const FrameFormat& a, Picos bitA, const FrameFormat& b, Picos bitB) {
    const Picos diff = bitA > bitB ? bitA - bitB : bitB - bitA;
    return a == b && diff * 1000 <= bitB * kBaudTolerancePermille;
}

std::vector<bool> FrameBits(uint8_t byte, const FrameFormat& format) {
    std::vector<bool> bits{false};
    unsigned ones = 0;
    for (unsigned i = 0; i < format.dataBits; ++i) {
        const bool b = ((byte >> i) & 1u) != 0;
        ones += b ? 1 : 0;
        bits.push_back(b);
    }
    switch (format.parity) {
    case 'E': bits.push_back(ones % 2 != 0); break;
    case 'O': bits.push_back(ones % 2 == 0); break;
    case 'M': bits.push_back(true); break;
    case 'S': bits.push_back(false); break;
    default: break;
    }
    for (unsigned i = 0; i < format.stopBits; ++i) bits.push_back(true);
    return bits;
}

void SerialReceiver::frame(Picos start, Picos bitTime, std::vector<bool> bits) {
    m_frames.push_back({start, bitTime, std::move(bits)});
    m_known = std::max(m_known, m_frames.back().end());
    decode();
}

void SerialReceiver::idleUntil(Picos t) {
    m_known = std::max(m_known, t);
    decode();
}

std::vector<SerialReceiver::Received> SerialReceiver::take() {
    std::vector<Received> out;
    out.swap(m_received);
    return out;
}

bool SerialReceiver::level(Picos t) const {
    for (const Frame& f : m_frames) {
        if (t < f.start) return true;
        if (t < f.end()) return f.bits[(t - f.start) / f.bitTime];
    }
    return true;
}

// The first 1-to-0 transition at or after m_scanFrom within the known line.
bool SerialReceiver::nextFallingEdge(Picos& edge) const {
    for (const Frame& f : m_frames) {
        for (size_t k = 0; k < f.bits.size(); ++k) {
            const Picos t = f.start + f.bitTime * k;
            if (t < m_scanFrom || f.bits[k]) continue;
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
void SerialReceiver::decode() {
    Picos edge = 0;
    while (nextFallingEdge(edge)) {
        const Picos half = m_bitTime / 2;
        const unsigned parityBits = m_format.parity == 'N' ? 0 : 1;
        const Picos stopAt = edge + half + m_bitTime * (1 + m_format.dataBits + parityBits);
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
            parityError = p != FrameBits(static_cast<uint8_t>(byte), m_format)[1 + m_format.dataBits];
        }
        m_received.push_back({static_cast<uint8_t>(byte), !level(stopAt), parityError, stopAt});
        m_scanFrom = stopAt;
        while (!m_frames.empty() && m_frames.front().end() <= m_scanFrom) m_frames.pop_front();
    }
    m_scanFrom = std::max(m_scanFrom, std::min(m_known, m_frames.empty() ? m_known : m_frames.back().end()));
}

}  // namespace emu
