// Exception state of the core after the ARMv7-M architecture (B1.5): per
// exception enabled / pending / active / priority as the source of truth,
// with the highest pending exception cached behind one recompute function.
// Plain C++: no Unicorn. The NVIC registers, SHPR1..3 and SHCSR are read
// and written here; the rest of the system control block is in scs.h.
//
// Firmware writes these registers often (a console masks and unmasks its
// interrupt on every pass of a wait), so the cost follows the change: a
// write that changes no state does no more than compare, and the highest
// pending exception comes from bit sets (pending and enabled, active, one
// set per priority level) instead of a scan of every exception.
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

    friend bool operator==(const ExceptionState&, const ExceptionState&) = default;
};
static_assert(sizeof(ExceptionState) == 4, "ExceptionState compares byte-wise: no padding");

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
    void setPriGroup(uint32_t g) {
        m_priGroup = g & 7u;
        changed();
    }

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

    // Compared at every arrival at a verified idle loop's head: byte-wise,
    // which a member-wise compare of 130 exceptions is several times slower
    // than (the state is plain bytes without padding, bools 0 or 1); at
    // once where both hold the same version.
    friend bool operator==(const Nvic& a, const Nvic& b);
    // Makes this a copy of other, at no cost where it is one already (the
    // same version; an idle probe keeps the NVIC state of each pass it watches).
    void copyFrom(const Nvic& other) {
        if (m_version != other.m_version) *this = other;
    }

private:
    // One bit per exception number.
    using ExceptionBits = std::array<uint64_t, (kExceptions + 63) / 64>;
    static constexpr unsigned kPriorityLevels = 1u << 3;
    static constexpr unsigned kPriorityShift = 5;

    // The ready and active bits of exc brought in line with m_exc[exc]
    // (priority levels follow putPriority). Returns true when the ready set
    // changed.
    bool syncBits(unsigned exc);
    // Sets field of exc to on; true when that changed the highest pending
    // candidate set. No change, no work.
    bool change(unsigned exc, bool ExceptionState::*field, bool on);
    // Clears pending, unless the level-sensitive line holds it; true when
    // that changed the candidate set.
    bool unpend(unsigned exc);
    // Sets the priority of exc and moves it between the level sets; true
    // when that reorders the ready set.
    bool putPriority(unsigned exc, uint8_t prio);
    // The first exception, by fixed priority, then priority level, then
    // number, in the set.
    unsigned firstByPriority(const ExceptionBits& set) const;
    uint32_t readShcsr() const;
    void writeShcsr(uint32_t value);
    uint32_t readBits(uint32_t base, uint32_t addr, bool ExceptionState::*field) const;
    // The state changed: a new version (every write of it ends here).
    void changed();

    std::array<ExceptionState, kExceptions> m_exc{};
    std::array<bool, kIrqs> m_level{};
    uint32_t m_priGroup = 0;
    unsigned m_highestPending = 0;
    // Derived from m_exc by syncBits: pending and enabled; active; the
    // configurable-priority exceptions (4 and up) at each priority level.
    ExceptionBits m_ready{};
    ExceptionBits m_active{};
    std::array<ExceptionBits, kPriorityLevels> m_atLevel{};
    // Every change of the state gives it a version no other state of any
    // Nvic had: two with the same version are a copy and its original,
    // unchanged since the copy, so they hold the same state.
    uint64_t m_version = 0;
};

}  // namespace emu
