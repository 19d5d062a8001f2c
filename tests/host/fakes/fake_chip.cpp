// Host fake of the chip support layer; see fake_chip.h.
#include "fakes/fake_chip.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <iterator>
#include <map>
#include <type_traits>
#include <utility>

#include "chip/gpio.h"
#include "chip/hw_access.h"
#include "chip/hw_memmap.h"
#include "chip/hw_nvic.h"
#include "chip/hw_uart.h"
#include "chip/i2c.h"
#include "chip/interrupt.h"
#include "chip/rom.h"
#include "chip/sysctl.h"
#include "chip/uart.h"
#include "core/scheduler.h"
#include "periph/uart.h"

// The chip layer's UART operations, compiled for this fake under the prefix
// Chip (see CMakeLists.txt): the fake's traced operations run them.
#define FAKE_CHIP_DECLARATION(name, ret, params, args) ret Chip##name params;
extern "C" {
// Each list entry becomes one prototype, so the entry for UARTEnable declares ChipUARTEnable. The
// args parameter is not needed for a declaration and is dropped. Without the prefix these would
// collide with the traced copies defined further down.
ROM_UART_API(FAKE_CHIP_DECLARATION)
void ChipUARTIntRegister(uint32_t ui32Base, void (*pfnHandler)());
}
#undef FAKE_CHIP_DECLARATION

// The RAM vector table. Aligned like the target's, so that its address
// survives VTOR's low ten bits reading as zero.
alignas(1024) void (*g_pfnRAMVectors[NUM_RAM_VECTORS])();

namespace fake {
namespace {

using Handler = void (*)();

// Counts the core's own exceptions too, so the NVIC arrays are indexed by exception number: UART0
// is entry 21, not its device interrupt number 5.
constexpr uint32_t kExceptionCount = hw::scs::VECTOR_COUNT;
// Interrupt entries in one delivery pass before the fake calls it a storm.
constexpr int kStormLimit = 100000;

// Accepts a UART's exact base and throws for an address inside its aperture; UartOf is the lookup
// for those. The subtraction may wrap for an address below UART0, which is harmless because the
// first test then rejects it.
uint32_t UartIndex(uint32_t ui32Base) {
    const uint32_t ui32Offset = ui32Base - hw::UART0_BASE;
    if (ui32Base < hw::UART0_BASE || ui32Offset % hw::PERIPH_APERTURE != 0 ||
        ui32Offset / hw::PERIPH_APERTURE >= hw::UART_COUNT) {
        throw std::out_of_range("fake: no UART at this base");
    }
    return ui32Offset / hw::PERIPH_APERTURE;
}

// All that a test can change, apart from the RAM vector table, sits here, so that Reset can put
// everything back by assigning a fresh object.
struct State {
    std::vector<Call> trace;
    Hook hook;

    // An id with no entry counts as present, so tests name just the peripherals that they take
    // away.
    std::map<uint32_t, bool> present;
    // Ready polls still to be answered with false, counted down by the linked and the ROM copy
    // together.
    std::map<uint32_t, unsigned> notReadyPolls;
    std::map<uint32_t, bool> enabled;
    std::map<uint32_t, unsigned> resets;
    // Tells a configured result of 0, which tests use for a failed clock set-up, from no
    // configured result at all.
    bool bClockResultSet = false;
    uint32_t ui32ClockResult = 0;
    std::vector<uint32_t> lineStates{I2C_MASTER_LINE_SCL | I2C_MASTER_LINE_SDA};
    size_t uLineStateNext = 0;
    std::map<uint32_t, uint8_t> gpioOutput;

    bool bPrimask = false;
    std::array<bool, kExceptionCount> nvicEnabled{};
    std::array<bool, kExceptionCount> nvicPending{};
    bool bInHandler = false;
    // Registers with no behaviour of their own, and VTOR. NVIC words and UART registers are routed
    // elsewhere by HostRegWrite and do not land here.
    std::map<uint32_t, uint32_t> registers;
    std::array<Handler, NUM_RAM_VECTORS> flashVectors{};
    unsigned uRamCopies = 0;

    // Operation bodies running now: their own calls and register accesses
    // are not trace entries, and interrupts wait until the outermost ends.
    unsigned uDepth = 0;

