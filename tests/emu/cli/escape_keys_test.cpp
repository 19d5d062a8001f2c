/*
 * Feeds one EscapeKeys object typed bytes in order and checks what it passes on, so a Ctrl-A left
 * pending by one call shapes the next.
 */
#include "cli/escape_keys.h"

#include <gtest/gtest.h>

namespace emu::cli {
namespace {

TEST(EscapeKeys, CtrlCGoesToTheFirmwareAndCtrlAEscapes) {
    EscapeKeys keys;
    const EscapeKeys::Keys plain = keys.feed("ab\x03\r");
    EXPECT_EQ(plain.bytes, "ab\x03\r") << "Ctrl-C is a key like any other";
    EXPECT_FALSE(plain.quit);
    EXPECT_EQ(keys.feed("\x01\x01z").bytes, "\x01z") << "Ctrl-A Ctrl-A sends one Ctrl-A";
    const EscapeKeys::Keys help = keys.feed("\x01h");
    EXPECT_TRUE(help.help);
    EXPECT_EQ(help.bytes, "");
    // One key ends the escape, so the 1 after q passes through as typed text.
    EXPECT_EQ(keys.feed("\x01q1").bytes, "1") << "another key after Ctrl-A is dropped with it";
    // An escape split across two reads still waits for its key.
    EXPECT_EQ(keys.feed("c\x01").bytes, "c");
    const EscapeKeys::Keys quit = keys.feed("x");
    EXPECT_TRUE(quit.quit);
    EXPECT_EQ(quit.bytes, "");
}

}  // namespace
}  // namespace emu::cli
