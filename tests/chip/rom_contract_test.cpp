// The ROM image as the firmware's ROM calls see it: the API table at its
// fixed address, each family table in the slot order of chip/rom_api.def
// with every slot at the operation of that name, and no RAM of its own.

#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chip/hw_memmap.h"
#include "chip/rom_api.def"
#include "elf/elf_file.h"
#include "elf_image_suite.h"

namespace {

// The families and their operations, in slot order, from the one list that
// fixes the slots.
struct Family {
    std::string name;
    uint32_t word;
    std::vector<std::string> operations;
};

#define ROM_OPERATION_NAME(name, ret, params, args) #name,
#define ROM_FAMILY_ENTRY(family, list) Family{#family, ROM_FAMILY_##family, {list(ROM_OPERATION_NAME)}},
const std::vector<Family> kFamilies = {ROM_FAMILIES(ROM_FAMILY_ENTRY)};
#undef ROM_FAMILY_ENTRY
#undef ROM_OPERATION_NAME

constexpr uint32_t kApiTableWords = ROM_FAMILY_COUNT;
constexpr uint32_t kReservedWords = 4;

class RomImageTest : public ElfImageSuite {
protected:
    static void SetUpTestSuite() { LoadImage(ROM_ELF); }

    static uint32_t word(uint32_t addr) { return elf().readWord(addr).value_or(0xDEADBEEF); }
    static uint32_t apiWord(uint32_t n) { return word(hw::ROM_APITABLE + 4 * n); }
    static bool inRom(uint32_t addr, uint32_t size) {
        return addr >= hw::ROM_BASE && size <= hw::ROM_SIZE && addr - hw::ROM_BASE <= hw::ROM_SIZE - size;
    }

};


// The family at API table word n; null for a word that names none.
const Family* FamilyAt(uint32_t n) {
    auto it = std::find_if(kFamilies.begin(), kFamilies.end(), [n](const Family& family) { return family.word == n; });
    return it != kFamilies.end() ? &*it : nullptr;
}

TEST_F(RomImageTest, ApiTableSitsAtItsAddressAfterReservedZeroWords) {
    for (uint32_t n = 0; n < kReservedWords; ++n) {
        EXPECT_EQ(word(hw::ROM_BASE + 4 * n), 0u) << "reserved word " << n;
    }
    auto table = elf().symbol("g_sROMAPITable");
    ASSERT_TRUE(table.has_value());
    EXPECT_EQ(table->value, hw::ROM_APITABLE);
    EXPECT_EQ(table->size, kApiTableWords * 4);
}

TEST_F(RomImageTest, ApiTablePointsAtEachFamilyTableAndHoldsZeroElsewhere) {
    for (uint32_t n = 0; n < kApiTableWords; ++n) {
        SCOPED_TRACE("API table word " + std::to_string(n));
        const Family* family = FamilyAt(n);
        if (family == nullptr) {
            EXPECT_EQ(apiWord(n), 0u);
            continue;
        }
        const uint32_t tableAddr = apiWord(n);
        const uint32_t tableBytes = static_cast<uint32_t>(family->operations.size()) * 4;
        EXPECT_EQ(tableAddr % 4, 0u);
        EXPECT_TRUE(inRom(tableAddr, tableBytes));
        // The word names the start of one table object of exactly one word a slot.
        auto object = elf().symbolAt(tableAddr);
        ASSERT_TRUE(object.has_value());
        EXPECT_EQ(object->type, STT_OBJECT);
        EXPECT_EQ(object->value, tableAddr);
        EXPECT_EQ(object->size, tableBytes);
    }
}

TEST_F(RomImageTest, EverySlotHoldsTheOperationOfItsName) {
    for (const Family& family : kFamilies) {
        const uint32_t tableAddr = apiWord(family.word);
        for (uint32_t slot = 0; slot < family.operations.size(); ++slot) {
            const std::string& name = family.operations[slot];
            SCOPED_TRACE(family.name + " slot " + std::to_string(slot) + " " + name);
            auto function = elf().symbol(name);
            ASSERT_TRUE(function.has_value()) << name << " is not in the ROM";
            EXPECT_EQ(function->type, STT_FUNC);
            EXPECT_EQ(function->binding, STB_GLOBAL);
            const uint32_t entry = word(tableAddr + 4 * slot);
            EXPECT_EQ(entry & 1u, 1u) << "a Thumb entry carries bit 0";
            EXPECT_EQ(entry, function->value);
            EXPECT_TRUE(inRom(function->address(), function->size));
        }
    }
}

TEST_F(RomImageTest, HasNoWritableOrRamSections) {
    for (const emu::ElfSection& section : elf().sections()) {
        if ((section.flags & SHF_ALLOC) == 0 || section.size == 0) continue;
        SCOPED_TRACE("section " + section.name);
        EXPECT_EQ(section.flags & SHF_WRITE, 0u);
        EXPECT_NE(section.type, static_cast<uint32_t>(SHT_NOBITS));
        EXPECT_TRUE(inRom(section.addr, section.size));
    }
    ASSERT_FALSE(elf().segments().empty());
    for (const emu::ElfSegment& segment : elf().segments()) {
        EXPECT_EQ(segment.flags & PF_W, 0u);
        EXPECT_EQ(segment.bytes.size(), segment.memsz) << "nothing to zero-fill";
        EXPECT_TRUE(inRom(segment.vaddr, segment.memsz));
    }
}

// The ROM is a separate image: the linked-only operations, and the RAM
// vector table that IntRegister fills, stay in the firmware.
TEST_F(RomImageTest, LeavesLinkedOnlyOperationsAndTheRamVectorTableOut) {
    for (const char* pcName : {"g_pfnRAMVectors", "IntRegister", "UARTIntRegister", "SysCtlClockFreqSet"}) {
        EXPECT_FALSE(elf().symbol(pcName).has_value()) << pcName;
    }
    for (const emu::ElfSymbol& symbol : elf().symbols()) {
        if (symbol.name.empty()) continue;
        EXPECT_NE(symbol.section, SHN_UNDEF) << symbol.name << " is undefined";
    }
}

// The emulator fast-forwards SysCtlDelay by its shape: subtract, branch back
// while not zero, return. The ROM links the same object as the firmware.
TEST_F(RomImageTest, SysCtlDelayIsTheTwoInstructionLoop) {
    auto delay = elf().symbol("SysCtlDelay");
    ASSERT_TRUE(delay.has_value());
    EXPECT_EQ(delay->type, STT_FUNC);
    EXPECT_EQ(delay->size, 6u);
    auto bytes = elf().readBytes(delay->address(), 6);
    ASSERT_TRUE(bytes.has_value());
    const std::vector<uint8_t> kLoop = {0x01, 0x38,   // subs r0, #1
                                        0xFD, 0xD1,   // bne.n back to subs
                                        0x70, 0x47};  // bx lr
    EXPECT_EQ(*bytes, kLoop);
}

}  // namespace
