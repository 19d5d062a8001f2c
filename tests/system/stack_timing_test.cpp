// Stack and timing of the reset test image on the board: the stack's
// high-water mark with receive interrupts landing at every depth of the
// printing path, the transmit line kept busy while the ring holds bytes,
// and what the transmit path costs per byte.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "chip/hw_nvic.h"
#include "chip/interrupt.h"
#include "image_board.h"

namespace systest {
namespace {

using emu::Picos;

constexpr uint8_t kPaint = 0xA5;
constexpr uint32_t kConsoleException = INT_UART0;
constexpr uint32_t kTxRingMask = 2048 - 1;

// The worst case the build's stack analysis wrote on the report's first
// line ("... worst case N B within ..."); 0 if it cannot be read.
unsigned StaticStackBound() {
    std::ifstream in(RESET_TEST_STACK_REPORT);
    std::string line;
    std::getline(in, line);
    const size_t at = line.find("worst case ");
    return at == std::string::npos ? 0 : static_cast<unsigned>(std::stoul(line.substr(at + 11)));
}

// Calls of one function in thread mode, followed block by block from its
// first instruction until it returns to its caller.
class CallTracker {
public:
    CallTracker(ImageBoard& b, const char* function) : m_cpu(b.cpu()), m_entry(b.address(function)) {}

    // To be called from the block observer; true while inside a call.
    bool step(uint32_t addr) {
        if (m_cpu.ipsr() != 0) return m_inside;
        if (!m_inside && addr == m_entry) {
            m_inside = true;
            m_return = m_cpu.reg(emu::Reg::LR) & ~1u;
            m_returnSp = m_cpu.reg(emu::Reg::SP);
            ++m_calls;
            m_blocks = 0;
        } else if (m_inside && addr == m_return && m_cpu.reg(emu::Reg::SP) == m_returnSp) {
            m_inside = false;
        }
        if (m_inside) ++m_blocks;
        return m_inside;
    }
    unsigned calls() const { return m_calls; }
    unsigned blockInCall() const { return m_blocks; }

private:
    emu::Cpu& m_cpu;
    uint32_t m_entry;
    uint32_t m_return = 0;
    uint32_t m_returnSp = 0;
    bool m_inside = false;
    unsigned m_calls = 0;
    unsigned m_blocks = 0;
};

TEST(StackAndTiming, HighWaterWithReceiveInterruptsAtEveryDepthStaysWithinTheStack) {
    ImageBoard b(RESET_TEST_ELF);
    ASSERT_TRUE(b.ok()) << b.error();
    ASSERT_TRUE(b.runToFunction("main", 10 * kMilli));
    const uint32_t top = b.address("__STACK_TOP");
    const uint32_t stackBytes = top - b.address("__STACK_BOTTOM");
    ASSERT_GT(stackBytes, 0u);
    b.cpu().writeMemory(top - stackBytes, std::vector<uint8_t>(stackBytes, kPaint));

    // On the n-th UARTprintf call, eight bytes ("x" and backspace, so echo
    // and rub-out both write back) complete in the receive FIFO at the
    // call's (3n mod 150)-th block: the receive interrupt, with its echo
    // through UARTwrite, lands at a different depth of the printing path
    // each time. The receive FIFO fills to its trigger level at once, as
    // it would when the eighth byte of a burst arrives at that moment.
    CallTracker printf(b, "UARTprintf");
    unsigned injected = 0;
    b.cpu().setBlockObserver([&](uint32_t addr, uint32_t) {
        if (!printf.step(addr) || b.cpu().ipsr() != 0) return;
        if (printf.blockInCall() == (3 * printf.calls()) % 150) {
            for (const char c : std::string("x\bx\bx\bx\b")) b.board().uart(0).receive(static_cast<uint8_t>(c));
            ++injected;
        }
    });
    ASSERT_EQ(b.runUntil(40 * kSecond).outcome, emu::RunOutcome::TimeReached);
    b.cpu().setBlockObserver({});

    const std::vector<uint8_t> stack = b.cpu().readMemory(top - stackBytes, stackBytes);
    unsigned untouched = 0;
    while (untouched < stack.size() && stack[untouched] == kPaint) ++untouched;
    const unsigned highWater = stackBytes - untouched;
    const unsigned bound = StaticStackBound();
    std::printf("[ figure ] stack high-water %u B of %u B (static worst case %u B), %u receive bursts over %u "
                "UARTprintf calls\n",
                highWater, stackBytes, bound, injected, printf.calls());
    EXPECT_GE(injected, 40u);
    EXPECT_LT(highWater, stackBytes) << "the stack reached its bottom";
    ASSERT_GT(bound, 0u) << "no stack report at " << RESET_TEST_STACK_REPORT;
    EXPECT_LE(highWater, bound) << "the static analysis missed a deeper path";
    // Every report still went out whole despite the echo traffic.
    for (const std::string& line : CompleteLines(b.text())) {
        if (line.rfind("I2C0 MON 3 |", 0) != 0) continue;
        EXPECT_TRUE(line.find(" D/E MON 3") != std::string::npos || line.find(" RST MON 3") != std::string::npos)
            << line;
    }
}

// One run of the reset test for the timing checks, with the handler's and
// UARTprintf's instructions counted along the way.
class TransmitPath : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_board = new ImageBoard(RESET_TEST_ELF);
        ImageBoard& b = *s_board;
        ASSERT_TRUE(b.ok()) << b.error();
        const uint32_t readIndex = b.address("g_ui32UARTTxReadIndex");
        const uint32_t writeIndex = b.address("g_ui32UARTTxWriteIndex");
        uint32_t readAtEntry = 0;
        uint32_t writeAtCall = 0;
        bool inHandler = false;
        CallTracker printf(b, "UARTprintf");
        b.cpu().setBlockObserver([&](uint32_t addr, uint32_t instructions) {
            const bool handler = b.cpu().ipsr() == kConsoleException;
            if (handler != inHandler) {
                inHandler = handler;
                const uint32_t read = b.cpu().read32(readIndex);
                if (handler) {
                    readAtEntry = read;
                } else {
                    s_handlerBytes += (read - readAtEntry) & kTxRingMask;
                }
            }
            if (handler) s_handlerInstructions += instructions;
            const bool wasInPrintf = s_inPrintf;
            s_inPrintf = printf.step(addr);
            if (s_inPrintf && !wasInPrintf) writeAtCall = b.cpu().read32(writeIndex);
            if (!s_inPrintf && wasInPrintf) s_printfBytes += (b.cpu().read32(writeIndex) - writeAtCall) & kTxRingMask;
            if (s_inPrintf && !handler) s_printfInstructions += instructions;
        });
        ASSERT_EQ(b.runUntil(6 * kSecond).outcome, emu::RunOutcome::TimeReached);
        b.cpu().setBlockObserver({});
    }
    static void TearDownTestSuite() {
        delete s_board;
        s_board = nullptr;
    }

