// A 24xx-style serial EEPROM on an I2C bus: 32 KB (as a 24xx256), two
// address bytes (high first) that set its address pointer, page writes of
// up to 64 bytes that wrap within their page, sequential reads from the
// pointer that wrap at the end of the memory, and a write cycle after the
// STOP of a write during which it does not ACK its address (so a master
// polls for the end). Erased, every byte reads 0xFF.
//
// Assumptions: the write cycle lasts kWriteCycle (the family's maximum); a
// write whose STOP comes after a byte of the address only or none leaves the
// memory alone; the address pointer of a read moves on after every byte
// sent, ACKed or not.
#pragma once

#include <cstdint>
#include <vector>

#include "core/scheduler.h"
#include "periph/i2c_target.h"

namespace emu {

class I2cEeprom final : public I2cTarget {
public:
    static constexpr uint32_t kSize = 32 * 1024;
    static constexpr uint32_t kPageSize = 64;
    static constexpr Picos kWriteCycle = 5 * kPicosPerSecond / 1000;

    I2cEeprom(const Scheduler& sched, uint8_t address, SdaDriver sda);

    uint8_t peek(uint32_t offset) const { return m_memory.at(offset % kSize); }
    void poke(uint32_t offset, uint8_t byte) { m_memory.at(offset % kSize) = byte; }
    uint32_t pointer() const { return m_pointer; }
    // The device is in the middle of sending a byte of 0s to a master, its
    // MSB on SDA: it holds SDA low until SCL's pulses finish the byte.
    void strandMidRead() { strandInRead(0x00, 7); }

private:
    bool addressed(bool read) override;
    bool written(uint8_t byte) override;
    uint8_t nextByte() override;
    void ended() override;

    const Scheduler& m_sched;
    std::vector<uint8_t> m_memory;
    uint32_t m_pointer = 0;
    unsigned m_written = 0;  // bytes of the current write: two of address, then data
    std::vector<uint8_t> m_page;  // data of the current write, in order
    uint32_t m_pageStart = 0;
    Picos m_busyUntil = 0;
};

}  // namespace emu
