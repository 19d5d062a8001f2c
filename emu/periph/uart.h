// One UART: 16-entry FIFOs each way, a transmit shifter timed from the
// latched baud divisor, the level-crossing transmit interrupt, the receive
// trigger level and the receive time-out.
//
// Bytes written to DR are queued even while the UART is disabled and go out
// once UARTEN and TXE are set. Clearing UARTEN or TXE lets the byte in the
// shifter finish and then stops. The model does not see clock gating: a gated
// UART's shifter keeps running (the board blocks register access only).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "core/scheduler.h"
#include "periph/peripheral.h"

namespace emu {

// The shape of a frame on the line under the LCRH settings: a start bit,
// 5 to 8 data bits LSB first, an optional parity bit, one or two stop bits.
struct UartFrame {
    static constexpr unsigned kMaxBits = 12;  // start, 8 data, parity, 2 stop

    static UartFrame FromLcrh(uint32_t lcrh);
    unsigned bits() const { return 1 + dataBits + (parity ? 1 : 0) + stopBits; }
    // The line level of each bit of the frame that carries byte, in order.
    std::vector<bool> levels(uint8_t byte) const;

    unsigned dataBits = 8;
    bool parity = false;
    bool evenParity = false;
    bool stickParity = false;  // the parity bit is the constant !evenParity
    unsigned stopBits = 1;
};

class Uart final : public Peripheral {
public:
    using ClockSource = std::function<uint32_t()>;
    // Called when a byte's stop bit ends; bit n of the frame started at
    // tStart + n * tBit.
    using TxListener = std::function<void(uint8_t byte, Picos tStart, Picos tBit)>;

    // Bit periods of silence after the last arrival that raise RT.
    static constexpr unsigned kRxTimeoutBits = 32;

    // clock gives the UART clock in Hz when CC selects the system clock.
    Uart(Scheduler& sched, ClockSource clock, IrqLine irq, GuestErrorLog log = {});
    ~Uart() override;
    Uart(const Uart&) = delete;
    Uart& operator=(const Uart&) = delete;

    uint32_t read(uint32_t offset, unsigned size) override;
    void write(uint32_t offset, uint32_t value, unsigned size) override;
    bool readIsPure(uint32_t offset) const override;
    // Software reset: registers to reset values, FIFOs emptied, scheduled
    // shifter and time-out events cancelled.
    void reset() override;

    // What a DR read would return, without popping the receive FIFO (a
    // debugger's view).
    uint32_t peekData() const { return m_rxFifo.empty() ? 0u : m_rxFifo.front(); }

    void setTxListener(TxListener fn) { m_txListener = std::move(fn); }
    // A byte arrives on the receive line now, with the errors its frame had
    // (DR_FE, DR_PE: kept with the byte as DR reads it, and raised as
    // interrupt status). False if it was lost: receiver disabled, or FIFO
    // full (overrun, OE set).
    bool receive(uint8_t byte, uint32_t errors = 0);
    // Bit and frame time of the current line settings (latched divisor,
    // LCRH, HSE, clock); 0 while the divisor or clock is zero.
    Picos bitTime() const;
    UartFrame frame() const { return UartFrame::FromLcrh(m_s.lcrh); }
    Picos frameTime() const;
    bool txBusy() const { return m_shifting; }

    // Test support, for placing a transmit interrupt at a chosen instant:
    // the transmit FIFO falls through its trigger level now, as it would
    // had the bytes ahead of it been on a faster line. The byte in the
    // shifter and the next ones complete at once, in order, each reported
    // to the listener, until a take leaves the FIFO at the level (the
    // crossing raises TX as a real take does); the byte then taken shifts
    // at the line's rate. False, with nothing sent, if the FIFO is at or
    // below the level already (no crossing can come before a refill) or
    // the shifter is idle.
    bool testDrainThroughTxLevel();

private:
    // reset() without virtual dispatch, for the constructor too.
    void resetState();
    struct State {
        uint32_t rsr = 0;
        uint32_t ilpr = 0;
        uint32_t ibrd = 0;
        uint32_t fbrd = 0;
        uint32_t lcrh = 0;
        uint32_t ctl = 0;
        uint32_t ifls = 0;
        uint32_t im = 0;
        uint32_t ris = 0;
        uint32_t dmactl = 0;
        uint32_t cc = 0;
        uint32_t ibrdLatched = 0;  // divisor in use, latched by an LCRH write
        uint32_t fbrdLatched = 0;
    };

    unsigned fifoDepth() const;
    unsigned txTrigger() const;
    unsigned rxTrigger() const;
    uint32_t clockHz() const;
    bool txEnabled() const;
    bool rxEnabled() const;
    uint32_t readFlags() const;
    uint32_t readData();
    void writeData(uint32_t value);
    void startNextByte();
    void finishByte();
    void rxTimeout();
    void updateIrq();
    void guestError(const char* what, uint32_t offset) const;

    Scheduler& m_sched;
    ClockSource m_clock;
    IrqLine m_irq;
    GuestErrorLog m_log;
    State m_s;
    std::deque<uint8_t> m_txFifo;
    std::deque<uint16_t> m_rxFifo;  // data and error bits as DR reads them
    bool m_shifting = false;
    uint8_t m_shiftByte = 0;
    Picos m_shiftStart = 0;
    Picos m_shiftBit = 0;
    Scheduler::EventId m_shiftEvent = 0;
    Scheduler::EventId m_timeoutEvent = 0;
    bool m_irqLevel = false;
    TxListener m_txListener;
};

}  // namespace emu