    static ImageBoard* s_board;
    static uint64_t s_handlerInstructions;
    static uint64_t s_handlerBytes;
    static uint64_t s_printfInstructions;
    static uint64_t s_printfBytes;
    static bool s_inPrintf;
};

ImageBoard* TransmitPath::s_board = nullptr;
uint64_t TransmitPath::s_handlerInstructions = 0;
uint64_t TransmitPath::s_handlerBytes = 0;
uint64_t TransmitPath::s_printfInstructions = 0;
uint64_t TransmitPath::s_printfBytes = 0;
bool TransmitPath::s_inPrintf = false;

TEST_F(TransmitPath, LineStaysBusyWhileTheRingHoldsBytes) {
    ImageBoard& b = *s_board;
    const Picos frame = b.board().uart(0).frameTime();
    // 115200 baud from 120 MHz: divisor 65 + 7/64, a frame of 10 bits.
    EXPECT_EQ(frame, Picos{10} * 16 * (65 * 64 + 7) * (kSecond / 64) / 120'000'000);
    EXPECT_NEAR(static_cast<double>(frame), 10.0 * kSecond / 115200.0, 0.001 * 10.0 * kSecond / 115200.0);

    // The banner and probe go out as one burst, each report line as one:
    // inside a burst every byte ends one frame after the one before.
    const std::vector<TxByte>& tx = b.tx();
    ASSERT_GT(tx.size(), 200u);
    unsigned bursts = 1;
    unsigned gaps = 0;
    for (size_t i = 1; i < tx.size(); ++i) {
        const Picos gap = tx[i].t - tx[i - 1].t;
        if (gap > 100 * kMilli) {  // the 0.5 s wait between report lines
            ++bursts;
            EXPECT_EQ(tx[i - 1].byte, '\n') << "a burst ended inside a line at byte " << i - 1;
            continue;
        }
        EXPECT_EQ(gap, frame) << "byte " << i << " ('" << static_cast<char>(tx[i].byte) << "')";
        ++gaps;
    }
    EXPECT_GE(bursts, 12u);
    std::printf("[ figure ] bytes per second on the line during a report: %.1f (frame %.4f us, %u gaps checked)\n",
                static_cast<double>(kSecond) / static_cast<double>(frame),
                static_cast<double>(frame) / static_cast<double>(kMicro), gaps);
}

TEST_F(TransmitPath, InstructionsPerTransmittedByte) {
    const size_t sent = s_board->tx().size();
    ASSERT_GT(s_handlerBytes, 0u);
    ASSERT_GT(s_printfBytes, 0u);
    std::printf("[ figure ] UARTStdioIntHandler transmit refill: %.1f instructions per byte it moved "
                "(%llu instructions, %llu of %zu bytes; goal at most 20)\n",
                static_cast<double>(s_handlerInstructions) / static_cast<double>(s_handlerBytes),
                static_cast<unsigned long long>(s_handlerInstructions),
                static_cast<unsigned long long>(s_handlerBytes), sent);
    std::printf("[ figure ] UARTprintf end to end: %.1f instructions per byte queued (%llu instructions, %llu bytes)\n",
                static_cast<double>(s_printfInstructions) / static_cast<double>(s_printfBytes),
                static_cast<unsigned long long>(s_printfInstructions),
                static_cast<unsigned long long>(s_printfBytes));
    // Every byte that left was queued by UARTprintf and moved to the FIFO
    // either by UARTwrite or by the handler.
    EXPECT_EQ(s_printfBytes, sent);
    EXPECT_LT(s_handlerBytes, sent);
}

}  // namespace
}  // namespace systest
