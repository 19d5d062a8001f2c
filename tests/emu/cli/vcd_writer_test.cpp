/*
 * Checks the VCD text that a writer produces for one-bit signals. Changes may be reported out of
 * time order; they are held until a flush time passes them, then written under one time mark per
 * step, and finishing writes the rest with a closing time. The tests compare exact text, mostly
 * what follows the initial values.
 */
#include "cli/vcd_writer.h"

#include <gtest/gtest.h>

#include <sstream>

namespace emu::cli {
namespace {

const std::string kHeader =
    "$version tm4c-emu $end\n$timescale 1ps $end\n$scope module board $end\n"
    "$var wire 1 ! A $end\n$var wire 1 \" B $end\n$upscope $end\n$enddefinitions $end\n";

class VcdWriterTest : public ::testing::Test {
protected:
    std::ostringstream out;
    // Declared after out because the constructor already writes the header and the initial values
    // to that stream.
    VcdWriter vcd{out, {"A", "B"}, {false, true}};

    // What was written after the header and the initial values.
    std::string body() const {
        const std::string all = out.str();
        // The declarations end in $end too, so the search has to start at $dumpvars.
        const std::string start = "$end\n";
        const size_t dumpEnd = all.find(start, all.find("$dumpvars"));
        return all.substr(dumpEnd + start.size());
    }
};

TEST_F(VcdWriterTest, StartsWithTheDeclarationsAndInitialValuesAtTimeZero) {
    EXPECT_EQ(out.str(), kHeader + "#0\n$dumpvars\n0!\n1\"\n$end\n");
}

TEST_F(VcdWriterTest, WritesHeldChangesInTimeOrderUpToTheFlushTime) {
    vcd.change(0, true, 300);
    vcd.change(1, false, 100);  // reported late, like a UART frame's bits
    vcd.change(0, false, 500);
    vcd.flushBefore(500);
    EXPECT_EQ(body(), "#100\n0\"\n#300\n1!\n") << "the change at 500 is not yet safe to write";
    vcd.finish(800);
    EXPECT_EQ(body(), "#100\n0\"\n#300\n1!\n#500\n0!\n#800\n");
}

TEST_F(VcdWriterTest, KeepsTheLastOfSameTimeChangesAndSkipsNonChanges) {
    vcd.change(0, true, 10);
    vcd.change(0, false, 10);  // a glitch of zero width: A stays 0
    vcd.change(1, true, 20);   // B is already 1
    vcd.change(1, false, 30);
    vcd.change(1, true, 30);
    vcd.change(0, true, 40);
    // The last change is at the finish time itself, so #40 is expected once and not repeated as a
    // closing time.
    vcd.finish(40);
    EXPECT_EQ(body(), "#40\n1!\n");
}

TEST_F(VcdWriterTest, NeverGoesBackInTime) {
    vcd.change(0, true, 1000);
    vcd.flushBefore(2000);
    vcd.change(1, false, 900);  // later than the horizon promised
    vcd.finish(1500);
    // The change at 900 comes out under #1000, the time already written, since times in a VCD file
    // must not decrease.
    EXPECT_EQ(body(), "#1000\n1!\n0\"\n#1500\n");
}

TEST(VcdWriter, RoundsEveryChangeToTheNearestUnitAndWritesAUnitOnlyWhenComplete) {
    std::ostringstream out;
    VcdWriter vcd(out, {"A", "B"}, {false, true}, 100, "100ps");
    EXPECT_NE(out.str().find("$timescale 100ps $end\n"), std::string::npos);
    const size_t header = out.str().size();
    vcd.change(0, true, 149);   // unit 1
    vcd.change(1, false, 150);  // unit 2: half a unit rounds up
    vcd.flushBefore(249);       // a change at 249 would still round to unit 2
    EXPECT_EQ(out.str().substr(header), "#1\n1!\n");
    vcd.change(0, false, 249);
    vcd.finish(1000);
    EXPECT_EQ(out.str().substr(header), "#1\n1!\n#2\n0!\n0\"\n#10\n");
}

TEST(VcdWriter, GivesManySignalsDistinctCodes) {
    std::ostringstream out;
    std::vector<std::string> names;
    names.reserve(100);
    for (int i = 0; i < 100; ++i) names.push_back("s" + std::to_string(i));
    VcdWriter vcd(out, names, std::vector<bool>(100, false));
    const std::string text = out.str();
    // Codes use the 94 printable characters from '!' to '~': index 93 gets the last single one,
    // and 94 needs two.
    EXPECT_NE(text.find("$var wire 1 ~ s93 $end"), std::string::npos);
    EXPECT_NE(text.find("$var wire 1 !\" s94 $end"), std::string::npos);
}

}  // namespace
}  // namespace emu::cli
