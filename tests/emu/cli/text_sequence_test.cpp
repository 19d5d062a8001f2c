/*
 * Checks that a byte matcher finds a list of texts in a stream in order, each one looked for only
 * after the end of the one before. A helper feeds single bytes and returns where the list
 * completed, which the table test compares; the second test reads the progress midway and after
 * the end.
 */
#include "cli/text_sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace emu::cli {
namespace {

// Feeds the stream; the position just after the byte that completed the
// texts, or -1.
int CompletesAt(std::vector<std::string> texts, const std::string& stream) {
    TextSequence sequence(std::move(texts));
    for (size_t i = 0; i < stream.size(); ++i)
        if (sequence.feed(static_cast<uint8_t>(stream[i]))) return static_cast<int>(i + 1);
    return -1;
}

TEST(TextSequence, FindsEachTextAfterThePreviousOne) {
    struct Case {
        std::vector<std::string> texts;
        const char* stream;
        int at;
    };
    // In "aaab" the third 'a' breaks the first attempt at "aab", but the last two still count as
    // its start, so the match completes at 4.
    for (const Case& c : {Case{{"ok"}, "not ok yet", 6}, Case{{"aab"}, "aaab", 4}, Case{{"a", "b"}, "ba b", 4},
                          Case{{"ab", "ab"}, "ab", -1}, Case{{"ab", "ab"}, "abab", 4}, Case{{"x"}, "yyy", -1},
                          Case{{"RST", "D/E"}, "D/E RST D/E", 11}}) {
        EXPECT_EQ(CompletesAt(c.texts, c.stream), c.at) << c.stream;
    }
}

TEST(TextSequence, CountsWhatWasSeenAndNamesWhatIsAwaited) {
    TextSequence sequence({"one", "two"});
    for (const char c : std::string("one tw")) (void)sequence.feed(static_cast<uint8_t>(c));
    EXPECT_EQ(sequence.seen(), 1u);
    EXPECT_EQ(sequence.next(), "two");
    EXPECT_FALSE(sequence.done());
    EXPECT_TRUE(sequence.feed('o'));
    EXPECT_TRUE(sequence.done());
    EXPECT_FALSE(sequence.feed('o')) << "nothing more after the last text";
}

}  // namespace
}  // namespace emu::cli
