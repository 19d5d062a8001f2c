// Host-side memory (flash, ROM, SRAM), the peripheral apertures and the SCS
// page, and flash protection: a guest store to flash or ROM is undone at the
// next block boundary.
#include <algorithm>
#include <cstring>

#include "core/cpu_impl.h"

namespace emu {

using cpu_detail::Region;

uint8_t* Cpu::Impl::hostPtr(uint32_t addr, size_t len) {
    const auto* r = std::find_if(regions.begin(), regions.end(), [&](const Region& x) {
        return addr >= x.base && addr - x.base < x.bytes->size() && len <= x.bytes->size() - (addr - x.base);
    });
    return r == regions.end() ? nullptr : r->bytes->data() + (addr - r->base);
}

const uint8_t* Cpu::Impl::hostPtr(uint32_t addr, size_t len) const { return const_cast<Impl*>(this)->hostPtr(addr, len); }

bool Cpu::Impl::load32(uint32_t addr, uint32_t& v) const {
    const uint8_t* p = hostPtr(addr, 4);
    if (p == nullptr) return false;
    std::memcpy(&v, p, 4);
    return true;
}

bool Cpu::Impl::store32(uint32_t addr, uint32_t v) {
    // Exception frames live in SRAM; anything else is a stacking fault.
    if (addr < hw::SRAM_BASE) return false;
    uint8_t* p = hostPtr(addr, 4);
    if (p == nullptr) return false;
    std::memcpy(p, &v, 4);
    return true;
}

uint16_t Cpu::Impl::load16(uint32_t addr) const {
    const uint8_t* p = hostPtr(addr, 2);
    uint16_t v = 0;
    if (p != nullptr) std::memcpy(&v, p, 2);
    return v;
}

// A store to flash or ROM: Unicorn performs it after this hook, so the
// old bytes are kept and put back at the next block boundary.
bool Cpu::Impl::onWriteProt(uc_engine* /*uc*/, uc_mem_type /*type*/, uint64_t address, int size,
                            int64_t /*value*/, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    s.taintProbe();
    const auto addr = static_cast<uint32_t>(address);
    const uint8_t* p = s.hostPtr(addr, static_cast<size_t>(size));
    if (p == nullptr || size > 8) return false;
    FlashRestore r{addr, {}, static_cast<unsigned>(size)};
    std::memcpy(r.old.data(), p, r.size);
    s.flashRestores.push_back(r);
    s.needSlowPath();
    if (s.watching) s.watchAccess(addr, static_cast<unsigned>(size), true);
    s.guestErrors.report(addr < hw::ROM_BASE ? "flash" : "ROM", "store to read-only memory ignored",
                         GuestErrorChannel::Place::Address, addr);
    return true;
}

void Cpu::Impl::restoreFlash() {
    // Newest first, so overlapping stores leave the oldest bytes.
    for (auto it = flashRestores.rbegin(); it != flashRestores.rend(); ++it) {
        std::memcpy(hostPtr(it->addr, it->size), it->old.data(), it->size);
    }
    for (const FlashRestore& r : flashRestores) uc_ctl_remove_cache(uc, r.addr, r.addr + r.size);
    // Unicorn 2.1 may leave a writable TLB entry for the page after a
    // store that the write-protect hook let through: the next store there
    // would then reach the host copy unseen. A TLB flush brings the
    // protection back (a flash store is a guest mistake, so this is rare).
    uc_ctl_flush_tlb(uc);
    flashRestores.clear();
    updateAttention();
}

bool Cpu::Impl::onUnmapped(uc_engine* /*uc*/, uc_mem_type /*type*/, uint64_t address, int /*size*/,
                           int64_t /*value*/, void* user) {
    static_cast<Impl*>(user)->unmappedAddr = static_cast<uint32_t>(address);
    return false;
}

// Models see the time at the end of the block being executed.
void Cpu::Impl::syncTime() {
    if (sched.now() < time.now()) sched.advanceTo(time.now());
}

void Cpu::Impl::afterAccess() {
    if (sched.nextEventTime() != limitEvent) refreshLimit();
}

uint64_t Cpu::Impl::apertureRead(uc_engine* /*uc*/, uint64_t offset, unsigned size, void* user) {
    auto& ap = *static_cast<Aperture*>(user);
    ap.impl->syncTime();
    const bool pure = ap.pure && ap.pure(static_cast<uint32_t>(offset));
    const uint32_t v = ap.read(static_cast<uint32_t>(offset), size);
    ap.impl->idlePeripheralRead(ap, static_cast<uint32_t>(offset), size, v, pure);
    ap.impl->afterAccess();
    if (ap.impl->watching) ap.impl->watchAccess(ap.base + static_cast<uint32_t>(offset), size, false);
    return v;
}

void Cpu::Impl::apertureWrite(uc_engine* /*uc*/, uint64_t offset, unsigned size, uint64_t value, void* user) {
    auto& ap = *static_cast<Aperture*>(user);
    ap.impl->taintProbe();
    ap.impl->syncTime();
    ap.write(static_cast<uint32_t>(offset), static_cast<uint32_t>(value), size);
    ap.impl->afterAccess();
    if (ap.impl->watching) ap.impl->watchAccess(ap.base + static_cast<uint32_t>(offset), size, true);
}

uint64_t Cpu::Impl::scsRead(uc_engine* /*uc*/, uint64_t offset, unsigned size, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    s.idleScsRead(hw::SCS_BASE + static_cast<uint32_t>(offset));
    s.syncTime();
    const uint32_t v = s.scb.read(hw::SCS_BASE + static_cast<uint32_t>(offset), size);
    s.afterAccess();
    if (s.watching) s.watchAccess(hw::SCS_BASE + static_cast<uint32_t>(offset), size, false);
    return v;
}

void Cpu::Impl::scsWrite(uc_engine* /*uc*/, uint64_t offset, unsigned size, uint64_t value, void* user) {
    Impl& s = *static_cast<Impl*>(user);
    s.idleScsWrite(hw::SCS_BASE + static_cast<uint32_t>(offset));
    s.syncTime();
    s.scb.write(hw::SCS_BASE + static_cast<uint32_t>(offset), static_cast<uint32_t>(value), size);
    s.afterAccess();
    s.updateAttention();
    if (s.watching) s.watchAccess(hw::SCS_BASE + static_cast<uint32_t>(offset), size, true);
}

}  // namespace emu
