/*
 * Turns the client's byte stream into packets and builds the frames sent back.
 * PacketReader::feed() takes one byte and returns an event; the payload stays readable until the
 * next '$' or reset(). Checksums cover the bytes as transmitted, so data is unescaped only after a
 * packet is accepted and escaped before Frame() sums it. The hex helpers share HexDigit(), whose
 * -1 is how they detect bad input.
 */
#include "gdb/packet.h"

namespace emu::gdb {

namespace {

constexpr uint8_t kInterrupt = 0x03;
constexpr char kEscape = '}';
constexpr uint8_t kEscapeXor = 0x20;
constexpr char kHexDigits[] = "0123456789abcdef";

}  // namespace

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

FrameEvent PacketReader::feed(uint8_t byte) {
    switch (m_state) {
    case State::Idle:
        if (byte == '$') {
            m_state = State::Payload;
            m_payload.clear();
            m_sum = 0;
            m_overflow = false;
            return FrameEvent::None;
        }
        // Only between packets does 0x03 mean an interrupt; inside a payload it is data, for
        // instance an escaped '#'.
        if (byte == kInterrupt) return FrameEvent::Interrupt;
        if (byte == '+') return FrameEvent::Ack;
        if (byte == '-') return FrameEvent::Nack;
        return FrameEvent::None;  // noise between packets is ignored, as GDB does
    case State::Payload:
        if (byte == '#') {
            m_state = State::Checksum1;
            return FrameEvent::None;
        }
        if (byte == '$') {
            // A new frame inside an open one: the client gave up on the old one.
            m_payload.clear();
            m_sum = 0;
            m_overflow = false;
            return FrameEvent::None;
        }
        // The cast keeps the sum modulo 256. Bytes past the limit are summed too but not stored.
        m_sum = static_cast<uint8_t>(m_sum + byte);
        if (m_payload.size() < kMaxPayload) {
            m_payload.push_back(static_cast<char>(byte));
        } else {
            m_overflow = true;
        }
        return FrameEvent::None;
    case State::Checksum1:
    case State::Checksum2: {
        const int digit = HexDigit(static_cast<char>(byte));
        if (m_state == State::Checksum1) {
            // May be -1 for a bad digit; the second digit is still consumed before the frame is
            // rejected.
            m_checksum = digit;
            m_state = State::Checksum2;
            return FrameEvent::None;
        }
        m_state = State::Idle;
        // Tested ahead of the checksum, because a truncated payload must not pass as a Packet even
        // if its sum matches.
        if (m_overflow) return FrameEvent::Overflow;
        if (m_checksum < 0 || digit < 0 || m_checksum * 16 + digit != m_sum) return FrameEvent::BadChecksum;
        return FrameEvent::Packet;
    }
    }
    return FrameEvent::None;
}

void PacketReader::reset() {
    // The sum and the overflow flag can stay as they are: the next '$' clears them.
    m_state = State::Idle;
    m_payload.clear();
}

std::string Frame(std::string_view payload) {
    uint8_t sum = 0;
    // For "OK", 0x4F + 0x4B = 0x9A, giving "$OK#9a".
    for (const char c : payload) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(c));
    std::string out;
    out.reserve(payload.size() + 4);
    out += '$';
    out += payload;
    out += '#';
    out += kHexDigits[sum >> 4];
    out += kHexDigits[sum & 0xF];
    return out;
}

std::string Escape(std::string_view raw) {
    std::string out;
    out.reserve(raw.size());
    for (const char c : raw) {
        if (c == '$' || c == '#' || c == kEscape || c == '*') {
            out += kEscape;
            // '}' itself (0x7D) goes out as 0x7D 0x5D.
            out += static_cast<char>(static_cast<uint8_t>(c) ^ kEscapeXor);
        } else {
            out += c;
        }
    }
    return out;
}

bool Unescape(std::string_view escaped, std::string& raw) {
    raw.clear();
    raw.reserve(escaped.size());
    for (size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] != kEscape) {
            raw += escaped[i];
            continue;
        }
        // Steps to the escaped byte; a '}' at the end has none, and raw then holds what was
        // decoded so far.
        if (++i == escaped.size()) return false;
        raw += static_cast<char>(static_cast<uint8_t>(escaped[i]) ^ kEscapeXor);
    }
    return true;
}

std::string ToHex(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto b = static_cast<uint8_t>(c);
        out += kHexDigits[b >> 4];
        out += kHexDigits[b & 0xF];
    }
    return out;
}

bool FromHex(std::string_view hex, std::string& bytes) {
    bytes.clear();
    if (hex.size() % 2 != 0) return false;
    bytes.reserve(hex.size() / 2);
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int hi = HexDigit(hex[i]);
        const int lo = HexDigit(hex[i + 1]);
        // On failure bytes keeps the pairs decoded before the bad one.
        if (hi < 0 || lo < 0) return false;
        bytes += static_cast<char>(hi * 16 + lo);
    }
    return true;
}

bool ParseHex(std::string_view text, uint64_t& value) {
    // Sixteen digits fill 64 bits exactly, so the loop cannot overflow. These early failures leave
    // value untouched, whereas a bad digit leaves a partial number.
    if (text.empty() || text.size() > 16) return false;
    value = 0;
    for (const char c : text) {
        const int d = HexDigit(c);
        if (d < 0) return false;
        value = value * 16 + static_cast<uint64_t>(d);
    }
    return true;
}

}  // namespace emu::gdb
