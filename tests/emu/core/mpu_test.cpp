// The MPU model (mpu.h) without a CPU: its registers, and a table of
// region and permission cases.
#include <gtest/gtest.h>

#include <string>

#include "core/mpu.h"

namespace {

namespace scs = hw::scs;
using emu::Mpu;
using Access = emu::Mpu::Access;

// A write mask with all bits set makes a write replace the whole register; the halfword case in
// the register test passes a narrower mask to mpu.write instead.
constexpr uint32_t kAll = 0xFFFFFFFFu;

// RASR from its fields: AP, SIZE (2^(SIZE+1) bytes), SRD, XN; enabled.
constexpr uint32_t Rasr(unsigned ap, unsigned size, unsigned srd = 0, bool xn = false) {
    // The arguments are shifted but not masked, so one too large for its field would spill into
    // the next. For example, Rasr(0, 10, 0x02) is a 2 KB region (2^11 bytes) with no access, whose
    // second 256-byte subregion is switched off. ENABLE is set in each result, so it can't be 0,
    // which leaves 0 free to mean an unused region in the table below.
    return (xn ? scs::MPU_RASR_XN : 0) | (ap << scs::MPU_RASR_AP_SHIFT) | (srd << scs::MPU_RASR_SRD_SHIFT) |
           (size << scs::MPU_RASR_SIZE_SHIFT) | scs::MPU_RASR_ENABLE;
}

// Drives a bare Mpu through its register interface. Errors reported through the log callback
// overwrite lastError, so only the latest message is kept, and resetting the Mpu doesn't clear it.
struct MpuFixture : ::testing::Test {
    Mpu mpu;
    std::string lastError;
    emu::GuestErrorLog log = [this](const char* what, uint32_t) { lastError = what; };

