// Shared set-up of the console tests: the console module built for the host
// against the fake chip layer, opened on UART0 as the reset test opens it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "chip/hw_memmap.h"
#include "chip/interrupt.h"
#include "chip/rom.h"
#include "chip/uart.h"
#include "fakes/fake_chip.h"
#include "utils/uartstdio.h"

// The module's host test seam (compiled only with UARTSTDIO_HOST_TEST).
extern "C" {
void UARTStdioHostReset(void);
int UARTStdioHostRxAt(uint32_t ui32Pos);
extern void (*g_pfnUARTwriteObserver)(const char *pcBuf, uint32_t ui32Len);
}

namespace console_test {

inline constexpr uint32_t kBase = hw::UART0_BASE;
inline constexpr uint32_t kInt = INT_UART0;  // UART0's exception number
inline constexpr uint32_t kPeriph = 0xF0001800u;
inline constexpr uint32_t kBaud = 115200;
inline constexpr uint32_t kClock = 120000000;
inline constexpr int kTxCapacity = 2047;
inline constexpr int kRxCapacity = 127;

// Module and fake back to power-on state, console closed.
inline void ResetAll() {
    fake::Reset();
    UARTStdioHostReset();
}

// Module and fake back to power-on state, console open on UART0 with both
// rings empty, nothing sent and an empty trace. The handler's memory of a
// CR is private to it; an LF handled with echo on always leaves it clear.
inline void OpenConsole() {
    ResetAll();
    UARTStdioConfig(0, kBaud, kClock);
    fake::Uart &uart = fake::UartAt(kBase);
    uart.Receive("\n");
    uart.TransmitAll();
    UARTFlushRx();
    uart.TakeOutput();
    fake::ClearTrace();
}

// Every UARTwrite call, as the bytes that it was given.
class WriteLog {
public:
    WriteLog() {
        s_calls.clear();
        g_pfnUARTwriteObserver = [](const char *pcBuf, uint32_t ui32Len) { s_calls.emplace_back(pcBuf, ui32Len); };
    }
    ~WriteLog() { g_pfnUARTwriteObserver = nullptr; }
    WriteLog(const WriteLog &) = delete;
    WriteLog &operator=(const WriteLog &) = delete;

    const std::vector<std::string> &Calls() const { return s_calls; }

private:
    static inline std::vector<std::string> s_calls;
};

// Thrown by a hook to leave a wait that would never end.
struct Blocked {};

// Runs fn and reports whether it was still waiting after uPolls masks of the
// console interrupt (every pass of a blocking read masks it once).
inline bool Blocks(const std::function<void()> &fn, unsigned uPolls = 100) {
    unsigned uSeen = 0;
    fake::SetHook([&](const fake::Call &call) {
        if (call == fake::Rom("IntDisable", {kInt}) && ++uSeen > uPolls) {
            throw Blocked{};
        }
    });
    bool bBlocked = false;
    try {
        fn();
    } catch (const Blocked &) {
        bBlocked = true;
    }
    fake::SetHook(nullptr);
    return bBlocked;
}

class ConsoleTest : public ::testing::Test {
protected:
    void SetUp() override { OpenConsole(); }
    void TearDown() override { fake::SetHook(nullptr); }

    static fake::Uart &Line() { return fake::UartAt(kBase); }

    // Lets the line run until the console has sent everything it holds;
    // returns what went out since the last call.
    static std::string Sent() {
        Line().TransmitAll();
        return Line().TakeOutput();
    }

    // Fills the transmit FIFO, so that what is written next stays in the
    // ring until the line runs.
    static void StallLine() {
        const std::string filler(fake::Uart::kFifoDepth, '#');
        ASSERT_EQ(UARTwrite(filler.data(), static_cast<uint32_t>(filler.size())), static_cast<int>(filler.size()));
        ASSERT_EQ(Line().TxLevel(), fake::Uart::kFifoDepth);
        ASSERT_EQ(UARTTxBytesFree(), kTxCapacity);
    }

    static int Write(const std::string &text) { return UARTwrite(text.data(), static_cast<uint32_t>(text.size())); }
};

}  // namespace console_test
