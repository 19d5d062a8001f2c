// The system control space page (0xE000E000): one read and one write
// dispatch over SysTick, the NVIC registers (nvic.h) and the system control
// block registers kept here (ACTLR, CPUID, ICSR, VTOR, AIRCR, SCR, CCR, fault
// status and address registers, CPACR) and the MPU's (mpu.h). Plain C++:
// the core is reached through the callbacks given at construction.
#pragma once

#include <cstdint>
#include <functional>

#include "core/guest_error.h"
#include "core/mpu.h"
#include "core/nvic.h"
#include "core/systick.h"

namespace emu {

class SystemControl {
public:
    struct Hooks {
        std::function<uint32_t()> currentException;  // IPSR
        std::function<void()> sysResetRequest;       // AIRCR.SYSRESETREQ written
        std::function<void()> cpacrChanged;
        GuestErrorLog guestError;  // addr is the register's address
        std::function<void()> ccrChanged;  // optional: the traps it enables change what blocks check
        std::function<void()> fpContextChanged;  // optional: FPCCR or FPDSCR written
        std::function<void()> mpuEnableChanged;  // optional: MPU_CTRL.ENABLE set or cleared
    };

    // Cortex-M4 r0p1 (the exact revision of this part is unconfirmed).
    static constexpr uint32_t kCpuid = 0x410FC241u;

    SystemControl(Nvic& nvic, SysTick& systick, Hooks hooks);
    void reset();

    // addr is the full address; peek reads without side effects.
    uint32_t read(uint32_t addr, unsigned size, bool peek = false);
    void write(uint32_t addr, uint32_t value, unsigned size);

    uint32_t vtor() const { return m_vtor; }
    uint32_t ccr() const { return m_ccr; }
    uint32_t actlr() const { return m_actlr; }
    uint32_t cpacr() const { return m_cpacr; }
    bool fpuEnabled() const;
    // The FP context registers, as the core's entry, return and lazy
    // stacking use them.
    uint32_t fpccr() const { return m_fpccr; }
    uint32_t fpcar() const { return m_fpcar; }
    uint32_t fpdscr() const { return m_fpdscr; }
    void setFpccr(uint32_t v) { m_fpccr = v; }
    void setFpcar(uint32_t v) { m_fpcar = v & hw::scs::FPCAR_ADDRESS_MASK; }
    // Fault status, set by the core when it raises a fault.
    void addCfsr(uint32_t bits) { m_cfsr |= bits; }
    void addHfsr(uint32_t bits) { m_hfsr |= bits; }
    void setMmfar(uint32_t a) { m_mmfar = a; }
    void setBfar(uint32_t a) { m_bfar = a; }
    uint32_t cfsr() const { return m_cfsr; }
    uint32_t hfsr() const { return m_hfsr; }
    uint32_t mmfar() const { return m_mmfar; }
    uint32_t bfar() const { return m_bfar; }
    const Mpu& mpu() const { return m_mpu; }

private:
    uint32_t readWord(uint32_t addr, bool peek);
    void writeWord(uint32_t addr, uint32_t value, uint32_t byteMask);
    uint32_t readIcsr() const;
    void writeIcsr(uint32_t value);
    void writeAircr(uint32_t value);

    Nvic& m_nvic;
    SysTick& m_systick;
    Hooks m_hooks;
    uint32_t m_vtor = 0;
    uint32_t m_scr = 0;
    uint32_t m_ccr = 0;
    uint32_t m_actlr = 0;
    uint32_t m_cfsr = 0;
    uint32_t m_hfsr = 0;
    uint32_t m_mmfar = 0;
    uint32_t m_bfar = 0;
    uint32_t m_cpacr = 0;
    uint32_t m_fpccr = 0;
    uint32_t m_fpcar = 0;
    uint32_t m_fpdscr = 0;
    Mpu m_mpu;
};

}  // namespace emu
