#include "periph/uart.h"

#include <cassert>
#include <iterator>

#include "chip/hw_sysctl.h"
#include "chip/hw_uart.h"
#include "periph/access.h"

namespace emu {

namespace uart = hw::uart;

namespace {
constexpr uint32_t kIbrdMask = 0xFFFFu;
constexpr uint32_t kFbrdMask = 0x3Fu;
constexpr uint32_t kFbrdScale = 64;  // FBRD counts 1/64 of a divisor step
constexpr uint32_t kLcrhMask = 0xFFu;
constexpr uint32_t kCtlMask = 0xCFBFu;  // bits 0..5, 7..11, 14, 15
constexpr uint32_t kIflsMask = uart::IFLS_TX_MASK | uart::IFLS_RX_MASK;
constexpr uint32_t kIntMask = uart::INT_ALL | (0x3u << 16);  // with the DMA bits
constexpr uint32_t kRsrMask = 0xFu;
constexpr uint32_t kIlprMask = 0xFFu;
constexpr uint32_t kDmactlMask = 0x7u;
constexpr uint32_t kCcMask = 0xFu;
constexpr uint32_t kCcAltClock = 5;  // CC.CS: the alternate clock (PIOSC at reset)
// Capabilities read from PP: none of smart card, 9-bit or modem lines is
// modelled, so none is claimed.
constexpr uint32_t kPp = 0;

constexpr uint32_t kSampling = 16;      // clocks per bit
constexpr uint32_t kSamplingHse = 8;    // with CTL.HSE
constexpr unsigned kBaseDataBits = 5;   // WLEN 0
constexpr unsigned kHoldingDepth = 1;   // FIFOs off
constexpr unsigned kEighths = 8;

// IFLS encodings in eighths of the FIFO: TX fires at or below, RX at or
// above the level. 5..7 are reserved.
constexpr unsigned kTxEighths[] = {1, 2, 4, 6, 7};
constexpr unsigned kRxEighths[] = {1, 2, 4, 6, 7};
}  // namespace

Uart::Uart(Scheduler& sched, ClockSource clock, IrqLine irq, GuestErrorLog log)
    : m_sched(sched), m_clock(std::move(clock)), m_irq(std::move(irq)), m_log(std::move(log)) {
    resetState();
}

Uart::~Uart() {
    m_sched.cancel(m_shiftEvent);
    m_sched.cancel(m_timeoutEvent);
}

void Uart::reset() { resetState(); }

void Uart::resetState() {
    m_sched.cancel(m_shiftEvent);
    m_sched.cancel(m_timeoutEvent);
    m_shiftEvent = m_timeoutEvent = 0;
    m_shifting = false;
    m_txFifo.clear();
    m_rxFifo.clear();
    m_s = State{};
    m_s.ctl = uart::CTL_RESET;
    m_s.ifls = uart::IFLS_RESET;
    updateIrq();
}

// ---- Line settings ----

unsigned Uart::fifoDepth() const { return (m_s.lcrh & uart::LCRH_FEN) != 0 ? uart::FIFO_DEPTH : kHoldingDepth; }

unsigned Uart::txTrigger() const {
    const uint32_t ui32Sel = m_s.ifls & uart::IFLS_TX_MASK;
    return ui32Sel < std::size(kTxEighths) ? uart::FIFO_DEPTH * kTxEighths[ui32Sel] / kEighths : 0;
}

unsigned Uart::rxTrigger() const {
    if ((m_s.lcrh & uart::LCRH_FEN) == 0) return 1;
    const uint32_t ui32Sel = (m_s.ifls & uart::IFLS_RX_MASK) >> uart::IFLS_RX_SHIFT;
    return ui32Sel < std::size(kRxEighths) ? uart::FIFO_DEPTH * kRxEighths[ui32Sel] / kEighths : uart::FIFO_DEPTH;
}

// Start bit, data bits, parity bit, stop bits.
unsigned Uart::frameBits() const {
    const unsigned uiData = kBaseDataBits + ((m_s.lcrh & uart::LCRH_WLEN_MASK) >> uart::LCRH_WLEN_SHIFT);
    const unsigned uiParity = (m_s.lcrh & uart::LCRH_PEN) != 0 ? 1 : 0;
    const unsigned uiStop = (m_s.lcrh & uart::LCRH_STP2) != 0 ? 2 : 1;
    return 1 + uiData + uiParity + uiStop;
}

uint32_t Uart::clockHz() const {
    if ((m_s.cc & kCcMask) == kCcAltClock) return hw::sysctl::PIOSC_HZ;
    return m_clock ? m_clock() : 0;
}

// Bit time = sampling x (IBRD + FBRD/64) UART clocks, from the latched
// divisor.
Picos Uart::bitTime() const {
    const uint64_t ui64Hz = clockHz();
    const uint64_t ui64Divisor = uint64_t{m_s.ibrdLatched} * kFbrdScale + m_s.fbrdLatched;
    if (ui64Hz == 0 || m_s.ibrdLatched == 0) return 0;
    const uint64_t ui64Sampling = (m_s.ctl & uart::CTL_HSE) != 0 ? kSamplingHse : kSampling;
    return CyclesToPicos(ui64Sampling * ui64Divisor, ui64Hz * kFbrdScale);
}

Picos Uart::frameTime() const { return bitTime() * frameBits(); }

bool Uart::txEnabled() const {
    return (m_s.ctl & (uart::CTL_UARTEN | uart::CTL_TXE)) == (uart::CTL_UARTEN | uart::CTL_TXE);
}

bool Uart::rxEnabled() const {
    return (m_s.ctl & (uart::CTL_UARTEN | uart::CTL_RXE)) == (uart::CTL_UARTEN | uart::CTL_RXE);
}

// ---- Transmit ----

// A byte queued while the FIFO is full is lost (the flags said so).
void Uart::writeData(uint32_t ui32Value) {
    if (m_txFifo.size() >= fifoDepth()) {
        guestError("UART DR write with the transmit FIFO full; byte lost", uart::DR);
        return;
    }
    m_txFifo.push_back(static_cast<uint8_t>(ui32Value & uart::DR_DATA_MASK));
    // Refilling above the trigger level withdraws the transmit interrupt;
    // in EOT mode any new byte does.
    const bool bEot = (m_s.ctl & uart::CTL_EOT) != 0;
    if (bEot || m_txFifo.size() > txTrigger()) m_s.ris &= ~uart::INT_TX;
    startNextByte();
}

// The shifter takes the next byte when it is idle and the transmitter is
// enabled. The transmit interrupt is raised when this take makes the FIFO
// level pass down through the trigger level: a crossing, not a level.
void Uart::startNextByte() {
    if (m_shifting || m_txFifo.empty() || !txEnabled()) return;
    const Picos tBit = bitTime();
    if (tBit == 0) {
        guestError("UART transmit with a zero baud divisor or clock", uart::IBRD);
        return;
    }
    const size_t uiBefore = m_txFifo.size();
    m_shiftByte = m_txFifo.front();
    m_txFifo.pop_front();
    m_shifting = true;
    m_shiftStart = m_sched.now();
    m_shiftBit = tBit;
    m_shiftEvent = m_sched.after(tBit * frameBits(), [this] { finishByte(); });
    const bool bEot = (m_s.ctl & uart::CTL_EOT) != 0;
    const unsigned uiTrigger = (m_s.lcrh & uart::LCRH_FEN) != 0 ? txTrigger() : 0;
    if (!bEot && uiBefore > uiTrigger && m_txFifo.size() <= uiTrigger) m_s.ris |= uart::INT_TX;
    updateIrq();
}

// The stop bit has ended. The next byte follows with no gap; in EOT mode an
// empty FIFO now raises the transmit interrupt.
void Uart::finishByte() {
    m_shiftEvent = 0;
    m_shifting = false;
    if (m_txListener) m_txListener(m_shiftByte, m_shiftStart, m_shiftBit);
    if ((m_s.ctl & uart::CTL_EOT) != 0 && m_txFifo.empty()) m_s.ris |= uart::INT_TX;
    startNextByte();
    updateIrq();
}

// ---- Receive ----

bool Uart::receive(uint8_t ui8Byte, uint32_t ui32Errors) {
    if (!rxEnabled()) return false;
    if (m_rxFifo.size() >= fifoDepth()) {
        m_s.rsr |= uart::DR_OE >> 8;
        m_s.ris |= uart::INT_OE;
        updateIrq();
        return false;
    }
    const uint32_t ui32Flags = ui32Errors & (uart::DR_FE | uart::DR_PE);
    m_rxFifo.push_back(static_cast<uint16_t>(ui8Byte | ui32Flags));
    if (ui32Flags & uart::DR_FE) m_s.ris |= uart::INT_FE;
    if (ui32Flags & uart::DR_PE) m_s.ris |= uart::INT_PE;
    if (m_rxFifo.size() >= rxTrigger()) m_s.ris |= uart::INT_RX;
    // Each arrival restarts the time-out.
    m_sched.cancel(m_timeoutEvent);
    m_timeoutEvent = 0;
    if (const Picos tBit = bitTime(); tBit != 0) {
        m_timeoutEvent = m_sched.after(tBit * kRxTimeoutBits, [this] { rxTimeout(); });
    }
    updateIrq();
    return true;
}

void Uart::rxTimeout() {
    m_timeoutEvent = 0;
    if (!m_rxFifo.empty()) m_s.ris |= uart::INT_RT;
    updateIrq();
}

// Reading below the trigger level withdraws RX; emptying the FIFO withdraws
// RT and stops its timer.
uint32_t Uart::readData() {
    if (m_rxFifo.empty()) return 0;
    const uint32_t ui32Value = m_rxFifo.front();
    m_rxFifo.pop_front();
    // RSR holds the errors of the characters read until ECR clears it.
    m_s.rsr |= (ui32Value & (uart::DR_FE | uart::DR_PE)) >> 8;
    if (m_rxFifo.size() < rxTrigger()) m_s.ris &= ~uart::INT_RX;
    if (m_rxFifo.empty()) {
        m_s.ris &= ~uart::INT_RT;
        m_sched.cancel(m_timeoutEvent);
        m_timeoutEvent = 0;
    }
    return ui32Value;
}

uint32_t Uart::readFlags() const {
    const unsigned uiDepth = fifoDepth();
    uint32_t ui32Fr = 0;
    if (m_shifting || !m_txFifo.empty()) ui32Fr |= uart::FR_BUSY;
    if (m_rxFifo.empty()) ui32Fr |= uart::FR_RXFE;
    if (m_txFifo.size() >= uiDepth) ui32Fr |= uart::FR_TXFF;
    if (m_rxFifo.size() >= uiDepth) ui32Fr |= uart::FR_RXFF;
    if (m_txFifo.empty()) ui32Fr |= uart::FR_TXFE;
    return ui32Fr;
}

// ---- Register dispatch ----

uint32_t Uart::read(uint32_t ui32Offset, unsigned uiSize) {
    if (!access::IsRegisterAligned(ui32Offset)) {
        guestError("unaligned UART register access", ui32Offset);
        return 0;
    }
    uint32_t ui32Value = 0;
    switch (ui32Offset) {
    case uart::DR: ui32Value = readData(); break;
    case uart::RSR: ui32Value = m_s.rsr; break;
    case uart::FR: ui32Value = readFlags(); break;
    case uart::ILPR: ui32Value = m_s.ilpr; break;
    case uart::IBRD: ui32Value = m_s.ibrd; break;
    case uart::FBRD: ui32Value = m_s.fbrd; break;
    case uart::LCRH: ui32Value = m_s.lcrh; break;
    case uart::CTL: ui32Value = m_s.ctl; break;
    case uart::IFLS: ui32Value = m_s.ifls; break;
    case uart::IM: ui32Value = m_s.im; break;
    case uart::RIS: ui32Value = m_s.ris; break;
    case uart::MIS: ui32Value = m_s.ris & m_s.im; break;
    case uart::DMACTL: ui32Value = m_s.dmactl; break;
    case uart::PP: ui32Value = kPp; break;
    case uart::CC: ui32Value = m_s.cc; break;
    case uart::ICR: guestError("read of write-only UART ICR", ui32Offset); break;
    default: guestError("read of unmodelled UART register", ui32Offset); break;
    }
    updateIrq();
    return ui32Value & access::SizeMask(uiSize);
}

void Uart::write(uint32_t ui32Offset, uint32_t ui32Value, unsigned uiSize) {
    if (!access::IsRegisterAligned(ui32Offset)) {
        guestError("unaligned UART register access", ui32Offset);
        return;
    }
    ui32Value &= access::SizeMask(uiSize);
    switch (ui32Offset) {
    case uart::DR: writeData(ui32Value); break;
    case uart::RSR: m_s.rsr = 0; break;  // ECR: any write clears the errors
    case uart::ILPR: m_s.ilpr = ui32Value & kIlprMask; break;
    case uart::IBRD: m_s.ibrd = ui32Value & kIbrdMask; break;
    case uart::FBRD: m_s.fbrd = ui32Value & kFbrdMask; break;
    case uart::LCRH:
        // The divisor takes effect with an LCRH write (for the next byte).
        m_s.lcrh = ui32Value & kLcrhMask;
        m_s.ibrdLatched = m_s.ibrd;
        m_s.fbrdLatched = m_s.fbrd;
        startNextByte();
        break;
    case uart::CTL:
        m_s.ctl = ui32Value & kCtlMask;
        startNextByte();
        break;
    case uart::IFLS:
        if ((ui32Value & uart::IFLS_TX_MASK) >= std::size(kTxEighths) ||
            ((ui32Value & uart::IFLS_RX_MASK) >> uart::IFLS_RX_SHIFT) >= std::size(kRxEighths)) {
            guestError("UART IFLS: reserved trigger level", ui32Offset);
        }
        m_s.ifls = ui32Value & kIflsMask;
        break;
    case uart::IM: m_s.im = ui32Value & kIntMask; break;
    case uart::ICR: m_s.ris &= ~(ui32Value & kIntMask); break;
    case uart::DMACTL: m_s.dmactl = ui32Value & kDmactlMask; break;
    case uart::CC: m_s.cc = ui32Value & kCcMask; break;
    case uart::FR:
    case uart::RIS:
    case uart::MIS:
    case uart::PP: guestError("write to read-only UART register", ui32Offset); break;
    default: guestError("write to unmodelled UART register", ui32Offset); break;
    }
    updateIrq();
}

// All UART events share one interrupt line; it is only driven on a change.
void Uart::updateIrq() {
    const bool bLevel = (m_s.ris & m_s.im) != 0;
    if (bLevel == m_irqLevel) return;
    m_irqLevel = bLevel;
    if (m_irq) m_irq(bLevel);
}

void Uart::guestError(const char* pcWhat, uint32_t ui32Offset) const {
    if (m_log) m_log(pcWhat, ui32Offset);
}

}  // namespace emu
