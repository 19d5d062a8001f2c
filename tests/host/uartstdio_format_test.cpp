// Formatted output: conversions, widths and fill, the UARTwrite calls that
// a format makes, and the guards of the field buffer and the format's end.
#include <cstdarg>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "console_fixture.h"

namespace console_test {
namespace {

struct FormatCase {
    const char *pcLabel;
    std::function<void()> print;
    std::string expected;  // bytes on the line, CR LF for each line feed
};

void PrintTo(const FormatCase &c, std::ostream *os) { *os << c.pcLabel; }

class FormatTest : public ConsoleTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(FormatTest, WritesExpectedBytes) {
    const FormatCase &c = GetParam();
    c.print();
    const std::string sent = Sent();
    EXPECT_EQ(sent, c.expected);
    EXPECT_EQ(sent.size(), c.expected.size());
}

const std::string kSp(1, ' ');
std::string Spaces(size_t n) { return std::string(n, ' '); }

// One conversion and one argument each: widths with space and zero fill,
// signs, the 32-bit limits, strings, characters and unknown conversions.
INSTANTIATE_TEST_SUITE_P(
    Conversions, FormatTest,
    ::testing::Values(
        FormatCase{"%5d -42", [] { UARTprintf("%5d", -42); }, Spaces(2) + "-42"},
        FormatCase{"%05d -42", [] { UARTprintf("%05d", -42); }, "-0042"},
        FormatCase{"%5d 42", [] { UARTprintf("%5d", 42); }, Spaces(3) + "42"},
        FormatCase{"%05d 42", [] { UARTprintf("%05d", 42); }, "00042"},
        FormatCase{"%2d -5", [] { UARTprintf("%2d", -5); }, "-5"},
        FormatCase{"%3d -5", [] { UARTprintf("%3d", -5); }, Spaces(1) + "-5"},
        FormatCase{"%03d -5", [] { UARTprintf("%03d", -5); }, "-05"},
        FormatCase{"%2d 999", [] { UARTprintf("%2d", 999); }, "999"},
        FormatCase{"%d 0", [] { UARTprintf("%d", 0); }, "0"},
        FormatCase{"%d INT32_MIN", [] { UARTprintf("%d", INT32_MIN); }, "-2147483648"},
        FormatCase{"%u UINT32_MAX", [] { UARTprintf("%u", UINT32_MAX); }, "4294967295"},
        FormatCase{"%x 255", [] { UARTprintf("%x", 255); }, "ff"},
        FormatCase{"%X 255", [] { UARTprintf("%X", 255); }, "ff"},
        FormatCase{"%04x 31", [] { UARTprintf("%04x", 31); }, "001f"},
        FormatCase{"%x 0xFFFFFFFF", [] { UARTprintf("%x", 0xFFFFFFFFu); }, "ffffffff"},
        FormatCase{"%15d 5", [] { UARTprintf("%15d", 5); }, Spaces(14) + "5"},
        FormatCase{"%16d 5", [] { UARTprintf("%16d", 5); }, "5"},
        FormatCase{"%8s ab", [] { UARTprintf("%8s", "ab"); }, "ab" + Spaces(6)},
        FormatCase{"%08s ab", [] { UARTprintf("%08s", "ab"); }, "ab" + Spaces(6)},
        FormatCase{"%3s hello", [] { UARTprintf("%3s", "hello"); }, "hello"},
        FormatCase{"%c 65", [] { UARTprintf("%c", 65); }, "A"},
        FormatCase{"%5%", [] { UARTprintf("%5%"); }, "%"},
        FormatCase{"%-5d 42", [] { UARTprintf("%-5d", 42); }, "ERROR5d"},
        FormatCase{"%ld 5", [] { UARTprintf("%ld", 5); }, "ERRORd"},
        FormatCase{"I2C0 MON %X\\n 3", [] { UARTprintf("I2C0 MON %X\n", 3); }, "I2C0 MON 3\r\n"}));

// Further edges of widths, fill, line feeds and arguments.
INSTANTIATE_TEST_SUITE_P(
    Edges, FormatTest,
    ::testing::Values(
        FormatCase{"%%d", [] { UARTprintf("%%d"); }, "%d"},
        FormatCase{"%00005d 5", [] { UARTprintf("%00005d", 5); }, "00005"},
        FormatCase{"%10d 7", [] { UARTprintf("%10d", 7); }, Spaces(9) + "7"},
        FormatCase{"%0d 5", [] { UARTprintf("%0d", 5); }, "5"},
        FormatCase{"%c 10", [] { UARTprintf("%c", 10); }, "\r\n"},
        FormatCase{"%6s a\\nb", [] { UARTprintf("%6s", "a\nb"); }, "a\r\nb" + Spaces(3)},
        FormatCase{"%p", [] { UARTprintf("%p", 0x2000ABCDu); }, "2000abcd"},
        FormatCase{"%i -7", [] { UARTprintf("%i", -7); }, "-7"},
        FormatCase{"%u -1", [] { UARTprintf("%u", -1); }, "4294967295"},
        FormatCase{"%x 0", [] { UARTprintf("%x", 0); }, "0"},
        FormatCase{"%d 1000000000", [] { UARTprintf("%d", 1000000000); }, "1000000000"},
        FormatCase{"%u 4000000000", [] { UARTprintf("%u", 4000000000u); }, "4000000000"},
        FormatCase{"%x 0x10000000", [] { UARTprintf("%x", 0x10000000u); }, "10000000"},
        FormatCase{"%s empty, width", [] { UARTprintf("[%3s]", ""); }, "[" + Spaces(3) + "]"},
        FormatCase{"ERROR takes no argument", [] { UARTprintf("%-5d %d|%s", 1, "x"); }, "ERROR5d 1|x"},
        FormatCase{"several", [] { UARTprintf("%s=%03u, %c%x\n", "v", 7, '#', 0xBEEF); }, "v=007, #beef\r\n"}));

// A field wider than the 16-byte buffer (widths 17..25 with fill) comes out
// exactly as wide as its width, never written past the buffer.
INSTANTIATE_TEST_SUITE_P(
    WideFields, FormatTest,
    ::testing::Values(
        FormatCase{"%17d 123", [] { UARTprintf("%17d", 123); }, Spaces(14) + "123"},
        FormatCase{"%017d -12", [] { UARTprintf("%017d", -12); }, "-" + std::string(14, '0') + "12"},
        FormatCase{"%20x 0xABCDEF", [] { UARTprintf("%20x", 0xABCDEFu); }, Spaces(14) + "abcdef"},
        FormatCase{"%22d -1234567", [] { UARTprintf("%22d", -1234567); }, Spaces(14) + "-1234567"},
        FormatCase{"%24u UINT32_MAX", [] { UARTprintf("%24u", UINT32_MAX); }, Spaces(14) + "4294967295"},
        FormatCase{"%25d INT32_MIN", [] { UARTprintf("%25d", INT32_MIN); }, Spaces(14) + "-2147483648"},
        FormatCase{"%025d INT32_MIN", [] { UARTprintf("%025d", INT32_MIN); },
                   "-" + std::string(14, '0') + "2147483648"},
        FormatCase{"%25d 5", [] { UARTprintf("%25d", 5); }, "5"}));

// A format that ends inside a conversion writes "ERROR" and stops at its
// terminating NUL (the sanitizers catch a read past it).
INSTANTIATE_TEST_SUITE_P(
    UnfinishedConversion, FormatTest,
    ::testing::Values(FormatCase{"%", [] { UARTprintf("%"); }, "ERROR"},
                      FormatCase{"%12", [] { UARTprintf("%12"); }, "ERROR"},
                      FormatCase{"ab%0", [] { UARTprintf("ab%0"); }, "abERROR"},
                      FormatCase{"%d%", [] { UARTprintf("%d%", 4); }, "4ERROR"}));

// ---- UARTwrite calls per format ------------------------------------------------

struct CallsCase {
    const char *pcLabel;
    std::function<void()> print;
    std::vector<std::string> calls;
};

void PrintTo(const CallsCase &c, std::ostream *os) { *os << c.pcLabel; }

class FormatCallsTest : public ConsoleTest, public ::testing::WithParamInterface<CallsCase> {};

// One call per literal run (an empty one before a conversion that starts the
// format or follows another), per numeric field, per %c, %%, "ERROR", and
// for %s one for the string plus one per fill space.
TEST_P(FormatCallsTest, MakesExpectedWrites) {
    const CallsCase &c = GetParam();
    const WriteLog log;
    c.print();
    EXPECT_EQ(log.Calls(), c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FormatCallsTest,
    ::testing::Values(
        CallsCase{"empty format", [] { UARTprintf(""); }, {}},
        CallsCase{"no conversion", [] { UARTprintf("plain text\n"); }, {"plain text\n"}},
        CallsCase{"leading conversion", [] { UARTprintf("%d", 5); }, {"", "5"}},
        CallsCase{"back to back", [] { UARTprintf("%d%x", 1, 2); }, {"", "1", "", "2"}},
        CallsCase{"literal around", [] { UARTprintf("a%sb", "xy"); }, {"a", "xy", "b"}},
        CallsCase{"string fill", [] { UARTprintf("%4s", "ab"); }, {"", "ab", " ", " "}},
        CallsCase{"char, percent, error", [] { UARTprintf("%c%%%q", 'z'); }, {"", "z", "", "%", "", "ERROR"}},
        CallsCase{"field of 16", [] { UARTprintf("%016d", 10); }, {"", std::string(14, '0') + "10"}},
        CallsCase{"field of 25", [] { UARTprintf("%25d", INT32_MIN); },
                  {"", Spaces(14) + "-2", "147483648"}},
        CallsCase{"field of 17", [] { UARTprintf("%017u", 100); }, {"", std::string(14, '0') + "10", "0"}},
        CallsCase{"unfinished", [] { UARTprintf("x%7"); }, {"x", "ERROR"}}));

// UARTvprintf takes its arguments from a list that the caller started.
void PrintThrough(const char *pcFormat, ...) {
    va_list vaArgs;
    va_start(vaArgs, pcFormat);
    UARTvprintf(pcFormat, vaArgs);
    va_end(vaArgs);
}

TEST_F(ConsoleTest, VprintfTakesCallersArgumentList) {
    PrintThrough("%s %d %x\n", "list", -3, 0x2Au);
    EXPECT_EQ(Sent(), "list -3 2a\r\n");
}

}  // namespace
}  // namespace console_test
