// Host fake of the whole chip support layer, for running firmware code
// (console, main program) on the host under GoogleTest.
//
// It defines every linked operation of chip/{sysctl,gpio,uart,i2c,interrupt}.h,
// every ROM_ operation of chip/rom.h, hw::HostRegWrite / HostRegRead and the
// two barriers of chip/hw_access.h, and g_pfnRAMVectors. Link fake_chip.cpp
// instead of the chip library.
//
// What it offers:
// - A trace: every call in order, with its name, arguments and copy (linked
//   or ROM); register writes and barriers are entries of their own.
// - A hook called on every trace entry, after it is recorded and before the
//   call takes effect. A test may throw from it to leave an endless loop
//   (a wait on hardware, a blocking read).
// - Configurable results: peripheral presence, readiness after N polls,
//   the clock that SysCtlClockFreqSet reaches, I2C line states.
// - Core state: PRIMASK, NVIC enable and pending bits, VTOR and a register
//   file for the core registers that firmware writes directly.
// - UART0..7 with 16-byte FIFOs, flags, IM / RIS / MIS / ICR, FIFO level
//   select, and the interrupts: transmit on the FIFO level falling through
//   its trigger level, receive on the level reaching its trigger, receive
//   time-out when the line goes idle with bytes in the FIFO.
// - Interrupt delivery like the core's: after every operation, and after
//   every byte moved by the line, a UART interrupt that is asserted, enabled
//   at the NVIC and not held off by PRIMASK runs its handler (the vector
//   that IntRegister / UARTIntRegister installed). So tests run the real
//   interrupt-driven paths. Handlers do not nest: the fake models one
//   priority level.
//
// Model limits, on purpose: the UART FIFOs are always on and there is no bit
// timing (the line moves when a test says so); a UART moves bytes only
// while UARTEnable has been called since its last UARTConfigSetExpClk;
// SysTick, faults and system exceptions are not modelled; UART registers
// are reached through the UART operations only, not through HostRegRead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fake {

// Which copy a call went to, or what kind of entry it is.
enum class Copy { Linked, Rom, RegWrite, Barrier };

// One trace entry. For operations `name` has no "ROM_" prefix (the copy
// tells), arguments are widened to 64 bits, and a handler argument is kept
// apart in `handler`. A register write is name "write" with {address, value};
// a barrier is its function name with no arguments.
struct Call {
    Copy copy = Copy::Linked;
    std::string name;
    std::vector<uint64_t> args;
    void (*handler)() = nullptr;

    bool operator==(const Call &) const = default;
    // "ROM_UARTIntEnable(0x4000c000, 0x20)", "write 0xe000ed08 = 0x0", ...
    std::string Text() const;
};

void PrintTo(const Call &call, std::ostream *os);

// Expected entries, for comparing with the trace.
Call Linked(std::string name, std::initializer_list<uint64_t> args = {});
Call Rom(std::string name, std::initializer_list<uint64_t> args = {});
Call RegWrite(uint32_t ui32Addr, uint32_t ui32Value);

// Thrown when an interrupt is taken whose vector is empty (on the chip the
// firmware would stop in its default handler).
struct UnhandledInterrupt : std::runtime_error {
    explicit UnhandledInterrupt(uint32_t n);
    uint32_t number;
};

// Back to power-on state: empty trace, no hook, default results, PRIMASK
// clear, NVIC all disabled and clear, VTOR 0, register file empty, RAM
// vector table zeroed, every UART reset.
void Reset();

const std::vector<Call> &Trace();
void ClearTrace();
// The entries named `name`, of every copy, in order.
std::vector<Call> TraceOf(std::string_view name);

using Hook = std::function<void(const Call &)>;
void SetHook(Hook hook);

// System control results. Every peripheral is present unless set otherwise.
// SysCtlPeripheralReady answers false for the first `polls` calls for `id`,
// then true. SysCtlClockFreqSet returns the requested frequency unless a
// result is set.
void SetPeripheralPresent(uint32_t ui32Id, bool bPresent);
void SetPeripheralReadyAfter(uint32_t ui32Id, unsigned uPolls);
void SetClockFreqResult(uint32_t ui32Hz);
bool PeripheralEnabled(uint32_t ui32Id);  // enabled and not disabled since
unsigned PeripheralResets(uint32_t ui32Id);

// I2CMasterLineStateGet results, one per call, the last one repeating.
// Default: 0x3 (both lines high).
void SetLineStates(std::vector<uint32_t> values);

