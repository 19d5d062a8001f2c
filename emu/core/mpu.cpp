#include "core/mpu.h"

namespace emu {

namespace scs = hw::scs;

namespace {

// The MPU's own view of the default memory map, where no region decides
// (PRIVDEFENA) and in the spaces the MPU never remaps (B3.1, B3.5.1): the
// peripheral, device and system spaces are execute-never.
constexpr uint32_t kPeripheralFirst = 0x40000000u;
constexpr uint32_t kExternalRamFirst = 0x60000000u;
constexpr uint32_t kDeviceFirst = 0xA0000000u;
constexpr uint32_t kSystemFirst = 0xE0000000u;
constexpr uint32_t kPpbEnd = 0xE0100000u;  // the private peripheral bus: always the default map
constexpr unsigned kSmallestSize = 4;      // SIZE 4: 32 bytes; below, UNPREDICTABLE
constexpr unsigned kSubregionsFrom = 7;    // SIZE 7: 256 bytes, the smallest region with subregions

bool defaultMapExecutes(uint32_t addr) {
    return !((addr >= kPeripheralFirst && addr < kExternalRamFirst) || addr >= kDeviceFirst);
}

// Access permissions by RASR.AP (B3.5.9): 0 none, 1 privileged RW, 2
// privileged RW / unprivileged RO, 3 RW, 5 privileged RO, 6 and 7 RO. AP 4
// is reserved: taken as no access.
bool apAllows(unsigned ap, bool write, bool privileged) {
    switch (ap) {
    case 1: return privileged;
    case 2: return privileged || !write;
    case 3: return true;
    case 5: return privileged && !write;
    case 6:
    case 7: return !write;
    default: return false;
    }
}

}  // namespace

void Mpu::reset() {
    m_ctrl = 0;
    m_rnr = 0;
    m_regions.fill(Region{});  // RBAR and RASR are UNKNOWN at reset; RASR.ENABLE reads 0 on the Cortex-M4
}

uint32_t Mpu::read(uint32_t addr) const {
    switch (addr) {
    case scs::MPU_TYPE: return scs::MPU_REGIONS << scs::MPU_TYPE_DREGION_SHIFT;
    case scs::MPU_CTRL: return m_ctrl;
    case scs::MPU_RNR: return m_rnr;
    case scs::MPU_RBAR:
    case scs::MPU_RBAR_A1:
    case scs::MPU_RBAR_A2:
    case scs::MPU_RBAR_A3: return m_regions[m_rnr].rbar | m_rnr;
    case scs::MPU_RASR:
    case scs::MPU_RASR_A1:
    case scs::MPU_RASR_A2:
    case scs::MPU_RASR_A3: return m_regions[m_rnr].rasr;
    default: return 0;
    }
}

bool Mpu::write(uint32_t addr, uint32_t word, uint32_t byteMask, const GuestErrorLog& guestError) {
    const uint32_t value = (read(addr) & ~byteMask) | word;
    const bool wasEnabled = enabled();
    switch (addr) {
    case scs::MPU_TYPE: guestError("write to the read-only MPU_TYPE", addr); break;
    case scs::MPU_CTRL:
        m_ctrl = value & (scs::MPU_CTRL_ENABLE | scs::MPU_CTRL_HFNMIENA | scs::MPU_CTRL_PRIVDEFENA);
        break;
    case scs::MPU_RNR:
        // A region number the MPU lacks is UNPREDICTABLE: the write is dropped.
        if ((value & scs::MPU_RNR_REGION_MASK) >= scs::MPU_REGIONS) {
            guestError("MPU_RNR names a region the MPU lacks (write dropped)", addr);
            break;
        }
        m_rnr = value & scs::MPU_RNR_REGION_MASK;
        break;
    case scs::MPU_RBAR:
    case scs::MPU_RBAR_A1:
    case scs::MPU_RBAR_A2:
    case scs::MPU_RBAR_A3:
        if (value & scs::MPU_RBAR_VALID) {
            if ((value & scs::MPU_RBAR_REGION_MASK) >= scs::MPU_REGIONS) {
                guestError("MPU_RBAR.REGION names a region the MPU lacks (write dropped)", addr);
                break;
            }
            m_rnr = value & scs::MPU_RBAR_REGION_MASK;
        }
        m_regions[m_rnr].rbar = value & scs::MPU_RBAR_ADDR_MASK;
        break;
    case scs::MPU_RASR:
    case scs::MPU_RASR_A1:
    case scs::MPU_RASR_A2:
    case scs::MPU_RASR_A3: m_regions[m_rnr].rasr = value & scs::MPU_RASR_WRITABLE; break;
    default: break;
    }
    return enabled() != wasEnabled;
}

// The highest-numbered enabled region that holds addr in one of its
// enabled subregions, or -1. The base is aligned down to the region's
// size: ADDR's bits below it are ignored.
int Mpu::matchingRegion(uint32_t addr) const {
    for (int n = static_cast<int>(scs::MPU_REGIONS) - 1; n >= 0; --n) {
        const Region& r = m_regions[static_cast<unsigned>(n)];
        if ((r.rasr & scs::MPU_RASR_ENABLE) == 0) continue;
        const unsigned sizeField = (r.rasr & scs::MPU_RASR_SIZE_MASK) >> scs::MPU_RASR_SIZE_SHIFT;
        if (sizeField < kSmallestSize) continue;  // UNPREDICTABLE: taken as no region
        const uint64_t size = uint64_t{1} << (sizeField + 1);
        const uint64_t base = r.rbar & ~(size - 1);
        const uint64_t offset = uint64_t{addr} - base;
        if (offset >= size) continue;
        if (sizeField >= kSubregionsFrom) {
            const auto subregion = static_cast<unsigned>(offset >> (sizeField + 1 - 3));
            if (r.rasr & (1u << (scs::MPU_RASR_SRD_SHIFT + subregion))) continue;
        }
        return n;
    }
    return -1;
}

// B3.5.1: an access to the private peripheral bus, and the vector table
// reads (which the core never asks about), use the default map; the
// system space never executes; elsewhere the highest matching region
// decides, and where none matches a privileged access with PRIVDEFENA
// sees the default map, any other faults.
bool Mpu::permits(uint32_t addr, Access access, bool privileged) const {
    if (addr >= kSystemFirst) {
        if (access == Access::Execute) return false;
        if (addr < kPpbEnd) return true;
    }
    const int n = matchingRegion(addr);
    if (n < 0) {
        if (!privileged || (m_ctrl & scs::MPU_CTRL_PRIVDEFENA) == 0) return false;
        return access != Access::Execute || defaultMapExecutes(addr);
    }
    const uint32_t rasr = m_regions[static_cast<unsigned>(n)].rasr;
    if (access == Access::Execute && (rasr & scs::MPU_RASR_XN)) return false;
    const unsigned ap = (rasr & scs::MPU_RASR_AP_MASK) >> scs::MPU_RASR_AP_SHIFT;
    return apAllows(ap, access == Access::Write, privileged);
}

bool Mpu::firstRefused(uint32_t addr, uint32_t bytes, Access access, bool privileged, uint32_t& refused) const {
    if (bytes == 0) return false;
    const uint32_t last = addr + (bytes - 1);
    for (uint32_t at = addr;;) {
        if (!permits(at, access, privileged)) {
            refused = at;
            return true;
        }
        const uint32_t next = (at | (kGranule - 1)) + 1;  // the next granule
        if (next == 0 || next - addr > last - addr) return false;
        at = next;
    }
}

}  // namespace emu
