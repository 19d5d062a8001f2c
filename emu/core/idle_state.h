// The idle skip's state (private to emu_core; idle.cpp acts on it): the
// loop heads and their back-off, the probe that watches a pass, the loop
// last verified idle, and the counts the public interface reports. The
// methods here touch only this state; what needs the CPU (registers,
// memory, time) stays in idle.cpp's Cpu::Impl methods. The rest of the
// core only tells it what a pass did (taint(), scsRead(), scsWrite(),
// peripheralRead(), storingBlock(), fpBlock()) and
// that something outside the loop changed (changedOutside()).
#pragma once

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/nvic.h"

namespace emu {

class IdleState {
public:
    using RegSnapshot = std::vector<uint32_t>;
    // A pure peripheral read of a pass: where (the aperture, by identity),
    // how wide, what it returned.
    struct PeriphRead {
        const void* aperture;
        uint32_t offset;
        unsigned size;
        uint32_t value;
        bool operator==(const PeriphRead&) const = default;
    };
    struct Probe {
        // Arrived: the core came to head with no pass watched (after an
        // exception, a host call, a new slice, or a probe's end); the pass
        // from there is watched only once the core is back at head, as the
        // first pass after an event often finishes what the event
        // interrupted (it leaves the loop, or takes in what it changed).
        enum class Stage { None, Arrived, Watching };
        Stage stage = Stage::None;
        uint32_t head = 0;
        uint64_t startCycle = 0;
        uint64_t startDelayPasses = 0;
        uint64_t slice = 0;
        uint64_t changes = 0;  // outsideChanges() at the start
        bool tainted = false;  // the pass did something a skip cannot repeat
        unsigned foreignHeads = 0;  // arrivals at other heads during the pass
        uint32_t lastForeign = UINT32_MAX;  // the other head arrived at last
        unsigned retries = 0;       // passes at this head that differed, in a row
        RegSnapshot regs;
        bool withFp = false;  // regs holds the FP registers too (a pass at this head ran FP instructions)
        Nvic nvic;
        // The pass made pure peripheral reads: their values hold until the
        // next event (none may run during the pass), so a verified loop that
        // reads is watched again after each event.
        bool readsPeripherals = false;
        // The SRAM bytes the pass stores to, each as it was before the
        // pass's first store to it (offset into SRAM, value). A pass without
        // stores leaves SRAM as it found it by itself; one with a store the
        // log cannot follow is not verified (SRAM is never copied: the cost
        // of a check does not grow with SRAM).
        bool logging = false;
        bool logFull = false;  // a store outside SRAM, past the log's size or the pass too long to follow
        std::vector<std::pair<uint32_t, uint8_t>> written;
        unsigned loggedBlocks = 0;  // blocks whose stores were logged
        uint64_t eventsRun = 0;     // the scheduler's count at the start
    };
    using Stage = Probe::Stage;
    // A loop whose pass was verified to change nothing: valid while nothing
    // outside the loop changes the core (outsideChanges) and the NVIC state
    // is the one the pass left.
    struct LoopFacts {
        bool valid = false;
        uint32_t head = 0;
        uint64_t passCycles = 0;
        uint64_t passDelayPasses = 0;  // delay fast-forward passes in one pass
        uint64_t changes = 0;
        // A loop that reads peripherals, verified in this slice with this
        // many events run: until the next event, the core arrives at its
        // head as the verified pass began (its registers, its NVIC state),
        // so a new probe there starts from the pass's snapshot.
        bool untilEvent = false;
        uint64_t slice = 0;
        uint64_t eventsRun = 0;
    };
    struct Loop : LoopFacts {
        Nvic nvic;
    };
    // What a probe starts from, read off the core at the head.
    struct ProbeStart {
        uint64_t cycle;
        uint64_t delayPasses;
        uint64_t slice;
        uint64_t changes;
        RegSnapshot regs;
        bool withFp;
        const Nvic& nvic;
        uint64_t eventsRun;
        // The head block may store, and does so where the log cannot follow.
        bool headStores;
        bool headUntraced;
        bool headFp;
        // regs is empty: the probe keeps the registers and NVIC state it
        // holds, those of the verified pass (restartsVerified()).
        bool keepsSnapshot = false;
    };

    // --- switch and counts -------------------------------------------------------------------------
    bool enabled() const { return m_enabled; }
    void setEnabled(bool on) { m_enabled = on; }
    uint64_t passesSkipped() const { return m_passesSkipped; }
    void skipped(uint64_t passes) { m_passesSkipped += passes; }
    // Host calls and other changes a loop cannot see, counted.
    uint64_t changesOutside() const { return m_changesOutside; }
    void changedOutside() {
        ++m_changesOutside;
        m_probe.stage = Stage::None;
    }

    // --- loop heads --------------------------------------------------------------------------------
    bool headArmed(uint32_t addr, uint64_t slice) const;
    // Records a head found at a backward branch; whether it is to be armed
    // now (newly found, and not backing off).
    bool addHead(uint32_t addr, uint64_t slice);
    bool rearmDue(uint64_t slice) const { return slice >= m_nextRearm; }
    // Drops from the disarmed heads those due again by slice, calling
    // arm(addr) for each.
    template <typename Arm>
    void rearmHeads(uint64_t slice, Arm arm);
    // The head's pass differed or did what a skip cannot repeat: it backs
    // off, for twice as many slices as the last time, up to a limit.
    void headBusy(uint32_t head, uint64_t slice);

