// The reset test program on the host, against the fake chip layer: its
// bring-up and first cycles step by step (operation, arguments, order,
// linked or ROM copy), the marker level during each experiment, and the
// text it prints.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "chip/hw_nvic.h"
#include "fakes/fake_chip.h"
#include "tm4c1294ncpdt_startup_ccs.h"
#include "utils/uartstdio.h"

// The firmware's main(), renamed by the build of this test.
int ResetTestMain();

// The console's host test seam: module state back to power-on.
extern "C" void UARTStdioHostReset(void);

// What the image's linker script and vector table provide.
uint32_t __STACK_TOP;
void (*const g_pfnVectors[hw::scs::VECTOR_COUNT])() = {};

namespace {

using fake::Call;
using fake::Linked;
using fake::Rom;

// These are peripheral ids, which the SysCtl operations take; the pin, pad and I2C operations take
// the register bases defined below. UART0_ID also serves ProgramCalls to tell the console's clock
// calls apart.
constexpr uint32_t GPIOA = 0xF0000800, GPIOB = 0xF0000801, GPIOF = 0xF0000805, I2C0 = 0xF0002000;
constexpr uint32_t UART0_ID = 0xF0001800;
constexpr uint32_t PORTA = 0x40004000, PORTB = 0x40005000, PORTF = 0x40025000, I2C0_BASE = 0x40020000;
// SysCtlDelay spends three cycles per count, so at 120 MHz the half cycle lasts about 0.5 s and
// the disabled time about 25 microseconds. RunUntilHalfCycles recognises a half cycle by this
// count, so the two values must differ.
constexpr uint32_t kHalfCycle = 20000000, kDisabled = 1000;

// Leaves the program's endless loop from inside a chip operation.
struct StopProgram {};

class ResetTestProgram : public ::testing::Test {
protected:
    // The fake chip and the console module keep their state in globals that outlive a test, so
    // both go back to power-on before the firmware runs again.
    void SetUp() override {
        fake::Reset();
        UARTStdioHostReset();
    }

    // Runs main() until the `uStop`-th half-cycle delay begins.
    void RunUntilHalfCycles(unsigned uStop) {
        unsigned uHalves = 0;
        fake::SetHook([&](const Call& call) {
            OnCall(call);
            // The short delay while I2C0 is disabled has another argument and does not count. The
            // call is already in the trace when the hook throws, so the final delay is part of
            // what ProgramCalls returns.
            if (call.name == "SysCtlDelay" && call.args == std::vector<uint64_t>{kHalfCycle} && ++uHalves == uStop) {
                throw StopProgram{};
            }
        });
        EXPECT_THROW(ResetTestMain(), StopProgram);
        // The hook refers to local variables of this function and must be gone before it returns.
        fake::SetHook(nullptr);
        m_output = fake::UartAt(0x4000C000).Output() + Drain();
    }

    virtual void OnCall(const Call&) {}

    static std::string Drain() {
        auto& uart = fake::UartAt(0x4000C000);
        uart.TransmitAll();
        return uart.TakeOutput();
    }

    // The program's own operations: the console's come through its own
    // calls (UART operations, the UART0 clock, its ROM interrupt masking).
    static std::vector<Call> ProgramCalls() {
        std::vector<Call> calls;
        for (const Call& call : fake::Trace()) {
            // Register writes and barriers count whatever their name. IntMaster calls count only
            // as linked copies because the console masks through the ROM. UART operations,
            // IntEnable and IntDisable match no prefix and drop out.
            const bool bOwnKind = call.copy == fake::Copy::RegWrite || call.copy == fake::Copy::Barrier ||
                                  call.name.rfind("SysCtl", 0) == 0 || call.name.rfind("GPIO", 0) == 0 ||
                                  call.name.rfind("I2C", 0) == 0 ||
                                  (call.name.rfind("IntMaster", 0) == 0 && call.copy == fake::Copy::Linked);
            // The UART0 presence and clock calls have the SysCtl prefix too and are told apart by
            // their first argument; the empty check keeps calls without arguments, such as
            // IntMasterDisable, from being indexed.
            const bool bConsoles = !call.args.empty() && call.args[0] == UART0_ID;
            if (bOwnKind && !bConsoles) calls.push_back(call);
        }
        return calls;
    }

