/*
 * Serves guest loads and stores to the system control space. The NVIC is offered an access first;
 * what it declines becomes an access to the containing word, with the byte lanes masked and
 * shifted, which one switch for reads and one for writes routes to SysTick, the MPU or a register
 * kept here. Core state, such as the current exception, is reached through the hooks, which also
 * announce the register writes the core must react to.
 */
#include "core/scs.h"

#include <utility>

#include "base/access.h"

namespace emu {

namespace scs = hw::scs;

namespace {

// ICTR.INTLINESNUM: lines in groups of 32, minus one (114 lines -> 3).
constexpr uint32_t kIctrValue = (Nvic::kIrqs + 31) / 32 - 1;

// These masks bound what writeWord's merge stores: a bit outside them is dropped and reads back as
// zero.
constexpr uint32_t kScrWritable = scs::SCR_SLEEPONEXIT | scs::SCR_SLEEPDEEP | scs::SCR_SEVONPEND;
constexpr uint32_t kCcrWritable = scs::CCR_NONBASETHRDENA | scs::CCR_USERSETMPEND | scs::CCR_UNALIGN_TRP |
                                  scs::CCR_DIV_0_TRP | scs::CCR_BFHFNMIGN | scs::CCR_STKALIGN;
// The Cortex-M4's ACTLR bits (DISMCYCINT, DISDEFWBUF, DISFOLD, DISFPCA,
// DISOOFP) read back as written; only DISDEFWBUF changes what the core does
// (stores are not buffered, so a store's bus fault is precise).
constexpr uint32_t kActlrWritable = 0x307u;
constexpr uint32_t kCpacrWritable = scs::CPACR_CP10_CP11_FULL;
constexpr uint32_t kFpccrWritable = scs::FPCCR_ASPEN | scs::FPCCR_LSPEN | scs::FPCCR_MONRDY | scs::FPCCR_BFRDY |
                                    scs::FPCCR_MMRDY | scs::FPCCR_HFRDY | scs::FPCCR_THREAD | scs::FPCCR_USER |
                                    scs::FPCCR_LSPACT;
constexpr uint32_t kHfsrBits = scs::HFSR_VECTTBL | scs::HFSR_FORCED | scs::HFSR_DEBUGEVT;

// The bits of the containing word that an access covers: a byte at offset 2 is shifted by 16 and
// covers bits 23:16. The access must lie within one word.
uint32_t laneMask(uint32_t addr, unsigned size) {
    return access::SizeMask(size) << ((addr & 3u) * 8);
}

}  // namespace

// The NVIC and SysTick are held by reference and must outlive this object. The currentException,
// sysResetRequest, cpacrChanged and guestError hooks are called without a test, so they must be
// set.
SystemControl::SystemControl(Nvic& nvic, SysTick& systick, Hooks hooks)
    : m_nvic(nvic), m_systick(systick), m_hooks(std::move(hooks)) {
    reset();
}

// Covers the registers kept here and the MPU. The NVIC and SysTick are not reset, and no hook is
// called, so a caller that mirrors CCR, CPACR or FPCCR must refresh its copy itself.
void SystemControl::reset() {
    m_vtor = 0;
    m_scr = 0;
    m_ccr = scs::CCR_STKALIGN;
    m_actlr = 0;
    m_cfsr = 0;
    m_hfsr = 0;
    m_mmfar = 0;
    m_bfar = 0;
    m_cpacr = 0;
    m_fpccr = scs::FPCCR_ASPEN | scs::FPCCR_LSPEN;  // the Cortex-M4F's reset value
    m_fpcar = 0;  // UNKNOWN at reset
    m_fpdscr = 0;
    m_mpu.reset();
}

// All bits of both coprocessor fields must be set, so privileged-only access counts as off.
bool SystemControl::fpuEnabled() const {
    return (m_cpacr & scs::CPACR_CP10_CP11_FULL) == scs::CPACR_CP10_CP11_FULL;
}

uint32_t SystemControl::read(uint32_t addr, unsigned size, bool peek) {
    uint32_t value = 0;
    if (m_nvic.read(addr, size, value)) return value;
    // A narrow read still performs the whole word's read, side effects included: a byte read of
    // SYST_CSR clears COUNTFLAG unless peek is set.
    const uint32_t word = readWord(addr & ~3u, peek);
    return (word & laneMask(addr, size)) >> ((addr & 3u) * 8);
}

void SystemControl::write(uint32_t addr, uint32_t value, unsigned size) {
    if (m_nvic.write(addr, value, size)) return;
    const uint32_t mask = laneMask(addr, size);
    // Bytes outside the access are zero in the word, which the set and clear registers take as no
    // effect. Byte 0x10 written to ICSR + 3 becomes 0x10000000, PENDSVSET alone.
    writeWord(addr & ~3u, (value << ((addr & 3u) * 8)) & mask, mask);
}

uint32_t SystemControl::readIcsr() const {
    const uint32_t current = m_hooks.currentException();
    uint32_t v = current & scs::ICSR_VECTACTIVE_MASK;
    // RETTOBASE: no active exception other than the current one. The
    // architecture leaves it UNKNOWN in thread mode; the Cortex-M4 sets it
    // there when nothing is active, and so does this model.
    if (m_nvic.activeCount() <= (current != 0 ? 1u : 0u)) v |= scs::ICSR_RETTOBASE;
    v |= (m_nvic.highestPending() << scs::ICSR_VECTPENDING_SHIFT) & scs::ICSR_VECTPENDING_MASK;
    // Looks at the pending state alone, so a pending but disabled interrupt sets ISRPENDING
    // although VECTPENDING leaves it out.
    for (unsigned exc = scs::EXC_DEVICE_FIRST; exc < Nvic::kExceptions; ++exc) {
        if (m_nvic.state(exc).pending) {
            v |= scs::ICSR_ISRPENDING;
            break;
        }
    }
    if (m_nvic.state(scs::EXC_SYSTICK).pending) v |= scs::ICSR_PENDSTSET;
    if (m_nvic.state(scs::EXC_PENDSV).pending) v |= scs::ICSR_PENDSVSET;
    if (m_nvic.state(scs::EXC_NMI).pending) v |= scs::ICSR_NMIPENDSET;
    return v;
}

// Zero bits do nothing. Where a set and its clear bit are written together, the clear runs last.
void SystemControl::writeIcsr(uint32_t value) {
    if (value & scs::ICSR_NMIPENDSET) m_nvic.setPending(scs::EXC_NMI);
    if (value & scs::ICSR_PENDSVSET) m_nvic.setPending(scs::EXC_PENDSV);
    if (value & scs::ICSR_PENDSVCLR) m_nvic.clearPending(scs::EXC_PENDSV);
    if (value & scs::ICSR_PENDSTSET) m_nvic.setPending(scs::EXC_SYSTICK);
    if (value & scs::ICSR_PENDSTCLR) m_nvic.clearPending(scs::EXC_SYSTICK);
}

void SystemControl::writeAircr(uint32_t value) {
    // The key must come in the same write: a byte or lower halfword write leaves the upper half
    // zero and is refused whole.
    if ((value & 0xFFFF0000u) != scs::AIRCR_VECTKEY) {
        m_hooks.guestError("AIRCR write without VECTKEY", scs::AIRCR);
        return;
    }
    m_nvic.setPriGroup((value & scs::AIRCR_PRIGROUP_MASK) >> scs::AIRCR_PRIGROUP_SHIFT);
    m_nvic.recompute();
    // The architecture defines VECTRESET only for a core halted in Debug
    // state; written by software its effect is UNPREDICTABLE.
    if (value & scs::AIRCR_VECTRESET) m_hooks.guestError("AIRCR.VECTRESET outside Debug state ignored", scs::AIRCR);
    if (value & scs::AIRCR_SYSRESETREQ) m_hooks.sysResetRequest();
}

uint32_t SystemControl::readWord(uint32_t addr, bool peek) {
    switch (addr) {
    case scs::ICTR: return kIctrValue;
    case scs::ACTLR: return m_actlr;
    case scs::SYST_CSR: return m_systick.readCsr(peek);
    case scs::SYST_RVR: return m_systick.readRvr();
    case scs::SYST_CVR: return m_systick.readCvr();
    case scs::SYST_CALIB: return m_systick.readCalib();
    case scs::CPUID: return kCpuid;
    case scs::ICSR: return readIcsr();
    case scs::VTOR: return m_vtor;
    // The upper half reads back as VECTKEYSTAT, not the key, so software must put the key in
    // before writing a read value back.
    case scs::AIRCR: return scs::AIRCR_VECTKEYSTAT | (m_nvic.priGroup() << scs::AIRCR_PRIGROUP_SHIFT);
    case scs::SCR: return m_scr;
    case scs::CCR: return m_ccr;
    case scs::CFSR: return m_cfsr;
    case scs::HFSR: return m_hfsr;
    case scs::MMFAR: return m_mmfar;
    case scs::BFAR: return m_bfar;
    case scs::CPACR: return m_cpacr;
    case scs::FPCCR: return m_fpccr;
    case scs::FPCAR: return m_fpcar;
    case scs::FPDSCR: return m_fpdscr;
    default:
        if (Mpu::owns(addr)) return m_mpu.read(addr);
        // A peek leaves no entry in the guest's error log.
        if (!peek) m_hooks.guestError("read of an unmodelled system control register", addr);
        return 0;
    }
}

void SystemControl::writeWord(uint32_t addr, uint32_t word, uint32_t byteMask) {
    // Keeps the bytes not written, then drops the bits that are not writable. With CCR at 0x200,
    // byte 0x10 at offset 0 gives (0x200 & ~0xFF) | 0x10 = 0x210.
    auto merge = [&](uint32_t old, uint32_t writable) { return ((old & ~byteMask) | word) & writable; };
    switch (addr) {
    // Peeks at the old value so that the merge does not clear COUNTFLAG; SysTick applies its own
    // writable mask.
    case scs::SYST_CSR: m_systick.writeCsr(merge(m_systick.readCsr(true), 0xFFFFFFFFu)); break;
    case scs::SYST_RVR: m_systick.writeRvr(merge(m_systick.readRvr(), 0xFFFFFFFFu)); break;
    case scs::SYST_CVR: m_systick.writeCvr(word); break;
    case scs::ICSR: writeIcsr(word); break;
    case scs::VTOR: m_vtor = merge(m_vtor, scs::VTOR_OFFSET_MASK); break;
    case scs::AIRCR: writeAircr(word); break;
    case scs::SCR: m_scr = merge(m_scr, kScrWritable); break;
    case scs::ACTLR: m_actlr = merge(m_actlr, kActlrWritable); break;
    case scs::CCR:
        m_ccr = merge(m_ccr, kCcrWritable);
        if (m_hooks.ccrChanged) m_hooks.ccrChanged();
        break;
    // Writing one clears: 0x82 with 0x80 written leaves 0x02.
    case scs::CFSR: m_cfsr &= ~word; break;
    case scs::HFSR: m_hfsr &= ~(word & kHfsrBits); break;
    case scs::MMFAR: m_mmfar = merge(m_mmfar, 0xFFFFFFFFu); break;
    case scs::BFAR: m_bfar = merge(m_bfar, 0xFFFFFFFFu); break;
    case scs::CPACR:
        m_cpacr = merge(m_cpacr, kCpacrWritable);
        // Called after the store, so the hook sees the new value, and on every write, even one
        // that changes nothing.
        m_hooks.cpacrChanged();
        break;
    case scs::FPCCR:
        m_fpccr = merge(m_fpccr, kFpccrWritable);
        if (m_hooks.fpContextChanged) m_hooks.fpContextChanged();
        break;
    case scs::FPCAR: m_fpcar = merge(m_fpcar, scs::FPCAR_ADDRESS_MASK); break;
    case scs::FPDSCR:
        m_fpdscr = merge(m_fpdscr, scs::FPDSCR_WRITABLE);
        if (m_hooks.fpContextChanged) m_hooks.fpContextChanged();
        break;
    case scs::ICTR:
    case scs::CPUID:
    case scs::SYST_CALIB: m_hooks.guestError("write to a read-only system control register", addr); break;
    default:
        if (Mpu::owns(addr)) {
            // The write stands first in the condition so that it happens even when the optional
            // hook is not set.
            if (m_mpu.write(addr, word, byteMask, m_hooks.guestError) && m_hooks.mpuEnableChanged) {
                m_hooks.mpuEnableChanged();
            }
            break;
        }
        m_hooks.guestError("write to an unmodelled system control register", addr);
        break;
    }
}

}  // namespace emu