    // --- the probe ---------------------------------------------------------------------------------
    const Probe& probe() const { return m_probe; }
    bool probing() const { return m_probe.stage == Stage::Watching; }
    bool arrived() const { return m_probe.stage == Stage::Arrived; }
    // The core is at head, where no pass is watched yet.
    void arrive(uint32_t head, uint64_t slice, uint64_t changes);
    void startProbe(uint32_t head, ProbeStart start, unsigned retries = 0);
    // A probe or an arrival, in this slice with nothing changed outside since.
    bool probeIntact(uint64_t slice, uint64_t changes) const {
        return m_probe.stage != Stage::None && m_probe.slice == slice && m_probe.changes == changes;
    }
    // One more arrival at another head, addr, during the pass; whether the
    // core now spins there instead (the same head twice in a row, or too
    // many arrivals).
    bool foreignHead(uint32_t addr);
    // The pass did something a skip cannot repeat.
    void taint() { m_probe.tainted = true; }
    void scsRead(uint32_t addr);
    void scsWrite(uint32_t addr);
    void peripheralRead(const PeriphRead& read, bool pure);
    // A block that may store began; whether its stores are to be logged.
    bool storingBlock(bool traced) {
        m_passWrites = true;
        m_passUntraced |= !traced;
        return m_probe.logging && !m_probe.logFull;
    }
    // A poll's pass is short: one that runs more storing blocks than the
    // log follows is not verified (the log's cost stays bounded).
    bool passTooLong() {
        constexpr unsigned kMaxLoggedBlocks = 64;
        return ++m_probe.loggedBlocks > kMaxLoggedBlocks;
    }
    bool logging() const { return m_probe.logging; }
    // A block with an FP instruction began: the pass may change the FP
    // registers, which a probe compares only at heads known to need it.
    void fpBlock() { m_passFp = true; }
    // The pass ran an FP instruction that its register snapshot does not
    // cover: the head is known to need the FP registers from now on.
    bool fpUnseen() {
        if (!m_passFp || m_probe.withFp) return false;
        m_heads[m_probe.head].usesFp = true;
        return true;
    }
    bool headUsesFp(uint32_t head) const {
        const auto it = m_heads.find(head);
        return it != m_heads.end() && it->second.usesFp;
    }
    // Logs a store of bytes at offset into sram (inSram: wholly in it);
    // false (the log is full) if it cannot be followed.
    bool logStore(uint32_t offset, unsigned bytes, bool inSram, const std::vector<uint8_t>& sram);
    bool logFull() const { return m_probe.logFull; }
    bool sramUnchanged(const std::vector<uint8_t>& sram) const;
    bool noEventSinceStart(uint64_t eventsRun) const { return eventsRun == m_probe.eventsRun; }

    // --- the verified loop -------------------------------------------------------------------------
    bool loopHolds(uint32_t head, uint64_t changes, const Nvic& nvic) const {
        return m_loop.valid && m_loop.head == head && m_loop.changes == changes && m_loop.nvic == nvic;
    }
    // The core is back at the head of the loop that reads peripherals as
    // its verified pass began (no event, no outside change since, in the
    // same slice, the NVIC as the pass left it).
    bool restartsVerified(uint32_t head, uint64_t slice, uint64_t changes, uint64_t eventsRun, const Nvic& nvic) const {
        return m_loop.untilEvent && m_loop.head == head && m_loop.slice == slice && m_loop.changes == changes &&
               m_loop.eventsRun == eventsRun && m_loop.nvic == nvic;
    }
    const Loop& loop() const { return m_loop; }
    // The probe verified loop.head idle: the probe ends, and the head's
    // back-off with it. The loop's NVIC state is the probe's (the pass left
    // it as it found it).
    void verified(const LoopFacts& loop);

    void reset() {
        clearLog();
        m_probe = Probe{};
        m_loop = Loop{};
        m_heads.clear();
        m_disarmed.clear();
        m_nextRearm = UINT64_MAX;
        ++m_changesOutside;
    }

private:
    // A loop head is the target of a backward branch; while armed, its
    // block takes the slow path, where a pass is watched before passes
    // are skipped.
    struct LoopHead {
        unsigned failures = 0;   // probes that found the loop busy, in a row
        uint64_t armedFrom = 0;  // slice number from which the head is watched again
        bool usesFp = false;     // a pass from it ran FP instructions
    };

    bool m_enabled = true;
    bool m_passWrites = false;    // a block that may store began since the probe's pass did
    bool m_passUntraced = false;  // one of them holds a store the log cannot follow
    bool m_passFp = false;        // a block with an FP instruction began since the probe's pass did
    uint64_t m_changesOutside = 0;
    uint64_t m_passesSkipped = 0;
    std::unordered_map<uint32_t, LoopHead> m_heads;
    std::vector<uint32_t> m_disarmed;
    uint64_t m_nextRearm = UINT64_MAX;  // first slice at which a disarmed head is due
    Probe m_probe;
    Loop m_loop;
    // One bit per SRAM byte: set for the bytes in m_probe.written, so that
    // logging a store costs the same however long the log is.
    std::vector<uint8_t> m_logged;

    void clearLog();
};

template <typename Arm>
void IdleState::rearmHeads(uint64_t slice, Arm arm) {
    m_nextRearm = UINT64_MAX;
    const auto due = [&](uint32_t addr) {
        const uint64_t from = m_heads[addr].armedFrom;
        if (from > slice) {
            m_nextRearm = std::min(m_nextRearm, from);
            return false;
        }
        arm(addr);
        return true;
    };
    m_disarmed.erase(std::remove_if(m_disarmed.begin(), m_disarmed.end(), due), m_disarmed.end());
}

}  // namespace emu