    // Board time and the UARTs on it, as one piece that stays in place: the
    // models hold the scheduler and cancel their events on it when they go
    // (members go in reverse order, the UARTs first).
    struct Line {
        emu::Scheduler sched;
        std::vector<std::unique_ptr<Uart>> uarts;
        Line() {
            // Element n must be the UART at aperture n, since UartIndex and UartOf turn addresses
            // straight into positions in this vector.
            for (uint32_t n = 0; n < hw::UART_COUNT; n++) {
                uarts.push_back(std::make_unique<Uart>(hw::UART0_BASE + n * hw::PERIPH_APERTURE, sched));
            }
        }
    };
    // Moving a State moves this pointer and not the Line, so the scheduler reference that each
    // UART holds stays valid through the assignment in Reset.
    std::unique_ptr<Line> line = std::make_unique<Line>();
};

State &S() {
    static State state;
    return state;
}

// Single digits print as decimal and larger values as hex: 9 gives 9, 10 gives 0xa. The longest
// text, 0x with sixteen digits and the terminator, takes 19 of the 24 characters.
std::string Hex(uint64_t value) {
    char acText[24];
    std::snprintf(acText, sizeof acText, value < 10 ? "%llu" : "0x%llx", static_cast<unsigned long long>(value));
    return acText;
}

// The entry is stored before the hook runs, and Run applies the effect after both. A hook that
// throws therefore leaves the call in the trace with its effect not done. A hook that itself calls
// a traced operation is entered again for that call.
void Record(Call call) {
    if (S().uDepth != 0) {
        return;
    }
    S().trace.push_back(std::move(call));
    if (S().hook) {
        // A copy: the hook may record further entries.
        const Call entry = S().trace.back();
        S().hook(entry);
    }
}

uint32_t Vtor() { return RegisterValue(hw::scs::VTOR); }

// Any VTOR value other than the RAM table's address, including the power-on 0, selects the flash
// table. A null result covers both an empty entry and a number past the table; TakeInterrupt turns
// it into UnhandledInterrupt.
Handler Vector(uint32_t n) {
    if (n >= NUM_RAM_VECTORS) {
        return nullptr;
    }
    if (Vtor() == RamVectorsAddress()) {
        return g_pfnRAMVectors[n];
    }
    return S().flashVectors[n];
}

// Level-sensitive lines: an asserted line makes its interrupt pending.
void LatchLines() {
    // This sets pending bits and does not clear them. A line that drops before its interrupt is
    // taken stays pending, and a pending bit cleared by software comes back at the next pass while
    // the line is still asserted.
    for (const auto &uart : S().line->uarts) {
        if (uart->InterruptAsserted()) {
            S().nvicPending[uart->InterruptNumber()] = true;
        }
    }
}

// The lowest-numbered interrupt that can be taken now, or 0.
uint32_t NextInterrupt() {
    // 0 can stand for none because the scan begins at the first device exception. Priorities are
    // not modelled: when two interrupts are ready, the lower number goes first.
    if (S().bPrimask) {
        return 0;
    }
    for (uint32_t n = hw::scs::EXC_DEVICE_FIRST; n < kExceptionCount; n++) {
        if (S().nvicPending[n] && S().nvicEnabled[n]) {
            return n;
        }
    }
    return 0;
}

void TakeInterrupt(uint32_t n) {
    // Cleared before the handler runs, so that a request arising during the handler is kept. If
    // the handler leaves its source asserted, LatchLines makes the interrupt pending again and the
    // handler is entered once more.
    S().nvicPending[n] = false;
    const Handler pfnHandler = Vector(n);
    if (pfnHandler == nullptr) {
        throw UnhandledInterrupt(n);
    }
    // The destructor drops the flag even when the handler throws, for instance from a hook. If the
    // flag stayed set, ServiceInterrupts would return at once from then on and no interrupt would
    // be delivered until Reset.
    struct Active {
        Active() { S().bInHandler = true; }
        ~Active() { S().bInHandler = false; }
        Active(const Active &) = delete;
        Active &operator=(const Active &) = delete;
    } active;
    pfnHandler();
}

// The effect of IntRegister: the RAM table takes over on first use.
void RegisterVector(uint32_t ui32Interrupt, void (*pfnHandler)()) {
    if (Vtor() != RamVectorsAddress()) {
        for (uint32_t n = 0; n < NUM_RAM_VECTORS; n++) {
            // Must run while VTOR still points away from the RAM table. Once it is switched,
            // Vector reads the RAM table, and this loop would copy that table onto itself and lose
            // the flash entries.
            g_pfnRAMVectors[n] = Vector(n);
        }
        S().registers[hw::scs::VTOR] = RamVectorsAddress();
        S().uRamCopies++;
    }
    // A number past the table is dropped, although the switch to the RAM table has already taken
    // place.
    if (ui32Interrupt < NUM_RAM_VECTORS) {
        g_pfnRAMVectors[ui32Interrupt] = pfnHandler;
    }
}

// Reserved lines have no NVIC state (as in the emulator's NVIC).
bool IsNvicLine(uint32_t ui32Interrupt) {
    return ui32Interrupt >= hw::scs::EXC_DEVICE_FIRST && hw::scs::ExceptionExists(ui32Interrupt);
}

void SetNvicEnable(uint32_t ui32Interrupt, bool bEnable) {
    // Core exceptions and reserved numbers are ignored without an error, so enabling SysTick (15)
    // here changes nothing.
    if (IsNvicLine(ui32Interrupt)) {
        S().nvicEnabled[ui32Interrupt] = bEnable;
    }
}

// NVIC word registers: bit b of word k is device interrupt 32k + b.
bool NvicWord(uint32_t ui32Addr, uint32_t ui32Block, uint32_t &ui32First) {
    // The offset picks the word: the block's first address gives exception 16, the next word 16 +
    // 32 = 48. ui32First is written on success alone, which lets HostRegWrite try one block after
    // another with the same variable.
    if (ui32Addr < ui32Block || ui32Addr >= ui32Block + 4 * hw::scs::NVIC_REG_WORDS || ui32Addr % 4 != 0) {
        return false;
    }
    ui32First = hw::scs::EXC_DEVICE_FIRST + 32 * ((ui32Addr - ui32Block) / 4);
    return true;
}

void ApplyNvicBits(std::array<bool, kExceptionCount> &bits, uint32_t ui32First, uint32_t ui32Value, bool bSet) {
    // Zero bits leave their interrupts alone, as the set and clear registers require. Writing 1 <<
    // 5 to the first word touches entry 16 + 5 = 21 and nothing else; bSet tells whether it is set
    // or cleared.
    for (uint32_t b = 0; b < 32; b++) {
        if ((ui32Value & (1u << b)) != 0 && IsNvicLine(ui32First + b)) {
            bits[ui32First + b] = bSet;
        }
    }
}

// The UART whose registers hold ui32Addr, or null.
Uart *UartOf(uint32_t ui32Addr) {
    // Any address within a UART's aperture matches, not just its base, because the division
    // discards the register offset.
    const uint32_t ui32Offset = ui32Addr - hw::UART0_BASE;
    if (ui32Addr < hw::UART0_BASE || ui32Offset / hw::PERIPH_APERTURE >= hw::UART_COUNT) {
        return nullptr;
    }
    return S().line->uarts[ui32Offset / hw::PERIPH_APERTURE].get();
}

uint32_t ReadNvicBits(const std::array<bool, kExceptionCount> &bits, uint32_t ui32First) {
    uint32_t ui32Value = 0;
    // The second condition ends the last word early where its 32 bits would run past the array;
    // the bits beyond read as zero.
    for (uint32_t b = 0; b < 32 && ui32First + b < kExceptionCount; b++) {
        ui32Value |= bits[ui32First + b] ? (1u << b) : 0;
    }
    return ui32Value;
}

}  // namespace

// ---- Trace entries ---------------------------------------------------------

std::string Call::Text() const {
    // A register write needs both its arguments, and at() throws if an entry was built without
    // them. Linked and ROM calls share the format below and differ by the ROM_ prefix.
    switch (copy) {
        case Copy::RegWrite:
            return "write " + Hex(args.at(0)) + " = " + Hex(args.at(1));
        case Copy::Barrier:
            return name + "()";
        case Copy::Linked:
        case Copy::Rom:
            break;
    }
    std::string text = (copy == Copy::Rom ? "ROM_" : "") + name + "(";
    for (size_t i = 0; i < args.size(); i++) {
        text += (i ? ", " : "") + Hex(args[i]);
    }
    // The handler appears as a word and not as an address, which could differ from one run to the
    // next.
    if (handler != nullptr) {
        text += args.empty() ? "handler" : ", handler";
    }
    return text + ")";
}

// GoogleTest finds this through Call's namespace and uses it to print entries when a trace
// comparison fails.
void PrintTo(const Call &call, std::ostream *os) { *os << call.Text(); }

Call Linked(std::string name, std::initializer_list<uint64_t> args) { return {Copy::Linked, std::move(name), args}; }
Call Rom(std::string name, std::initializer_list<uint64_t> args) { return {Copy::Rom, std::move(name), args}; }
// Uses the same name that HostRegWrite records, so TraceOf("write") finds register writes.
Call RegWrite(uint32_t ui32Addr, uint32_t ui32Value) { return {Copy::RegWrite, "write", {ui32Addr, ui32Value}}; }

UnhandledInterrupt::UnhandledInterrupt(uint32_t n)
    : std::runtime_error("fake: interrupt " + std::to_string(n) + " taken with an empty vector"), number(n) {}

// ---- Whole-chip state --------------------------------------------------------

void Reset() {
    // The new State, with its own scheduler and UARTs, is built first, and the assignment then
    // destroys the old ones. A reference obtained from UartAt before a reset must not be used
    // after it. The hook and the trace go as well.
    S() = State();
    std::fill(std::begin(g_pfnRAMVectors), std::end(g_pfnRAMVectors), nullptr);
}

const std::vector<Call> &Trace() { return S().trace; }
void ClearTrace() { S().trace.clear(); }

// Linked and ROM copies are recorded under the same bare name, so both are returned, in call
// order. The result is a copy and outlives ClearTrace.
std::vector<Call> TraceOf(std::string_view name) {
    std::vector<Call> calls;
    std::copy_if(S().trace.begin(), S().trace.end(), std::back_inserter(calls),
                 [name](const Call &call) { return call.name == name; });
    return calls;
}

void SetHook(Hook hook) { S().hook = std::move(hook); }

void SetPeripheralPresent(uint32_t ui32Id, bool bPresent) { S().present[ui32Id] = bPresent; }
void SetPeripheralReadyAfter(uint32_t ui32Id, unsigned uPolls) { S().notReadyPolls[ui32Id] = uPolls; }
void SetClockFreqResult(uint32_t ui32Hz) {
    S().bClockResultSet = true;
    S().ui32ClockResult = ui32Hz;
}
bool PeripheralEnabled(uint32_t ui32Id) { return S().enabled[ui32Id]; }
unsigned PeripheralResets(uint32_t ui32Id) { return S().resets[ui32Id]; }

void SetLineStates(std::vector<uint32_t> values) {
    S().lineStates = std::move(values);
    S().uLineStateNext = 0;
}

uint8_t GpioOutput(uint32_t ui32Port) { return S().gpioOutput[ui32Port]; }

bool Primask() { return S().bPrimask; }
// Unmasking delivers what is pending before this returns. The change is not traced, unlike
// IntMasterEnable and IntMasterDisable.
void SetPrimask(bool bMasked) {
    S().bPrimask = bMasked;
    ServiceInterrupts();
}
bool NvicEnabled(uint32_t ui32Interrupt) { return ui32Interrupt < kExceptionCount && S().nvicEnabled[ui32Interrupt]; }
bool NvicPending(uint32_t ui32Interrupt) { return ui32Interrupt < kExceptionCount && S().nvicPending[ui32Interrupt]; }

void ServiceInterrupts() {
    // Handlers do not nest; what becomes pending meanwhile is taken after.
    // Inside an operation, interrupts wait for its end.
    if (S().bInHandler || S().uDepth != 0) {
        return;
    }
    // The lines are sampled again before each choice, because the handler just run may have
    // cleared its source or raised another one.
    for (int iEntries = 0; iEntries < kStormLimit; iEntries++) {
        LatchLines();
        const uint32_t n = NextInterrupt();
        if (n == 0) {
            return;
        }
        TakeInterrupt(n);
    }
    throw std::runtime_error("fake: interrupt storm, the handler never clears its source");
}

uint32_t RegisterValue(uint32_t ui32Addr) {
    const auto it = S().registers.find(ui32Addr);
    return it == S().registers.end() ? 0 : it->second;
}

// A 64-bit host address is cut to its low 32 bits. Comparisons with VTOR hold because both sides
// come from this function; the value must not be turned back into a pointer.
uint32_t RamVectorsAddress() {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&g_pfnRAMVectors[0]));
}

