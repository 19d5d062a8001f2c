// The debugger's state: breakpoints, watchpoints and the step in progress
// (private to emu_core). debug.cpp installs the hooks and page mappings
// that serve it; the rest of the core only asks it (watching(),
// stepping(), hasBreakpoints(), quiet()), so a watchpoint costs the access
// callbacks one test while none is set.
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "core/cpu.h"

namespace emu {

class DebugState {
public:
    struct Watch {
        uint32_t addr;
        uint32_t len;
        WatchAccess access;
        uc_hook readHook;  // flash or ROM read watch only, else 0
    };
    // An SRAM page served through callbacks while a watchpoint covers it;
    // core is the Cpu::Impl that serves it, as Unicorn's user pointers are.
    struct WatchedPage {
        void* core;
        uint32_t base;
    };

    bool watching() const { return !m_watches.empty(); }
    bool stepping() const { return m_stepping; }
    bool hasBreakpoints() const { return !m_breaks.empty(); }
    // Nothing the debugger set needs a hook or a callback to see.
    bool quiet() const { return !watching() && !hasBreakpoints() && !stepping(); }
    void setStepping(bool on) { m_stepping = on; }

    // --- breakpoints: the code hook of each address -----------------------------------------------
    bool hasBreakpoint(uint32_t addr) const { return m_breaks.count(addr) != 0; }
    void addBreakpoint(uint32_t addr, uc_hook hook) { m_breaks[addr] = hook; }
    // The hook of the breakpoint at addr, which is dropped; none if unset.
    std::optional<uc_hook> takeBreakpoint(uint32_t addr);

    // --- watchpoints -------------------------------------------------------------------------------
    void addWatch(const Watch& w) { m_watches.push_back(w); }
    // The watch set as (addr, len, access), which is dropped; none if unset.
    std::optional<Watch> takeWatch(uint32_t addr, uint32_t len, WatchAccess access);
    // The first watch that an access of size bytes at addr triggers.
    const Watch* triggeredBy(uint32_t addr, unsigned size, bool write) const;
    // The SRAM pages (by base) that some watch covers.
    std::set<uint32_t> coveredSramPages(uint32_t pageSize) const;
    // The pages mapped through the watched-page callbacks, by base.
    std::map<uint32_t, std::unique_ptr<WatchedPage>>& watchedPages() { return m_watchedPages; }

private:
    std::map<uint32_t, uc_hook> m_breaks;
    std::vector<Watch> m_watches;
    std::map<uint32_t, std::unique_ptr<WatchedPage>> m_watchedPages;
    bool m_stepping = false;
};

}  // namespace emu
