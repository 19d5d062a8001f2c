/*
 * Checks the remote protocol's framing in both directions: frames built around a payload, a reader
 * that turns single bytes into events, and the escape and hex codings used inside payloads.
 * FeedAll drives a PacketReader and gathers its events. Frame supplies valid input for the
 * reader's tests, so its own checksums are pinned against literal values.
 */
#include "gdb/packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace emu::gdb {
namespace {

// Drops FrameEvent::None, so the result lists completed events alone. A payload is copied out as
// soon as its Packet event comes, before the next byte goes into the reader.
std::vector<FrameEvent> FeedAll(PacketReader& r, std::string_view bytes, std::vector<std::string>* payloads = nullptr) {
    std::vector<FrameEvent> events;
    for (const char c : bytes) {
        const FrameEvent e = r.feed(static_cast<uint8_t>(c));
        if (e == FrameEvent::None) continue;
        events.push_back(e);
        if (e == FrameEvent::Packet && payloads != nullptr) payloads->push_back(r.payload());
    }
    return events;
}

TEST(GdbPacket, FramesCarryTheChecksumOfThePayload) {
    // The checksum is the byte sum modulo 256 in two hex digits: 'O' 0x4f plus 'K' 0x4b is 0x9a.
    EXPECT_EQ(Frame("OK"), "$OK#9a");
    EXPECT_EQ(Frame(""), "$#00");
    EXPECT_EQ(Frame("qSupported"), "$qSupported#37");
}

TEST(GdbPacket, ReaderFindsPacketsAcksAndInterruptsInAnyPieces) {
    PacketReader r;
    std::vector<std::string> payloads;
    const std::string stream = "+" + Frame("m0,4") + "\x03-junk" + Frame("g");
    std::vector<FrameEvent> events;
    for (const char c : stream) {  // one byte at a time: every split point
        auto more = FeedAll(r, std::string(1, c), &payloads);
        events.insert(events.end(), more.begin(), more.end());
    }
    EXPECT_EQ(events, (std::vector<FrameEvent>{FrameEvent::Ack, FrameEvent::Packet, FrameEvent::Interrupt,
                                               FrameEvent::Nack, FrameEvent::Packet}));
    EXPECT_EQ(payloads, (std::vector<std::string>{"m0,4", "g"}));
}

TEST(GdbPacket, BadChecksumsOverflowsAndRestartsAreReported) {
    struct Case {
        std::string bytes;
        FrameEvent event;
    };
    const std::vector<Case> cases{
        {"$m0,4#00", FrameEvent::BadChecksum},
        {"$m0,4#zz", FrameEvent::BadChecksum},
        {"$" + std::string(kMaxPayload + 1, 'a') + "#00", FrameEvent::Overflow},
        {"$half$" + Frame("g").substr(1), FrameEvent::Packet},  // a new '$' restarts the frame
        {"$m0,4\x03#xx", FrameEvent::BadChecksum},            // 0x03 inside a frame is payload
    };
    for (const Case& c : cases) {
        PacketReader r;
        EXPECT_EQ(FeedAll(r, c.bytes), std::vector<FrameEvent>{c.event}) << c.bytes.substr(0, 20);
        EXPECT_FALSE(r.inPacket());
    }
}

TEST(GdbPacket, OverflowDoesNotKeepTheBytes) {
    PacketReader r;
    // No '#' follows, so the frame is still open when the size is checked.
    FeedAll(r, "$" + std::string(3 * kMaxPayload, 'a'));
    EXPECT_TRUE(r.inPacket());
    EXPECT_LE(r.payload().size(), kMaxPayload);
}

TEST(GdbPacket, BinaryEscapesRoundTrip) {
    // The length is given because the literal holds a NUL. Escaping puts '}' before a special byte
    // and flips its bit 0x20, so '$' 0x24 becomes 0x04; NUL passes unchanged, and 7 bytes grow to
    // 11.
    const std::string raw("a$#}*\0b", 7);
    const std::string escaped = Escape(raw);
    EXPECT_EQ(escaped, std::string("a}\x04}\x03}]}\x0a\0b", 11));
    std::string back;
    ASSERT_TRUE(Unescape(escaped, back));
    EXPECT_EQ(back, raw);
    EXPECT_FALSE(Unescape("ab}", back));
}

TEST(GdbPacket, HexHelpers) {
    EXPECT_EQ(ToHex(std::string("\x01\xab\xff", 3)), "01abff");
    std::string bytes;
    EXPECT_TRUE(FromHex("01ABff", bytes));
    EXPECT_EQ(bytes, std::string("\x01\xab\xff", 3));
    EXPECT_FALSE(FromHex("0", bytes));
    EXPECT_FALSE(FromHex("0g", bytes));
    uint64_t v = 0;
    EXPECT_TRUE(ParseHex("20000000", v));
    EXPECT_EQ(v, 0x20000000u);
    EXPECT_FALSE(ParseHex("", v));
    // Seventeen hex digits do not fit in 64 bits.
    EXPECT_FALSE(ParseHex("12345678901234567", v));
    EXPECT_FALSE(ParseHex("-1", v));
}

}  // namespace
}  // namespace emu::gdb
