// The board: loading images, the memory map as the guest sees it, and the
// host's hold on the I2C0 lines. Guest programs are a few hand-assembled
// Thumb instructions in a minimal image (source beside the bytes).
#include "board/board.h"

#include <gtest/gtest.h>

#include <array>

#include <functional>
#include <string>
#include <vector>

#include "chip/hw_gpio.h"
#include "chip/hw_i2c.h"
#include "chip/hw_memmap.h"
#include "chip/hw_nvic.h"
#include "chip/hw_sysctl.h"
#include "chip/hw_timer.h"
#include "chip/hw_watchdog.h"
#include "core/nvic.h"
#include "elf_builder.h"

namespace emu {
namespace {

using test::ElfBuilder;

constexpr uint32_t kStackTop = 0x20000400;
constexpr uint32_t kCode = 0x100;
constexpr uint32_t kFaultIsr = 0x180;
constexpr Picos kMicro = kPicosPerSecond / 1'000'000;

// A flash image: vector table (every handler is FaultISR, a branch to
// itself), the program at 0x100.
ElfBuilder ImageWith(const std::vector<uint8_t>& code) {
    ElfBuilder b;
    std::vector<uint8_t> flash(0x200, 0);
    ElfBuilder::Put32(flash, 0, kStackTop);
    ElfBuilder::Put32(flash, 4, kCode | 1);
    for (size_t v = 2; v < 16; ++v) ElfBuilder::Put32(flash, 4 * v, kFaultIsr | 1);
    std::copy(code.begin(), code.end(), flash.begin() + kCode);
    flash[kFaultIsr] = 0xFE;  // b .
    flash[kFaultIsr + 1] = 0xE7;
    b.entry = kCode | 1;
    b.segments.push_back({0, 0, flash, 0x200, ".text"});
    b.symbols.push_back({"ResetISR", kCode | 1, static_cast<uint32_t>(code.size())});
    b.symbols.push_back({"FaultISR", kFaultIsr | 1, 2});
    return b;
}

// b .
const std::vector<uint8_t> kIdle{0xFE, 0xE7};

// ldr r0, =0x4000C000 (UART0 DR, its clock still off); ldr r1, [r0]; b .
const std::vector<uint8_t> kGatedRead{0x01, 0x48, 0x01, 0x68, 0xfe, 0xe7, 0x00, 0x00, 0x00, 0xc0, 0x00, 0x40};

// Clocks GPIO B and F and I2C0 and waits for them to be ready; muxes PB2/PB3
// to I2C0 through port B's APB aperture (AFSEL 0x0C, DEN 0x0C, PUR 0x04,
// PCTL 0x2200); writes port F's DIR through the APB aperture and its DEN
// through the AHB aperture (both 1); b .
const std::vector<uint8_t> kPinSetup{
    0x11, 0x48, 0x22, 0x21, 0x01, 0x60, 0x11, 0x48, 0x02, 0x68, 0x02, 0xea, 0x01, 0x02, 0x8a, 0x42, 0xfa,
    0xd1, 0x0f, 0x48, 0x01, 0x21, 0x01, 0x60, 0x0e, 0x48, 0x02, 0x68, 0x0a, 0x42, 0xfc, 0xd0, 0x0d, 0x48,
    0x0c, 0x21, 0xc0, 0xf8, 0x20, 0x14, 0xc0, 0xf8, 0x1c, 0x15, 0x04, 0x21, 0xc0, 0xf8, 0x10, 0x15, 0x4f,
    0xf4, 0x08, 0x51, 0xc0, 0xf8, 0x2c, 0x15, 0x08, 0x48, 0x01, 0x21, 0x01, 0x60, 0x07, 0x48, 0x01, 0x60,
    0xfe, 0xe7, 0x00, 0x00, 0x08, 0xe6, 0x0f, 0x40, 0x08, 0xea, 0x0f, 0x40, 0x20, 0xe6, 0x0f, 0x40, 0x20,
    0xea, 0x0f, 0x40, 0x00, 0x50, 0x00, 0x40, 0x00, 0x54, 0x02, 0x40, 0x1c, 0xd5, 0x05, 0x40};

class BoardTest : public ::testing::Test {
protected:
    BoardTest() {
        board.setMessageLog([this](const std::string& line) { messages.push_back(line); });
    }

