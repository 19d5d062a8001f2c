/*
 * Keeps the pending, enabled and active state and the priority of the exceptions, and answers
 * which ready exception comes first and at what priority the core runs. The per-exception records
 * are the source; the ready, active and per-priority bit sets are derived from them, and the
 * number of the first ready exception is cached. A flag edit goes through change(), which updates
 * the sets and reports whether readiness moved, and the caller then runs recompute() to refresh
 * the cache. Register reads and writes are decoded onto the same records. Edits also take a fresh
 * version stamp, which makes comparing two copies cheap.
 */
#include "core/nvic.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <numeric>
#include <type_traits>

namespace emu {

namespace scs = hw::scs;

namespace {

// One priority byte per interrupt, so the bank ends kIrqs bytes past its start.
constexpr uint32_t kIprEnd = scs::NVIC_IPR0 + Nvic::kIrqs;
constexpr uint32_t kNvicBankBytes = scs::NVIC_REG_WORDS * 4;

// SHCSR bits of the system handlers that have one, in pairs of
// (exception, bit).
struct ShcsrBit {
    unsigned exc;
    uint32_t bit;
};
// PendSV and SysTick appear here but not among the pended bits: SHCSR has active bits for them and
// no pended ones.
constexpr ShcsrBit kActiveBits[] = {
    {scs::EXC_MEMMANAGE, scs::SHCSR_MEMFAULTACT}, {scs::EXC_BUSFAULT, scs::SHCSR_BUSFAULTACT},
    {scs::EXC_USAGEFAULT, scs::SHCSR_USGFAULTACT}, {scs::EXC_SVCALL, scs::SHCSR_SVCALLACT},
    {scs::EXC_DEBUGMON, scs::SHCSR_MONITORACT},    {scs::EXC_PENDSV, scs::SHCSR_PENDSVACT},
    {scs::EXC_SYSTICK, scs::SHCSR_SYSTICKACT},
};
constexpr ShcsrBit kPendedBits[] = {
    {scs::EXC_USAGEFAULT, scs::SHCSR_USGFAULTPENDED}, {scs::EXC_MEMMANAGE, scs::SHCSR_MEMFAULTPENDED},
    {scs::EXC_BUSFAULT, scs::SHCSR_BUSFAULTPENDED},   {scs::EXC_SVCALL, scs::SHCSR_SVCALLPENDED},
};
constexpr ShcsrBit kEnableBits[] = {
    {scs::EXC_MEMMANAGE, scs::SHCSR_MEMFAULTENA}, {scs::EXC_BUSFAULT, scs::SHCSR_BUSFAULTENA},
    {scs::EXC_USAGEFAULT, scs::SHCSR_USGFAULTENA},
};

// The upper bound is exclusive, so the first word after a bank does not belong to it.
bool inBank(uint32_t addr, uint32_t base) { return addr >= base && addr < base + kNvicBankBytes; }

// The part's exception list as a lookup table.
constexpr std::array<bool, Nvic::kExceptions> existingExceptions() {
    std::array<bool, Nvic::kExceptions> table{};
    for (unsigned exc = 0; exc < table.size(); ++exc) table[exc] = scs::ExceptionExists(exc);
    return table;
}
constexpr std::array<bool, Nvic::kExceptions> kExists = existingExceptions();

bool isConfigurableFault(unsigned exc) {
    return exc == scs::EXC_MEMMANAGE || exc == scs::EXC_BUSFAULT || exc == scs::EXC_USAGEFAULT;
}

// Bit 70 lives in word 1 at position 6. Three words hold 192 numbers, so n must stay below 192.
bool testBit(const std::array<uint64_t, 3>& set, unsigned n) { return ((set[n / 64] >> (n % 64)) & 1u) != 0; }

// Sets bit n of set to on; true when it changed.
bool putBit(std::array<uint64_t, 3>& set, unsigned n, bool on) {
    const uint64_t mask = uint64_t{1} << (n % 64);
    const uint64_t before = set[n / 64];
    set[n / 64] = on ? (before | mask) : (before & ~mask);
    return set[n / 64] != before;
}

}  // namespace

// The counter is shared by all instances, so no two edits get the same stamp, and two objects with
// equal stamps are copies of one state. Relaxed order is enough because only uniqueness matters.
// An edit of compared state that skips this call would make an altered copy pass as equal in
// operator==.
void Nvic::changed() {
    static std::atomic<uint64_t> versions{0};
    m_version = versions.fetch_add(1, std::memory_order_relaxed) + 1;
}

void Nvic::reset() {
    changed();
    m_exc = {};
    // Asserted lines are forgotten too: a line that is still high pends again only when
    // setIrqLevel() is next called for it.
    m_level = {};
    m_priGroup = 0;
    for (unsigned exc = 1; exc < scs::EXC_DEVICE_FIRST; ++exc) {
        // System handlers other than the three configurable faults are
        // always enabled; the faults start disabled (SHCSR reset value 0).
        m_exc[exc].enabled = exists(exc) && !isConfigurableFault(exc);
    }
    m_ready = {};
    m_active = {};
    m_atLevel = {};
    // Reset, NMI and HardFault stay out of the level sets, since firstByPriority() tests them by
    // number first.
    for (unsigned exc = scs::EXC_HARDFAULT + 1; exc < kExceptions; ++exc) {
        if (exists(exc)) putBit(m_atLevel[0], exc, true);  // priority 0
    }
    for (unsigned exc = 1; exc < kExceptions; ++exc) syncBits(exc);
    recompute();
}

bool Nvic::exists(unsigned exc) { return exc < kExceptions && kExists[exc]; }

int Nvic::groupPriority(unsigned exc) const {
    switch (exc) {
    case scs::EXC_RESET: return -3;
    case scs::EXC_NMI: return -2;
    case scs::EXC_HARDFAULT: return -1;
    default: break;
    }
    // The low PRIGROUP + 1 bits are subpriority. With PRIGROUP 4 the mask is 0x1F, so priority
    // 0x70 gives group 0x60 and subpriority 0x10. With PRIGROUP 7 the mask is 0xFF and every
    // configurable exception falls in group 0.
    const uint32_t subMask = (2u << m_priGroup) - 1u;
    return static_cast<int>(m_exc[exc].priority & ~subMask & 0xFFu);
}

int Nvic::subPriority(unsigned exc) const {
    if (exc <= scs::EXC_HARDFAULT) return 0;
    return static_cast<int>(m_exc[exc].priority & ((2u << m_priGroup) - 1u));
}

// Group priority grows with the priority value, so the active exception
// first by priority has the highest active group priority.
int Nvic::activeGroupPriority() const {
    const unsigned first = firstByPriority(m_active);
    return first == 0 ? kThreadPriority : groupPriority(first);
}

// A lower number is more urgent, so each mask can only lower the result through min() and never
// weakens the priority of the active exception.
int Nvic::executionPriority(bool primask, uint8_t basepri, bool faultmask) const {
    int prio = activeGroupPriority();
    const uint8_t implemented = basepri & kPriorityMask;
    // Zero means BASEPRI masks nothing, and a value with only unimplemented bits counts as zero.
    // Otherwise its group part applies: with PRIGROUP 4, an implemented 0x50 masks from 0x40.
    if (implemented != 0) {
        const uint32_t subMask = (2u << m_priGroup) - 1u;
        prio = std::min(prio, static_cast<int>(implemented & ~subMask & 0xFFu));
    }
    if (primask) prio = std::min(prio, 0);
    if (faultmask) prio = std::min(prio, -1);
    return prio;
}


// Reports only a change of readiness, because the cached first exception depends on m_ready and
// not on m_active.
bool Nvic::syncBits(unsigned exc) {
    const ExceptionState& s = m_exc[exc];
    putBit(m_active, exc, s.active);
    return putBit(m_ready, exc, s.pending && s.enabled);
}

// The result says whether readiness changed, not whether the field did: pending a disabled
// exception stores the flag and takes a new stamp, yet returns false. There is no range check
// here, so callers must pass a valid number.
bool Nvic::change(unsigned exc, bool ExceptionState::*field, bool on) {
    if (m_exc[exc].*field == on) return false;
    m_exc[exc].*field = on;
    changed();
    return syncBits(exc);
}

// Priority order (B1.5.4): reset, NMI and HardFault by their fixed
// priorities, then the priority value, then the lower exception number. Group
// and subpriority together order as the whole priority value does, so
// PRIGROUP does not change this order.
unsigned Nvic::firstByPriority(const ExceptionBits& set) const {
    for (unsigned exc = scs::EXC_RESET; exc <= scs::EXC_HARDFAULT; ++exc) {
        if (testBit(set, exc)) return exc;
    }
    // Levels run from the most urgent value upward, and an exception sits in one level at a time,
    // so the first overlap wins. Within it the lowest set bit is the lowest number: with 20 and 70
    // at one level, word 0 yields 20. The zero test is needed because __builtin_ctzll is undefined
    // for 0.
    for (const ExceptionBits& level : m_atLevel) {
        for (size_t w = 0; w < set.size(); ++w) {
            const uint64_t both = set[w] & level[w];
            if (both != 0) return static_cast<unsigned>(w * 64 + static_cast<size_t>(__builtin_ctzll(both)));
        }
    }
    // 0 stands for an empty set, as the search starts at the reset exception.
    return 0;
}

// Takes the first ready exception without regard to the execution priority or the masks. It must
// run after any edit that changes m_ready or moves a ready exception to another level, or the
// cached number goes stale.
void Nvic::recompute() {
    const unsigned highest = firstByPriority(m_ready);
    if (highest != m_highestPending) changed();
    m_highestPending = highest;
}

void Nvic::setPending(unsigned exc) {
    if (exists(exc) && change(exc, &ExceptionState::pending, true)) recompute();
}

// While the exception is active the line does not hold it pending; deactivate() pends it again on
// return. When the line does hold it, nothing changes and the result is false.
bool Nvic::unpend(unsigned exc) {
    // A level-sensitive line that is still asserted pends again at once.
    const bool held = exc >= scs::EXC_DEVICE_FIRST && m_level[exc - scs::EXC_DEVICE_FIRST] && !m_exc[exc].active;
    return change(exc, &ExceptionState::pending, held);
}

void Nvic::clearPending(unsigned exc) {
    if (exists(exc) && unpend(exc)) recompute();
}

void Nvic::setEnabled(unsigned exc, bool on) {
    if (exists(exc) && change(exc, &ExceptionState::enabled, on)) recompute();
}

// Returns true only when the exception is ready, since moving one that is not cannot change which
// comes first. The old value is kept to take the exception out of its former level; left in two
// levels, it would still be found at the old priority.
bool Nvic::putPriority(unsigned exc, uint8_t prio) {
    const auto implemented = static_cast<uint8_t>(prio & kPriorityMask);
    const uint8_t before = m_exc[exc].priority;
    if (before == implemented) return false;
    m_exc[exc].priority = implemented;
    changed();
    putBit(m_atLevel[before >> kPriorityShift], exc, false);
    putBit(m_atLevel[implemented >> kPriorityShift], exc, true);
    return testBit(m_ready, exc);
}

void Nvic::setPriority(unsigned exc, uint8_t prio) {
    // The first three exceptions have fixed priorities and no place in the level sets, so they are
    // refused here.
    if (!exists(exc) || exc <= scs::EXC_HARDFAULT) return;
    if (putPriority(exc, prio)) recompute();
}

// Dropping the line leaves an already pending interrupt pending. Raising it while the handler is
// active only records the level, which deactivate() then acts on.
void Nvic::setIrqLevel(unsigned irq, bool asserted) {
    if (!exists(irq + scs::EXC_DEVICE_FIRST)) return;
    if (m_level[irq] != asserted) changed();
    m_level[irq] = asserted;
    const unsigned exc = irq + scs::EXC_DEVICE_FIRST;
    if (asserted && !m_exc[exc].active && change(exc, &ExceptionState::pending, true)) recompute();
}

void Nvic::activate(unsigned exc) {
    // Both edits are made before the test, so a change of readiness from the first cannot skip the
    // second.
    const bool unpended = change(exc, &ExceptionState::pending, false);
    const bool activated = change(exc, &ExceptionState::active, true);
    if (unpended || activated) recompute();
}

void Nvic::deactivate(unsigned exc) {
    bool moved = change(exc, &ExceptionState::active, false);
    if (exc >= scs::EXC_DEVICE_FIRST && m_level[exc - scs::EXC_DEVICE_FIRST]) {
        // The call stands before "|| moved" so that short-circuiting cannot skip the edit. The
        // same order is used in writeShcsr() and write().
        moved = change(exc, &ExceptionState::pending, true) || moved;
    }
    if (moved) recompute();
}

unsigned Nvic::activeCount() const {
    unsigned n = 0;
    for (uint64_t w : m_active) n += static_cast<unsigned>(__builtin_popcountll(w));
    return n;
}

uint32_t Nvic::readBits(uint32_t base, uint32_t addr, bool ExceptionState::*field) const {
    // Each word covers 32 interrupts: at base + 4, first is 32 and bit 3 stands for interrupt 35.
    // Bits past the last interrupt read as zero.
    const unsigned first = (addr - base) / 4 * 32;
    uint32_t word = 0;
    for (unsigned bit = 0; bit < 32 && first + bit < kIrqs; ++bit) {
        if (m_exc[scs::EXC_DEVICE_FIRST + first + bit].*field) word |= 1u << bit;
    }
    return word;
}

uint32_t Nvic::readShcsr() const {
    auto collect = [this](const auto& bits, bool ExceptionState::*field) {
        return std::accumulate(std::begin(bits), std::end(bits), 0u, [&](uint32_t v, const ShcsrBit& b) {
            return v | (m_exc[b.exc].*field ? b.bit : 0u);
        });
    };
    return collect(kActiveBits, &ExceptionState::active) | collect(kPendedBits, &ExceptionState::pending) |
           collect(kEnableBits, &ExceptionState::enabled);
}

// Takes the whole register, and a zero bit clears its flag, so a narrower write must first be
// merged with the current value.
void Nvic::writeShcsr(uint32_t value) {
    bool moved = false;
    for (const auto& b : kActiveBits) moved = change(b.exc, &ExceptionState::active, (value & b.bit) != 0) || moved;
    for (const auto& b : kPendedBits) moved = change(b.exc, &ExceptionState::pending, (value & b.bit) != 0) || moved;
    for (const auto& b : kEnableBits) moved = change(b.exc, &ExceptionState::enabled, (value & b.bit) != 0) || moved;
    if (moved) recompute();
}

// Builds the whole aligned word, then cuts out the bytes asked for: a byte read at NVIC_IPR0 + 2
// shifts by 16 and returns the priority of interrupt 2. Returns false, with value untouched, for
// an address not handled here.
bool Nvic::read(uint32_t addr, unsigned size, uint32_t& value) const {
    const uint32_t aligned = addr & ~3u;
    const unsigned shift = (addr & 3u) * 8;
    // A full word is a case of its own because shifting a 32-bit value by 32 is undefined.
    const uint32_t laneMask = size >= 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1u);
    uint32_t word = 0;
    // The set and clear banks are two views of one flag, so both read back the same bits.
    if (inBank(aligned, scs::NVIC_ISER0) || inBank(aligned, scs::NVIC_ICER0)) {
        word = readBits(inBank(aligned, scs::NVIC_ISER0) ? scs::NVIC_ISER0 : scs::NVIC_ICER0, aligned,
                        &ExceptionState::enabled);
    } else if (inBank(aligned, scs::NVIC_ISPR0) || inBank(aligned, scs::NVIC_ICPR0)) {
        word = readBits(inBank(aligned, scs::NVIC_ISPR0) ? scs::NVIC_ISPR0 : scs::NVIC_ICPR0, aligned,
                        &ExceptionState::pending);
    } else if (inBank(aligned, scs::NVIC_IABR0)) {
        word = readBits(scs::NVIC_IABR0, aligned, &ExceptionState::active);
    } else if (aligned >= scs::NVIC_IPR0 && aligned < kIprEnd) {
        for (unsigned i = 0; i < 4; ++i) {
            const uint32_t irq = aligned - scs::NVIC_IPR0 + i;
            if (irq < kIrqs) word |= uint32_t{m_exc[scs::EXC_DEVICE_FIRST + irq].priority} << (i * 8);
        }
    } else if (aligned >= scs::SHPR1 && aligned <= scs::SHPR3) {
        for (unsigned i = 0; i < 4; ++i) {
            // The first byte of SHPR1 belongs to exception 4. Numbers the part lacks read as zero.
            const unsigned exc = 4 + (aligned - scs::SHPR1) + i;
            if (exists(exc)) word |= uint32_t{m_exc[exc].priority} << (i * 8);
        }
    } else if (aligned == scs::SHCSR) {
        word = readShcsr();
    } else if (aligned == scs::NVIC_STIR) {
        word = 0;  // write-only
    } else {
        return false;
    }
    value = (word >> shift) & laneMask;
    return true;
}

