// The target description sent to GDB (qXfer:features:read:target.xml): an
// M-profile core with the single-precision FPU, and the register numbers of
// g/G/p/P packets that follow from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "gdb/target.h"

namespace emu::gdb {

// Remote register numbers, in the order the description lists them.
inline constexpr unsigned kGdbPc = 15;
inline constexpr unsigned kGdbXpsr = 16;
inline constexpr unsigned kGdbD0 = 17;      // d0..d15: 64 bits each
inline constexpr unsigned kGdbFpscr = 33;
inline constexpr unsigned kGdbMsp = 34;     // msp, psp, primask, basepri, faultmask, control
inline constexpr unsigned kGdbRegCount = 40;

std::string_view TargetXml();

// The memory map (qXfer:memory-map:read): flash with its erase block, the
// ROM, SRAM and its bit-band alias, and the architecture's peripheral and
// system regions, so that GDB places breakpoints in flash as hardware ones
// and programs flash with vFlashErase/vFlashWrite on `load`.
const std::string& MemoryMapXml();

// The flash's erase block, the blocksize of the map's flash region.
inline constexpr uint32_t kFlashEraseBlock = 16 * 1024;

// A remote register: 4 or 8 bytes, and where the target keeps it (a D
// register is the pair S2n (low half) and S2n+1).
struct GdbRegister {
    unsigned bytes;
    CoreReg low;
};
std::optional<GdbRegister> LookUpRegister(unsigned number);

}  // namespace emu::gdb