    Status load(const ElfBuilder& image) { return loadBytes(image.build()); }
    Status loadBytes(const std::vector<uint8_t>& bytes) {
        const std::string path = test::UniqueTempPath("board_test");
        return board.load(test::WriteFile(path, bytes));
    }
    // Runs a program that ends in a thread-mode `b .` on, idling there.
    void loadIdling(const std::vector<uint8_t>& code) {
        ASSERT_TRUE(load(ImageWith(code)));
        board.cpu().setStopOnThreadLoop(false);
    }
    uint32_t busMonitor() { return board.i2c0().read(hw::i2c::MBMON, 4); }

    Board board;
    std::vector<std::string> messages;
};

TEST_F(BoardTest, LoadCopiesSegmentsAndResetsFromTheVectorTable) {
    ElfBuilder image = ImageWith(kIdle);
    // Initial values of variables: stored in flash at 0x1000, run in SRAM.
    image.segments.push_back({0x1000, 0x20000100, {0xAA, 0xBB, 0xCC, 0xDD}, 4, ".data"});
    image.symbols.push_back({"SysCtlDelay", 0x1101, 4});
    ASSERT_TRUE(load(image));
    ASSERT_NE(board.image(), nullptr);
    EXPECT_TRUE(board.image()->symbol("FaultISR"));
    EXPECT_EQ(board.cpu().reg(Reg::SP), kStackTop);
    EXPECT_EQ(board.cpu().reg(Reg::PC), kCode);
    EXPECT_EQ(board.cpu().read32(0x1000), 0xDDCCBBAAu) << "segments are loaded at their load address";
    EXPECT_EQ(board.cpu().read32(0x20000100), 0u) << "the start-up code copies them to SRAM, not the loader";
    EXPECT_EQ(board.cpu().read32(0x2000), 0xFFFFFFFFu) << "unprogrammed flash reads as erased";
    // The built-in ROM's API table: word 13 points to the system control
    // family's entries, inside the ROM.
    const uint32_t sysCtlTable = board.cpu().read32(0x01000010 + 4 * 13);
    EXPECT_TRUE(sysCtlTable > 0x01000010 && sysCtlTable < 0x01010000) << sysCtlTable;
}

TEST_F(BoardTest, LoadingAgainReplacesTheImage) {
    ElfBuilder first = ImageWith(kIdle);
    first.segments.push_back({0x1000, 0x1000, {1, 2, 3, 4}, 4, ".rodata"});
    ASSERT_TRUE(load(first));
    ASSERT_TRUE(load(ImageWith(kGatedRead)));
    EXPECT_EQ(board.cpu().read32(0x1000), 0xFFFFFFFFu);
    EXPECT_FALSE(board.image()->section(".rodata"));
}

struct BadLoad {
    const char* what;
    std::function<std::vector<uint8_t>()> make;
    const char* message;  // part of the error
};

class BoardRejects : public BoardTest, public ::testing::WithParamInterface<BadLoad> {};

TEST_P(BoardRejects, AnImageWithAClearError) {
    Status s = loadBytes(GetParam().make());
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().find(GetParam().message), std::string::npos) << s.error();
    EXPECT_EQ(board.image(), nullptr);
}

ElfBuilder WithSegment(uint32_t addr, uint32_t size) {
    ElfBuilder b = ImageWith(kIdle);
    b.segments.push_back({addr, addr, std::vector<uint8_t>(size, 0x11), size, ".extra"});
    return b;
}

INSTANTIATE_TEST_SUITE_P(
    BadImages, BoardRejects,
    ::testing::Values(
        BadLoad{"NotElf", [] { return std::vector<uint8_t>(64, 'x'); }, "not an ELF file"},
        BadLoad{"Truncated", [] { auto b = ImageWith(kIdle).build(); b.resize(100); return b; }, "truncated"},
        BadLoad{"WrongMachine", [] { auto e = ImageWith(kIdle); e.machine = EM_RISCV; return e.build(); },
                "not an ARM ELF file"},
        BadLoad{"SegmentInPeripherals", [] { return WithSegment(0x40000000, 16).build(); },
                "segment at 0x40000000 (16 bytes, loaded at 0x40000000) lies outside flash"},
        BadLoad{"SegmentInRom", [] { return WithSegment(0x01000000, 16).build(); }, "lies outside flash"},
        BadLoad{"SegmentPastFlashEnd", [] { return WithSegment(0x000FFF00, 0x200).build(); }, "lies outside flash"},
        BadLoad{"SegmentPastSramEnd", [] { return WithSegment(0x2003FFFC, 8).build(); }, "lies outside flash"},
        BadLoad{"EntryOutside", [] { auto e = ImageWith(kIdle); e.entry = 0x00090001; return e.build(); },
                "entry point 0x00090001 lies outside the image"},
        BadLoad{"NoVectorTable",
                [] {
                    auto e = ImageWith(kIdle);
                    e.segments[0].paddr = e.segments[0].vaddr = 0x4000;
                    e.entry = 0x4101;
                    return e.build();
                },
                "no vector table at address 0"}),
    [](const ::testing::TestParamInfo<BadLoad>& param) { return std::string(param.param.what); });

TEST_F(BoardTest, LoadReportsAMissingFile) {
    Status s = board.load("/nonexistent/firmware.elf");
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "/nonexistent/firmware.elf: cannot open: No such file or directory");
}