unsigned RamVectorCopies() { return S().uRamCopies; }

// Throws std::out_of_range for an exception number past the table.
void SetFlashVector(uint32_t ui32Exception, void (*pfnHandler)()) { S().flashVectors.at(ui32Exception) = pfnHandler; }

// ---- UART: the emulator's model on the fake's line ---------------------------

Uart::Uart(uint32_t ui32Base, emu::Scheduler &sched)
    : m_ui32Base(ui32Base),
      m_sched(sched),
      m_model(std::make_unique<emu::Uart>(
          sched, [this] { return m_bClockOn ? m_ui32Clock : 0u; }, [this](bool bLevel) { m_bIrq = bLevel; })) {
    m_model->setTxListener([this](uint8_t ucByte, emu::Picos, emu::Picos) { Sent(ucByte); });
}

Uart::~Uart() = default;

uint32_t Uart::InterruptNumber() const {
    return hw::scs::UART_IRQS[UartIndex(m_ui32Base)] + hw::scs::EXC_DEVICE_FIRST;
}

// Reading these has no effect on the model's state.
bool Uart::Enabled() const { return (m_model->read(hw::uart::CTL, 4) & hw::uart::CTL_UARTEN) != 0; }
uint32_t Uart::Ifls() const { return m_model->read(hw::uart::IFLS, 4); }
uint32_t Uart::Im() const { return m_model->read(hw::uart::IM, 4); }
uint32_t Uart::Ris() const { return m_model->read(hw::uart::RIS, 4); }
uint32_t Uart::Mis() const { return m_model->read(hw::uart::MIS, 4); }
uint32_t Uart::Fr() const { return m_model->read(hw::uart::FR, 4); }

