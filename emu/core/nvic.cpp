#include "core/nvic.h"

#include <algorithm>
#include <iterator>
#include <numeric>

namespace emu {

namespace scs = hw::scs;

namespace {

constexpr uint32_t kIprEnd = scs::NVIC_IPR0 + Nvic::kIrqs;
constexpr uint32_t kNvicBankBytes = scs::NVIC_REG_WORDS * 4;

// SHCSR bits of the system handlers that have one, in pairs of
// (exception, bit).
struct ShcsrBit {
    unsigned exc;
    uint32_t bit;
};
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

}  // namespace

void Nvic::reset() {
    m_exc = {};
    m_level = {};
    m_priGroup = 0;
    for (unsigned exc = 1; exc < scs::EXC_DEVICE_FIRST; ++exc) {
        // System handlers other than the three configurable faults are
        // always enabled; the faults start disabled (SHCSR reset value 0).
        m_exc[exc].enabled = exists(exc) && !isConfigurableFault(exc);
    }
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
    const uint32_t subMask = (2u << m_priGroup) - 1u;
    return static_cast<int>(m_exc[exc].priority & ~subMask & 0xFFu);
}

int Nvic::subPriority(unsigned exc) const {
    if (exc <= scs::EXC_HARDFAULT) return 0;
    return static_cast<int>(m_exc[exc].priority & ((2u << m_priGroup) - 1u));
}

int Nvic::activeGroupPriority() const {
    int prio = kThreadPriority;
    for (unsigned exc = 1; exc < kExceptions; ++exc) {
        if (m_exc[exc].active) prio = std::min(prio, groupPriority(exc));
    }
    return prio;
}

int Nvic::executionPriority(bool primask, uint8_t basepri, bool faultmask) const {
    int prio = activeGroupPriority();
    const uint8_t implemented = basepri & kPriorityMask;
    if (implemented != 0) {
        const uint32_t subMask = (2u << m_priGroup) - 1u;
        prio = std::min(prio, static_cast<int>(implemented & ~subMask & 0xFFu));
    }
    if (primask) prio = std::min(prio, 0);
    if (faultmask) prio = std::min(prio, -1);
    return prio;
}

void Nvic::recompute() {
    unsigned best = 0;
    for (unsigned exc = 1; exc < kExceptions; ++exc) {
        const ExceptionState& s = m_exc[exc];
        if (!s.pending || !s.enabled) continue;
        if (best == 0 || groupPriority(exc) < groupPriority(best) ||
            (groupPriority(exc) == groupPriority(best) && subPriority(exc) < subPriority(best))) {
            best = exc;  // equal priorities: the lower number wins, kept by the scan order
        }
    }
    m_highestPending = best;
}

void Nvic::setPending(unsigned exc) {
    if (!exists(exc)) return;
    m_exc[exc].pending = true;
    recompute();
}

void Nvic::clearPending(unsigned exc) {
    if (!exists(exc)) return;
    m_exc[exc].pending = false;
    // A level-sensitive line that is still asserted pends again at once.
    if (exc >= scs::EXC_DEVICE_FIRST && m_level[exc - scs::EXC_DEVICE_FIRST] && !m_exc[exc].active) {
        m_exc[exc].pending = true;
    }
    recompute();
}

void Nvic::setEnabled(unsigned exc, bool on) {
    if (!exists(exc)) return;
    m_exc[exc].enabled = on;
    recompute();
}

void Nvic::setPriority(unsigned exc, uint8_t prio) {
    if (!exists(exc) || exc <= scs::EXC_HARDFAULT) return;
    m_exc[exc].priority = prio & kPriorityMask;
    recompute();
}

void Nvic::setIrqLevel(unsigned irq, bool asserted) {
    if (!exists(irq + scs::EXC_DEVICE_FIRST)) return;
    m_level[irq] = asserted;
    ExceptionState& s = m_exc[irq + scs::EXC_DEVICE_FIRST];
    if (asserted && !s.active) {
        s.pending = true;
        recompute();
    }
}

void Nvic::activate(unsigned exc) {
    m_exc[exc].pending = false;
    m_exc[exc].active = true;
    recompute();
}

void Nvic::deactivate(unsigned exc) {
    m_exc[exc].active = false;
    if (exc >= scs::EXC_DEVICE_FIRST && m_level[exc - scs::EXC_DEVICE_FIRST]) m_exc[exc].pending = true;
    recompute();
}

unsigned Nvic::activeCount() const {
    return static_cast<unsigned>(std::count_if(m_exc.begin(), m_exc.end(), [](const ExceptionState& s) { return s.active; }));
}

uint32_t Nvic::readBits(uint32_t base, uint32_t addr, bool ExceptionState::*field) const {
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

void Nvic::writeShcsr(uint32_t value) {
    for (const auto& b : kActiveBits) m_exc[b.exc].active = (value & b.bit) != 0;
    for (const auto& b : kPendedBits) m_exc[b.exc].pending = (value & b.bit) != 0;
    for (const auto& b : kEnableBits) m_exc[b.exc].enabled = (value & b.bit) != 0;
    recompute();
}

bool Nvic::read(uint32_t addr, unsigned size, uint32_t& value) const {
    const uint32_t aligned = addr & ~3u;
    const unsigned shift = (addr & 3u) * 8;
    const uint32_t laneMask = size >= 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1u);
    uint32_t word = 0;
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
    const uint32_t laneMask = size >= 4 ? 0xFFFFFFFFu : ((1u << (size * 8)) - 1u) << shift;
    const uint32_t word = (value << shift) & laneMask;
    auto forEachSetBit = [&](uint32_t base, auto&& fn) {
        const unsigned first = (aligned - base) / 4 * 32;
        for (unsigned bit = 0; bit < 32 && first + bit < kIrqs; ++bit) {
            const unsigned exc = scs::EXC_DEVICE_FIRST + first + bit;
            if ((word & (1u << bit)) != 0 && exists(exc)) fn(exc);
        }
    };
    if (inBank(aligned, scs::NVIC_ISER0)) {
        forEachSetBit(scs::NVIC_ISER0, [&](unsigned exc) { m_exc[exc].enabled = true; });
    } else if (inBank(aligned, scs::NVIC_ICER0)) {
        forEachSetBit(scs::NVIC_ICER0, [&](unsigned exc) { m_exc[exc].enabled = false; });
    } else if (inBank(aligned, scs::NVIC_ISPR0)) {
        forEachSetBit(scs::NVIC_ISPR0, [&](unsigned exc) { m_exc[exc].pending = true; });
    } else if (inBank(aligned, scs::NVIC_ICPR0)) {
        forEachSetBit(scs::NVIC_ICPR0, [&](unsigned exc) { clearPending(exc); });
    } else if (inBank(aligned, scs::NVIC_IABR0)) {
        // read-only
    } else if (aligned >= scs::NVIC_IPR0 && aligned < kIprEnd) {
        for (unsigned i = 0; i < 4; ++i) {
            const uint32_t irq = aligned - scs::NVIC_IPR0 + i;
            if ((laneMask >> (i * 8)) & 0xFFu && exists(scs::EXC_DEVICE_FIRST + irq)) {
                m_exc[scs::EXC_DEVICE_FIRST + irq].priority = static_cast<uint8_t>(word >> (i * 8)) & kPriorityMask;
            }
        }
    } else if (aligned >= scs::SHPR1 && aligned <= scs::SHPR3) {
        for (unsigned i = 0; i < 4; ++i) {
            const unsigned exc = 4 + (aligned - scs::SHPR1) + i;
            if ((laneMask >> (i * 8)) & 0xFFu && exists(exc)) {
                m_exc[exc].priority = static_cast<uint8_t>(word >> (i * 8)) & kPriorityMask;
            }
        }
    } else if (aligned == scs::SHCSR) {
        writeShcsr((readShcsr() & ~laneMask) | word);
    } else if (aligned == scs::NVIC_STIR) {
        const uint32_t exc = scs::EXC_DEVICE_FIRST + (word & 0x1FFu);
        if (exists(exc)) m_exc[exc].pending = true;
    } else {
        return false;
    }
    recompute();
    return true;
}

}  // namespace emu
