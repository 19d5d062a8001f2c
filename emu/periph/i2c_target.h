// A device on an I2C bus, at the level of the lines: it watches SCL and SDA,
// finds START and STOP conditions, shifts in its address and the master's
// bytes on SCL's rising edges, and drives SDA low for its ACKs and the 0
// bits of the bytes it sends, changing SDA only on SCL's falling edges.
// What the bytes mean is the device's own (the virtual hooks).
//
// Assumptions (no device datasheet of this project gives them):
//   T1 A device changes SDA at the falling edge of SCL itself, with no
//      hold or output-valid delay; the master samples at the rising edge,
//      half a bit later, so transfers and traces come out alike.
//   T2 A device does not stretch the clock.
#pragma once

#include <cstdint>
#include <functional>

#include "periph/i2c.h"

namespace emu {

class I2cTarget {
public:
    // Pulls SDA low (true) or lets it go.
    using SdaDriver = std::function<void(bool low)>;

    I2cTarget(uint8_t address, SdaDriver sda);
    virtual ~I2cTarget() = default;
    I2cTarget(const I2cTarget&) = delete;
    I2cTarget& operator=(const I2cTarget&) = delete;

    uint8_t address() const { return m_address; }
    // Every change of a bus line, in order (I2cBus::attach).
    void lineChanged(I2cLine line, bool level);
    // True while the device holds SDA low.
    bool holdingSda() const { return m_sdaLow; }

protected:
    // The device's address with R/W came; false: no ACK (busy, say).
    virtual bool addressed(bool read) = 0;
    // A byte the master wrote; false: NACK it.
    virtual bool written(uint8_t byte) = 0;
    // The next byte to send the master.
    virtual uint8_t nextByte() = 0;
    // A STOP or a repeated START ended the transfer.
    virtual void ended() {}
    // Puts the device in the middle of sending `byte` to a master, its bit
    // `bit` (7: the MSB) on SDA, as when the master was reset mid-read.
    void strandInRead(uint8_t byte, unsigned bit);

private:
    enum class State { Idle, Address, AddressAck, Write, WriteAck, Read, ReadAck };
    void start();
    void stop();
    void sclRose();
    void sclFell();
    void sendBit();
    void driveSda(bool low);

    uint8_t m_address;
    SdaDriver m_sda;
    State m_state = State::Idle;
    bool m_scl = true;
    bool m_sdaLevel = true;
    bool m_sdaLow = false;
    bool m_read = false;
    bool m_masterAck = false;
    uint8_t m_shift = 0;
    unsigned m_bits = 0;
};

}  // namespace emu