// The last value written to the masked pins of a GPIO port.
uint8_t GpioOutput(uint32_t ui32Port);

// Core state. Setting PRIMASK clear delivers what is pending.
bool Primask();
void SetPrimask(bool bMasked);
bool NvicEnabled(uint32_t ui32Interrupt);  // exception numbers, 16 and up
bool NvicPending(uint32_t ui32Interrupt);
// Delivers every interrupt that can be taken now. The fake calls it itself
// after every operation; tests call it after changing state directly.
void ServiceInterrupts();

// Register file behind hw::Reg. NVIC set/clear-enable and set/clear-pending
// words act on the NVIC state; VTOR keeps bits 31:10; other addresses are
// plain storage that reads back what was written (0 if never written).
uint32_t RegisterValue(uint32_t ui32Addr);
// The VTOR value that names g_pfnRAMVectors (its address, low 32 bits; the
// host table is 1024-byte aligned like the target's).
uint32_t RamVectorsAddress();
// How many times IntRegister copied the active table into g_pfnRAMVectors.
unsigned RamVectorCopies();
// Entries of the table that VTOR names while it is not the RAM table.
void SetFlashVector(uint32_t ui32Exception, void (*pfnHandler)());

// One UART, as the line sees it.
class Uart {
public:
    explicit Uart(uint32_t ui32Base);

    // Sends up to uCount bytes from the transmit FIFO to Output(), one at a
    // time, delivering interrupts after each. Returns the bytes sent.
    size_t Transmit(size_t uCount);
    // Transmits until the FIFO stays empty (so the console's interrupt has
    // moved its whole ring out); at most uLimit bytes. Returns bytes sent.
    size_t TransmitAll(size_t uLimit = 1u << 20);
    // Bytes arrive one at a time, delivering interrupts after each; then the
    // line goes idle, which raises the receive time-out if bytes are left.
    // A byte that finds the FIFO full is lost and raises the overrun flag.
    void Receive(std::string_view bytes);
    void ReceiveWithoutIdle(std::string_view bytes);
    void Idle();

    const std::string &Output() const { return m_output; }
    std::string TakeOutput();

    uint32_t Base() const { return m_ui32Base; }
    uint32_t InterruptNumber() const;
    bool Enabled() const { return m_bEnabled; }
    uint32_t Clock() const { return m_ui32Clock; }
    uint32_t Baud() const { return m_ui32Baud; }
    uint32_t Config() const { return m_ui32Config; }
    uint32_t Ifls() const { return m_ui32Ifls; }
    uint32_t Im() const { return m_ui32Im; }
    uint32_t Ris() const { return m_ui32Ris; }
    uint32_t Mis() const { return m_ui32Ris & m_ui32Im; }
    uint32_t Fr() const;
    size_t TxLevel() const { return m_tx.size(); }
    size_t RxLevel() const { return m_rx.size(); }
    const std::deque<uint8_t> &TxFifo() const { return m_tx; }

    // Operations, as the fake chip layer calls them.
    void Configure(uint32_t ui32Clock, uint32_t ui32Baud, uint32_t ui32Config);
    void SetFifoLevels(uint32_t ui32Tx, uint32_t ui32Rx) { m_ui32Ifls = ui32Tx | ui32Rx; }
    void Enable() { m_bEnabled = true; }
    void IntEnable(uint32_t ui32Flags);
    void IntDisable(uint32_t ui32Flags);
    void IntClear(uint32_t ui32Flags);
    bool CharsAvail() const { return !m_rx.empty(); }
    bool SpaceAvail() const { return m_tx.size() < kFifoDepth; }
    int32_t CharGet();
    bool CharPut(uint8_t ucByte);

    static constexpr size_t kFifoDepth = 16;

private:
    size_t TxTrigger() const;
    size_t RxTrigger() const;
    void Arrive(uint8_t ucByte);

    uint32_t m_ui32Base;
    bool m_bEnabled = false;
    uint32_t m_ui32Clock = 0;
    uint32_t m_ui32Baud = 0;
    uint32_t m_ui32Config = 0;
    uint32_t m_ui32Ifls;
    uint32_t m_ui32Im = 0;
    uint32_t m_ui32Ris = 0;
    std::deque<uint8_t> m_tx;
    std::deque<uint8_t> m_rx;
    std::string m_output;
};

// UART0..UART7 by register base; throws std::out_of_range for other bases.
Uart &UartAt(uint32_t ui32Base);

}  // namespace fake
