// The I2C0 master model. The assumptions A1-A7 of i2c.h stand behind
// resetState (A1), the MFE handling of write (A2), readBusMonitor (A3),
// readStatus (A6) and command (A7); A4 and A5 live in the board and the bus.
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
constexpr uint32_t kTransferBits = i2c::MCS_RUN | i2c::MCS_START | i2c::MCS_QCMD;
}  // namespace

I2cMaster::I2cMaster(Scheduler& sched, I2cPins& pins, IrqLine irq, GuestErrorLog log)
    : m_sched(sched), m_pins(pins), m_irq(std::move(irq)), m_log(std::move(log)) {
    resetState();
}

void I2cMaster::reset() { resetState(); }

void I2cMaster::resetState() {
    m_s = State{};
    m_s.mtpr = i2c::MTPR_RESET;
    m_pins.drive(I2cLine::Scl, false);
    m_pins.drive(I2cLine::Sda, false);
    updateIrq();
}

// IDLE: no transfer in progress (none ever is, so ERROR, ADRACK, DATACK,
// ARBLST and CLKTO stay clear). BUSBSY: a line is held low by someone other
// than this controller, so a START would have to wait.
uint32_t I2cMaster::readStatus() const {
    const auto heldByOther = [this](I2cLine line) { return !m_pins.level(line) && !m_pins.driving(line); };
    const bool busy = heldByOther(I2cLine::Scl) || heldByOther(I2cLine::Sda);
    return i2c::MCS_IDLE | (busy ? i2c::MCS_BUSBSY : 0u);
}

// The bus monitor samples the lines at the moment of the read.
uint32_t I2cMaster::readBusMonitor() const {
    return (m_pins.level(I2cLine::Scl) ? i2c::MBMON_SCL : 0u) | (m_pins.level(I2cLine::Sda) ? i2c::MBMON_SDA : 0u);
}

// Reads without effect: all but the write-only MICR and unmodelled offsets
// (guest errors). MCS's BUSBSY and MBMON follow the lines, which move only
// with writes (pin mux, commands) and the bus's events (an external hold).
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
    case i2c::MBCNT: value = 0; break;  // no burst ever runs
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
// the lines and the bus monitor are untouched. (No brief low pulse on SDA is
// modelled.) With the master disabled (MFE clear) every command is ignored.
void I2cMaster::command(uint32_t command) {
    if (m_commandListener) m_commandListener(command, m_sched.now());
    if ((m_s.mcr & i2c::MCR_MFE) == 0) return;
    if ((command & kTransferBits) != 0) {
        guestError("I2C transfers are not modelled; command ignored", i2c::MCS);
    }
    // STOP alone (with or without ACK, HS or BURST) from idle: nothing to do.
}

void I2cMaster::updateIrq() {
    if (m_irq) m_irq((m_s.mris & m_s.mimr) != 0);
}

void I2cMaster::guestError(const char* what, uint32_t offset) const {
    if (m_log) m_log(what, offset);
}

}  // namespace emu
