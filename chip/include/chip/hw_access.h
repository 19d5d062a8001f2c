// Register access. On the target a register is a volatile word at its
// address; in the host build the same calls reach a fake register file, so
// code that writes core registers directly can run under host tests.
#pragma once

#include <stdint.h>

namespace hw {

#if defined(__arm__)

inline volatile uint32_t& Reg(uint32_t ui32Addr) {
    return *reinterpret_cast<volatile uint32_t*>(ui32Addr);  // NOLINT(performance-no-int-to-ptr)
}

// Full-system data synchronisation barrier.
inline void DataSyncBarrier() { __asm volatile("dsb" ::: "memory"); }

// Full-system instruction synchronisation barrier.
inline void InstructionSyncBarrier() { __asm volatile("isb" ::: "memory"); }

#else

// Provided by the host test fake.
void HostRegWrite(uint32_t ui32Addr, uint32_t ui32Value);
uint32_t HostRegRead(uint32_t ui32Addr);
void DataSyncBarrier();
void InstructionSyncBarrier();

class RegRef {
public:
    explicit RegRef(uint32_t ui32Addr) : m_ui32Addr(ui32Addr) {}
    RegRef& operator=(uint32_t ui32Value) {
        HostRegWrite(m_ui32Addr, ui32Value);
        return *this;
    }
    operator uint32_t() const { return HostRegRead(m_ui32Addr); }  // NOLINT(google-explicit-constructor)
    RegRef& operator|=(uint32_t ui32Bits) { return *this = HostRegRead(m_ui32Addr) | ui32Bits; }
    RegRef& operator&=(uint32_t ui32Bits) { return *this = HostRegRead(m_ui32Addr) & ui32Bits; }

private:
    uint32_t m_ui32Addr;
};

inline RegRef Reg(uint32_t ui32Addr) { return RegRef(ui32Addr); }

#endif

}  // namespace hw
