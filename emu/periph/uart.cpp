#include "periph/uart.h"

#include <cassert>
#include <iterator>

#include "chip/hw_sysctl.h"
#include "chip/hw_uart.h"
#include "base/access.h"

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
    const uint32_t sel = m_s.ifls & uart::IFLS_TX_MASK;
    return sel < std::size(kTxEighths) ? uart::FIFO_DEPTH * kTxEighths[sel] / kEighths : 0;
}

unsigned Uart::rxTrigger() const {
    if ((m_s.lcrh & uart::LCRH_FEN) == 0) return 1;
    const uint32_t sel = (m_s.ifls & uart::IFLS_RX_MASK) >> uart::IFLS_RX_SHIFT;
    return sel < std::size(kRxEighths) ? uart::FIFO_DEPTH * kRxEighths[sel] / kEighths : uart::FIFO_DEPTH;
}

UartFrame UartFrame::FromLcrh(uint32_t lcrh) {
    UartFrame f;
    f.dataBits = kBaseDataBits + ((lcrh & uart::LCRH_WLEN_MASK) >> uart::LCRH_WLEN_SHIFT);
    f.parity = (lcrh & uart::LCRH_PEN) != 0;
    f.evenParity = (lcrh & uart::LCRH_EPS) != 0;
    f.stickParity = (lcrh & uart::LCRH_SPS) != 0;
    f.stopBits = (lcrh & uart::LCRH_STP2) != 0 ? 2 : 1;
    return f;
}

std::vector<bool> UartFrame::levels(uint8_t byte) const {
    std::vector<bool> bits{false};  // start bit
    unsigned ones = 0;
    for (unsigned i = 0; i < dataBits; ++i) {
        const bool b = ((byte >> i) & 1u) != 0;
        ones += b ? 1 : 0;
        bits.push_back(b);
    }
    if (parity) {
        if (stickParity) bits.push_back(!evenParity);
        else bits.push_back(evenParity ? (ones % 2) != 0 : (ones % 2) == 0);
    }
    bits.insert(bits.end(), stopBits, true);
    return bits;
}

uint32_t Uart::clockHz() const {
    if ((m_s.cc & kCcMask) == kCcAltClock) return hw::sysctl::PIOSC_HZ;
    return m_clock ? m_clock() : 0;
}

// Bit time = sampling x (IBRD + FBRD/64) UART clocks, from the latched
// divisor.
Picos Uart::bitTime() const {
    const uint64_t hz = clockHz();
    const uint64_t divisor = uint64_t{m_s.ibrdLatched} * kFbrdScale + m_s.fbrdLatched;
    if (hz == 0 || m_s.ibrdLatched == 0) return 0;
    const uint64_t sampling = (m_s.ctl & uart::CTL_HSE) != 0 ? kSamplingHse : kSampling;
    return CyclesToPicos(sampling * divisor, hz * kFbrdScale);
}

Picos Uart::frameTime() const { return bitTime() * frame().bits(); }

bool Uart::txEnabled() const {
    return (m_s.ctl & (uart::CTL_UARTEN | uart::CTL_TXE)) == (uart::CTL_UARTEN | uart::CTL_TXE);
}

bool Uart::rxEnabled() const {
    return (m_s.ctl & (uart::CTL_UARTEN | uart::CTL_RXE)) == (uart::CTL_UARTEN | uart::CTL_RXE);
}

// ---- Transmit ----

