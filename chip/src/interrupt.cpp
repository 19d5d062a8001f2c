// Interrupt controller: the processor's interrupt mask, NVIC and system
// handler enables, and handler registration through the RAM vector table.
#include "chip/interrupt.h"

#include "chip/hw_access.h"
#include "chip/hw_nvic.h"
#include "reg_ops.h"

namespace {

namespace scs = hw::scs;

// System exceptions that have an enable bit, with its register.
struct SystemEnable {
    uint32_t ui32Exception;
    uint32_t ui32Reg;
    uint32_t ui32Bit;
};
constexpr SystemEnable g_psSystemEnables[] = {
    {scs::EXC_MEMMANAGE, scs::SHCSR, scs::SHCSR_MEMFAULTENA},
    {scs::EXC_BUSFAULT, scs::SHCSR, scs::SHCSR_BUSFAULTENA},
    {scs::EXC_USAGEFAULT, scs::SHCSR, scs::SHCSR_USGFAULTENA},
    {scs::EXC_SYSTICK, scs::SYST_CSR, scs::SYST_CSR_TICKINT},
};

// The enable of a system exception; null for one without.
const SystemEnable* FindSystemEnable(uint32_t ui32Interrupt) {
    for (const SystemEnable& sEnable : g_psSystemEnables) {
        // cppcheck-suppress useStlAlgorithm ; a plain search keeps the image free of library code
        if (sEnable.ui32Exception == ui32Interrupt) {
            return &sEnable;
        }
    }
    return nullptr;
}

// Word ui32Reg0 + 4 x (n / 32) of an NVIC register bank, bit n % 32, for
// device interrupt n = exception number - 16.
uint32_t NvicWord(uint32_t ui32Reg0, uint32_t ui32Interrupt) {
    return ui32Reg0 + 4 * ((ui32Interrupt - scs::EXC_DEVICE_FIRST) / 32);
}
uint32_t NvicBit(uint32_t ui32Interrupt) { return 1u << ((ui32Interrupt - scs::EXC_DEVICE_FIRST) % 32); }

bool IsDeviceInterrupt(uint32_t ui32Interrupt) {
    return ui32Interrupt >= scs::EXC_DEVICE_FIRST && ui32Interrupt < NUM_INTERRUPTS;
}

uint32_t ReadPrimask() {
    uint32_t ui32Primask = 0;
    __asm volatile("mrs %0, primask" : "=r"(ui32Primask));
    return ui32Primask;
}

uint32_t RamVectorsAddress() { return reinterpret_cast<uintptr_t>(&g_pfnRAMVectors[0]); }

// Copies the active table word by word. The volatile reads keep the
// compiler from turning the loop into a library call the image lacks.
void CopyActiveTable() {
    const uint32_t ui32Table = hw::Reg(scs::VTOR);
    for (uint32_t ui32Index = 0; ui32Index < NUM_RAM_VECTORS; ++ui32Index) {
        const uint32_t ui32Entry = hw::Reg(ui32Table + 4 * ui32Index);
        g_pfnRAMVectors[ui32Index] = reinterpret_cast<void (*)()>(ui32Entry);  // NOLINT(performance-no-int-to-ptr)
    }
}

}  // namespace

extern "C" {

// Entries are exception numbers; 0 until the first registration copies the
// active table here.
alignas(1024) __attribute__((section(".vtable"))) void (*g_pfnRAMVectors[NUM_RAM_VECTORS])();

bool IntMasterEnable() {
    const uint32_t ui32Primask = ReadPrimask();
    __asm volatile("cpsie i" ::: "memory");
    return (ui32Primask & 1u) != 0;
}

bool IntMasterDisable() {
    const uint32_t ui32Primask = ReadPrimask();
    __asm volatile("cpsid i" ::: "memory");
    return (ui32Primask & 1u) != 0;
}

// Device interrupts at the NVIC; memory management, bus and usage faults in
// SHCSR; SysTick by its TICKINT bit. Other numbers have no enable.
void IntEnable(uint32_t ui32Interrupt) {
    if (IsDeviceInterrupt(ui32Interrupt)) {
        hw::Reg(NvicWord(scs::NVIC_ISER0, ui32Interrupt)) = NvicBit(ui32Interrupt);
    } else if (const SystemEnable* psEnable = FindSystemEnable(ui32Interrupt)) {
        chip::SetBits(psEnable->ui32Reg, psEnable->ui32Bit);
    }
}

void IntDisable(uint32_t ui32Interrupt) {
    if (IsDeviceInterrupt(ui32Interrupt)) {
        hw::Reg(NvicWord(scs::NVIC_ICER0, ui32Interrupt)) = NvicBit(ui32Interrupt);
    } else if (const SystemEnable* psEnable = FindSystemEnable(ui32Interrupt)) {
        chip::ClearBits(psEnable->ui32Reg, psEnable->ui32Bit);
    }
}

// The copy covers all NUM_RAM_VECTORS words from VTOR's address, beyond the
// part's exceptions too; no exception reads the words past them. A number
// beyond the RAM table is ignored.
void IntRegister(uint32_t ui32Interrupt, void (*pfnHandler)()) {
    if (hw::Reg(scs::VTOR) != RamVectorsAddress()) {
        CopyActiveTable();
        hw::DataSyncBarrier();
        hw::Reg(scs::VTOR) = RamVectorsAddress();
    }
    if (ui32Interrupt < NUM_RAM_VECTORS) {
        g_pfnRAMVectors[ui32Interrupt] = pfnHandler;
    }
    hw::DataSyncBarrier();
}

}  // extern "C"
