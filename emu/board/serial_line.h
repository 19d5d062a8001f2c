// Asynchronous serial frames as they are on a wire, and a receiver that
// decodes them as a UART at given settings does.
//
// The host's terminal has its own line settings. When the board's UART
// sends with other settings (another baud rate beyond a receiver's
// tolerance, word length, parity or stop bits), the terminal reads the bit
// stream as it is on the wire: the receiver below samples it as a UART
// receiver does, once in the middle of each bit from the falling edge of a
// start bit on, and reports framing and parity errors. Real receivers
// sample 16 times a bit and take a majority of three; a single sample at
// the middle gives the same bits for clean edges like these.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "core/scheduler.h"

namespace emu {

// Word length, parity and stop bits: "8N1", "7E1", "8O2"; parity N(one),
// E(ven), O(dd), M(ark: always 1), S(pace: always 0).
struct FrameFormat {
    unsigned dataBits = 8;
    char parity = 'N';
    unsigned stopBits = 1;
    bool operator==(const FrameFormat&) const = default;
    std::string name() const;  // "8N1"
    unsigned bits() const { return 1 + dataBits + (parity == 'N' ? 0 : 1) + stopBits; }
};

// A receiver reads a sender whose bit time lies within this much of its
// own (2.5 %: half a bit of drift over the 10 bits of a frame, less the
// margin that sampling and edges take).
inline constexpr Picos kBaudTolerancePermille = 25;

// True if a receiver at (b, bitB) reads what a sender at (a, bitA) sends.
bool SameLine(const FrameFormat& a, Picos bitA, const FrameFormat& b, Picos bitB);

// The line levels of one frame, start bit first: 0, the data bits LSB
// first, the parity bit if any, then the stop bits at 1.
std::vector<bool> FrameBits(uint8_t byte, const FrameFormat& format);

// A UART receiver fed with the line's frames in time order.
class SerialReceiver {
public:
    struct Received {
        uint8_t byte;
        bool framingError;  // the stop bit sampled 0
        bool parityError;
        Picos at;           // the middle of the stop bit
    };

    SerialReceiver(FrameFormat format, Picos bitTime) : m_format(format), m_bitTime(bitTime) {}

    // A frame on the line, starting at start, each bit bitTime long; frames
    // come in time order and do not overlap. Between frames the line idles
    // at 1.
    void frame(Picos start, Picos bitTime, std::vector<bool> bits);
    // Nothing else is on the line before t (it idles at 1).
    void idleUntil(Picos t);
    // What was received since the last call.
    std::vector<Received> take();

private:
    struct Frame {
        Picos start;
        Picos bitTime;
        std::vector<bool> bits;
        Picos end() const { return start + bitTime * bits.size(); }
    };
    bool level(Picos t) const;
    bool nextFallingEdge(Picos& edge) const;
    void decode();

    FrameFormat m_format;
    Picos m_bitTime;
    std::deque<Frame> m_frames;
    Picos m_known = 0;    // the line is known up to here
    Picos m_scanFrom = 0; // a start bit is looked for from here on
    std::vector<Received> m_received;
};

}  // namespace emu
