// The reset test image as it would be flashed: vector table, section
// placement, the stop handlers' form, and what must not be in it. Built
// twice: for the emulator's image, and with BOARD_IMAGE for the board image,
// which links every chip operation.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "chip/hw_nvic.h"
#include "chip/rom_api.def"
#include "elf/elf_file.h"
#include "elf_image_suite.h"

namespace {

// Reads one linked ELF file as data and checks it without running any of its code. The fixture
// loads the image, and its static helpers turn symbol names, section names and vector numbers into
// addresses and raw contents, which the tests compare with each other and with fixed chip limits.
// A name that is not found is reported inside the helper and then replaced by a default, so the
// test goes on and may report follow-on mismatches. The tests share the loaded image but do not
// depend on each other's order.
constexpr uint32_t kVectorCount = hw::scs::VECTOR_COUNT;
// 155 words are 620 bytes, which is less than the 1024-byte alignment that the SRAM test asks of
// this table.
constexpr uint32_t kRamVectorCount = 155;
constexpr uint32_t kStackBytes = 512;
// The offset field 0x7FE means -4 bytes. Thumb counts a branch from the instruction's address plus
// 4, so the target is the instruction itself.
constexpr uint16_t kBranchToSelf = 0xE7FE;  // b .

class ImageTest : public ElfImageSuite {
protected:
    // GoogleTest calls this once, before the first test of the suite, so the tests must treat the
    // image as read-only.
    static void SetUpTestSuite() { LoadImage(RESET_TEST_ELF); }

    static std::optional<emu::ElfSymbol> symbol(const std::string& name) { return elf().symbolBySourceName(name); }