// Keeps the clock rate that the model is given while the line runs. It reaches the model through
// the callback and not through a register.
void Uart::NoteConfiguration(uint32_t ui32Clock, uint32_t ui32Baud, uint32_t ui32Config) {
    m_ui32Clock = ui32Clock;
    m_ui32Baud = ui32Baud;
    m_ui32Config = ui32Config;
}

uint32_t Uart::ReadRegister(uint32_t ui32Offset) {
    // The empty flag is read first because reading DR removes the byte. Looking afterwards would
    // miss the last byte in the FIFO, and a read of an empty FIFO must not lower the count.
    const bool bTaken = ui32Offset == hw::uart::DR && (Fr() & hw::uart::FR_RXFE) == 0;
    m_uRxQueued -= bTaken ? 1 : 0;
    return m_model->read(ui32Offset, 4);
}

// A byte written to DR with the FIFO full is lost in the model too, so it
// is not counted.
void Uart::WriteRegister(uint32_t ui32Offset, uint32_t ui32Value) {
    // Sampled before the write: the sixteenth byte is accepted and also sets the full flag, so a
    // later look would leave it uncounted.
    const bool bQueued = ui32Offset == hw::uart::DR && (Fr() & hw::uart::FR_TXFF) == 0;
    m_model->write(ui32Offset, ui32Value, 4);
    m_uTxQueued += bQueued ? 1 : 0;
}

