// The ROM's API table and its family tables, built from the lists in
// chip/rom_api.def. Each family table is a struct with one typed function
// pointer per operation, in slot order, so the compiler checks every entry
// against the operation's declaration and lays the table out as one word per
// slot. The API table's word n points to family n's table; unused words are 0.
#include <stdint.h>

#include "chip/gpio.h"
#include "chip/i2c.h"
#include "chip/interrupt.h"
#include "chip/rom_api.def"
#include "chip/sysctl.h"
#include "chip/uart.h"

namespace {

#define ROM_TABLE_MEMBER(name, ret, params, args) ret(*pfn##name) params;
#define ROM_TABLE_ENTRY(name, ret, params, args) &name,

// One struct type and one table per family: g_sUARTTable, g_sI2CTable, ...
#define ROM_DEFINE_FAMILY_TABLE(family, list)                                      \
    struct family##Table {                                                         \
        list(ROM_TABLE_MEMBER)                                                     \
    };                                                                             \
    static_assert(sizeof(family##Table) % sizeof(uint32_t) == 0, "one word a slot"); \
    __attribute__((section(".rom_tables"), used)) constexpr family##Table g_s##family##Table = {list(ROM_TABLE_ENTRY)};

ROM_FAMILIES(ROM_DEFINE_FAMILY_TABLE)

#undef ROM_DEFINE_FAMILY_TABLE
#undef ROM_TABLE_ENTRY
#undef ROM_TABLE_MEMBER

struct ApiTable {
    const void* apvFamily[ROM_FAMILY_COUNT];
};

constexpr ApiTable MakeApiTable() {
    ApiTable sTable{};
#define ROM_SET_FAMILY(family, list) sTable.apvFamily[ROM_FAMILY_##family] = &g_s##family##Table;
    ROM_FAMILIES(ROM_SET_FAMILY)
#undef ROM_SET_FAMILY
    return sTable;
}

}  // namespace

// Placed at hw::ROM_APITABLE by rom.ld.
extern "C" __attribute__((section(".rom_apitable"), used)) constexpr ApiTable g_sROMAPITable = MakeApiTable();
