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
//   or ROM); register writes and barriers are entries of their own (but
//   not those that an operation makes itself).
// - A hook called on every trace entry, after it is recorded and before the
//   call takes effect. A test may throw from it to leave an endless loop
//   (a wait on hardware, a blocking read).
// - Configurable results: peripheral presence, readiness after N polls,
//   the clock that SysCtlClockFreqSet reaches, I2C line states.
// - Core state: PRIMASK, NVIC enable and pending bits, VTOR and a register
//   file for the core registers that firmware writes directly.
// - UART0..7: the emulator's UART model (emu/periph/uart.h), reached the way
//   the firmware reaches it. The UART operations, linked and ROM copies, run
//   the chip layer's own code (chip/src/uart.cpp), whose register accesses
//   go to the model; so FIFOs, trigger levels, the level-crossing transmit
//   interrupt, the receive level and time-out are the model's.
// - Interrupt delivery like the core's: after every operation, and after
//   every byte moved by the line, a UART interrupt that is asserted, enabled
//   at the NVIC and not held off by PRIMASK runs its handler (the vector
//   that IntRegister / UARTIntRegister installed). So tests run the real
//   interrupt-driven paths. Handlers do not nest: the fake models one
//   priority level.
//
// The line moves only when a test says so. Board time runs only inside
// Transmit and Idle, and the UART has its clock only while Transmit lets its
// line run and while a byte arrives (which times the receive time-out): at
// other times a byte written to DR waits in the transmit FIFO (the model
// starts no frame without a clock), so between the test's steps the FIFO
// holds up to 16 bytes and the shift register none.
//
// Model limits, on purpose: there is no clock tree (a UART's clock is the
// one its last UARTConfigSetExpClk named); SysTick, faults and system
// exceptions are not modelled; the operations' own register accesses and
// nested calls are not trace entries (the operation is); the model's guest
// error reports are not collected (while a line is held, every frame it
// cannot start for want of a clock is one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace emu {
class Scheduler;
class Uart;
}  // namespace emu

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

// One UART, as the line sees it: the emulator's model behind it.
class Uart {
public:
    Uart(uint32_t ui32Base, emu::Scheduler &sched);
    ~Uart();
    Uart(const Uart &) = delete;
    Uart &operator=(const Uart &) = delete;

    // Lets the line run until up to uCount bytes have left it (into
    // Output()), delivering interrupts as they come; stops early when the
    // UART has nothing more to send. Returns the bytes sent.
    size_t Transmit(size_t uCount);
    // Transmits until the UART stays empty (so the console's interrupt has
    // moved its whole ring out); at most uLimit bytes. Returns bytes sent.
    size_t TransmitAll(size_t uLimit = 1u << 20);
    // Bytes arrive one at a time, delivering interrupts after each; then the
    // line goes idle, which raises the receive time-out if bytes are left.
    // A byte that finds the FIFO full is lost and raises the overrun flag.
    void Receive(std::string_view bytes);
    void ReceiveWithoutIdle(std::string_view bytes);
    // Board time runs until nothing is scheduled: every line that received
    // bytes goes idle.
    void Idle();

    const std::string &Output() const { return m_output; }
    std::string TakeOutput();

    uint32_t Base() const { return m_ui32Base; }
    uint32_t InterruptNumber() const;
    bool InterruptAsserted() const { return m_bIrq; }
    // What the last UARTConfigSetExpClk named.
    uint32_t Clock() const { return m_ui32Clock; }
    uint32_t Baud() const { return m_ui32Baud; }
    uint32_t Config() const { return m_ui32Config; }
    // Registers as the model reads them.
    bool Enabled() const;  // CTL.UARTEN
    uint32_t Ifls() const;
    uint32_t Im() const;
    uint32_t Ris() const;
    uint32_t Mis() const;
    uint32_t Fr() const;
    // Bytes written to DR that have not left the line: between the test's
    // steps, the transmit FIFO's level.
    size_t TxLevel() const { return m_uTxQueued; }
    // Bytes received and not yet read from DR.
    size_t RxLevel() const { return m_uRxQueued; }

    static constexpr size_t kFifoDepth = 16;

    // The fake chip layer's side: register accesses and what
    // UARTConfigSetExpClk names.
    uint32_t ReadRegister(uint32_t ui32Offset);
    void WriteRegister(uint32_t ui32Offset, uint32_t ui32Value);
    void NoteConfiguration(uint32_t ui32Clock, uint32_t ui32Baud, uint32_t ui32Config);

private:
    void Sent(uint8_t ucByte);

    uint32_t m_ui32Base;
    emu::Scheduler &m_sched;
    uint32_t m_ui32Clock = 0;
    uint32_t m_ui32Baud = 0;
    uint32_t m_ui32Config = 0;
    bool m_bClockOn = false;
    bool m_bIrq = false;
    size_t m_uTxQueued = 0;
    size_t m_uRxQueued = 0;
    size_t m_uSendLimit = 0;
    size_t m_uSentNow = 0;
    std::string m_output;
    // Last: its callbacks use the members above.
    std::unique_ptr<emu::Uart> m_model;
};

// UART0..UART7 by register base; throws std::out_of_range for other bases.
Uart &UartAt(uint32_t ui32Base);

}  // namespace fake