// A byte's stop bit has ended. Once the test's count has gone out the clock
// stops, so the shift register takes no further byte.
void Uart::Sent(uint8_t ucByte) {
    m_output.push_back(static_cast<char>(ucByte));
    m_uTxQueued--;
    // Counts before comparing, so a limit of 7 stops the clock on the seventh byte.
    if (++m_uSentNow == m_uSendLimit) {
        m_bClockOn = false;
    }
}

// Sends up to uCount bytes and returns how many went out, which is fewer if the UART runs dry.
// With 16 bytes queued, Transmit(7) leaves 9; one more byte takes the level to 8 and raises the
// transmit interrupt.
size_t Uart::Transmit(size_t uCount) {
    m_uSentNow = 0;
    m_uSendLimit = uCount;
    m_bClockOn = uCount != 0;
    // Rewriting CTL as it is lets the shift register take a byte that
    // waited for the clock.
    m_model->write(hw::uart::CTL, m_model->read(hw::uart::CTL, 4), 4);
    ServiceInterrupts();
    // Goes from event to event with interrupts served in between, so a handler can refill the FIFO
    // and keep the line busy. They are also served after the event that stops the clock, so an
    // interrupt caused by the last byte is delivered before this returns.
    while (m_bClockOn && (Fr() & hw::uart::FR_BUSY) != 0 && m_sched.nextEventTime() != emu::kNever) {
        m_sched.advanceTo(m_sched.nextEventTime());
        ServiceInterrupts();
    }
    m_bClockOn = false;
    return m_uSentNow;
}

// The limit bounds the run when a handler keeps supplying new bytes.
size_t Uart::TransmitAll(size_t uLimit) { return Transmit(uLimit); }

// Interrupts are served after each byte, so a handler can drain the FIFO before the next one
// arrives. A byte that the model refuses is not counted. Scheduler time is not advanced here, so a
// receive time-out waits for Idle.
void Uart::ReceiveWithoutIdle(std::string_view bytes) {
    for (const char cByte : bytes) {
        m_bClockOn = true;
        m_uRxQueued += m_model->receive(static_cast<uint8_t>(cByte)) ? 1 : 0;
        m_bClockOn = false;
        ServiceInterrupts();
    }
}

// Ending with an idle line lets a short input raise the time-out interrupt: one byte is below a
// trigger of 8 and would otherwise sit in the FIFO unannounced.
void Uart::Receive(std::string_view bytes) {
    ReceiveWithoutIdle(bytes);
    Idle();
}

// Runs until the scheduler has no events left. The UARTs share that scheduler, so time-outs due on
// the others elapse too.
void Uart::Idle() {
    while (m_sched.nextEventTime() != emu::kNever) {
        m_sched.advanceTo(m_sched.nextEventTime());
        ServiceInterrupts();
    }
}

// Leaves the buffer empty, so the next call returns just the bytes sent in between.
std::string Uart::TakeOutput() { return std::exchange(m_output, std::string()); }

Uart &UartAt(uint32_t ui32Base) { return *S().line->uarts.at(UartIndex(ui32Base)); }

// ---- Operations ----------------------------------------------------------------
// The effect of each operation, shared by its linked and its ROM copy.

