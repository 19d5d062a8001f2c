// The board images (every chip operation linked) on the emulator with the
// ROM stand-in wiped: they never call into the ROM, and what a person at
// the console and a logic analyser on the marker see is what the
// emulator's images show.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "chip/hw_memmap.h"
#include "image_board.h"

namespace systest {
namespace {

using emu::Picos;

// Every byte of the ROM region 0xFF: a read of the API table yields
// 0xFFFFFFFF, and code there is no instruction that runs on. A call into
// the ROM ends in a fault.
void WipeRom(ImageBoard& b) {
    const std::vector<uint8_t> ones(hw::ROM_SIZE, 0xFF);
    ASSERT_TRUE(b.board().debugWrite(hw::ROM_BASE, ones));
}

std::vector<SignalEdge> MarkerEdges(const ImageBoard& b) {
    std::vector<SignalEdge> edges;
    for (const SignalEdge& e : b.edges()) {
        if (e.signal == emu::Signal::PF0) edges.push_back(e);
    }
    return edges;
}

// The wipe is what makes the comparison prove anything: the emulator's
// image, which calls the ROM stand-in, stops at its first ROM call.
TEST(BoardImage, WipedRomStopsTheEmulatorsImage) {
    ImageBoard b(RESET_TEST_ELF);
    ASSERT_TRUE(b.ok()) << b.error();
    WipeRom(b);
    EXPECT_EQ(b.runUntil(1 * kSecond).outcome, emu::RunOutcome::Stopped);
    EXPECT_EQ(b.text(), "");
}

// A long run of the reset test: the same bytes on the console, the same
// marker edges. The board image reaches each operation by a direct call
// instead of through the API table, so it spends a few hundred cycles less
// per half cycle: each half lasts the same to within microseconds, and the
// edges drift apart by that much a half (some 2.5 ms over ten minutes),
// against the half's 0.5 s.
TEST(BoardImage, ResetTestShowsTheSameConsoleAndMarkerAsTheEmulatorsImage) {
    constexpr Picos kRunTime = 600 * kSecond;
    ImageBoard emulators(RESET_TEST_ELF);
    ImageBoard board(RESET_TEST_BOARD_ELF);
    ASSERT_TRUE(emulators.ok()) << emulators.error();
    ASSERT_TRUE(board.ok()) << board.error();
    WipeRom(board);
    ASSERT_EQ(emulators.runUntil(kRunTime).outcome, emu::RunOutcome::TimeReached);
    const emu::RunResult r = board.runUntil(kRunTime);
    ASSERT_EQ(r.outcome, emu::RunOutcome::TimeReached) << board.board().describeStop(r.stop);

    ASSERT_GT(CompleteLines(emulators.text()).size(), 200u);
    EXPECT_EQ(board.text(), emulators.text());

    const std::vector<SignalEdge> want = MarkerEdges(emulators);
    const std::vector<SignalEdge> got = MarkerEdges(board);
    ASSERT_GE(want.size(), 200u);
    ASSERT_EQ(got.size(), want.size());
    const auto apart = [](Picos a, Picos b) { return a > b ? a - b : b - a; };
    Picos drift = 0;
    Picos halfDifference = 0;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].level, want[i].level) << "edge " << i;
        drift = std::max(drift, apart(got[i].t, want[i].t));
        if (i == 0) continue;
        const Picos d = apart(got[i].t - got[i - 1].t, want[i].t - want[i - 1].t);
        EXPECT_LT(d, 10 * kMicro) << "the half ending at edge " << i;
        halfDifference = std::max(halfDifference, d);
    }
    std::printf("[ figure ] board image against the emulator's over %zu marker edges: halves at most %.3f us "
                "apart, edges at most %.3f us apart after %.0f s\n",
                want.size(), static_cast<double>(halfDifference) / static_cast<double>(kMicro),
                static_cast<double>(drift) / static_cast<double>(kMicro),
                static_cast<double>(kRunTime) / static_cast<double>(kSecond));
    EXPECT_LT(drift, kRunTime / 100000) << "more than 10 us a second";
}

// The echo image's input side: the same typed text (commands, a paste, line
// editing) gives the same console bytes.
TEST(BoardImage, EchoImageAnswersTheSameInput) {
    const std::string typed =
        "hello\r" "avail\r" "abc\b\bxyz\r" "peek z\r" "txfree\r" "echo off\r" "quiet\r" "echo on\r"
        "flush tx\r" "drop tx\r" "flush rx\r" "getc 3\rxyz";
    const std::string paste(200, 'p');
    std::string texts[2];
    const char* images[2] = {ECHO_ELF, ECHO_BOARD_ELF};
    for (int i = 0; i < 2; ++i) {
        ImageBoard b(images[i]);
        ASSERT_TRUE(b.ok()) << b.error();
        if (i == 1) WipeRom(b);
        b.board().typeInto(0, typed, 50 * kMilli);
        b.board().typeInto(0, paste + "\r", 300 * kMilli);
        const emu::RunResult r = b.runUntil(1 * kSecond);
        ASSERT_EQ(r.outcome, emu::RunOutcome::TimeReached) << b.board().describeStop(r.stop);
        texts[i] = b.text();
    }
    EXPECT_NE(texts[0].find("line 5: hello"), std::string::npos) << texts[0];
    EXPECT_EQ(texts[1], texts[0]);
}

}  // namespace
}  // namespace systest
