// Framing of GDB's remote serial protocol: "$payload#cs" packets with a
// two-digit hex checksum (the payload's byte sum modulo 256), '+' and '-'
// acknowledgements, and the lone 0x03 byte by which the debugger asks a
// running target to halt.
//
// The reader is a byte-at-a-time state machine, so a packet may arrive in
// any number of pieces and a client that disconnects mid-packet just leaves
// a partial frame behind. It never throws and bounds what it buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace emu::gdb {

// The largest payload accepted (and advertised as PacketSize): room for a
// 2 KiB binary memory write with every byte escaped, or a 4 KiB hex one.
inline constexpr size_t kMaxPayload = 0x2000;

enum class FrameEvent {
    None,         // byte consumed, nothing complete yet
    Packet,       // a packet with a good checksum: payload()
    BadChecksum,  // a complete packet whose checksum did not match (answer '-')
    Overflow,     // a packet longer than kMaxPayload was dropped (answer '-')
    Interrupt,    // 0x03 outside a packet
    Ack,          // '+'
    Nack,         // '-': the client asks for the last reply again
};

class PacketReader {
public:
    FrameEvent feed(uint8_t byte);
    // The payload of the last Packet event, escapes left in place.
    const std::string& payload() const { return m_payload; }
    // True while a frame is open (after '$', before its checksum).
    bool inPacket() const { return m_state != State::Idle; }
    // Drops a partial frame (the client went away).
    void reset();

private:
    enum class State { Idle, Payload, Checksum1, Checksum2 };

    State m_state = State::Idle;
    std::string m_payload;
    uint8_t m_sum = 0;
    int m_checksum = 0;
    bool m_overflow = false;
};

// "$payload#cs" for a reply; the payload must already be escaped.
std::string Frame(std::string_view payload);

// Binary data of X packets and binary replies: '}' escapes the next byte,
// which is XOR 0x20. Escape() escapes '$', '#', '}' and '*'.
std::string Escape(std::string_view raw);
// False when the data ends in a lone '}'.
bool Unescape(std::string_view escaped, std::string& raw);

// Hex digits to bytes and back (two lower-case digits a byte).
std::string ToHex(std::string_view bytes);
bool FromHex(std::string_view hex, std::string& bytes);
int HexDigit(char c);  // -1 if c is none
// A hex number of at most 16 digits (as in addresses and lengths).
bool ParseHex(std::string_view text, uint64_t& value);

}  // namespace emu::gdb