namespace op {

uint32_t SysCtlClockFreqSet(uint32_t /*ui32Config*/, uint32_t ui32SysClock) {
    return S().bClockResultSet ? S().ui32ClockResult : ui32SysClock;
}
// An empty body still gives the call its trace entry and hook; no other state of the fake records
// it.
void SysCtlMOSCConfigSet(uint32_t /*ui32Config*/) {}
bool SysCtlPeripheralPresent(uint32_t ui32Id) {
    const auto it = S().present.find(ui32Id);
    return it == S().present.end() || it->second;
}
void SysCtlPeripheralEnable(uint32_t ui32Id) { S().enabled[ui32Id] = true; }
void SysCtlPeripheralDisable(uint32_t ui32Id) { S().enabled[ui32Id] = false; }
void SysCtlPeripheralReset(uint32_t ui32Id) { S().resets[ui32Id]++; }
bool SysCtlPeripheralReady(uint32_t ui32Id) {
    // A reference, so the countdown persists: a setting of 2 answers false, false, then true. The
    // answer does not depend on whether the peripheral has been enabled.
    unsigned &uPolls = S().notReadyPolls[ui32Id];
    if (uPolls > 0) {
        uPolls--;
        return false;
    }
    return true;
}
void SysCtlDelay(uint32_t /*ui32Count*/) {}

void GPIOPinConfigure(uint32_t /*ui32PinConfig*/) {}
void GPIOPinTypeUART(uint32_t /*ui32Port*/, uint8_t /*ui8Pins*/) {}
void GPIOPinTypeGPIOOutput(uint32_t /*ui32Port*/, uint8_t /*ui8Pins*/) {}
void GPIOPinTypeI2CSCL(uint32_t /*ui32Port*/, uint8_t /*ui8Pins*/) {}
void GPIOPinTypeI2C(uint32_t /*ui32Port*/, uint8_t /*ui8Pins*/) {}
void GPIOPadConfigSet(uint32_t /*ui32Port*/, uint8_t /*ui8Pins*/, uint32_t /*ui32Strength*/,
                      uint32_t /*ui32PadType*/) {}
void GPIOPinWrite(uint32_t ui32Port, uint8_t ui8Pins, uint8_t ui8Val) {
    uint8_t &ui8Out = S().gpioOutput[ui32Port];
    // Only the pins in the mask change: with 0x0F on the port, mask 0x05 and value 0x04 give 0x0A
    // | 0x04 = 0x0E.
    ui8Out = static_cast<uint8_t>((ui8Out & ~ui8Pins) | (ui8Val & ui8Pins));
}

void I2CMasterInitExpClk(uint32_t /*ui32Base*/, uint32_t /*ui32I2CClk*/, bool /*bFast*/) {}
void I2CMasterControl(uint32_t /*ui32Base*/, uint32_t /*ui32Cmd*/) {}
uint32_t I2CMasterLineStateGet(uint32_t /*ui32Base*/) {
    const std::vector<uint32_t> &values = S().lineStates;
    // Must come before the size() - 1 below, which would wrap for an empty list. Both lines then
    // read high.
    if (values.empty()) {
        return I2C_MASTER_LINE_SCL | I2C_MASTER_LINE_SDA;
    }
    // The last value repeats once the list is used up: 3, 1, 0 reads as 3, 1, 0, 0 and so on.
    const size_t uIndex = std::min(S().uLineStateNext, values.size() - 1);
    S().uLineStateNext = uIndex + 1;
    return values[uIndex];
}

// The UART operations are the chip layer's own; the fake checks the base
// (a base that names no UART throws) and notes the clock the UART runs at.
void UARTConfigSetExpClk(uint32_t ui32Base, uint32_t ui32UARTClk, uint32_t ui32Baud, uint32_t ui32Config) {
    // Comes first so that a bad base throws before any register is touched.
    UartAt(ui32Base).NoteConfiguration(ui32UARTClk, ui32Baud, ui32Config);
    ChipUARTConfigSetExpClk(ui32Base, ui32UARTClk, ui32Baud, ui32Config);
}
void UARTFIFOLevelSet(uint32_t ui32Base, uint32_t ui32TxLevel, uint32_t ui32RxLevel) {
    // The returned reference is not needed; the call is made for its exception.
    UartAt(ui32Base);
    ChipUARTFIFOLevelSet(ui32Base, ui32TxLevel, ui32RxLevel);
}
void UARTEnable(uint32_t ui32Base) {
    UartAt(ui32Base);
    ChipUARTEnable(ui32Base);
}
void UARTIntEnable(uint32_t ui32Base, uint32_t ui32IntFlags) {
    UartAt(ui32Base);
    ChipUARTIntEnable(ui32Base, ui32IntFlags);
}
void UARTIntDisable(uint32_t ui32Base, uint32_t ui32IntFlags) {
    UartAt(ui32Base);
    ChipUARTIntDisable(ui32Base, ui32IntFlags);
}
void UARTIntClear(uint32_t ui32Base, uint32_t ui32IntFlags) {
    UartAt(ui32Base);
    ChipUARTIntClear(ui32Base, ui32IntFlags);
}
uint32_t UARTIntStatus(uint32_t ui32Base, bool bMasked) {
    UartAt(ui32Base);
    return ChipUARTIntStatus(ui32Base, bMasked);
}
bool UARTCharsAvail(uint32_t ui32Base) {
    UartAt(ui32Base);
    return ChipUARTCharsAvail(ui32Base);
}
bool UARTSpaceAvail(uint32_t ui32Base) {
    UartAt(ui32Base);
    return ChipUARTSpaceAvail(ui32Base);
}
int32_t UARTCharGetNonBlocking(uint32_t ui32Base) {
    UartAt(ui32Base);
    return ChipUARTCharGetNonBlocking(ui32Base);
}
bool UARTCharPutNonBlocking(uint32_t ui32Base, unsigned char ucData) {
    UartAt(ui32Base);
    return ChipUARTCharPutNonBlocking(ui32Base, ucData);
}
// Its IntRegister and IntEnable calls reach the fake's operations.
void UARTIntRegister(uint32_t ui32Base, void (*pfnHandler)()) {
    UartAt(ui32Base);
    // This runs inside an operation, so the nested calls leave no entries of their own, and an
    // interrupt that they enable waits until the whole registration is done.
    ChipUARTIntRegister(ui32Base, pfnHandler);
}

// Returns the previous mask, true if interrupts were masked. What was held back is delivered by
// Run once this body ends.
bool IntMasterEnable() { return std::exchange(S().bPrimask, false); }
// Returns true if interrupts were already masked, so a caller can tell whether it is the one that
// should unmask them.
bool IntMasterDisable() { return std::exchange(S().bPrimask, true); }
void IntEnable(uint32_t ui32Interrupt) { SetNvicEnable(ui32Interrupt, true); }
void IntDisable(uint32_t ui32Interrupt) { SetNvicEnable(ui32Interrupt, false); }
void IntRegister(uint32_t ui32Interrupt, void (*pfnHandler)()) { RegisterVector(ui32Interrupt, pfnHandler); }

}  // namespace op