TEST_F(BoardTest, AccessToAGatedPeripheralIsABusFault) {
    ASSERT_TRUE(load(ImageWith(kGatedRead)));
    const RunResult r = board.runFor(1000 * kMicro);
    ASSERT_EQ(r.outcome, RunOutcome::Stopped);
    EXPECT_EQ(r.stop.kind, StopKind::HandlerLoop);
    EXPECT_EQ(r.stop.exception, 3u) << "escalated to a hard fault";
    EXPECT_EQ(r.stop.handlerAddress, kFaultIsr);
    EXPECT_TRUE(r.stop.faultAddressValid);
    EXPECT_EQ(r.stop.faultAddress, 0x4000C000u);
    // The core takes a bus fault at the end of the faulting instruction's
    // block, so the stacked PC may lie past the load (0x102), never before.
    EXPECT_GE(r.stop.stackedPc, kCode + 2);
    EXPECT_LE(r.stop.stackedPc, kCode + 4);
    const std::string line = board.describeStop(r.stop);
    EXPECT_NE(line.find("stopped in handler FaultISR"), std::string::npos) << line;
    EXPECT_NE(line.find("fault address 0x4000c000"), std::string::npos) << line;
    EXPECT_NE(line.find("stacked PC 0x0000010"), std::string::npos) << line;
    EXPECT_NE(line.find("(ResetISR+0x"), std::string::npos) << line;
}

TEST_F(BoardTest, BothGpioAperturesReachTheSamePort) {
    ASSERT_TRUE(load(ImageWith(kPinSetup)));
    const RunResult r = board.runFor(1000 * kMicro);
    ASSERT_EQ(r.outcome, RunOutcome::Stopped) << "runs into its final b .";
    EXPECT_EQ(r.stop.kind, StopKind::ThreadLoop) << board.describeStop(r.stop);
    EXPECT_EQ(board.gpio(5).read(hw::gpio::DIR, 4), 1u) << "written through 0x40025000";
    EXPECT_EQ(board.gpio(5).read(hw::gpio::DEN, 4), 1u) << "written through 0x4005D000";
    EXPECT_EQ(board.gpio(1).read(hw::gpio::AFSEL, 4), 0x0Cu);
}

TEST_F(BoardTest, HoldWindowsPullTheLineLowWhileAnyHoldLasts) {
    loadIdling(kPinSetup);
    board.holdLine(I2cBus::Line::Sda, 1000 * kMicro, 2000 * kMicro);
    board.holdLine(I2cBus::Line::Sda, 1500 * kMicro, 3000 * kMicro);
    board.holdLine(I2cBus::Line::Scl, 2500 * kMicro, 2500 * kMicro);  // empty window
    std::vector<std::pair<Signal, bool>> changes;
    board.setSignalListener([&changes](Signal s, bool level, Picos) { changes.emplace_back(s, level); });

    struct Step {
        Picos until;
        bool sda;
        uint32_t monitor;
    };
    for (const Step& step : {Step{500 * kMicro, true, 3}, Step{1200 * kMicro, false, 1},
                             Step{2200 * kMicro, false, 1}, Step{2800 * kMicro, false, 1},
                             Step{3200 * kMicro, true, 3}}) {
        ASSERT_EQ(board.runUntil(step.until).outcome, RunOutcome::TimeReached);
        EXPECT_EQ(board.i2cBus().level(I2cBus::Line::Sda), step.sda) << "at " << step.until / kMicro << " us";
        EXPECT_TRUE(board.i2cBus().level(I2cBus::Line::Scl));
        EXPECT_EQ(busMonitor(), step.monitor) << "at " << step.until / kMicro << " us";
    }
    const std::vector<std::pair<Signal, bool>> expected{{Signal::I2c0Sda, false}, {Signal::I2c0Sda, true}};
    EXPECT_EQ(changes, expected) << "one fall and one rise, however the windows overlap";
}