    // The EXPECT matters even where a caller compares the result: g_pfnVectors is expected at
    // address 0, which is also what a missing symbol returns.
    static uint32_t symbolValue(const char* pcName) {
        auto sym = symbol(pcName);
        EXPECT_TRUE(sym.has_value()) << pcName << " is missing";
        return sym ? sym->value : 0;
    }
    static emu::ElfSection sectionOf(const char* pcName) {
        auto sec = elf().section(pcName);
        EXPECT_TRUE(sec.has_value()) << "section " << pcName << " is missing";
        return sec.value_or(emu::ElfSection{});
    }
    // Entry n lies at byte 4 * n because the table starts at address 0. The fallback is non-zero,
    // so a failed read cannot pass for a reserved entry, which must be 0.
    static uint32_t vector(uint32_t n) { return elf().readWord(4 * n).value_or(0xDEADBEEF); }
    // Function symbols carry the Thumb bit in bit 0, so it is cleared to get the address of the
    // code. The two bytes are joined in little-endian order. A failed read gives 0, which does not
    // match kBranchToSelf.
    static uint16_t halfwordAt(uint32_t addr) {
        auto bytes = elf().readBytes(addr & ~1u, 2);
        return bytes ? static_cast<uint16_t>((*bytes)[0] | ((*bytes)[1] << 8)) : 0;
    }

};


TEST_F(ImageTest, VectorTableHoldsEveryEntryAtAddressZero) {
    EXPECT_EQ(symbolValue("g_pfnVectors"), 0u);
    EXPECT_EQ(elf().symbol("g_pfnVectors")->size, kVectorCount * 4);

    // At reset the core loads its stack pointer from entry 0 and its program counter from entry 1,
    // so these two must be right before any instruction can run.
    EXPECT_EQ(vector(0), symbolValue("__STACK_TOP"));
    EXPECT_EQ(vector(1), symbolValue("ResetISR"));
    EXPECT_EQ(vector(2), symbolValue("NmiSR"));
    EXPECT_EQ(vector(3), symbolValue("FaultISR"));
    const uint32_t ui32Default = symbolValue("IntDefaultHandler");
    unsigned uDefaults = 0;
    unsigned uZeros = 0;
    for (uint32_t n = 4; n < kVectorCount; n++) {
        SCOPED_TRACE("entry " + std::to_string(n));
        if (hw::scs::IsReservedException(n)) {
            EXPECT_EQ(vector(n), 0u);
            uZeros++;
        } else {
            EXPECT_EQ(vector(n), ui32Default);
            uDefaults++;
        }
    }
    // The loop takes its idea of reserved entries from the same header that sets the table length,
    // so fixed totals are needed to notice a change there. 4 + 117 + 9 makes 130 entries, or 520
    // bytes.
    EXPECT_EQ(uDefaults, 117u);
    EXPECT_EQ(uZeros, 9u);
}

TEST_F(ImageTest, HandlersAreDistinctThumbFunctions) {
    std::set<uint32_t> handlers;
    for (const char* pcName : {"ResetISR", "NmiSR", "FaultISR", "IntDefaultHandler"}) {
        SCOPED_TRACE(pcName);
        const uint32_t ui32Addr = symbolValue(pcName);
        // Cortex-M cores execute only Thumb code. A vector with bit 0 clear would fault when it is
        // taken.
        EXPECT_EQ(ui32Addr & 1u, 1u) << "Thumb bit";
        handlers.insert(ui32Addr);
    }
    // The three stop handlers begin with the same branch-to-self, so a tool that folds identical
    // functions could give them one address. The set would then hold fewer than four values, and a
    // debugger could not tell which handler had stopped the program.
    EXPECT_EQ(handlers.size(), 4u);
}

TEST_F(ImageTest, StopHandlersAndAbortBranchToThemselves) {
    for (const char* pcName : {"NmiSR", "FaultISR", "IntDefaultHandler", "abort"}) {
        SCOPED_TRACE(pcName);
        EXPECT_EQ(halfwordAt(symbolValue(pcName)), kBranchToSelf);
    }
}

// Decodes an unconditional Thumb branch (B, encodings T2 and T4) at addr;
// nullopt for anything else, a BL included.
std::optional<uint32_t> BranchTarget(const emu::ElfFile& elf, uint32_t addr) {
    // Four bytes are read up front because the wide form spans two halfwords; the narrow form uses
    // only hw1.
    auto bytes = elf.readBytes(addr, 4);
    if (!bytes) return std::nullopt;
    const uint32_t hw1 = (*bytes)[0] | ((*bytes)[1] << 8);
    const uint32_t hw2 = (*bytes)[2] | ((*bytes)[3] << 8);
    if ((hw1 & 0xF800) == 0xE000) {  // T2: B <label>, 11-bit offset
        // Shifting left by 21 puts the field's sign bit in bit 31, and the arithmetic shift back
        // by 20 leaves the offset doubled, since it counts halfwords. For 0xE7FE, 0x7FE becomes
        // 0xFFC00000 and then -4.
        int32_t i32Off = static_cast<int32_t>((hw1 & 0x7FF) << 21) >> 20;
        return addr + 4 + i32Off;
    }
    // In hw2, bit 14 is set for a BL and bit 12 is clear for a conditional wide branch, so the
    // mask turns both away.
    if ((hw1 & 0xF800) == 0xF000 && (hw2 & 0xD000) == 0x9000) {  // T4: B.W
        const uint32_t s = (hw1 >> 10) & 1;
        // The two upper offset bits are stored combined with the sign: each is NOT (J XOR S). For
        // F000 B802, s is 0 and both J bits are 1, so i1 and i2 are 0, imm is 4 and the target is
        // addr + 8.
        const uint32_t i1 = ~(((hw2 >> 13) & 1) ^ s) & 1;
        const uint32_t i2 = ~(((hw2 >> 11) & 1) ^ s) & 1;
        uint32_t imm = (s << 24) | (i1 << 23) | (i2 << 22) | ((hw1 & 0x3FF) << 12) | ((hw2 & 0x7FF) << 1);
        // imm is a 25-bit signed value; moving its sign to bit 31 and back extends it to 32 bits.
        int32_t i32Off = static_cast<int32_t>(imm << 7) >> 7;
        return addr + 4 + i32Off;
    }
    return std::nullopt;
}

TEST_F(ImageTest, ResetJumpsIntoTheRunTimeStartUp) {
    // BranchTarget needs the real code address and returns one, so the Thumb bit is dropped on
    // both sides of the comparison.
    const uint32_t ui32Reset = symbolValue("ResetISR") & ~1u;
    const uint32_t ui32Start = symbolValue("_start") & ~1u;
    auto target = BranchTarget(elf(), ui32Reset);
    ASSERT_TRUE(target.has_value()) << "ResetISR does not begin with a plain branch";
    EXPECT_EQ(*target, ui32Start);
    EXPECT_EQ(elf().entry() & ~1u, ui32Start) << "the image's entry point is the run-time start-up";
}

TEST_F(ImageTest, FlashSectionsFollowEachOtherFromAddressZero) {
    const auto vecs = sectionOf(".intvecs");
    const auto text = sectionOf(".text");
    const auto rodata = sectionOf(".const");
    EXPECT_EQ(vecs.addr, 0u);
    EXPECT_EQ(vecs.size, kVectorCount * 4);
    // The code must follow the vectors without a gap, at 520 (0x208), while the constants may
    // start after alignment padding.
    EXPECT_EQ(text.addr, vecs.addr + vecs.size);
    EXPECT_GE(rodata.addr, text.addr + text.size);
    // The initial image of .data lies after the constants (or is empty).
    const uint32_t ui32DataLoad = symbolValue("__data_load__");
    EXPECT_GE(ui32DataLoad, rodata.addr + rodata.size);
    EXPECT_LE(ui32DataLoad + sectionOf(".data").size, 1024u * 1024u);
}

TEST_F(ImageTest, SramSectionsFollowEachOtherFromTheRamVectorTable) {
    const auto vtable = sectionOf(".vtable");
    const auto bss = sectionOf(".bss");
    const auto stack = sectionOf(".stack");
    const auto data = sectionOf(".data");
    EXPECT_EQ(vtable.addr, 0x20000000u);
    // The core's vector table offset register needs a table aligned to its size rounded up to a
    // power of two: 620 bytes round up to 1024.
    EXPECT_EQ(vtable.addr % 1024, 0u);
    EXPECT_GE(vtable.size, kRamVectorCount * 4);
    EXPECT_EQ(symbolValue("g_pfnRAMVectors"), 0x20000000u);
    EXPECT_EQ(elf().symbol("g_pfnRAMVectors")->size, kRamVectorCount * 4);
    EXPECT_GE(bss.addr, vtable.addr + vtable.size);
    EXPECT_GE(stack.addr, bss.addr + bss.size);
    // The subtraction is unsigned, so a stack placed below the end of .bss would give a huge value
    // and fail here too.
    EXPECT_LT(stack.addr - (bss.addr + bss.size), 8u) << "only alignment between .bss and the stack";
    EXPECT_EQ(stack.size, kStackBytes);
    // The stack grows downwards and a push decrements first, so the top is the address just past
    // the section.
    EXPECT_EQ(symbolValue("__STACK_TOP"), stack.addr + stack.size);
    EXPECT_GE(data.addr, stack.addr + stack.size);
    EXPECT_LE(data.addr + data.size, 0x20000000u + 256u * 1024u);
}

// An overflow of the stack, which has no guard, first reaches the word
// below it: that is the program's clock value, read only during bring-up,
// not the console's state.
TEST_F(ImageTest, SystemClockLiesDirectlyBelowTheStack) {
    const auto clock = symbol("g_ui32SysClock");
    ASSERT_TRUE(clock.has_value());
    const auto stack = sectionOf(".stack");
    EXPECT_EQ(clock->value + clock->size, stack.addr);
    EXPECT_EQ(symbolValue("__STACK_BOTTOM"), stack.addr);
    const auto bss = sectionOf(".bss");
    // Stricter than the general layout test, which accepts up to 7 bytes of padding: here even one
    // padding word would separate the variable from the stack.
    EXPECT_EQ(bss.addr + bss.size, stack.addr) << "g_ui32SysClock is the last word of .bss";
}

TEST_F(ImageTest, ConsoleAndProgramStateLiesInZeroFilledSram) {
    struct Expected {
        const char* pcName;
        uint32_t ui32Size;
    };
    const Expected kVariables[] = {
        {"g_pcUARTTxBuffer", 2048}, {"g_pcUARTRxBuffer", 128}, {"g_ui32SysClock", 4},
        {"g_ui32UARTTxWriteIndex", 4}, {"g_ui32UARTTxReadIndex", 4}, {"g_ui32UARTRxWriteIndex", 4},
        {"g_ui32UARTRxReadIndex", 4}, {"g_ui32Base", 4}, {"g_ui32PortNum", 4}, {"g_bDisableEcho", 1},
    };
    const auto bss = sectionOf(".bss");
    const auto data = sectionOf(".data");
    for (const auto& v : kVariables) {
        SCOPED_TRACE(v.pcName);
        auto sym = symbol(v.pcName);
        ASSERT_TRUE(sym.has_value());
        EXPECT_EQ(sym->size, v.ui32Size);
        // Both ends are compared, so a variable that straddles a section's end is not accepted.
        const bool bInBss = sym->value >= bss.addr && sym->value + sym->size <= bss.addr + bss.size;
        const bool bInData = sym->value >= data.addr && sym->value + sym->size <= data.addr + data.size;
        EXPECT_TRUE(bInBss || bInData);
    }
    // Whatever lies in .data starts at zero too: its initial image is all zero.
    if (data.size != 0) {
        auto image = elf().readBytes(symbolValue("__data_load__"), data.size);
        ASSERT_TRUE(image.has_value());
        EXPECT_TRUE(std::all_of(image->begin(), image->end(), [](uint8_t b) { return b == 0; }));
    }
}

TEST_F(ImageTest, HasNoConstructorsAndNoHeap) {
    for (const char* pcName : {".init_array", ".fini_array", ".preinit_array", ".ctors", ".dtors", ".heap"}) {
        SCOPED_TRACE(pcName);
        auto sec = elf().section(pcName);
        // A linker script may still emit an empty section, so only one with contents counts as a
        // failure.
        EXPECT_TRUE(!sec || sec->size == 0);
    }
    for (const char* pcName : {"malloc", "free", "_sbrk", "_sbrk_r", "__libc_init_array", "_init", "end",
                               "__cxa_atexit", "__aeabi_atexit", "operator new"}) {
        SCOPED_TRACE(pcName);
        EXPECT_FALSE(elf().symbol(pcName).has_value());
    }
}

#if defined(BOARD_IMAGE)
// The board image links every operation that the emulator's image reaches
// through the ROM stand-in, besides those it links anyway.
TEST_F(ImageTest, LinksEveryOperationOfTheRomApi) {
// ROM_FAMILIES hands each family's list to ROM_FAMILY_NAMES, which applies this macro to the
// entries. An entry named UARTEnable becomes "UARTEnable", and the trailing comma is valid in the
// array initializer.
#define ROM_OPERATION_NAME(name, ret, params, args) #name,
#define ROM_FAMILY_NAMES(family, list) list(ROM_OPERATION_NAME)
    const char* kOperations[] = {ROM_FAMILIES(ROM_FAMILY_NAMES)};
#undef ROM_FAMILY_NAMES
#undef ROM_OPERATION_NAME
    for (const char* pcName : kOperations) {
        EXPECT_TRUE(elf().symbol(pcName).has_value()) << pcName << " should be linked";
    }
}
#else
// The image links exactly the chip operations that it calls as linked
// copies; every other operation is reached through the ROM.
TEST_F(ImageTest, LinksOnlyTheOperationsCalledAsLinkedCopies) {
    // Being linked does not mean that every call uses the linked copy: the transmit tests expect
    // IntEnable through the ROM, yet it is listed here.
    const char* kLinked[] = {
        "SysCtlClockFreqSet", "SysCtlDelay", "SysCtlPeripheralEnable", "SysCtlPeripheralReset",
        "SysCtlPeripheralReady", "GPIOPadConfigSet", "I2CMasterLineStateGet", "IntMasterEnable",
        "IntMasterDisable", "IntRegister", "IntEnable", "UARTIntRegister",
    };
    const char* kRomOnly[] = {
        "SysCtlMOSCConfigSet", "SysCtlPeripheralPresent", "SysCtlPeripheralDisable", "GPIOPinConfigure",
        "GPIOPinTypeUART", "GPIOPinTypeGPIOOutput", "GPIOPinTypeI2CSCL", "GPIOPinTypeI2C", "GPIOPinWrite",
        "I2CMasterInitExpClk", "I2CMasterControl", "UARTConfigSetExpClk", "UARTFIFOLevelSet", "UARTEnable",
        "UARTIntEnable", "UARTIntDisable", "UARTIntClear", "UARTIntStatus", "UARTCharsAvail",
        "UARTSpaceAvail", "UARTCharGetNonBlocking", "UARTCharPutNonBlocking", "IntDisable",
    };
    for (const char* pcName : kLinked) {
        EXPECT_TRUE(elf().symbol(pcName).has_value()) << pcName << " should be linked";
    }
    // Switching one call from the ROM to the linked copy brings its symbol into the image and
    // fails here, so the name must then move to the other list.
    for (const char* pcName : kRomOnly) {
        EXPECT_FALSE(elf().symbol(pcName).has_value()) << pcName << " should come from the ROM";
    }
}
#endif

}  // namespace
