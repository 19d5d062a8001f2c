// The guest-error channel: the first report of each kind and place is passed
// on, repeats are only counted, and the end of a run sums them up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/guest_error.h"

namespace {

using emu::GuestErrorChannel;

// Feeds reports into one channel and checks the three places they show up: the lines handed to the
// sink, the counts kept for each kind, and the summary text. The fixture's sink stores every line
// it gets in `lines`, while logs from logFor and direct report calls add to the same totals. Each
// test gets a fresh fixture, so counts start at zero.
struct Channel : ::testing::Test {
    Channel() {
        // The constructor body runs once both members exist, so the sink may append to `lines`
        // although it is declared after the channel.
        channel.setSink([this](const std::string& line) { lines.push_back(line); });
    }
    GuestErrorChannel channel;
    std::vector<std::string> lines;
};

TEST_F(Channel, PassesOnTheFirstOfEachKindAndPlaceAndCountsTheRest) {
    const emu::GuestErrorLog uart = channel.logFor("UART0");
    const emu::GuestErrorLog gpio = channel.logFor("GPIO port 1");
    for (int i = 0; i < 3; ++i) uart("read of write-only UART ICR", 0x44);
    uart("read of write-only UART ICR", 0x48);  // another place
    uart("write to read-only UART register", 0x44);  // another kind
    gpio("read of write-only UART ICR", 0x44);  // another source
    channel.report("SCS", "AIRCR write without VECTKEY", GuestErrorChannel::Place::Address, 0xE000ED0C);
    channel.report("SCS", "AIRCR write without VECTKEY", GuestErrorChannel::Place::Address, 0xE000ED0C);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "UART0: read of write-only UART ICR at offset 0x00000044",
                         "UART0: read of write-only UART ICR at offset 0x00000048",
                         "UART0: write to read-only UART register at offset 0x00000044",
                         "GPIO port 1: read of write-only UART ICR at offset 0x00000044",
                         "SCS: AIRCR write without VECTKEY at 0xe000ed0c",
                     }));
    EXPECT_EQ(channel.total(), 8u);
    // An ASSERT, because the indexing below needs all five entries to exist.
    ASSERT_EQ(channel.kinds().size(), lines.size());
    EXPECT_EQ(channel.kinds()[0].count, 3u);
    // Kinds keep the order of their first report, so index 4 is the SCS one, matching the fifth
    // line.
    EXPECT_EQ(channel.kinds()[4].count, 2u);
    // Only kinds seen more than once get a line of their own; the three single reports appear just
    // in the totals.
    EXPECT_EQ(channel.summary(), (std::vector<std::string>{
                                     "guest errors: 8 in all, of 5 kinds",
                                     "guest error 3 times: UART0: read of write-only UART ICR at offset 0x00000044",
                                     "guest error 2 times: SCS: AIRCR write without VECTKEY at 0xe000ed0c",
                                 }));
}

TEST_F(Channel, SumsUpNothingWhenThereWasNoError) {
    EXPECT_TRUE(channel.summary().empty());
    channel.logFor("I2C0")("read of unmodelled I2C register", 0x800);
    // A lone report gives the totals line alone, with "kind" in the singular.
    EXPECT_EQ(channel.summary(), (std::vector<std::string>{"guest errors: 1 in all, of 1 kind"}));
}

}  // namespace
