// The Cortex-M4 core of the board: Unicorn runs the instructions, this class
// adds what Unicorn lacks (NVIC, system control block, SysTick, exception
// entry and return, faults) and keeps board time.
//
// Usage (the board):
//   emu::Scheduler sched;
//   emu::Cpu cpu(sched);
//   cpu.mapPeripheral(hw::UART0_BASE, hw::PERIPH_APERTURE,
//                     [&](uint32_t off, unsigned size) { return uart.read(off, size); },
//                     [&](uint32_t off, uint32_t v, unsigned size) { uart.write(off, v, size); });
//   emu::IrqLine line = cpu.irqLine(hw::scs::IRQ_UART0);   // give it to the model
//   cpu.writeMemory(addr, bytes);                          // load the image (flash, ROM, SRAM)
//   cpu.reset();                                           // SP and PC from the table at 0
//   cpu.setDelayLoop(sysCtlDelayAddr, sysCtlDelaySize);    // optional fast-forward
//   emu::RunResult r = cpu.runUntil(10 * emu::kPicosPerSecond);
//   if (r.outcome == emu::RunOutcome::Stopped) { report r.stop }
//
// An address with nothing behind it answers a load or store with a bus
// error and a fetch with an instruction bus error (IBUSERR); the stop
// report says what lives there (StopReport::busError).
//
// Board time: one cycle per instruction at the current core clock
// (setCoreClockHz; 16 MHz from reset). Scheduler events are served at the
// first block boundary at or after their time; before each peripheral access
// the scheduler is brought to the core's current time (the end of the block
// being executed), so models see block-accurate time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/guest_error.h"
#include "core/irq_line.h"
#include "core/scheduler.h"

namespace emu {

// Why a run ended early.
enum class StopKind {
    HandlerLoop,      // a branch to itself in handler mode (stop handlers)
    ThreadLoop,       // a branch to itself in thread mode (abort)
    Lockup,           // a fault that no handler can take (in HardFault or NMI)
    SysResetRequest,  // AIRCR.SYSRESETREQ written
    Breakpoint,       // a breakpoint callback asked to stop, or a debugger breakpoint
    Watchpoint,       // a debugger watchpoint saw an access (see StopReport::watchAddress)
    StackOverflow,    // SP went below the stack's bottom (with StackCheck::Stop)
    EmulatorError,    // Unicorn failed in a way the core does not model
    GuestExit,        // the firmware ended the run (a BKPT handler's Stop: semihosting SYS_EXIT)
};

const char* StopKindName(StopKind kind);

struct StopReport {
    StopKind kind = StopKind::EmulatorError;
    uint32_t exception = 0;       // IPSR when the run stopped (0 = thread mode)
    uint32_t handlerAddress = 0;  // PC where it stopped (the loop, the faulting fetch...)
    uint32_t cfsr = 0;
    uint32_t hfsr = 0;
    uint32_t faultAddress = 0;    // BFAR / MMFAR when valid
    bool faultAddressValid = false;
    uint32_t stackedPc = 0;       // PC in the frame that entered the current handler
    uint32_t watchAddress = 0;    // Watchpoint: the first watched byte accessed
    bool watchWrite = false;      // Watchpoint: the access was a store
    std::string busError;         // the last bus error: access, address and what is there; empty if none
    std::string message;          // one line, no trailing newline
};

// Where a run up to board time t may end. Events are served at their exact
// instruction boundary either way.
enum class RunEnd {
    Exact,         // at the instruction boundary where t falls
    AtBlockBound,  // at the first block boundary at or after t: cheaper for
                   // a caller that runs in slices and does nothing at their ends
};

enum class RunOutcome {
    TimeReached,  // board time reached the requested time
    Stopped,      // see RunResult::stop
};

struct RunResult {
    RunOutcome outcome = RunOutcome::TimeReached;
    StopReport stop;  // valid when outcome == Stopped
};

// Core registers for inspection and for tests.
enum class Reg {
    R0, R1, R2, R3, R4, R5, R6, R7, R8, R9, R10, R11, R12,
    SP, LR, PC, XPSR, PRIMASK, BASEPRI, FAULTMASK, CONTROL, MSP, PSP, FPSCR,
};

// Counts of exception entries (frames pushed), tail-chains and returns
// that unstacked a frame.
struct ExceptionStats {
    uint64_t entries = 0;
    uint64_t tailChains = 0;
    uint64_t returns = 0;
};

// What a debugger watchpoint watches for.
enum class WatchAccess { Write, Read, Any };

class Nvic;

class Cpu {
public:
    // A peripheral aperture: offset from the aperture base, access size 1, 2 or 4.
    using ReadFn = std::function<uint32_t(uint32_t offset, unsigned size)>;
    using WriteFn = std::function<void(uint32_t offset, uint32_t value, unsigned size)>;
    // True if a read at offset has no effect and returns a value that moves
    // only through writes and scheduled events (see Peripheral::readIsPure).
    using PureReadFn = std::function<bool(uint32_t offset)>;
    // Called when the PC reaches the address at a block start. Return true to
    // stop the run (RunOutcome::Stopped, StopKind::Breakpoint) before the
    // instruction executes.
    using BreakpointFn = std::function<bool(Cpu&)>;
    // Called when the core executes BKPT #imm, before the chip's answer (with
    // no debugger, HardFault DEBUGEVT): Resume goes on after the BKPT, Stop
    // ends the run there (StopKind::GuestExit), Fault is the chip's answer.
    enum class BkptAction { Fault, Resume, Stop };
    using BkptHandler = std::function<BkptAction(Cpu&, uint8_t imm)>;
    // What the core does, for a trace (--trace): exceptions entered (with
    // the PC they return to) and returned from (with EXC_RETURN), faults
    // raised (with the CFSR bits and the faulting PC), and every access to a
    // mapped peripheral (address, value read or written, size). Unset
    // functions cost a test each.
    struct CoreEvents {
        std::function<void(unsigned exc, uint32_t returnPc)> entered;
        std::function<void(unsigned exc, uint32_t excReturn)> returned;
        std::function<void(unsigned exc, uint32_t cfsrBits, uint32_t pc)> fault;
        std::function<void(bool write, uint32_t addr, uint32_t value, unsigned size)> peripheral;
    };
    // Called at the start of every translated block that runs: its address
    // and instruction count. Slows the core down; for tests and tracing.
    using BlockObserver = std::function<void(uint32_t addr, uint32_t instructions)>;

