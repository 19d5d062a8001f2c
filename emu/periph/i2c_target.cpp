#include "periph/i2c_target.h"

#include <utility>

namespace emu {

namespace {
constexpr unsigned kBitsPerByte = 8;
constexpr unsigned kMsb = 7;
}  // namespace

I2cTarget::I2cTarget(uint8_t address, SdaDriver sda) : m_address(address), m_sda(std::move(sda)) {}

// SDA moving while SCL is high is a START (falling) or a STOP (rising); a
// fall this device makes itself is neither (it changes SDA with SCL low,
// but a stranded device may take SDA with SCL high).
void I2cTarget::lineChanged(I2cLine line, bool level) {
    if (line == I2cLine::Sda) {
        const bool wasHigh = m_sdaLevel;
        m_sdaLevel = level;
        if (!m_scl || m_sdaLow) return;
        if (wasHigh && !level) start();
        else if (!wasHigh && level) stop();
        return;
    }
    if (level == m_scl) return;
    m_scl = level;
    if (level) sclRose();
    else sclFell();
}

void I2cTarget::start() {
    if (m_state != State::Idle) ended();
    m_state = State::Address;
    m_shift = 0;
    m_bits = 0;
    driveSda(false);
}

void I2cTarget::stop() {
    if (m_state != State::Idle) ended();
    m_state = State::Idle;
    driveSda(false);
}

// Data is sampled while SCL rises.
void I2cTarget::sclRose() {
    switch (m_state) {
    case State::Address:
    case State::Write:
        m_shift = static_cast<uint8_t>((m_shift << 1) | (m_sdaLevel ? 1 : 0));
        ++m_bits;
        break;
    case State::ReadAck: m_masterAck = !m_sdaLevel; break;
    default: break;
    }
}

// SDA moves while SCL is low: after the eighth bit the ACK, after the ACK
// the next byte.
void I2cTarget::sclFell() {
    switch (m_state) {
    case State::Idle: break;
    case State::Address:
        if (m_bits < kBitsPerByte) break;
        m_read = (m_shift & 1u) != 0;
        if ((m_shift >> 1) == m_address && addressed(m_read)) {
            m_state = State::AddressAck;
            driveSda(true);
        } else {
            m_state = State::Idle;  // not for this device: wait for the next START
        }
        break;
    case State::AddressAck:
        if (m_read) {
            strandInRead(nextByte(), kMsb);
        } else {
            driveSda(false);
            m_state = State::Write;
            m_shift = 0;
            m_bits = 0;
        }
        break;
    case State::Write:
        if (m_bits < kBitsPerByte) break;
        if (written(m_shift)) {
            m_state = State::WriteAck;
            driveSda(true);
        } else {
            m_state = State::Idle;
        }
        break;
    case State::WriteAck:
        driveSda(false);
        m_state = State::Write;
        m_shift = 0;
        m_bits = 0;
        break;
    case State::Read:
        if (m_bits == 0) {
            driveSda(false);  // the master's ACK slot
            m_state = State::ReadAck;
        } else {
            --m_bits;
            sendBit();
        }
        break;
    case State::ReadAck:
        if (m_masterAck) strandInRead(nextByte(), kMsb);
        else m_state = State::Idle;  // NACK: the master ends the transfer
        break;
    }
}

void I2cTarget::strandInRead(uint8_t byte, unsigned bit) {
    m_state = State::Read;
    m_shift = byte;
    m_bits = bit;
    sendBit();
}

void I2cTarget::sendBit() { driveSda(((m_shift >> m_bits) & 1u) == 0); }

void I2cTarget::driveSda(bool low) {
    if (low == m_sdaLow) return;
    m_sdaLow = low;
    m_sda(low);
}

}  // namespace emu