namespace {

// Records the call, runs its effect, then delivers what the effect made
// deliverable, as the core would right after the call.
template <typename Body>
auto Run(Copy copy, const char *pcName, std::initializer_list<uint64_t> args, Body body,
         void (*pfnHandler)() = nullptr) -> decltype(body()) {
    // Stands outside the guard below, since Record drops anything that arrives at a depth above
    // zero.
    Record(Call{copy, pcName, args, pfnHandler});
    // Restores the depth on an exception as well, such as a bad UART base. A depth left above zero
    // would silence the trace and hold back interrupts.
    struct InBody {
        InBody() { S().uDepth++; }
        ~InBody() { S().uDepth--; }
        InBody(const InBody &) = delete;
        InBody &operator=(const InBody &) = delete;
    };
    // A void result cannot be stored, hence two branches. In both, the guard must be gone before
    // ServiceInterrupts, which does nothing while the depth is above zero.
    if constexpr (std::is_void_v<decltype(body())>) {
        {
            const InBody inBody;
            body();
        }
        ServiceInterrupts();
    } else {
        // The lambda gives the guard a scope that ends once the result is taken. The caller thus
        // gets the value from before any handler ran, as with a status read just ahead of an
        // interrupt.
        auto result = [&] {
            const InBody inBody;
            return body();
        }();
        ServiceInterrupts();
        return result;
    }
}

}  // namespace
}  // namespace fake

// ---- The chip layer's symbols ---------------------------------------------------

#define FAKE_UNPACK(...) __VA_ARGS__