bool Nvic::write(uint32_t addr, uint32_t value, unsigned size) {
    const uint32_t aligned = addr & ~3u;
    const unsigned shift = (addr & 3u) * 8;
    // Unlike in read(), the mask is moved to the bytes' place in the word: a halfword at offset 2
    // gives 0xFFFF0000, so only lanes 2 and 3 count as written.
    const uint32_t laneMask = size >= 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1u) << shift;
    const uint32_t word = (value << shift) & laneMask;
    bool moved = false;
    // Only the written ones of a set/clear bank act, so a mask or unmask of
    // one interrupt touches one exception.
    auto forEachSetBit = [&](uint32_t base, auto&& fn) {
        const unsigned first = (aligned - base) / 4 * 32;
        // bits & (bits - 1) drops the lowest set bit, so interrupts come in ascending order and
        // the first one out of range ends the loop.
        for (uint32_t bits = word; bits != 0; bits &= bits - 1) {
            const unsigned irq = first + static_cast<unsigned>(__builtin_ctz(bits));
            if (irq >= kIrqs) break;
            if (exists(scs::EXC_DEVICE_FIRST + irq)) moved = fn(scs::EXC_DEVICE_FIRST + irq) || moved;
        }
    };
    auto forEachPriorityLane = [&](uint32_t firstExc, auto&& valid) {
        for (unsigned i = 0; i < 4; ++i) {
            const unsigned exc = firstExc + i;
            // Lanes outside the write are skipped; otherwise a byte write would set its three
            // neighbours to priority 0.
            if ((laneMask >> (i * 8)) & 0xFFu && valid(exc)) {
                moved = putPriority(exc, static_cast<uint8_t>(word >> (i * 8))) || moved;
            }
        }
    };
    if (inBank(aligned, scs::NVIC_ISER0)) {
        forEachSetBit(scs::NVIC_ISER0, [&](unsigned exc) { return change(exc, &ExceptionState::enabled, true); });
    } else if (inBank(aligned, scs::NVIC_ICER0)) {
        forEachSetBit(scs::NVIC_ICER0, [&](unsigned exc) { return change(exc, &ExceptionState::enabled, false); });
    } else if (inBank(aligned, scs::NVIC_ISPR0)) {
        forEachSetBit(scs::NVIC_ISPR0, [&](unsigned exc) { return change(exc, &ExceptionState::pending, true); });
    } else if (inBank(aligned, scs::NVIC_ICPR0)) {
        forEachSetBit(scs::NVIC_ICPR0, [&](unsigned exc) { return unpend(exc); });
    } else if (inBank(aligned, scs::NVIC_IABR0)) {
        // read-only
    } else if (aligned >= scs::NVIC_IPR0 && aligned < kIprEnd) {
        forEachPriorityLane(scs::EXC_DEVICE_FIRST + (aligned - scs::NVIC_IPR0),
                            [](unsigned exc) { return exists(exc); });
    } else if (aligned >= scs::SHPR1 && aligned <= scs::SHPR3) {
        forEachPriorityLane(4 + (aligned - scs::SHPR1), [](unsigned exc) { return exists(exc); });
    } else if (aligned == scs::SHCSR) {
        // The bytes not written keep their current flags. writeShcsr() does its own recompute, so
        // moved stays false.
        writeShcsr((readShcsr() & ~laneMask) | word);
    } else if (aligned == scs::NVIC_STIR) {
        // The written number is an interrupt number, offset to its exception; one the part lacks
        // is ignored.
        const uint32_t exc = scs::EXC_DEVICE_FIRST + (word & scs::NVIC_STIR_INTID_MASK);
        if (exists(exc)) moved = change(exc, &ExceptionState::pending, true);
    } else {
        return false;
    }
    // One recompute serves the whole write, after all its bits or lanes are in place.
    if (moved) recompute();
    return true;
}

bool operator==(const Nvic& a, const Nvic& b) {
    static_assert(std::is_trivially_copyable_v<Nvic>, "Nvic compares byte-wise");
    // Equal stamps settle the matter at once. Different stamps prove nothing, as two separate runs
    // of edits can end in the same state, so the contents are then compared and the stamp itself
    // is left out.
    if (a.m_version == b.m_version) return true;
    return a.m_priGroup == b.m_priGroup && a.m_highestPending == b.m_highestPending && a.m_ready == b.m_ready &&
           a.m_active == b.m_active && a.m_atLevel == b.m_atLevel &&
           std::memcmp(a.m_exc.data(), b.m_exc.data(), sizeof a.m_exc) == 0 &&
           std::memcmp(a.m_level.data(), b.m_level.data(), sizeof a.m_level) == 0;
}

}  // namespace emu
