// Exception state of the core after the ARMv7-M architecture (B1.5): per
// exception enabled / pending / active / priority as the source of truth,
// with the highest pending exception cached behind one recompute function.
// Plain C++: no Unicorn. The NVIC registers, SHPR1..3 and SHCSR are read
// and written here; the rest of the system control block is in scs.h.
//
// Which exceptions exist comes from the part's exception list
// (chip/hw_interrupts.def). A reserved number has no state: its enable,
// pending, active and priority bits read as zero and ignore writes (RAZ/WI).
// ARMv7-M makes the bits of unimplemented interrupts RAZ/WI; whether this
// part's reserved device lines (68, 69, 74, 113) are unimplemented in that
// sense or are lines of the NVIC that no peripheral drives is not
// confirmed: the register descriptions do not say. The model treats them as
// unimplemented, so software that pends them sees what the vector table's
// empty entries imply.
#pragma once

#include <array>
#include <cstdint>

#include "chip/hw_nvic.h"

namespace emu {

struct ExceptionState {
    bool enabled = false;  // device interrupts: ISER; faults: SHCSR; others always
    bool pending = false;
    bool active = false;
    uint8_t priority = 0;  // register value, only bits 7:5 implemented
};

class Nvic {
public:
    static constexpr unsigned kExceptions = hw::scs::VECTOR_COUNT;
    static constexpr unsigned kIrqs = hw::scs::DEVICE_INTERRUPTS;
    static constexpr uint8_t kPriorityMask = 0xE0;  // 3 implemented bits
    static constexpr int kThreadPriority = 256;     // no exception active, no mask

    Nvic() { reset(); }
    void reset();

    const ExceptionState& state(unsigned exc) const { return m_exc[exc]; }
    // Exception numbers 1..129 but the reserved ones.
    static bool exists(unsigned exc);

    // Priority of exc as it competes: fixed -3/-2/-1 for reset/NMI/HardFault,
    // else the group priority under PRIGROUP.
    int groupPriority(unsigned exc) const;
    int subPriority(unsigned exc) const;
    uint32_t priGroup() const { return m_priGroup; }
    void setPriGroup(uint32_t g) { m_priGroup = g & 7u; }

    // Execution priority: the highest active group priority, lowered by the
    // masks (B1.5.4). basepri is the register value (0 = no masking).
    int executionPriority(bool primask, uint8_t basepri, bool faultmask) const;
    int activeGroupPriority() const;

    // The highest-priority pending, enabled exception, 0 if none.
    unsigned highestPending() const { return m_highestPending; }
    bool preempts(unsigned exc, int executionPriority) const {
        return exc != 0 && groupPriority(exc) < executionPriority;
    }

    void setPending(unsigned exc);
    void clearPending(unsigned exc);
    void setEnabled(unsigned exc, bool on);
    void setPriority(unsigned exc, uint8_t prio);

    // Level-sensitive device interrupt line: an asserted line pends the
    // interrupt while it is not active; deactivation with the line still
    // asserted pends it again.
    void setIrqLevel(unsigned irq, bool asserted);
    bool irqLevel(unsigned irq) const { return m_level[irq]; }

    void activate(unsigned exc);
    void deactivate(unsigned exc);
    unsigned activeCount() const;

    // Register access (full address in the SCS page). Handles ISER..IPR,
    // STIR, SHPR1..3 and SHCSR; returns false for other addresses.
    bool read(uint32_t addr, unsigned size, uint32_t& value) const;
    bool write(uint32_t addr, uint32_t value, unsigned size);

    // Recomputes the cached highest pending exception; every path that
    // changes enabled, pending or priority state ends here.
    void recompute();

private:
    uint32_t readShcsr() const;
    void writeShcsr(uint32_t value);
    uint32_t readBits(uint32_t base, uint32_t addr, bool ExceptionState::*field) const;

    std::array<ExceptionState, kExceptions> m_exc{};
    std::array<bool, kIrqs> m_level{};
    uint32_t m_priGroup = 0;
    unsigned m_highestPending = 0;
};

}  // namespace emu
