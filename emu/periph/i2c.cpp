// The I2C master model. The assumptions of i2c.h stand behind resetState
// (A1), the MFE handling of write (A2), readBusMonitor (A3), readStatus
// (A6, A10), command (A7, A11) and the transfer engine (A8, A9, A12); A4
// and A5 live in the board and the bus.
#include "periph/i2c.h"

#include "chip/hw_i2c.h"
#include "base/access.h"

namespace emu {

namespace i2c = hw::i2c;

namespace {
// Register bits the model keeps; the rest read as zero.
constexpr uint32_t kMsaMask = 0xFFu;
constexpr uint32_t kMdrMask = 0xFFu;
constexpr uint32_t kMtprPulselMask = 0x7u << 16;
constexpr uint32_t kMtprMask = i2c::MTPR_TPR_MASK | i2c::MTPR_HS | kMtprPulselMask;
constexpr uint32_t kIntMask = 0xFFFu;  // MIMR/MRIS bits 0..11
constexpr uint32_t kMcrMask = i2c::MCR_LPBK | i2c::MCR_MFE | i2c::MCR_SFE;
constexpr uint32_t kByteMask = 0xFFu;
constexpr uint32_t kPpHighSpeed = 1u << 0;  // PP.HS: high-speed capable (not confirmed)
constexpr uint32_t kPcHighSpeed = 1u << 0;
constexpr uint32_t kMsaReceive = 1u << 0;  // MSA.R/S
constexpr unsigned kBitsPerByte = 8;
constexpr uint32_t kHsLowParts = 2;  // high-speed timing (MTPR.HS)
constexpr uint32_t kHsHighParts = 1;
// MRIS bits of the transfer engine.
constexpr uint32_t kRisDone = 1u << 0;
constexpr uint32_t kRisNack = 1u << 4;
constexpr uint32_t kRisStart = 1u << 5;
constexpr uint32_t kRisStop = 1u << 6;
constexpr uint32_t kRisArbLost = 1u << 7;
}  // namespace

I2cMaster::I2cMaster(Scheduler& sched, ClockHz clockHz, I2cPins& pins, IrqLine irq, GuestErrorLog log)
    : m_sched(sched), m_clockHz(std::move(clockHz)), m_pins(pins), m_irq(std::move(irq)), m_log(std::move(log)) {
    resetState();
}

void I2cMaster::reset() { resetState(); }

void I2cMaster::resetState() {
    m_sched.cancel(m_event);
    m_event = 0;
    m_s = State{};
    m_s.mtpr = i2c::MTPR_RESET;
    m_bus = BusState::Idle;
    m_busy = m_waiting = false;
    m_status = 0;
    m_ops.clear();
    m_next = 0;
    releaseLines();
    updateIrq();
}

void I2cMaster::releaseLines() {
    m_pins.drive(I2cLine::Scl, false);
    m_pins.drive(I2cLine::Sda, false);
}

// BUSY: a command in progress. IDLE: none, and the bus not owned. BUSBSY:
// this master owns the bus, or a line is held low by someone else.
uint32_t I2cMaster::readStatus() const {
    const auto heldByOther = [this](I2cLine line) { return !m_pins.level(line) && !m_pins.driving(line); };
    const bool busBusy = m_bus == BusState::Owned || heldByOther(I2cLine::Scl) || heldByOther(I2cLine::Sda);
    const bool idle = !m_busy && m_bus == BusState::Idle;
    return (m_busy ? i2c::MCS_BUSY : 0u) | m_status | (idle ? i2c::MCS_IDLE : 0u) | (busBusy ? i2c::MCS_BUSBSY : 0u);
}

// The bus monitor samples the lines at the moment of the read.
uint32_t I2cMaster::readBusMonitor() const {
    return (m_pins.level(I2cLine::Scl) ? i2c::MBMON_SCL : 0u) | (m_pins.level(I2cLine::Sda) ? i2c::MBMON_SDA : 0u);
}

// Reads without effect: all but the write-only MICR and unmodelled offsets
// (guest errors). MCS and MBMON follow the lines and the transfer, which
// move only with writes (pin mux, commands) and events (the transfer's
// steps, an external hold, a device).
bool I2cMaster::readIsPure(uint32_t offset) const {
    switch (offset) {
    case i2c::MSA:
    case i2c::MCS:
    case i2c::MDR:
    case i2c::MTPR:
    case i2c::MIMR:
    case i2c::MRIS:
    case i2c::MMIS:
    case i2c::MCR:
    case i2c::MCLKOCNT:
    case i2c::MBMON:
    case i2c::MBLEN:
    case i2c::MBCNT:
    case i2c::PP:
    case i2c::PC: return true;
    default: return false;
    }
}

uint32_t I2cMaster::read(uint32_t offset, unsigned size) {
    if (!access::IsRegisterAligned(offset)) {
        guestError("unaligned I2C register access", offset);
        return 0;
    }
    uint32_t value = 0;
    switch (offset) {
    case i2c::MSA: value = m_s.msa; break;
    case i2c::MCS: value = readStatus(); break;
    case i2c::MDR: value = m_s.mdr; break;
    case i2c::MTPR: value = m_s.mtpr; break;
    case i2c::MIMR: value = m_s.mimr; break;
    case i2c::MRIS: value = m_s.mris; break;
    case i2c::MMIS: value = m_s.mris & m_s.mimr; break;
    case i2c::MCR: value = m_s.mcr; break;
    case i2c::MCLKOCNT: value = m_s.mclkocnt; break;
    case i2c::MBMON: value = readBusMonitor(); break;
    case i2c::MBLEN: value = m_s.mblen; break;
    case i2c::MBCNT: value = 0; break;  // bursts are not modelled (A11)
    case i2c::PP: value = kPpHighSpeed; break;
    case i2c::PC: value = m_s.pc; break;
    case i2c::MICR: guestError("read of write-only I2C MICR", offset); break;
    default: guestError("read of unmodelled I2C register", offset); break;
    }
    return value & access::SizeMask(size);
}

void I2cMaster::write(uint32_t offset, uint32_t value, unsigned size) {
    if (!access::IsRegisterAligned(offset)) {
        guestError("unaligned I2C register access", offset);
        return;
    }
    value &= access::SizeMask(size);
    switch (offset) {
    case i2c::MSA: m_s.msa = value & kMsaMask; break;
    case i2c::MCS: command(value); break;
    case i2c::MDR: m_s.mdr = value & kMdrMask; break;
    case i2c::MTPR: m_s.mtpr = value & kMtprMask; break;
    case i2c::MIMR: m_s.mimr = value & kIntMask; break;
    case i2c::MICR: m_s.mris &= ~(value & kIntMask); break;
    case i2c::MCR: m_s.mcr = value & kMcrMask; break;
    case i2c::MCLKOCNT: m_s.mclkocnt = value & kByteMask; break;
    case i2c::MBLEN: m_s.mblen = value & kByteMask; break;
    case i2c::PC: m_s.pc = value & kPcHighSpeed; break;
    case i2c::MRIS:
    case i2c::MMIS:
    case i2c::MBMON:
    case i2c::MBCNT:
    case i2c::PP: guestError("write to read-only I2C register", offset); break;
    default: guestError("write to unmodelled I2C register", offset); break;
    }
    updateIrq();
}

// A stop condition is SDA rising while SCL is high, so a controller can make
// one only from a state in which it holds SDA low: after a START, as the end
// of a transfer. From idle, STOP alone is no transition of the controller's
// state machine: the controller stays idle and its drivers stay released, so
// the lines and the bus monitor are untouched (A7). With the master disabled
// (MFE clear) every command is ignored.
void I2cMaster::command(uint32_t command) {
    if (m_commandListener) m_commandListener(command, m_sched.now());
    if ((m_s.mcr & i2c::MCR_MFE) == 0) return;
    if (m_busy) {
        guestError("I2C MCS written while the master is busy; command ignored", i2c::MCS);
        return;
    }
    if (unmodelled(command)) return;
    const bool start = (command & i2c::MCS_START) != 0;
    const bool runBit = (command & i2c::MCS_RUN) != 0;
    const bool stop = (command & i2c::MCS_STOP) != 0;
    if (m_bus == BusState::Idle && !(start && runBit)) {
        if (runBit || start) guestError("I2C command without START and RUN from idle; ignored", i2c::MCS);
        return;  // STOP alone from idle: nothing to do (A7)
    }
    if (!runBit && !stop) return;  // nothing the state machine acts on
    begin(command);
}

bool I2cMaster::unmodelled(uint32_t command) {
    if ((command & (i2c::MCS_BURST | i2c::MCS_QCMD)) == 0) return false;
    guestError("I2C burst and quick commands are not modelled; command ignored", i2c::MCS);
    return true;
}

// The steps of a command: a START (repeated if the bus is owned) with the
// address from MSA, a data byte each way, a STOP; what follows an address
// is decided once its ACK is known (AfterAddress).
void I2cMaster::begin(uint32_t command) {
    m_command = command;
    m_busy = true;
    m_status = 0;
    m_ops.clear();
    m_next = 0;
    const bool start = (command & i2c::MCS_START) != 0;
    const bool runBit = (command & i2c::MCS_RUN) != 0;
    if (start && runBit) {
        m_receive = (m_s.msa & kMsaReceive) != 0;
        addStart(m_bus == BusState::Owned);
        addTxByte(static_cast<uint8_t>(m_s.msa));
        m_ops.push_back(Op::AfterAddress);
    } else if (runBit) {
        addDataStage();
    } else {
        addStop();
        m_ops.push_back(Op::Done);
    }
    run();
}

void I2cMaster::addDataStage() {
    if (m_receive) addRxByte((m_command & i2c::MCS_ACK) != 0);
    else addTxByte(static_cast<uint8_t>(m_s.mdr));
    m_ops.push_back(Op::AfterData);
    if ((m_command & i2c::MCS_STOP) != 0) addStop();
    m_ops.push_back(Op::Done);
}

// From a free bus: SDA falls while SCL is high. Repeated, from an owned bus
// (SCL held low): SDA and SCL are let go, then SDA falls.
void I2cMaster::addStart(bool repeated) {
    if (repeated) {
        m_ops.insert(m_ops.end(), {Op::LowHalf, Op::SdaRelease, Op::LowHalf, Op::SclRelease, Op::WaitSclHigh,
                                   Op::HighPhase});
    } else {
        m_ops.push_back(Op::WaitBusFree);
    }
    m_ops.insert(m_ops.end(), {Op::SdaLow, Op::Started, Op::HighPhase, Op::SclLow});
}

void I2cMaster::addStop() {
    m_ops.insert(m_ops.end(), {Op::LowHalf, Op::SdaLow, Op::LowHalf, Op::SclRelease, Op::WaitSclHigh, Op::HighPhase,
                               Op::SdaRelease, Op::Stopped});
}

void I2cMaster::addBit(bool one, Op sample) {
    m_ops.insert(m_ops.end(), {Op::LowHalf, one ? Op::SdaRelease : Op::SdaLow, Op::LowHalf, Op::SclRelease,
                               Op::WaitSclHigh, sample, Op::HighPhase, Op::SclLow});
}

void I2cMaster::addTxByte(uint8_t byte) {
    for (unsigned bit = kBitsPerByte; bit-- > 0;) addBit(((byte >> bit) & 1u) != 0, Op::SampleTx);
    addBit(true, Op::SampleAck);
}

void I2cMaster::addRxByte(bool ack) {
    for (unsigned bit = 0; bit < kBitsPerByte; ++bit) addBit(true, Op::SampleRx);
    addBit(!ack, Op::Nothing);
}

// Runs steps until one has to wait for time or for a line.
void I2cMaster::run() {
    m_event = 0;
    while (m_busy && m_next < m_ops.size()) {
        if (!step(m_ops[m_next++])) return;
    }
}

void I2cMaster::linesChanged() {
    if (!m_waiting) return;
    m_waiting = false;
    m_event = m_sched.at(m_sched.now(), [this] { run(); });
}

// One step; false if the engine waits (an event or a line change resumes it).
bool I2cMaster::step(Op op) {
    const auto after = [this](Picos delay) {
        m_event = m_sched.after(delay, [this] { run(); });
        return false;
    };
    const auto waitFor = [this](bool ready) {
        if (ready) return true;
        --m_next;
        m_waiting = true;
        return false;
    };
    switch (op) {
    case Op::SdaLow: m_pins.drive(I2cLine::Sda, true); return true;
    case Op::SdaRelease: m_pins.drive(I2cLine::Sda, false); return true;
    case Op::SclLow: m_pins.drive(I2cLine::Scl, true); return true;
    case Op::SclRelease: m_pins.drive(I2cLine::Scl, false); return true;
    case Op::WaitBusFree: return waitFor(m_pins.level(I2cLine::Scl) && m_pins.level(I2cLine::Sda));
    case Op::WaitSclHigh: return waitFor(m_pins.level(I2cLine::Scl));
    case Op::LowHalf: return after(phase(m_s.mtpr & i2c::MTPR_HS ? kHsLowParts : i2c::SCL_LP) / 2);
    case Op::HighPhase: return after(phase(m_s.mtpr & i2c::MTPR_HS ? kHsHighParts : i2c::SCL_HP));
    case Op::Nothing: return true;
    case Op::SampleTx:
    case Op::SampleRx:
    case Op::SampleAck: sample(op); return m_busy;
    case Op::Started:
        m_bus = BusState::Owned;
        m_s.mris |= kRisStart;
        return true;
    case Op::Stopped:
        m_bus = BusState::Idle;
        m_s.mris |= kRisStop;
        return true;
    case Op::AfterAddress:
        if (m_acked) {
            addDataStage();
        } else {
            fail(i2c::MCS_ADRACK);
            if ((m_command & i2c::MCS_STOP) != 0) addStop();
            m_ops.push_back(Op::Done);
        }
        return true;
    case Op::AfterData:
        if (m_receive) m_s.mdr = m_shift;
        else if (!m_acked) fail(i2c::MCS_DATACK);
        return true;
    case Op::Done: finish(); return false;
    }
    return false;
}

// SDA as SCL rises. A 1 this master sends (SDA let go) that reads 0 means
// another master drives the bus: arbitration is lost, this master lets go
// of both lines and the command ends.
void I2cMaster::sample(Op op) {
    const bool sda = m_pins.level(I2cLine::Sda);
    switch (op) {
    case Op::SampleTx:
        if (!m_pins.driving(I2cLine::Sda) && !sda) {
            fail(i2c::MCS_ARBLST);
            m_s.mris |= kRisArbLost;
            releaseLines();
            m_bus = BusState::Idle;
            finish();
        }
        break;
    case Op::SampleRx:
        m_shift = static_cast<uint8_t>((m_shift << 1) | (sda ? 1 : 0));
        break;
    case Op::SampleAck: m_acked = !sda; break;
    default: break;
    }
}

void I2cMaster::fail(uint32_t status) {
    m_status |= i2c::MCS_ERROR | status;
    if (status != i2c::MCS_ARBLST) m_s.mris |= kRisNack;
}

void I2cMaster::finish() {
    m_busy = false;
    m_ops.clear();
    m_next = 0;
    m_s.mris |= kRisDone;
    updateIrq();
}

// A part of the SCL period: parts x 2 x (1 + TPR) system clocks.
Picos I2cMaster::phase(uint32_t parts) const {
    const uint32_t hz = m_clockHz ? m_clockHz() : 0;
    if (hz == 0) return 0;
    const uint64_t clocks = static_cast<uint64_t>(parts) * 2 * (1 + (m_s.mtpr & i2c::MTPR_TPR_MASK));
    return CyclesToPicos(clocks, hz);
}

void I2cMaster::updateIrq() {
    if (m_irq) m_irq((m_s.mris & m_s.mimr) != 0);
}

void I2cMaster::guestError(const char* what, uint32_t offset) const {
    if (m_log) m_log(what, offset);
}

}  // namespace emu