TEST_F(BoardTest, TheControllerSeesTheLinesOnlyThroughMuxedPins) {
    loadIdling(kIdle);  // PB2/PB3 stay plain GPIO inputs
    board.holdLine(I2cBus::Line::Scl, 0, 1000 * kMicro);
    ASSERT_EQ(board.runUntil(500 * kMicro).outcome, RunOutcome::TimeReached);
    EXPECT_FALSE(board.i2cBus().level(I2cBus::Line::Scl));
    EXPECT_FALSE(board.gpio(1).pinLevel(2)) << "PB2 as an input reads the line";
    EXPECT_EQ(busMonitor(), 3u) << "the controller's unconnected inputs float high";
}

TEST_F(BoardTest, TypedBytesArriveOneFrameApartAndAreLostOnAnUnmuxedPin) {
    loadIdling(kIdle);  // PA0 not muxed to UART0
    board.typeInto(0, "ab", 100 * kMicro);
    // No baud rate set yet: the far end sends at 115200 8N1. Board time
    // moves in core cycles, so look a microsecond either side of an arrival.
    const Picos first = 100 * kMicro + SerialLine::kDefaultFrameTime;
    struct Step {
        Picos until;
        uint64_t lost;
    };
    for (const Step& step : {Step{first - kMicro, 0}, Step{first + kMicro, 1},
                             Step{first + SerialLine::kDefaultFrameTime - kMicro, 1},
                             Step{first + SerialLine::kDefaultFrameTime + kMicro, 2}}) {
        ASSERT_EQ(board.runUntil(step.until).outcome, RunOutcome::TimeReached);
        EXPECT_EQ(board.lostRxBytes(0), step.lost) << "at " << step.until / kMicro << " us";
    }
    ASSERT_EQ(messages.size(), 1u) << "one message for a run of losses";
    EXPECT_NE(messages[0].find("UART0 receive: bytes lost from t=0.000187"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("PA0 not muxed to UART0"), std::string::npos) << messages[0];
}

TEST_F(BoardTest, TypingBeyondTheLinesBacklogIsDroppedAndCounted) {
    loadIdling(kIdle);
    const std::string block(SerialLine::kBacklog - 10, 'x');
    board.typeInto(0, block, 0);
    board.typeInto(0, "0123456789", kMicro);
    EXPECT_EQ(board.droppedTypedBytes(0), 0u) << "the backlog takes exactly its size";
    board.typeInto(0, "abc", 2 * kMicro);
    EXPECT_EQ(board.droppedTypedBytes(0), 3u);
    EXPECT_EQ(board.typedPending(0), SerialLine::kBacklog);
    ASSERT_EQ(board.runUntil(100 * SerialLine::kDefaultFrameTime + kMicro).outcome, RunOutcome::TimeReached);
    EXPECT_EQ(board.typedPending(0), SerialLine::kBacklog - 100) << "one byte per frame leaves the backlog";
    board.typeInto(0, std::string(150, 'y'), board.now());
    EXPECT_EQ(board.droppedTypedBytes(0), 3u + 50u) << "room again for what was sent, no more";
}

// ldr r0, =0xE000ED0C (AIRCR); ldr r3, =0x1F0 (flash); movs r1, #0; movs r2, #3;
// 1: str r1, [r0] (no VECTKEY); str r1, [r3]; subs r2, #1; bne 1b; b .
const std::vector<uint8_t> kRepeatedMistakes{0x04, 0x48, 0x05, 0x4b, 0x00, 0x21, 0x03, 0x22, 0x01, 0x60,
                                             0x19, 0x60, 0x01, 0x3a, 0xfb, 0xd1, 0xfe, 0xe7, 0x00, 0x00,
                                             0x0c, 0xed, 0x00, 0xe0, 0xf0, 0x01, 0x00, 0x00};

TEST_F(BoardTest, GuestErrorsOfTheCoreReachTheMessageLogOncePerKindAndPlace) {
    loadIdling(kRepeatedMistakes);
    ASSERT_EQ(board.runUntil(10 * kMicro).outcome, RunOutcome::TimeReached);
    EXPECT_EQ(messages, (std::vector<std::string>{"guest error: SCS: AIRCR write without VECTKEY at 0xe000ed0c",
                                                  "guest error: flash: store to read-only memory ignored at 0x000001f0"}));
    EXPECT_EQ(board.guestErrors().total(), 6u);
    EXPECT_EQ(board.cpu().read32(0x1F0), 0u) << "flash keeps its contents";
}

TEST_F(BoardTest, ADebuggersOwnWritesAreNoGuestErrors) {
    loadIdling(kIdle);
    const uint8_t word[4] = {1, 2, 3, 4};
    for (const uint32_t addr : {0xE000ED0Cu /* AIRCR without VECTKEY */, 0xE000EF00u /* unmodelled */,
                                0xE000ED00u /* CPUID, read-only */, 0x400FE000u /* SYSCTL DID0, read-only */})
        (void)board.debugWrite(addr, word);
    std::array<uint8_t, 4> out{};
    (void)board.debugRead(0xE000EF00u, out);
    EXPECT_EQ(board.guestErrors().total(), 0u);
    EXPECT_TRUE(messages.empty()) << messages.front();
}

TEST_F(BoardTest, AHoldThatStartsNowTakesTheLineAtOnce) {
    loadIdling(kIdle);
    board.holdLine(I2cBus::Line::Scl, 0, 100 * kMicro);
    EXPECT_FALSE(board.i2cBus().level(I2cBus::Line::Scl));
    ASSERT_EQ(board.runUntil(200 * kMicro).outcome, RunOutcome::TimeReached);
    EXPECT_TRUE(board.i2cBus().level(I2cBus::Line::Scl));
}

// System reset. The program counts its starts in an SRAM word that no
// start-up clears; below three it asks for a system reset:
// ldr r0, =0x20000200; ldr r1, [r0]; adds r1, #1; str r1, [r0]; cmp r1, #3;
// beq 2f; ldr r0, =0xE000ED0C (AIRCR); ldr r1, =0x05FA0004 (SYSRESETREQ);
// str r1, [r0]; dsb; 1: b 1b; 2: b 2b
const std::vector<uint8_t> kCountStartsAndReset{
    0x06, 0x48, 0x01, 0x68, 0x01, 0x31, 0x01, 0x60, 0x03, 0x29, 0x05, 0xd0, 0x04, 0x48, 0x05, 0x49,
    0x01, 0x60, 0xbf, 0xf3, 0x4f, 0x8f, 0xfe, 0xe7, 0xfe, 0xe7, 0x00, 0x00, 0x00, 0x02, 0x00, 0x20,
    0x0c, 0xed, 0x00, 0xe0, 0x04, 0x00, 0xfa, 0x05};
constexpr uint32_t kStartCount = 0x20000200;

uint32_t ResetCause(Board& board) { return board.sysctl().read(hw::sysctl::RESC, 4); }

TEST_F(BoardTest, ASystemResetRestartsTheBoardKeepingSramAndTime) {
    loadIdling(kCountStartsAndReset);
    EXPECT_EQ(ResetCause(board), hw::sysctl::RESC_POR);
    board.sysctl().write(hw::sysctl::RCGCGPIO, 1, 4);
    ASSERT_EQ(board.runUntil(100 * kMicro).outcome, RunOutcome::TimeReached);
    EXPECT_EQ(board.now(), 100 * kMicro) << "board time goes on";
    EXPECT_EQ(board.cpu().read32(kStartCount), 3u) << "SRAM kept, the reset vector fetched again";
    EXPECT_EQ(board.systemResets(), 2u);
    EXPECT_EQ(ResetCause(board), hw::sysctl::RESC_POR | hw::sysctl::RESC_SW);
    EXPECT_EQ(board.sysctl().read(hw::sysctl::RCGCGPIO, 4), 0u) << "peripherals back to reset values";
    EXPECT_EQ(board.cpu().reg(Reg::SP), kStackTop);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_NE(messages[0].find("system reset at t=0.000"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("(AIRCR.SYSRESETREQ)"), std::string::npos) << messages[0];
    // RESC bits clear by writing 0 to them; a 1 sets none.
    board.sysctl().write(hw::sysctl::RESC, hw::sysctl::RESC_SW | hw::sysctl::RESC_WDT0, 4);
    EXPECT_EQ(ResetCause(board), hw::sysctl::RESC_SW);
}

TEST_F(BoardTest, OnResetStopEndsTheRunAtTheRequest) {
    loadIdling(kCountStartsAndReset);
    board.setOnReset(Board::OnReset::Stop);
    const RunResult r = board.runUntil(100 * kMicro);
    ASSERT_EQ(r.outcome, RunOutcome::Stopped);
    EXPECT_EQ(r.stop.kind, StopKind::SysResetRequest);
    EXPECT_EQ(board.cpu().read32(kStartCount), 1u);
    EXPECT_EQ(board.systemResets(), 0u);
    EXPECT_EQ(ResetCause(board), hw::sysctl::RESC_POR);
}

TEST_F(BoardTest, AModelsResetRequestIsTakenAtItsTimeWithItsCause) {
    loadIdling(kIdle);
    board.scheduler().at(40 * kMicro, [this] { board.requestSystemReset(hw::sysctl::RESC_WDT1); });
    ASSERT_EQ(board.runUntil(100 * kMicro).outcome, RunOutcome::TimeReached);
    EXPECT_EQ(board.systemResets(), 1u);
    EXPECT_EQ(ResetCause(board), hw::sysctl::RESC_POR | hw::sysctl::RESC_WDT1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("system reset at t=0.000040"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("(watchdog 1 time-out)"), std::string::npos) << messages[0];
}

TEST_F(BoardTest, ADrivenPinChangesAtItsTimeAndLetGoShowsItsPull) {
    loadIdling(kIdle);
    constexpr unsigned kPortJ = 8;
    GpioPort& portJ = board.gpio(kPortJ);
    portJ.write(hw::gpio::PUR, 0x01, 4);
    board.drivePin(kPortJ, 0, false, 30 * kMicro);
    board.drivePin(kPortJ, 0, std::nullopt, 60 * kMicro);
    ASSERT_EQ(board.runUntil(29 * kMicro).outcome, RunOutcome::TimeReached);
    EXPECT_TRUE(portJ.pinLevel(0)) << "pulled up";
    ASSERT_EQ(board.runUntil(30 * kMicro).outcome, RunOutcome::TimeReached);
    EXPECT_FALSE(portJ.pinLevel(0)) << "driven low at 30 us";
    ASSERT_EQ(board.runUntil(60 * kMicro).outcome, RunOutcome::TimeReached);
    EXPECT_TRUE(portJ.pinLevel(0)) << "let go at 60 us";
}

// A firmware frees a stranded device by clocking SCL by hand: PB2 as a GPIO
// output, toggled, drives the bus line. (Register writes through the
// debugger's path, which the board wires like the core's.)
TEST_F(BoardTest, ClockingPb2ByHandFreesAStrandedDevice) {
    loadIdling(kIdle);
    I2cEeprom& eeprom = board.attachEeprom(0x50);
    board.strandInRead(eeprom, 0);
    EXPECT_FALSE(board.i2cBus().level(I2cBus::Line::Sda));
    const auto write = [this](uint32_t offset, uint32_t value) {
        const uint8_t bytes[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                                  static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
        ASSERT_TRUE(board.debugWrite(hw::GPIO_PORTB_BASE + offset, bytes));
    };
    board.sysctl().write(hw::sysctl::RCGCGPIO, 1u << 1, 4);
    ASSERT_EQ(board.runUntil(10 * kMicro).outcome, RunOutcome::TimeReached);
    write(hw::gpio::DATA_ALL, 0x04);
    write(hw::gpio::DIR, 0x04);
    write(hw::gpio::DEN, 0x0C);
    int pulses = 0;
    while (!board.i2cBus().level(I2cBus::Line::Sda) && pulses < 9) {
        write(hw::gpio::DATA_ALL, 0x00);
        EXPECT_FALSE(board.i2cBus().level(I2cBus::Line::Scl));
        write(hw::gpio::DATA_ALL, 0x04);
        ++pulses;
    }
    EXPECT_EQ(pulses, 8);
    EXPECT_TRUE(board.i2cBus().level(I2cBus::Line::Sda));
    EXPECT_EQ(board.gpio(1).read(hw::gpio::DATA_ALL, 4), 0x0Cu) << "PB3 reads the freed line";
}

// Each timer half has its own NVIC line; a timer counts on the system clock.
TEST_F(BoardTest, ATimersTimeoutPendsItsInterrupt) {
    loadIdling(kIdle);
    board.sysctl().write(hw::sysctl::RCGCTIMER, 1u << 7, 4);
    GpTimer& timer7 = board.timer(7);
    timer7.write(hw::timer::CFG, hw::timer::CFG_16_BIT, 4);
    timer7.write(hw::timer::TBMR, hw::timer::MR_ONE_SHOT, 4);
    timer7.write(hw::timer::TBILR, 1599, 4);  // 100 us at 16 MHz
    timer7.write(hw::timer::IMR, hw::timer::INT_TBTO, 4);
    timer7.write(hw::timer::CTL, hw::timer::CTL_TBEN, 4);
    const unsigned line = 16 + hw::scs::IRQ_TIMER7B;
    ASSERT_EQ(board.runUntil(99 * kMicro).outcome, RunOutcome::TimeReached);
    EXPECT_FALSE(board.cpu().nvic().state(line).pending);
    ASSERT_EQ(board.runUntil(101 * kMicro).outcome, RunOutcome::TimeReached);
    EXPECT_TRUE(board.cpu().nvic().state(line).pending);
    EXPECT_FALSE(board.cpu().nvic().state(16 + hw::scs::IRQ_TIMER7A).pending);
}

// A watchdog left to time out twice restarts the board, RESC naming it; a
// loop with interrupts masked waits for it rather than being a stop.
// cpsid i; b .
TEST_F(BoardTest, AWatchdogsSecondTimeoutRestartsTheBoard) {
    ASSERT_TRUE(load(ImageWith({0x72, 0xb6, 0xfe, 0xe7})));
    board.sysctl().write(hw::sysctl::RCGCWD, 1u << 0, 4);
    Watchdog& wdt0 = board.watchdog(0);
    wdt0.write(hw::watchdog::LOAD, 1599, 4);  // 1600 clocks a period at 16 MHz: the second time-out at clock 3199
    wdt0.write(hw::watchdog::CTL, hw::watchdog::CTL_INTEN | hw::watchdog::CTL_RESEN, 4);
    const RunResult r = board.runUntil(1000 * kMicro);
    EXPECT_EQ(board.systemResets(), 1u);
    EXPECT_EQ(ResetCause(board), hw::sysctl::RESC_POR | hw::sysctl::RESC_WDT0);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_NE(messages[0].find("system reset at t=0.000199937 s"), std::string::npos) << messages[0];
    EXPECT_NE(messages[0].find("(watchdog 0 time-out)"), std::string::npos) << messages[0];
    ASSERT_EQ(r.outcome, RunOutcome::Stopped) << "after the restart nothing can run";
    EXPECT_EQ(r.stop.kind, StopKind::ThreadLoop);
}

// A button pressed with --drive: the falling edge on PJ0 (pulled up) pends
// port J's interrupt.
TEST_F(BoardTest, ADrivenEdgePendsThePortsInterrupt) {
    loadIdling(kIdle);
    constexpr unsigned kPortJ = 8;
    GpioPort& portJ = board.gpio(kPortJ);
    portJ.write(hw::gpio::DEN, 0x01, 4);
    portJ.write(hw::gpio::PUR, 0x01, 4);
    portJ.write(hw::gpio::IM, 0x01, 4);  // IS, IBE, IEV 0: falling edge
    board.drivePin(kPortJ, 0, false, 50 * kMicro);
    const unsigned line = 16 + hw::scs::IRQ_GPIOJ;
    ASSERT_EQ(board.runUntil(49 * kMicro).outcome, RunOutcome::TimeReached);
    EXPECT_FALSE(board.cpu().nvic().state(line).pending);
    ASSERT_EQ(board.runUntil(51 * kMicro).outcome, RunOutcome::TimeReached);
    EXPECT_TRUE(board.cpu().nvic().state(line).pending);
    EXPECT_EQ(portJ.read(hw::gpio::MIS, 4), 0x01u);
}

// A pin muxed to a timer's CCP input (PD0: T0CCP0, function 3) feeds the
// half's capture: edges driven from outside are counted; the same edges on
// a pin not muxed to it (PD1 as a GPIO input) are not.
TEST_F(BoardTest, DrivenEdgesOnACcpPinAreCountedByItsTimer) {
    loadIdling(kIdle);
    constexpr unsigned kPortD = 3;
    GpioPort& portD = board.gpio(kPortD);
    portD.write(hw::gpio::DEN, 0x03, 4);
    portD.write(hw::gpio::AFSEL, 0x01, 4);
    portD.write(hw::gpio::PCTL, 0x3, 4);
    GpTimer& timer = board.timer(0);
    timer.write(hw::timer::CFG, hw::timer::CFG_16_BIT, 4);
    timer.write(hw::timer::TAMR, hw::timer::MR_CAPTURE, 4);
    timer.write(hw::timer::TBMR, hw::timer::MR_CAPTURE, 4);
    timer.write(hw::timer::TAILR, 10, 4);
    timer.write(hw::timer::TBILR, 10, 4);
    timer.write(hw::timer::CTL, hw::timer::CTL_TAEN | hw::timer::CTL_TBEN, 4);  // rising edges
    for (unsigned i = 0; i < 3; ++i) {
        for (const unsigned pin : {0u, 1u}) {
            board.drivePin(kPortD, pin, true, (10 + 20 * i) * kMicro);
            board.drivePin(kPortD, pin, false, (20 + 20 * i) * kMicro);
        }
    }
    ASSERT_EQ(board.runUntil(35 * kMicro).outcome, RunOutcome::TimeReached);
    EXPECT_EQ(timer.read(hw::timer::TAR, 4), 8u);
    ASSERT_EQ(board.runUntil(70 * kMicro).outcome, RunOutcome::TimeReached);
    EXPECT_EQ(timer.read(hw::timer::TAR, 4), 7u);
    EXPECT_EQ(timer.read(hw::timer::TBR, 4), 10u) << "PD1 is not muxed to T0CCP1";
}

// A PWM half drives the pins muxed to its CCP output (PL4: T0CCP0), which
// the board's line listener (the trace) sees; PD0, the same output's other
// pin, muxed to another function (PCTL 0), stays as it was.
TEST_F(BoardTest, PwmDrivesTheMuxedCcpPinInTheTrace) {
    loadIdling(kIdle);
    constexpr unsigned kPortL = 10;
    GpioPort& portL = board.gpio(kPortL);
    portL.write(hw::gpio::DEN, 0x10, 4);
    portL.write(hw::gpio::AFSEL, 0x10, 4);
    portL.write(hw::gpio::PCTL, 0x3u << 16, 4);
    GpioPort& portD = board.gpio(3);
    portD.write(hw::gpio::DEN, 0x01, 4);
    portD.write(hw::gpio::AFSEL, 0x01, 4);
    std::vector<std::pair<bool, Picos>> seen;
    board.setLineListener([&seen](const Board::Line& line, bool level, Picos t) {
        if (line.kind == Board::Line::Kind::Pin && line.unit == kPortL && line.pin == 4) seen.emplace_back(level, t);
    });
    GpTimer& timer = board.timer(0);
    timer.write(hw::timer::CFG, hw::timer::CFG_16_BIT, 4);
    timer.write(hw::timer::TAMR, hw::timer::MR_AMS | hw::timer::MR_PERIODIC, 4);
    timer.write(hw::timer::TAILR, 159, 4);     // 10 us at 16 MHz
    timer.write(hw::timer::TAMATCHR, 119, 4);  // high for 40 clocks: 2.5 us
    const Picos start = board.now();
    timer.write(hw::timer::CTL, hw::timer::CTL_TAEN, 4);
    ASSERT_EQ(board.runUntil(start + 21 * kMicro).outcome, RunOutcome::TimeReached);
    const std::vector<std::pair<bool, Picos>> expected{{true, start},
                                                       {false, start + 2500 * kMicro / 1000},
                                                       {true, start + 10 * kMicro},
                                                       {false, start + 12500 * kMicro / 1000},
                                                       {true, start + 20 * kMicro}};
    EXPECT_EQ(seen, expected);
    EXPECT_FALSE(portD.pinLevel(0)) << "PD0 is not muxed to T0CCP0";
}

}  // namespace
}  // namespace emu