    std::string m_output;
};

// What the program must do before its bring-up: with interrupts masked, it points the vector table
// back at flash, stops SysTick, then disables and un-pends each interrupt, and only then unmasks.
std::vector<Call> Scrub() {
    // The register is 32 bits wide, so on a 64-bit host the expected value is the low half of the
    // table's address.
    std::vector<Call> calls = {Linked("IntMasterDisable"),
                               fake::RegWrite(hw::scs::VTOR, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(g_pfnVectors))),
                               Call{fake::Copy::Barrier, "DataSyncBarrier", {}, nullptr},
                               Call{fake::Copy::Barrier, "InstructionSyncBarrier", {}, nullptr},
                               fake::RegWrite(hw::scs::SYST_CSR, 0), fake::RegWrite(hw::scs::SYST_CVR, 0)};
    // The clear registers act on the bits written as 1, hence all ones. Four of them cover 128
    // interrupts, more than the vector table has.
    for (uint32_t i = 0; i < 4; i++) calls.push_back(fake::RegWrite(hw::scs::NVIC_ICER0 + 4 * i, 0xFFFFFFFFu));
    for (uint32_t i = 0; i < 4; i++) calls.push_back(fake::RegWrite(hw::scs::NVIC_ICPR0 + 4 * i, 0xFFFFFFFFu));
    calls.push_back(Linked("IntMasterEnable"));
    return calls;
}

void Append(std::vector<Call>& to, const std::vector<Call>& from) { to.insert(to.end(), from.begin(), from.end()); }

// The ready query appears once because the fake reports ready on the first poll unless
// SetPeripheralReadyAfter says otherwise; a longer wait would add entries.
std::vector<Call> RomEnableAndWait(uint32_t id) { return {Rom("SysCtlPeripheralEnable", {id}), Rom("SysCtlPeripheralReady", {id})}; }

// The console's opening falls within this stretch but does not show, as ProgramCalls filters it
// out. The 120000000 given to I2CMasterInitExpClk is the result of SysCtlClockFreqSet, not a
// constant of its own.
std::vector<Call> BringUp() {
    std::vector<Call> calls = {Linked("SysCtlClockFreqSet", {0xF1000680u, 120000000u}), Rom("SysCtlMOSCConfigSet", {0x10})};
    Append(calls, RomEnableAndWait(GPIOA));
    Append(calls, {Rom("GPIOPinConfigure", {0x00000001}), Rom("GPIOPinConfigure", {0x00000401}),
                   Rom("GPIOPinTypeUART", {PORTA, 0x03})});
    Append(calls, RomEnableAndWait(GPIOF));
    Append(calls, {Rom("GPIOPinTypeGPIOOutput", {PORTF, 0x01}), Linked("GPIOPadConfigSet", {PORTF, 0x01, 0x77, 8})});
    Append(calls, RomEnableAndWait(I2C0));
    Append(calls, {Rom("SysCtlPeripheralReset", {I2C0}), Rom("SysCtlPeripheralReady", {I2C0})});
    Append(calls, RomEnableAndWait(GPIOB));
    Append(calls, {Rom("GPIOPinConfigure", {0x00010802}), Rom("GPIOPinConfigure", {0x00010C02}),
                   Linked("GPIOPadConfigSet", {PORTB, 0x08, 0x77, 9}), Linked("GPIOPadConfigSet", {PORTB, 0x04, 0x77, 10}),
                   Rom("GPIOPinTypeI2CSCL", {PORTB, 0x04}), Rom("GPIOPinTypeI2C", {PORTB, 0x08}),
                   Rom("I2CMasterInitExpClk", {I2C0_BASE, 120000000u, 0})});
    return calls;
}

