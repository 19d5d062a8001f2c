// A simple sensor on an I2C bus: a file of 256 byte registers behind a
// register pointer. A write's first byte sets the pointer, the bytes after
// it go into the registers from there; a read sends the registers from the
// pointer; the pointer moves on after each byte and wraps at 256. Registers
// read 0 until written (by the master or the host, setRegister).
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "periph/i2c_target.h"

namespace emu {

class I2cSensor final : public I2cTarget {
public:
    I2cSensor(uint8_t address, SdaDriver sda) : I2cTarget(address, std::move(sda)) {}

    uint8_t registerValue(uint8_t reg) const { return m_registers[reg]; }
    void setRegister(uint8_t reg, uint8_t value) { m_registers[reg] = value; }
    uint8_t pointer() const { return m_pointer; }

private:
    bool addressed(bool /*read*/) override {
        m_pointerSet = false;
        return true;
    }
    bool written(uint8_t byte) override {
        if (!m_pointerSet) {
            m_pointer = byte;
            m_pointerSet = true;
        } else {
            m_registers[m_pointer++] = byte;
        }
        return true;
    }
    uint8_t nextByte() override { return m_registers[m_pointer++]; }

    std::array<uint8_t, 256> m_registers{};
    uint8_t m_pointer = 0;
    bool m_pointerSet = false;
};

}  // namespace emu