// A byte queued while the FIFO is full is lost (the flags said so).
void Uart::writeData(uint32_t value) {
    if (m_txFifo.size() >= fifoDepth()) {
        guestError("UART DR write with the transmit FIFO full; byte lost", uart::DR);
        return;
    }
    m_txFifo.push_back(static_cast<uint8_t>(value & uart::DR_DATA_MASK));
    // Refilling above the trigger level withdraws the transmit interrupt;
    // in EOT mode any new byte does.
    const bool eot = (m_s.ctl & uart::CTL_EOT) != 0;
    if (eot || m_txFifo.size() > txTrigger()) m_s.ris &= ~uart::INT_TX;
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
    const size_t before = m_txFifo.size();
    m_shiftByte = m_txFifo.front();
    m_txFifo.pop_front();
    m_shifting = true;
    m_shiftStart = m_sched.now();
    m_shiftBit = tBit;
    m_shiftEvent = m_sched.after(tBit * frame().bits(), [this] { finishByte(); });
    const bool eot = (m_s.ctl & uart::CTL_EOT) != 0;
    const unsigned trigger = (m_s.lcrh & uart::LCRH_FEN) != 0 ? txTrigger() : 0;
    if (!eot && before > trigger && m_txFifo.size() <= trigger) m_s.ris |= uart::INT_TX;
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

bool Uart::testDrainThroughTxLevel() {
    const unsigned trigger = (m_s.lcrh & uart::LCRH_FEN) != 0 ? txTrigger() : 0;
    if (!m_shifting || m_txFifo.size() <= trigger) return false;
    while (m_shifting && m_txFifo.size() > trigger) {
        m_sched.cancel(m_shiftEvent);
        finishByte();
    }
    return true;
}

// ---- Receive ----

bool Uart::receive(uint8_t byte, uint32_t errors) {
    if (!rxEnabled()) return false;
    if (m_rxFifo.size() >= fifoDepth()) {
        m_s.rsr |= uart::DR_OE >> 8;
        m_s.ris |= uart::INT_OE;
        updateIrq();
        return false;
    }
    const uint32_t flags = errors & (uart::DR_FE | uart::DR_PE);
    m_rxFifo.push_back(static_cast<uint16_t>(byte | flags));
    if (flags & uart::DR_FE) m_s.ris |= uart::INT_FE;
    if (flags & uart::DR_PE) m_s.ris |= uart::INT_PE;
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
    const uint32_t value = m_rxFifo.front();
    m_rxFifo.pop_front();
    // RSR holds the errors of the characters read until ECR clears it.
    m_s.rsr |= (value & (uart::DR_FE | uart::DR_PE)) >> 8;
    if (m_rxFifo.size() < rxTrigger()) m_s.ris &= ~uart::INT_RX;
    if (m_rxFifo.empty()) {
        m_s.ris &= ~uart::INT_RT;
        m_sched.cancel(m_timeoutEvent);
        m_timeoutEvent = 0;
    }
    return value;
}

uint32_t Uart::readFlags() const {
    const unsigned depth = fifoDepth();
    uint32_t fr = 0;
    if (m_shifting || !m_txFifo.empty()) fr |= uart::FR_BUSY;
    if (m_rxFifo.empty()) fr |= uart::FR_RXFE;
    if (m_txFifo.size() >= depth) fr |= uart::FR_TXFF;
    if (m_rxFifo.size() >= depth) fr |= uart::FR_RXFF;
    if (m_txFifo.empty()) fr |= uart::FR_TXFE;
    return fr;
}

// ---- Register dispatch ----

// Reads without effect: all but DR (pops the receive FIFO and clears RX,
// RT and the time-out), the write-only ICR and unmodelled offsets (guest
// errors). FR moves only with writes and the shifter's and receive line's
// events.
bool Uart::readIsPure(uint32_t offset) const {
    switch (offset) {
    case uart::RSR:
    case uart::FR:
    case uart::ILPR:
    case uart::IBRD:
    case uart::FBRD:
    case uart::LCRH:
    case uart::CTL:
    case uart::IFLS:
    case uart::IM:
    case uart::RIS:
    case uart::MIS:
    case uart::DMACTL:
    case uart::PP:
    case uart::CC: return true;
    default: return false;
    }
}

uint32_t Uart::read(uint32_t offset, unsigned size) {
    if (!access::IsRegisterAligned(offset)) {
        guestError("unaligned UART register access", offset);
        return 0;
    }
    uint32_t value = 0;
    switch (offset) {
    case uart::DR: value = readData(); break;
    case uart::RSR: value = m_s.rsr; break;
    case uart::FR: value = readFlags(); break;
    case uart::ILPR: value = m_s.ilpr; break;
    case uart::IBRD: value = m_s.ibrd; break;
    case uart::FBRD: value = m_s.fbrd; break;
    case uart::LCRH: value = m_s.lcrh; break;
    case uart::CTL: value = m_s.ctl; break;
    case uart::IFLS: value = m_s.ifls; break;
    case uart::IM: value = m_s.im; break;
    case uart::RIS: value = m_s.ris; break;
    case uart::MIS: value = m_s.ris & m_s.im; break;
    case uart::DMACTL: value = m_s.dmactl; break;
    case uart::PP: value = kPp; break;
    case uart::CC: value = m_s.cc; break;
    case uart::ICR: guestError("read of write-only UART ICR", offset); break;
    default: guestError("read of unmodelled UART register", offset); break;
    }
    updateIrq();
    return value & access::SizeMask(size);
}

void Uart::write(uint32_t offset, uint32_t value, unsigned size) {
    if (!access::IsRegisterAligned(offset)) {
        guestError("unaligned UART register access", offset);
        return;
    }
    value &= access::SizeMask(size);
    switch (offset) {
    case uart::DR: writeData(value); break;
    case uart::RSR: m_s.rsr = 0; break;  // ECR: any write clears the errors
    case uart::ILPR: m_s.ilpr = value & kIlprMask; break;
    case uart::IBRD: m_s.ibrd = value & kIbrdMask; break;
    case uart::FBRD: m_s.fbrd = value & kFbrdMask; break;
    case uart::LCRH:
        // The divisor takes effect with an LCRH write (for the next byte).
        m_s.lcrh = value & kLcrhMask;
        m_s.ibrdLatched = m_s.ibrd;
        m_s.fbrdLatched = m_s.fbrd;
        startNextByte();
        break;
    case uart::CTL:
        m_s.ctl = value & kCtlMask;
        startNextByte();
        break;
    case uart::IFLS:
        if ((value & uart::IFLS_TX_MASK) >= std::size(kTxEighths) ||
            ((value & uart::IFLS_RX_MASK) >> uart::IFLS_RX_SHIFT) >= std::size(kRxEighths)) {
            guestError("UART IFLS: reserved trigger level", offset);
        }
        m_s.ifls = value & kIflsMask;
        break;
    case uart::IM: m_s.im = value & kIntMask; break;
    case uart::ICR: m_s.ris &= ~(value & kIntMask); break;
    case uart::DMACTL: m_s.dmactl = value & kDmactlMask; break;
    case uart::CC: m_s.cc = value & kCcMask; break;
    case uart::FR:
    case uart::RIS:
    case uart::MIS:
    case uart::PP: guestError("write to read-only UART register", offset); break;
    default: guestError("write to unmodelled UART register", offset); break;
    }
    updateIrq();
}

// All UART events share one interrupt line; it is only driven on a change.
void Uart::updateIrq() {
    const bool level = (m_s.ris & m_s.im) != 0;
    if (level == m_irqLevel) return;
    m_irqLevel = level;
    if (m_irq) m_irq(level);
}

void Uart::guestError(const char* what, uint32_t offset) const {
    if (m_log) m_log(what, offset);
}

}  // namespace emu
