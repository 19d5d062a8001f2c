/*
 * Encodes characters as UART frames, plays them to a receiver with its own rate and format, and
 * checks the bytes read and the framing errors. Receive keeps the clock: each frame starts where
 * the one before ended, and the results are taken only after the line has gone idle for good. A
 * separate test covers how far two bit times may differ and still count as one line.
 */
#include "board/serial_line.h"

#include <gtest/gtest.h>

#include <string>

namespace emu {
namespace {

// Rounds to the nearest picosecond: 112900 baud gives 8857395.93, so 8857396.
constexpr Picos BitTime(unsigned baud) { return (kPicosPerSecond + baud / 2) / baud; }

// Sends text back to back at (format, baud) into a receiver at (rxFormat,
// rxBaud); what it reads, and how many framing errors.
std::pair<std::string, unsigned> Receive(const std::string& text, FrameFormat format, unsigned baud, FrameFormat rxFormat,
                                         unsigned rxBaud) {
    SerialReceiver rx(rxFormat, BitTime(rxBaud));
    Picos t = 1000;
    for (const char c : text) {
        // char may be signed; the cast keeps bytes from 0x80 up in the range 0 to 255.
        const std::vector<bool> bits = FrameBits(static_cast<uint8_t>(c), format);
        rx.frame(t, BitTime(baud), bits);
        t += BitTime(baud) * bits.size();
    }
    rx.idleUntil(kNever);
    std::string out;
    unsigned framing = 0;
    for (const SerialReceiver::Received& r : rx.take()) {
        out += static_cast<char>(r.byte);
        framing += r.framingError ? 1 : 0;
    }
    return {out, framing};
}

TEST(SerialReceiver, ReadsCleanlyWithinTheToleranceAndAsTheWireSaysBeyondIt) {
    const FrameFormat n81{8, 'N', 1};
    const FrameFormat e71{7, 'E', 1};
    struct Case {
        const char* what;
        std::string text;
        FrameFormat format;
        unsigned baud;
        FrameFormat rxFormat;
        unsigned rxBaud;
        std::string read;
        unsigned framing;
    };
    const std::string hello = "Hello\r\n";
    // Built by length, since a literal would end at its zero byte and give an empty string.
    const std::string zero(1, '\0');
    // At 2 % the drift by the middle of the stop bit is 9.5 * 0.02 = 0.19 of a bit, well under
    // half. A second stop bit looks like idle line to an 8N1 receiver.
    for (const Case& c : {Case{"same", hello, n81, 115200, n81, 115200, hello, 0},
                          Case{"2 % slow", hello, n81, 112900, n81, 115200, hello, 0},
                          Case{"2 % fast", hello, n81, 117500, n81, 115200, hello, 0},
                          Case{"two stop bits", hello, FrameFormat{8, 'N', 2}, 115200, n81, 115200, hello, 0},
                          Case{"7E1 as 8N1: parity as bit 7", hello, e71, 115200, n81, 115200, "Hello\x8d\n", 0},
                          Case{"7E1 as 7E1", hello, e71, 115200, e71, 115200, hello, 0},
                          Case{"a zero at half the rate", zero, n81, 57600, n81, 115200, zero, 1}}) {
        const auto [read, framing] = Receive(c.text, c.format, c.baud, c.rxFormat, c.rxBaud);
        EXPECT_EQ(read, c.read) << c.what;
        EXPECT_EQ(framing, c.framing) << c.what;
    }
}

TEST(SerialReceiver, SameLineAllowsTwoAndAHalfPercent) {
    const FrameFormat n81{8, 'N', 1};
    EXPECT_TRUE(SameLine(n81, BitTime(115107), n81, BitTime(115200)));  // 16 MHz, divisor 8 + 44/64
    // This bit time is 2.4 % longer than at 115200 baud, just inside the limit; the one for 111000
    // is 3.8 % longer.
    EXPECT_TRUE(SameLine(n81, BitTime(112500), n81, BitTime(115200)));
    EXPECT_FALSE(SameLine(n81, BitTime(111000), n81, BitTime(115200)));
    EXPECT_FALSE(SameLine(FrameFormat{7, 'E', 1}, BitTime(115200), n81, BitTime(115200)));
    EXPECT_EQ(FrameFormat({7, 'O', 2}).name(), "7O2");
}

}  // namespace
}  // namespace emu
