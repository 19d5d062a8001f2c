// The timer and EEPROM example on the board: its EEPROM write and read over
// I2C0 with a device on the bus (or none), and its timer interrupt's ticks
// at 10 Hz of board time.
#include <gtest/gtest.h>

#include <string>

#include "image_board.h"

namespace systest {
namespace {

TEST(TimerEepromImage, WritesAndReadsTheEepromThenTicksAtTenHertz) {
    ImageBoard b(TIMER_EEPROM_ELF);
    ASSERT_TRUE(b.ok()) << b.error();
    emu::I2cEeprom& eeprom = b.board().attachEeprom(0x50);
    ASSERT_TRUE(b.runUntilText("done\r\n", 2 * kSecond)) << b.text();
    EXPECT_EQ(b.text(), "timer and eeprom\r\neeprom ok\r\ntick 1\r\ntick 2\r\ntick 3\r\ntick 4\r\ntick 5\r\ndone\r\n");
    EXPECT_EQ(eeprom.peek(0x10), 'T');
    EXPECT_EQ(eeprom.peek(0x13), 'C');
    // Each tick's line follows its interrupt by the time of its few bytes.
    const std::string text = b.text();
    const size_t tick1 = text.find("tick 1");
    const size_t tick2 = text.find("tick 2");
    const emu::Picos gap = b.tx()[tick2].t - b.tx()[tick1].t;
    EXPECT_GT(gap, 99 * kMilli);
    EXPECT_LT(gap, 101 * kMilli);
}

TEST(TimerEepromImage, SaysSoWhenNoEepromAnswers) {
    ImageBoard b(TIMER_EEPROM_ELF);
    ASSERT_TRUE(b.ok()) << b.error();
    ASSERT_TRUE(b.runUntilText("done\r\n", 2 * kSecond)) << b.text();
    EXPECT_NE(b.text().find("eeprom: no ACK\r\n"), std::string::npos) << b.text();
}

}  // namespace
}  // namespace systest
