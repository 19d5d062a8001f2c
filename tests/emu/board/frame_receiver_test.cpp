#include "board/frame_receiver.h"

#include <gtest/gtest.h>

#include <string>

namespace emu {
namespace {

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

// The parity bit is checked against the receiver's own parity: a sender
// with the other parity (odd against even, mark against space) shows an
// error on every byte, one with the same parity on none; a receiver without
// parity checks nothing.
TEST(FrameReceiver, FlagsEveryByteWhoseParityBitDisagrees) {
    struct Case {
        const char* sender;
        const char* receiver;
        unsigned errors;
    };
    const std::string text = "Parity\r\n";
    for (const Case& c : {Case{"7E1", "7E1", 0}, Case{"7O1", "7E1", 8}, Case{"7E1", "7O1", 8}, Case{"8M1", "8S1", 8},
                          Case{"8S1", "8M1", 8}, Case{"8M1", "8M1", 0}, Case{"8O1", "8O1", 0}, Case{"8N1", "8N1", 0}}) {
        SCOPED_TRACE(std::string(c.sender) + " into " + c.receiver);
        const UartFrame format = FrameFromName(c.sender).value();
        FrameReceiver rx(FrameFromName(c.receiver).value(), BitTime(115200));
        Picos t = 1000;
        for (const char ch : text) {
            const std::vector<bool> bits = format.levels(static_cast<uint8_t>(ch));
            rx.frame(t, BitTime(115200), bits);
            t += BitTime(115200) * bits.size();
        }
        rx.idleUntil(kNever);
        const std::vector<FrameReceiver::Received> got = rx.take();
        ASSERT_EQ(got.size(), text.size());
        unsigned errors = 0;
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].byte, static_cast<uint8_t>(text[i]) & (format.dataBits == 7 ? 0x7F : 0xFF));
            EXPECT_FALSE(got[i].framingError);
            errors += got[i].parityError ? 1 : 0;
        }
        EXPECT_EQ(errors, c.errors);
    }
}

// A low pulse shorter than half a bit is no start bit: the receiver finds the
// line high again at the start bit's middle and looks for the next edge. A
// pulse that lasts past the middle is one.
TEST(FrameReceiver, RejectsAStartBitThatIsGoneByItsMiddle) {
    const UartFrame n81 = FrameFromName("8N1").value();
    const Picos bit = BitTime(115200);
    struct Case {
        Picos pulse;
        std::string read;
    };
    for (const Case& c : {Case{bit / 4, "A"}, Case{bit / 2 - 1, "A"}, Case{bit * 3 / 4, std::string("\xff") + "A"}}) {
        SCOPED_TRACE(c.pulse);
        FrameReceiver rx(n81, bit);
        rx.frame(1000, c.pulse, {false});
        const std::vector<bool> bits = n81.levels('A');
        rx.frame(1000 + 20 * bit, bit, bits);
        rx.idleUntil(kNever);
        std::string read;
        for (const FrameReceiver::Received& r : rx.take()) read += static_cast<char>(r.byte);
        EXPECT_EQ(read, c.read);
    }
}

TEST(FrameReceiver, SameLineAllowsTwoAndAHalfPercent) {
    const UartFrame n81 = FrameFromName("8N1").value();
    EXPECT_TRUE(SameLine(n81, BitTime(115107), n81, BitTime(115200)));  // 16 MHz, divisor 8 + 44/64
    EXPECT_TRUE(SameLine(n81, BitTime(112500), n81, BitTime(115200)));
    EXPECT_FALSE(SameLine(n81, BitTime(111000), n81, BitTime(115200)));
    EXPECT_FALSE(SameLine(FrameFromName("7E1").value(), BitTime(115200), n81, BitTime(115200)));
    for (const char* name : {"7O2", "8N1", "5M1", "6S2", "8E1"}) EXPECT_EQ(FrameName(FrameFromName(name).value()), name);
    for (const char* bad : {"9N1", "8X1", "8N3", "8N", "4N1", "8n1"}) EXPECT_FALSE(FrameFromName(bad)) << bad;
}

}  // namespace
}  // namespace emu