// Operations listed in chip/rom_api.def exist as both copies.
#define FAKE_LINKED_COPY(name, ret, params, args)                                                        \
    extern "C" ret name params {                                                                         \
        return fake::Run(fake::Copy::Linked, #name, {FAKE_UNPACK args}, [&] { return fake::op::name args; }); \
    }
// args arrives in parentheses: as it stands it is the argument list of the call, and FAKE_UNPACK
// strips the parentheses to fill the trace entry. The recorded name has no ROM_ prefix; Copy::Rom
// carries that and Text puts it back.
#define FAKE_ROM_COPY(name, ret, params, args)                                                           \
    ret ROM_##name params {                                                                              \
        return fake::Run(fake::Copy::Rom, #name, {FAKE_UNPACK args}, [&] { return fake::op::name args; });    \
    }

// An operation added to one of these lists needs a function of the same name in fake::op, or both
// expansions fail to compile.
ROM_UART_API(FAKE_LINKED_COPY)
ROM_I2C_API(FAKE_LINKED_COPY)
ROM_GPIO_API(FAKE_LINKED_COPY)
ROM_SYSCTL_API(FAKE_LINKED_COPY)
ROM_INTERRUPT_API(FAKE_LINKED_COPY)

ROM_UART_API(FAKE_ROM_COPY)
ROM_I2C_API(FAKE_ROM_COPY)
ROM_GPIO_API(FAKE_ROM_COPY)
ROM_SYSCTL_API(FAKE_ROM_COPY)
ROM_INTERRUPT_API(FAKE_ROM_COPY)

// Operations that exist only as linked copies.
extern "C" {

uint32_t SysCtlClockFreqSet(uint32_t ui32Config, uint32_t ui32SysClock) {
    return fake::Run(fake::Copy::Linked, "SysCtlClockFreqSet", {ui32Config, ui32SysClock},
                     [&] { return fake::op::SysCtlClockFreqSet(ui32Config, ui32SysClock); });
}

// No board time passes: the scheduler moves when a test calls Transmit or Idle, not during a
// delay.
void SysCtlDelay(uint32_t ui32Count) {
    fake::Run(fake::Copy::Linked, "SysCtlDelay", {ui32Count}, [&] { fake::op::SysCtlDelay(ui32Count); });
}

void GPIOPadConfigSet(uint32_t ui32Port, uint8_t ui8Pins, uint32_t ui32Strength, uint32_t ui32PadType) {
    fake::Run(fake::Copy::Linked, "GPIOPadConfigSet", {ui32Port, ui8Pins, ui32Strength, ui32PadType},
              [&] { fake::op::GPIOPadConfigSet(ui32Port, ui8Pins, ui32Strength, ui32PadType); });
}

// The handler is passed beside the integer arguments and kept in the entry's own handler field.
void IntRegister(uint32_t ui32Interrupt, void (*pfnHandler)()) {
    fake::Run(
        fake::Copy::Linked, "IntRegister", {ui32Interrupt}, [&] { fake::op::IntRegister(ui32Interrupt, pfnHandler); },
        pfnHandler);
}

void UARTIntRegister(uint32_t ui32Base, void (*pfnHandler)()) {
    fake::Run(
        fake::Copy::Linked, "UARTIntRegister", {ui32Base}, [&] { fake::op::UARTIntRegister(ui32Base, pfnHandler); },
        pfnHandler);
}

}  // extern "C"

// ---- Register access and barriers -------------------------------------------------

namespace hw {

void HostRegWrite(uint32_t ui32Addr, uint32_t ui32Value) {
    // Going through Run means that a write which makes an interrupt deliverable, such as one to
    // ISER with the line pending, enters the handler before the write returns.
    fake::Run(fake::Copy::RegWrite, "write", {ui32Addr, ui32Value}, [&] {
        auto &state = fake::S();
        uint32_t ui32First = 0;
        if (fake::NvicWord(ui32Addr, scs::NVIC_ISER0, ui32First)) {
            fake::ApplyNvicBits(state.nvicEnabled, ui32First, ui32Value, true);
        } else if (fake::NvicWord(ui32Addr, scs::NVIC_ICER0, ui32First)) {
            fake::ApplyNvicBits(state.nvicEnabled, ui32First, ui32Value, false);
        } else if (fake::NvicWord(ui32Addr, scs::NVIC_ISPR0, ui32First)) {
            fake::ApplyNvicBits(state.nvicPending, ui32First, ui32Value, true);
        } else if (fake::NvicWord(ui32Addr, scs::NVIC_ICPR0, ui32First)) {
            fake::ApplyNvicBits(state.nvicPending, ui32First, ui32Value, false);
        } else if (fake::Uart *pUart = fake::UartOf(ui32Addr)) {
            pUart->WriteRegister(ui32Addr - pUart->Base(), ui32Value);
        } else if (ui32Addr == scs::VTOR) {
            // The low bits that VTOR does not hold read back as zero, so a misaligned table
            // address would no longer match RamVectorsAddress.
            state.registers[ui32Addr] = ui32Value & scs::VTOR_OFFSET_MASK;
        } else {
            state.registers[ui32Addr] = ui32Value;
        }
    });
}

// Reads do not go through Run: they leave no trace entry, call no hook and deliver no interrupt.
uint32_t HostRegRead(uint32_t ui32Addr) {
    const auto &state = fake::S();
    uint32_t ui32First = 0;
    // The set and the clear register are two views of the same bits, so either address reads back
    // the current enables.
    if (fake::NvicWord(ui32Addr, scs::NVIC_ISER0, ui32First) || fake::NvicWord(ui32Addr, scs::NVIC_ICER0, ui32First)) {
        return fake::ReadNvicBits(state.nvicEnabled, ui32First);
    }
    if (fake::NvicWord(ui32Addr, scs::NVIC_ISPR0, ui32First) || fake::NvicWord(ui32Addr, scs::NVIC_ICPR0, ui32First)) {
        return fake::ReadNvicBits(state.nvicPending, ui32First);
    }
    if (fake::Uart *pUart = fake::UartOf(ui32Addr)) {
        // Not free of effects: reading DR takes a byte from the receive FIFO.
        return pUart->ReadRegister(ui32Addr - pUart->Base());
    }
    return fake::RegisterValue(ui32Addr);
}

void DataSyncBarrier() {
    // The barrier does nothing on the host but is recorded, so a test can check its place among
    // the register writes.
    fake::Run(fake::Copy::Barrier, "DataSyncBarrier", {}, [] {});
}

void InstructionSyncBarrier() {
    fake::Run(fake::Copy::Barrier, "InstructionSyncBarrier", {}, [] {});
}

}  // namespace hw
