/*
 * Turns text into timed UART line levels, feeds them to a receiver that may use another rate or
 * format, and compares the bytes and framing errors that come out. Receive does this for one table
 * row: it lays the frames end to end in picoseconds, lets the line go idle and then collects the
 * result. The second test checks when two settings count as the same line, and that frame names
 * survive a round trip.
 */
#include "board/frame_receiver.h"

#include <gtest/gtest.h>

#include <string>

namespace emu {
namespace {

// Half the divisor is added to round to nearest: 115200 baud gives 8680555.6, so 8680556 ps.
constexpr Picos BitTime(unsigned baud) { return (kPicosPerSecond + baud / 2) / baud; }

// Sends text back to back at (format, baud) into a receiver at (rxFormat,
// rxBaud); what it reads, and how many framing errors.
std::pair<std::string, unsigned> Receive(const std::string& text, const UartFrame& format, unsigned baud, const UartFrame& rxFormat,
                                         unsigned rxBaud) {
    FrameReceiver rx(rxFormat, BitTime(rxBaud));
    Picos t = 1000;
    for (const char c : text) {
        const std::vector<bool> bits = format.levels(static_cast<uint8_t>(c));
        rx.frame(t, BitTime(baud), bits);
        t += BitTime(baud) * bits.size();
    }
    // No frame follows the last one, so the receiver has to be told that the line stays idle
    // before take() is called.
    rx.idleUntil(kNever);
    std::string out;
    unsigned framing = 0;
    for (const FrameReceiver::Received& r : rx.take()) {
        out += static_cast<char>(r.byte);
        framing += r.framingError ? 1 : 0;
    }
    return {out, framing};
}

TEST(FrameReceiver, ReadsCleanlyWithinTheToleranceAndAsTheWireSaysBeyondIt) {
    const UartFrame n81 = FrameFromName("8N1").value();
    const UartFrame e71 = FrameFromName("7E1").value();
    struct Case {
        const char* what;
        std::string text;
        UartFrame format;
        unsigned baud;
        UartFrame rxFormat;
        unsigned rxBaud;
        std::string read;
        unsigned framing;
    };
    const std::string hello = "Hello\r\n";
    const std::string zero(1, '\0');
    // In 7E1, "\r" (0x0d) has three ones, so its parity bit is 1 and lands in bit 7 as 0x8d; the
    // other characters have even counts and stay as they are. The zero holds the line low for 9
    // slow bits, which are 18 receiver bits, so the stop bit is read low.
    for (const Case& c : {Case{"same", hello, n81, 115200, n81, 115200, hello, 0},
                          Case{"2 % slow", hello, n81, 112900, n81, 115200, hello, 0},
                          Case{"2 % fast", hello, n81, 117500, n81, 115200, hello, 0},
                          Case{"two stop bits", hello, FrameFromName("8N2").value(), 115200, n81, 115200, hello, 0},
                          Case{"7E1 as 8N1: parity as bit 7", hello, e71, 115200, n81, 115200, "Hello\x8d\n", 0},
                          Case{"7E1 as 7E1", hello, e71, 115200, e71, 115200, hello, 0},
                          Case{"a zero at half the rate", zero, n81, 57600, n81, 115200, zero, 1}}) {
        const auto [read, framing] = Receive(c.text, c.format, c.baud, c.rxFormat, c.rxBaud);
        EXPECT_EQ(read, c.read) << c.what;
        EXPECT_EQ(framing, c.framing) << c.what;
    }
}

TEST(FrameReceiver, SameLineAllowsTwoAndAHalfPercent) {
    const UartFrame n81 = FrameFromName("8N1").value();
    EXPECT_TRUE(SameLine(n81, BitTime(115107), n81, BitTime(115200)));  // 16 MHz, divisor 8 + 44/64
    EXPECT_TRUE(SameLine(n81, BitTime(112500), n81, BitTime(115200)));
    EXPECT_FALSE(SameLine(n81, BitTime(111000), n81, BitTime(115200)));
    // Equal bit times are not enough: the formats must match too.
    EXPECT_FALSE(SameLine(FrameFromName("7E1").value(), BitTime(115200), n81, BitTime(115200)));
    for (const char* name : {"7O2", "8N1", "5M1", "6S2", "8E1"}) EXPECT_EQ(FrameName(FrameFromName(name).value()), name);
    for (const char* bad : {"9N1", "8X1", "8N3", "8N", "4N1", "8n1"}) EXPECT_FALSE(FrameFromName(bad)) << bad;
}

}  // namespace
}  // namespace emu