// Both restarts run once before the endless cycle, here mostly through linked copies, whereas
// Cycle expects the ROM copies of the same operations. Each restart has a line reading before and
// after it, four in all.
std::vector<Call> Probe() {
    return {Linked("I2CMasterLineStateGet", {I2C0_BASE}),
            Linked("SysCtlPeripheralReset", {I2C0}), Linked("SysCtlPeripheralReady", {I2C0}),
            Linked("I2CMasterLineStateGet", {I2C0_BASE}),
            Linked("I2CMasterLineStateGet", {I2C0_BASE}),
            Rom("SysCtlPeripheralDisable", {I2C0}), Linked("SysCtlDelay", {kDisabled}),
            Linked("SysCtlPeripheralEnable", {I2C0}), Linked("SysCtlPeripheralReady", {I2C0}),
            Rom("I2CMasterControl", {I2C0_BASE, 4}),
            Linked("I2CMasterLineStateGet", {I2C0_BASE})};
}

// One cycle is two halves, each ending in the long delay: marker high with a disable and enable,
// then marker low with a reset. The marker changes before the first reading of its half.
std::vector<Call> Cycle() {
    return {Rom("GPIOPinWrite", {PORTF, 0x01, 0x01}), Rom("I2CMasterLineStateGet", {I2C0_BASE}),
            Rom("SysCtlPeripheralDisable", {I2C0}), Linked("SysCtlDelay", {kDisabled}),
            Rom("SysCtlPeripheralEnable", {I2C0}), Rom("SysCtlPeripheralReady", {I2C0}),
            Rom("I2CMasterControl", {I2C0_BASE, 4}), Rom("I2CMasterLineStateGet", {I2C0_BASE}),
            Linked("SysCtlDelay", {kHalfCycle}),
            Rom("GPIOPinWrite", {PORTF, 0x01, 0x00}), Rom("I2CMasterLineStateGet", {I2C0_BASE}),
            Rom("SysCtlPeripheralReset", {I2C0}), Rom("SysCtlPeripheralReady", {I2C0}),
            Rom("I2CMasterControl", {I2C0_BASE, 4}), Rom("I2CMasterLineStateGet", {I2C0_BASE}),
            Linked("SysCtlDelay", {kHalfCycle})};
}

TEST_F(ResetTestProgram, CallsEveryOperationInOrderWithItsCopy) {
    RunUntilHalfCycles(4);  // two whole cycles

    std::vector<Call> expected = Scrub();
    Append(expected, BringUp());
    Append(expected, Probe());
    Append(expected, Cycle());
    Append(expected, Cycle());
    EXPECT_EQ(ProgramCalls(), expected);
}

TEST_F(ResetTestProgram, PrintsBannerProbeAndReportsWithAFreshReadingEach) {
    // A different reading every time shows which report took which one.
    fake::SetLineStates({0x3, 0x2, 0x1, 0x0, 0x3, 0x2, 0x1, 0xf, 0x3});
    RunUntilHalfCycles(4);
    // The probe takes the first four readings (3, 2, 1, 0) and the first cycle the next four (3,
    // 2, 1, f). The second cycle gets the ninth, 3, and the fake then repeats that last value for
    // the remaining three.
    EXPECT_EQ(m_output,
              "\x1b[2J\x1b[H"
              "I2C0 Reset Test\r\n"
              "I2C0 MON 3\r\n"
              "I2C0 RST MON 2\r\n"
              "I2C0 MON 1 | D/E MON 0\r\n"
              "I2C0 MON 3 | D/E MON 2\r\n"
              "I2C0 MON 1 | RST MON f\r\n"
              "I2C0 MON 3 | D/E MON 3\r\n"
              "I2C0 MON 3 | RST MON 3\r\n");
}

// Records, at each restart of I2C0 in the endless cycle, the marker level and
// how much text the program had queued.
class ExperimentObserver : public ResetTestProgram {
protected:
    struct Restart {
        std::string name;
        uint8_t marker;
        int queued;  // bytes written to the console so far
    };

