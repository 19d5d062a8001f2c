#include "periph/i2c_eeprom.h"

#include <utility>

namespace emu {

namespace {
constexpr uint8_t kErased = 0xFF;
constexpr unsigned kAddressBytes = 2;
constexpr uint32_t kAddressMask = I2cEeprom::kSize - 1;
}  // namespace

I2cEeprom::I2cEeprom(const Scheduler& sched, uint8_t address, SdaDriver sda)
    : I2cTarget(address, std::move(sda)), m_sched(sched), m_memory(kSize, kErased) {}

// During a write cycle the device does not answer.
bool I2cEeprom::addressed(bool /*read*/) {
    if (m_sched.now() < m_busyUntil) return false;
    m_written = 0;
    m_page.clear();
    return true;
}

bool I2cEeprom::written(uint8_t byte) {
    if (m_written < kAddressBytes) {
        m_pointer = m_written == 0 ? static_cast<uint32_t>(byte) << 8 : (m_pointer | byte);
        m_pointer &= kAddressMask;
        m_pageStart = m_pointer;
    } else if (m_page.size() < kPageSize) {
        m_page.push_back(byte);
    } else {
        // Past a page: the pointer wraps within it, later bytes replace earlier ones.
        m_page[(m_written - kAddressBytes) % kPageSize] = byte;
    }
    ++m_written;
    return true;
}

uint8_t I2cEeprom::nextByte() {
    const uint8_t byte = m_memory[m_pointer];
    m_pointer = (m_pointer + 1) & kAddressMask;
    return byte;
}

// A write's data goes into its page, wrapping at the page's end, when the
// transfer ends; the write cycle starts then.
void I2cEeprom::ended() {
    if (m_page.empty()) return;
    const uint32_t page = m_pageStart & ~(kPageSize - 1);
    for (size_t i = 0; i < m_page.size(); ++i) {
        m_memory[page + ((m_pageStart + i) & (kPageSize - 1))] = m_page[i];
    }
    m_pointer = page + ((m_pageStart + static_cast<uint32_t>(m_page.size())) & (kPageSize - 1));
    m_page.clear();
    m_written = 0;
    m_busyUntil = m_sched.now() + kWriteCycle;
}

}  // namespace emu
