// The memory protection unit of the Cortex-M4 (PMSAv7, ARMv7-M B3.5): its
// registers (TYPE, CTRL, RNR, RBAR, RASR and the alias pairs RBAR_A1..A3 /
// RASR_A1..A3) and the permission check of one address. The core asks it
// before each access while the MPU is on (accesses.cpp, exceptions.cpp);
// plain C++, reached from the system control space's dispatch (scs.cpp).
#pragma once

#include <array>
#include <cstdint>

#include "chip/hw_nvic.h"
#include "core/guest_error.h"

namespace emu {

class Mpu {
public:
    enum class Access : uint8_t { Read, Write, Execute };
    struct Region {
        uint32_t rbar = 0;  // ADDR as written (the REGION and VALID bits read from RNR and as zero)
        uint32_t rasr = 0;
    };
    // Permissions are constant over every aligned block of this size: the
    // smallest region, and the smallest subregion (a 256-byte region's).
    static constexpr uint32_t kGranule = 32;

    void reset();
    static bool owns(uint32_t addr) { return addr >= hw::scs::MPU_TYPE && addr <= hw::scs::MPU_RASR_A3; }
    uint32_t read(uint32_t addr) const;
    // A write of the bytes in byteMask (word holds them in place).
    // Returns true when MPU_CTRL.ENABLE changed.
    bool write(uint32_t addr, uint32_t word, uint32_t byteMask, const GuestErrorLog& guestError);

    uint32_t ctrl() const { return m_ctrl; }
    bool enabled() const { return (m_ctrl & hw::scs::MPU_CTRL_ENABLE) != 0; }
    // Whether accesses made at this execution priority are checked: not
    // at -1 or -2 (HardFault, NMI, FAULTMASK) unless HFNMIENA (B3.5.3).
    bool checksAt(int executionPriority) const {
        return enabled() && (executionPriority >= 0 || (m_ctrl & hw::scs::MPU_CTRL_HFNMIENA) != 0);
    }
    // Whether the enabled MPU lets an access to addr through.
    bool permits(uint32_t addr, Access access, bool privileged) const;
    // The first address of [addr, addr + bytes) refused, if any (else returns false).
    bool firstRefused(uint32_t addr, uint32_t bytes, Access access, bool privileged, uint32_t& refused) const;
    const Region& region(unsigned n) const { return m_regions[n]; }

private:
    int matchingRegion(uint32_t addr) const;

    uint32_t m_ctrl = 0;
    uint32_t m_rnr = 0;
    std::array<Region, hw::scs::MPU_REGIONS> m_regions{};
};

}  // namespace emu