    static constexpr uint64_t kResetClockHz = 16'000'000;     // PIOSC
    static constexpr uint64_t kSysTickAltClockHz = 4'000'000;  // PIOSC / 4 (unconfirmed)
    static constexpr uint32_t kDelayLoopCyclesPerPass = 3;

    explicit Cpu(Scheduler& scheduler);
    ~Cpu();
    Cpu(const Cpu&) = delete;
    Cpu& operator=(const Cpu&) = delete;

    // --- memory ---------------------------------------------------------
    // base and size 4 KB aligned, outside flash, ROM, SRAM and the SCS page.
    // Without pure, every read counts as one with an effect.
    void mapPeripheral(uint32_t base, uint32_t size, ReadFn read, WriteFn write, PureReadFn pure = {});
    // Host-side access: may write flash and ROM (loading an image). Throws
    // std::out_of_range outside flash, ROM and SRAM.
    void writeMemory(uint32_t addr, std::span<const uint8_t> bytes);
    std::vector<uint8_t> readMemory(uint32_t addr, size_t length) const;
    uint32_t read32(uint32_t addr) const;
    void write32(uint32_t addr, uint32_t value);

    // --- reset and run ----------------------------------------------------
    // Power-on reset of the core: NVIC, SCB, SysTick to reset values, MSP
    // and PC from words 0 and 1 at address 0, privileged thread mode.
    // Board time and the core clock are kept.
    void reset();
    RunResult runUntil(Picos t, RunEnd end = RunEnd::Exact);
    RunResult runFor(Picos duration) { return runUntil(now() + duration); }
    // Ends the run in progress at the current board time: runUntil returns
    // TimeReached at the end of the block being executed, which no event
    // lies inside. For an event or a host sink that has seen what the
    // caller runs for (a text on a UART). Outside a run it does nothing.
    void endRun();

    // --- time -------------------------------------------------------------
    void setCoreClockHz(uint64_t hz);
    uint64_t coreClockHz() const;
    Picos now() const;
    uint64_t cycleCount() const;        // core cycles since construction
    uint64_t instructionCount() const;  // instructions executed (delay passes count 2)

    // --- delay fast-forward --------------------------------------------------
    // The `subs r0,#1; bne` delay routine at addr (size bytes): each pass
    // costs kDelayLoopCyclesPerPass cycles; with fast-forward on (default),
    // passes are skipped up to the next event with the same board times.
    void setDelayLoop(uint32_t addr, uint32_t size);
    void setFastForward(bool on);
    bool fastForward() const;
    uint64_t delayLoopPasses() const;

    // A thread-mode branch-to-self: always a stop (StopKind::ThreadLoop, the
    // default); never a stop, the core idles in it until the next event or
    // interrupt; or a stop only where nothing can ever run again: no
    // exception could be taken from it (interrupts masked, or no interrupt
    // and no SysTick interrupt enabled), else the core idles there and its
    // interrupts go on, as on the chip. NMI counts as no source: nothing on
    // the board raises it (setNmiPending is for tests).
    enum class ThreadLoopMode { Stop, Idle, StopIfNothingCanRun };
    void setThreadLoopMode(ThreadLoopMode mode);
    void setStopOnThreadLoop(bool stop) { setThreadLoopMode(stop ? ThreadLoopMode::Stop : ThreadLoopMode::Idle); }
    // A branch-to-self at addr (say, abort) is a stop in any mode.
    void addStopLoop(uint32_t addr);
    // For StopIfNothingCanRun: true while something outside the core could
    // still reach it though no interrupt can (a running watchdog's NMI or
    // system reset); the core idles in the loop then.
    void setOutsideWake(std::function<bool()> fn);