    void OnCall(const Call& call) override {
        const bool bRestart = (call.name == "SysCtlPeripheralDisable" || call.name == "SysCtlPeripheralReset") &&
                              call.copy == fake::Copy::Rom && call.args == std::vector<uint64_t>{I2C0};
        // The probe also disables I2C0 through the ROM, so the copy and argument do not single out
        // the cycle. The first marker write does, because neither bring-up nor probe writes a pin.
        if (bRestart && m_bCycleStarted) {
            const auto& uart = fake::UartAt(0x4000C000);
            // Each byte is in one of three places: the ring, which holds at most 2047, the FIFO,
            // or the output already sent. With 40 bytes written and nothing sent, that is 24 + 16
            // + 0.
            const int iQueued = 2047 - UARTTxBytesFree() + static_cast<int>(uart.TxLevel() + uart.Output().size());
            m_restarts.push_back({call.name, fake::GpioOutput(PORTF), iQueued});
        }
        if (call.name == "GPIOPinWrite") m_bCycleStarted = true;
    }

    bool m_bCycleStarted = false;
    std::vector<Restart> m_restarts;
};

TEST_F(ExperimentObserver, MarkerIsHighForDisableEnableAndLowForResetAndTheLineHalfIsQueuedFirst) {
    RunUntilHalfCycles(6);  // three cycles
    ASSERT_EQ(m_restarts.size(), 6u);
    const std::string kBefore = "I2C0 MON 3 |";
    for (size_t i = 0; i < m_restarts.size(); i++) {
        SCOPED_TRACE(i);
        const bool bDisableEnable = i % 2 == 0;
        EXPECT_EQ(m_restarts[i].name, bDisableEnable ? "SysCtlPeripheralDisable" : "SysCtlPeripheralReset");
        EXPECT_EQ(m_restarts[i].marker, bDisableEnable ? 1 : 0);
    }
    // The first half of each report line is queued before the restart, the
    // second half only after it: the text so far ends with "... |".
    const size_t uProbeEnd = m_output.find("D/E MON 3\r\n") + 11;
    size_t uExpected = uProbeEnd + kBefore.size();
    for (size_t i = 0; i < m_restarts.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<size_t>(m_restarts[i].queued), uExpected);
        EXPECT_EQ(m_output.substr(uExpected - kBefore.size(), kBefore.size()), kBefore);
        // A step is the 12 bytes that finish this line plus the 12 that begin the next, so the
        // expected counts run 88, 112, 136 and so on. CR and LF count separately, as the ring
        // stores both.
        uExpected += std::string(i % 2 == 0 ? " D/E MON 3\r\n" : " RST MON 3\r\n").size() + kBefore.size();
    }
}

TEST_F(ResetTestProgram, WaitsForEveryRestartToReportReadyWithoutATimeOut) {
    // The limit of 1000 polls is beyond the 500 at which the hook stops the program, so I2C0 never
    // becomes ready in this run. Ports A and F take one poll each, which leaves 498 for I2C0.
    fake::SetPeripheralReadyAfter(I2C0, 1000);
    unsigned uPolls = 0;
    fake::SetHook([&](const Call& call) {
        if (call.name == "SysCtlPeripheralReady" && ++uPolls == 500) throw StopProgram{};
        // Enabling port B is the next peripheral enable after the I2C0 waits in BringUp, so seeing
        // it would mean that a wait had given up.
        EXPECT_FALSE(call.name == "SysCtlPeripheralEnable" && call.args[0] == GPIOB)
            << "went on past a peripheral that is not ready";
    });
    EXPECT_THROW(ResetTestMain(), StopProgram);
    fake::SetHook(nullptr);
    EXPECT_EQ(fake::TraceOf("SysCtlPeripheralReady").back().args, std::vector<uint64_t>{I2C0});
}

TEST_F(ResetTestProgram, PassesAFailedClockOnUnchecked) {
    fake::SetClockFreqResult(0);
    // One half cycle is enough, since both users of the clock value, the I2C0 master and the
    // console UART, are set up during bring-up.
    RunUntilHalfCycles(1);
    EXPECT_EQ(fake::TraceOf("I2CMasterInitExpClk").at(0).args, (std::vector<uint64_t>{I2C0_BASE, 0, 0}));
    EXPECT_EQ(fake::UartAt(0x4000C000).Clock(), 0u);
}

}  // namespace
