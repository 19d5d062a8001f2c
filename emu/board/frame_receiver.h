// A receiver that reads a serial line's frames as a UART at given settings
// does, and what it takes for two ends of a line to agree.
//
// The host's terminal has its own line settings. When the board's UART
// sends with other settings (a baud rate beyond a receiver's tolerance,
// another word length, parity or stop bits), the terminal reads the bit
// stream as it is on the wire: the receiver below samples it as a UART
// receiver does, once in the middle of each bit from the falling edge of a
// start bit on, and reports framing and parity errors. Real receivers
// sample 16 times a bit and take a majority of three; a single sample at
// the middle gives the same bits for clean edges like these.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/scheduler.h"
#include "periph/uart.h"

namespace emu {

// A receiver reads a sender whose bit time lies within this much of its
// own (2.5 %: half a bit of drift over the 10 bits of a frame, less the
// margin that sampling and edges take).
inline constexpr Picos kBaudTolerancePermille = 25;

// The same frame shape (parity fields count only with parity on).
bool SameFrame(const UartFrame& a, const UartFrame& b);
// True if a receiver at (b, bitB) reads what a sender at (a, bitA) sends.
bool SameLine(const UartFrame& a, Picos bitA, const UartFrame& b, Picos bitB);
// "8N1", "7E1", "8M2" (M mark and S space: stick parity 1 and 0).
std::string FrameName(const UartFrame& frame);
// The frame that such a name stands for: data bits 5-8, parity N E O M S,
// stop bits 1-2; none for anything else.
std::optional<UartFrame> FrameFromName(std::string_view name);

// A UART receiver fed with the line's frames in time order.
class FrameReceiver {
public:
    struct Received {
        uint8_t byte;
        bool framingError;  // the stop bit sampled 0
        bool parityError;
        Picos at;           // the middle of the stop bit
    };

    FrameReceiver(UartFrame format, Picos bitTime) : m_format(format), m_bitTime(bitTime) {}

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

    UartFrame m_format;
    Picos m_bitTime;
    std::deque<Frame> m_frames;
    Picos m_known = 0;     // the line is known up to here
    Picos m_scanFrom = 0;  // a start bit is looked for from here on
    std::vector<Received> m_received;
};

}  // namespace emu