    // --- stack check ------------------------------------------------------------
    // The main stack's bounds, bottom <= SP <= top. The core looks at SP
    // after every block that moves it down (push, sub sp, stmdb sp!, vpush)
    // and after every exception entry; the first time SP lies below bottom
    // it calls fn with SP and the address of that block (or of the
    // instruction the exception interrupted), once; with Stop it then
    // stops the run (StopKind::StackOverflow). Off by default.
    enum class StackCheck { Off, Report, Stop };
    using StackOverflowFn = std::function<void(uint32_t sp, uint32_t pc)>;
    void setStackCheck(uint32_t bottom, uint32_t top, StackCheck mode, StackOverflowFn fn);
    // The lowest SP seen below the bottom; the bottom itself if none was.
    uint32_t lowestStackPointer() const;

    // --- idle loops -----------------------------------------------------------
    // A loop whose passes change nothing (same registers, SRAM and NVIC
    // state after each; peripheral reads only pure ones, each returning the
    // same value every pass; no peripheral write, no SysTick read; NVIC
    // state writes only) is skipped up to the next event at its exact pass cost,
    // as if every pass had run (default on; see idle.cpp).
    void setIdleSkip(bool on);
    bool idleSkip() const;
    uint64_t idleLoopPassesSkipped() const;

    // --- translated code --------------------------------------------------------
    // Blocks Unicorn has translated (as its translation hook sees them: not
    // the first block of a run), the times translations were dropped to be
    // made again (by the core, or by Unicorn at a run's exit), and the
    // flushes of its translation buffer the core made to keep it bounded.
    // Code that does not change is translated once: the counts stop
    // growing once the code has run.
    uint64_t translations() const;
    uint64_t translationDrops() const;
    uint64_t translationFlushes() const;

    // --- interrupts and faults (safe from MMIO callbacks and events) ----------
    void setIrqLevel(unsigned irq, bool asserted);
    IrqLine irqLine(unsigned irq);
    void pendIrq(unsigned irq);  // a one-shot pend, as a write to ISPR
    void setNmiPending();
    // A bus error at addr. From a peripheral's read or write callback with
    // precise = true, it answers the access being made, and the core makes
    // of it what the Cortex-M4 does: a load's error is a precise BusFault
    // (the load stacks its own address, nothing after it runs, BFAR = addr);
    // a store's is imprecise (taken at a later instruction, BFAR not valid)
    // unless the store was not buffered (ACTLR.DISDEFWBUF, the PPB).
    // Otherwise (precise = false, or outside a callback) it is imprecise.
    void raiseBusFault(uint32_t addr, bool precise);

    // --- inspection -----------------------------------------------------------
    uint32_t reg(Reg r) const;
    void setReg(Reg r, uint32_t value);
    uint32_t fpReg(unsigned i) const;  // S0..S31 as raw bits
    uint32_t ipsr() const;
    const Nvic& nvic() const;
    // Reads an SCS register (0xE000E000 page) without side effects
    // (COUNTFLAG is not cleared).
    uint32_t peekScs(uint32_t addr) const;
    // Writes an SCS register as a guest store would (set-up in tests, debug).
    void pokeScs(uint32_t addr, uint32_t value);
    ExceptionStats exceptionStats() const;

    // --- messages -------------------------------------------------------------
    // Guest errors of the core (SCS registers as "SCS", stores to flash and
    // ROM, which change nothing) and of the models the board attaches here.
    GuestErrorChannel& guestErrors();
    const GuestErrorChannel& guestErrors() const;

    void setBreakpoint(uint32_t addr, BreakpointFn fn);
    void clearBreakpoint(uint32_t addr);
    void setBlockObserver(BlockObserver observer);  // empty function removes it
    void setBkptHandler(BkptHandler handler);       // empty function removes it
    void setCoreEvents(CoreEvents events);          // before mapping peripherals: see mapPeripheral

    // --- debugger (debug.cpp) ---------------------------------------------------
    // A breakpoint at any address, also inside a translated block: the run
    // stops (StopKind::Breakpoint) before the instruction there executes,
    // with board time counting only the instructions that ran. A code hook
    // on that one address: the rest of the code runs at full speed, and
    // guest memory is never written.
    void insertDebugBreakpoint(uint32_t addr);
    void removeDebugBreakpoint(uint32_t addr);
    // Stops the run (StopKind::Watchpoint) after a guest access to
    // [addr, addr + len): at the end of the translated block that made it,
    // as interrupts are taken (the PC is then past the accessing
    // instruction). Pages of SRAM that hold a watched range are served
    // through callbacks while it is set; peripheral registers always are; a
    // read watch on flash or ROM needs a memory hook, which slows every
    // load while it is set. Exception stacking is not seen.
    void insertWatchpoint(uint32_t addr, uint32_t len, WatchAccess access);
    void removeWatchpoint(uint32_t addr, uint32_t len, WatchAccess access);
    // Runs one instruction, charging one cycle; a pending exception that
    // may pre-empt is entered instead, and the step ends on its handler's
    // first instruction. Debugger breakpoints do not stop a step.
    RunResult step();
    void setFpReg(unsigned i, uint32_t bits);

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace emu