    // Drops the result of mpu.write; a test that needs to know whether the write changed ENABLE
    // calls mpu.write itself.
    void write(uint32_t addr, uint32_t value) { mpu.write(addr, value, kAll, log); }
    // RBAR goes first: its VALID bit makes the write select region n, and the RASR write then
    // lands in that region. The base needs its low five bits clear, because VALID and the region
    // number are ORed into them.
    void region(unsigned n, uint32_t base, uint32_t rasr) {
        write(scs::MPU_RBAR, base | scs::MPU_RBAR_VALID | n);
        write(scs::MPU_RASR, rasr);
    }
};

TEST_F(MpuFixture, RegistersReadBackAsTheCortexM4Keeps) {
    EXPECT_EQ(mpu.read(scs::MPU_TYPE), 8u << 8);  // 8 unified regions
    // RBAR is written without VALID here, so the base goes to the region RNR selects, and reading
    // RBAR back shows that 3 in its low bits.
    write(scs::MPU_RNR, 3);
    write(scs::MPU_RBAR, 0x20004000u);
    write(scs::MPU_RASR, 0xFFFFFFFFu);
    EXPECT_EQ(mpu.read(scs::MPU_RBAR), 0x20004003u);  // REGION reads RNR, VALID reads 0
    EXPECT_EQ(mpu.read(scs::MPU_RASR), scs::MPU_RASR_WRITABLE);
    // 0x20008015 splits into base 0x20008000, VALID (0x10) and region 5. The write moves RNR as
    // well, so a read through another alias shows the same region.
    write(scs::MPU_RBAR_A2, 0x20008015u);  // VALID: region 5, through an alias
    EXPECT_EQ(mpu.read(scs::MPU_RNR), 5u);
    EXPECT_EQ(mpu.read(scs::MPU_RBAR_A3), 0x20008005u);
    // A halfword write to RASR's upper half leaves the lower one.
    write(scs::MPU_RASR, 0x0000001Bu);
    // The mask lets only bits 31:16 through: 0x0300 replaces the upper half and 0x001B, which
    // holds SIZE and ENABLE, stays.
    mpu.write(scs::MPU_RASR, 0x03000000u, 0xFFFF0000u, log);
    EXPECT_EQ(mpu.read(scs::MPU_RASR_A1), 0x0300001Bu);
    write(scs::MPU_RNR, 8);  // no such region: dropped
    EXPECT_EQ(mpu.read(scs::MPU_RNR), 5u);
    EXPECT_FALSE(lastError.empty());
    // The result tells whether ENABLE changed, not whether the register did: going from 7 to 1
    // clears two other bits and still returns false.
    EXPECT_TRUE(mpu.write(scs::MPU_CTRL, 7, kAll, log));  // ENABLE changed
    EXPECT_FALSE(mpu.write(scs::MPU_CTRL, 1, kAll, log));
    EXPECT_EQ(mpu.read(scs::MPU_CTRL), 1u);
    mpu.reset();
    EXPECT_EQ(mpu.read(scs::MPU_CTRL), 0u);
    EXPECT_EQ(mpu.read(scs::MPU_RNR), 0u);
}

// checksAt takes an execution priority. HFNMIENA matters only for the negative ones, and only
// while ENABLE is set: on its own it leaves even priority 0 unchecked.
TEST_F(MpuFixture, HfnmienaDecidesWhetherNegativePrioritiesAreChecked) {
    write(scs::MPU_CTRL, scs::MPU_CTRL_ENABLE);
    EXPECT_TRUE(mpu.checksAt(0));
    EXPECT_FALSE(mpu.checksAt(-1));  // HardFault, FAULTMASK
    EXPECT_FALSE(mpu.checksAt(-2));  // NMI
    write(scs::MPU_CTRL, scs::MPU_CTRL_ENABLE | scs::MPU_CTRL_HFNMIENA);
    EXPECT_TRUE(mpu.checksAt(-1));
    EXPECT_TRUE(mpu.checksAt(-2));
    write(scs::MPU_CTRL, scs::MPU_CTRL_HFNMIENA);
    EXPECT_FALSE(mpu.checksAt(0));
}

// One row of the table: up to three regions, the control bits and a single access. Rows list only
// the regions they use, and aggregate initialisation zeroes the rest of both arrays.
struct PermissionCase {
    const char* what;
    uint32_t ctrl;
    uint32_t base[3];  // regions 0..2; a RASR of 0 leaves one off
    uint32_t rasr[3];
    uint32_t addr;
    Access access;
    bool privileged;
    bool permitted;
};

// With kOn an address that no region matches is refused even to privileged code; with kBg a
// privileged access falls back to the default memory map.
constexpr uint32_t kOn = scs::MPU_CTRL_ENABLE;
constexpr uint32_t kBg = scs::MPU_CTRL_ENABLE | scs::MPU_CTRL_PRIVDEFENA;

// Subregion rows worked through: region 1 is 2 KB at 0x20004000, so each SRD bit covers 256 bytes.
// SRD 0x02 removes 0x20004100 to 0x200041FF, so 0x20004104 falls through to region 0, which allows
// it, while 0x20004204 still meets region 1 with AP 0 and is refused. SRD 0x80 removes the last
// piece, which holds 0x200047FC.
const PermissionCase kCases[] = {
    // sizes: 32 B (the smallest), 4 GB, and the base aligned down to the size
    {"32 B region, inside", kOn, {0x20000020}, {Rasr(3, 4)}, 0x2000003F, Access::Read, false, true},
    {"32 B region, past its end", kOn, {0x20000020}, {Rasr(3, 4)}, 0x20000040, Access::Read, true, false},
    {"4 GB region covers the top", kOn, {0}, {Rasr(3, 31)}, 0xFFFF0000, Access::Write, false, true},
    {"base bits below the size ignored", kOn, {0x20000400}, {Rasr(3, 11)}, 0x20000004, Access::Read, false, true},
    {"SIZE below 4 is no region", kOn, {0x20000000}, {Rasr(3, 3)}, 0x20000004, Access::Read, true, false},
    // subregions: 8 per region of 256 B and more, ignored below
    {"subregion disabled falls through", kOn, {0, 0x20004000}, {Rasr(3, 31), Rasr(0, 10, 0x02)}, 0x20004104,
     Access::Read, true, true},
    {"subregion enabled decides", kOn, {0, 0x20004000}, {Rasr(3, 31), Rasr(0, 10, 0x02)}, 0x20004204, Access::Read,
     true, false},
    {"last subregion disabled", kOn, {0, 0x20004000}, {Rasr(3, 31), Rasr(0, 10, 0x80)}, 0x200047FC, Access::Read,
     true, true},
    {"no subregions in 128 B", kOn, {0, 0x20005000}, {Rasr(3, 31), Rasr(0, 6, 0xFF)}, 0x20005010, Access::Read, true,
     false},
    {"all subregions off: background", kBg, {0x20004000}, {Rasr(0, 7, 0xFF)}, 0x20004010, Access::Write, true, true},
    // overlaps: the highest-numbered region wins, either way
    {"higher region opens", kOn, {0, 0x20004000, 0x20004040}, {Rasr(3, 31), Rasr(0, 9), Rasr(3, 5)}, 0x20004050,
     Access::Write, false, true},
    {"higher region closes", kOn, {0x20004040, 0x20004000}, {Rasr(3, 5), Rasr(0, 9)}, 0x20004050, Access::Read, true,
     false},
    // background
    {"no match, privileged, PRIVDEFENA", kBg, {0x20004000}, {Rasr(0, 9)}, 0x20005000, Access::Write, true, true},
    {"no match, unprivileged, PRIVDEFENA", kBg, {0x20004000}, {Rasr(0, 9)}, 0x20005000, Access::Read, false, false},
    {"no match, privileged, no PRIVDEFENA", kOn, {0x20004000}, {Rasr(3, 9)}, 0x20005000, Access::Read, true, false},
    {"background fetch from peripherals", kBg, {}, {}, 0x40000000, Access::Execute, true, false},
    {"background fetch from SRAM", kBg, {}, {}, 0x20000000, Access::Execute, true, true},
    // the private peripheral bus and the system space
    {"PPB always default map", kOn, {0}, {Rasr(0, 31)}, 0xE000ED00, Access::Write, false, true},
    {"vendor system space checked", kOn, {0}, {Rasr(0, 31)}, 0xE0100000, Access::Read, true, false},
    {"system space never executes", kOn, {0}, {Rasr(3, 31)}, 0xE0100000, Access::Execute, true, false},
    // access permissions
    {"AP 0 privileged read", kOn, {0}, {Rasr(0, 31)}, 0x1000, Access::Read, true, false},
    {"AP 1 privileged write", kOn, {0}, {Rasr(1, 31)}, 0x1000, Access::Write, true, true},
    {"AP 1 unprivileged read", kOn, {0}, {Rasr(1, 31)}, 0x1000, Access::Read, false, false},
    {"AP 2 unprivileged read", kOn, {0}, {Rasr(2, 31)}, 0x1000, Access::Read, false, true},
    {"AP 2 unprivileged write", kOn, {0}, {Rasr(2, 31)}, 0x1000, Access::Write, false, false},
    {"AP 3 unprivileged write", kOn, {0}, {Rasr(3, 31)}, 0x1000, Access::Write, false, true},
    {"AP 4 reserved", kOn, {0}, {Rasr(4, 31)}, 0x1000, Access::Read, true, false},
    {"AP 5 privileged read", kOn, {0}, {Rasr(5, 31)}, 0x1000, Access::Read, true, true},
    {"AP 5 privileged write", kOn, {0}, {Rasr(5, 31)}, 0x1000, Access::Write, true, false},
    {"AP 5 unprivileged read", kOn, {0}, {Rasr(5, 31)}, 0x1000, Access::Read, false, false},
    {"AP 6 unprivileged read", kOn, {0}, {Rasr(6, 31)}, 0x1000, Access::Read, false, true},
    {"AP 6 privileged write", kOn, {0}, {Rasr(6, 31)}, 0x1000, Access::Write, true, false},
    {"AP 7 read", kOn, {0}, {Rasr(7, 31)}, 0x1000, Access::Read, false, true},
    // execute: XN, and read permission needed
    {"XN refuses a fetch", kOn, {0}, {Rasr(3, 31, 0, true)}, 0x1000, Access::Execute, true, false},
    {"XN leaves data", kOn, {0}, {Rasr(3, 31, 0, true)}, 0x1000, Access::Read, false, true},
    {"fetch needs read access", kOn, {0}, {Rasr(1, 31)}, 0x1000, Access::Execute, false, false},
    {"fetch from read-only", kOn, {0}, {Rasr(6, 31)}, 0x1000, Access::Execute, false, true},
};

TEST_F(MpuFixture, PermissionTable) {
    for (const PermissionCase& c : kCases) {
        // Regions of the previous row would otherwise stay enabled and overlap this row's, since a
        // row writes only the regions it uses.
        mpu.reset();
        for (unsigned n = 0; n < 3; ++n) {
            if (c.rasr[n] != 0) region(n, c.base[n], c.rasr[n]);
        }
        write(scs::MPU_CTRL, c.ctrl);
        // All rows share this one expectation, so the row's text is what identifies a failure.
        EXPECT_EQ(mpu.permits(c.addr, c.access, c.privileged), c.permitted) << c.what;
    }
}

// An access is refused from the first byte in a refused granule: an
// unaligned word that ends in a region, a multiple transfer into one.
TEST_F(MpuFixture, FirstRefusedByteOfAnAccess) {
    // Region 0 opens the whole address space, and region 1 closes 0x20004000 to 0x200043FF on top
    // of it, even to privileged code.
    region(0, 0, Rasr(3, 31));
    region(1, 0x20004000, Rasr(0, 9));
    write(scs::MPU_CTRL, kOn);
    uint32_t refused = 0;
    // The word covers 0x20003FFE to 0x20004001. Its first two bytes are allowed, so the address
    // reported is the region's start, not the start of the access.
    EXPECT_TRUE(mpu.firstRefused(0x20003FFE, 4, Access::Read, true, refused));
    EXPECT_EQ(refused, 0x20004000u);
    EXPECT_TRUE(mpu.firstRefused(0x20003FF0, 64, Access::Write, true, refused));
    EXPECT_EQ(refused, 0x20004000u);
    // These 64 bytes end at 0x20003FFF, one byte short of the closed region; the next line starts
    // at the first byte after it. Both catch an end that is off by one.
    EXPECT_FALSE(mpu.firstRefused(0x20003FC0, 64, Access::Write, true, refused));
    EXPECT_FALSE(mpu.firstRefused(0x20004400, 4, Access::Read, true, refused));
    // Address plus size is 0 in 32 bits here, so a plain comparison with the end would go wrong.
    EXPECT_FALSE(mpu.firstRefused(0xFFFFFFFC, 4, Access::Read, true, refused));  // no wrap past the top
}

}  // namespace
