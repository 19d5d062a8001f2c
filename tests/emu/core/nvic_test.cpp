// NVIC and system control block registers, without a CPU.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/nvic.h"
#include "core/scs.h"

namespace {

namespace scs = hw::scs;
using emu::Nvic;

// Wires a real Nvic and SysTick to a SystemControl, with the CPU replaced by hooks onto plain
// members. Tests can go through the registers (scb) or call nvic directly, and both act on the
// same state. Members are built in declaration order, so sched and time must stay above systick,
// and nvic and systick above scb.
struct ScsFixture : ::testing::Test {
    emu::Scheduler sched;
    emu::TimeBase time{16'000'000};
    Nvic nvic;
    emu::SysTick systick{sched, time, 4'000'000, [] {}};
    // The hook reads this when it is called, so a test can assign it later to pose as running in a
    // handler.
    uint32_t ipsr = 0;
    int resetRequests = 0;
    int guestErrors = 0;
    emu::SystemControl scb{nvic, systick,
                           emu::SystemControl::Hooks{[this] { return ipsr; }, [this] { ++resetRequests; }, [] {},
                                                     [this](const char*, uint32_t) { ++guestErrors; }, [] {}, [] {}, [] {}}};
};

TEST_F(ScsFixture, SetAndClearRegistersShareOneStatePerInterrupt) {
    // The second word of each register bank covers IRQ 32 to 63, so bit 3 is IRQ 35, which is
    // exception 16 + 35 = 51.
    scb.write(scs::NVIC_ISER0 + 4, 1u << 3, 4);  // IRQ 35
    scb.write(scs::NVIC_ISPR0 + 4, 1u << 3, 4);
    EXPECT_EQ(scb.read(scs::NVIC_ICER0 + 4, 4), 1u << 3);
    EXPECT_EQ(scb.read(scs::NVIC_ICPR0 + 4, 4), 1u << 3);
    EXPECT_EQ(nvic.highestPending(), 16u + 35);
    scb.write(scs::NVIC_ICER0 + 4, 1u << 3, 4);
    EXPECT_EQ(scb.read(scs::NVIC_ISER0 + 4, 4), 0u);
    // 0 is no real exception number, so highestPending uses it for "none".
    EXPECT_EQ(nvic.highestPending(), 0u) << "a disabled interrupt is pending but not a candidate";
    scb.write(scs::NVIC_ICPR0 + 4, 1u << 3, 4);
    EXPECT_EQ(scb.read(scs::NVIC_ISPR0 + 4, 4), 0u);
}

TEST_F(ScsFixture, LinesAbove113DoNotExist) {
    scb.write(scs::NVIC_ISER0 + 12, 0xFFFFFFFFu, 4);
    // The 17 low bits stand for 96 to 112 (96 + 16), and the rest of the all-ones write is
    // dropped.
    EXPECT_EQ(scb.read(scs::NVIC_ISER0 + 12, 4), 0x1FFFFu);  // IRQ 96..112; 113 is reserved
}

// The part's reserved device lines have no state: every way of enabling,
// pending or prioritising them is ignored and their bits read as zero,
// while their neighbours in the same words keep theirs.
TEST_F(ScsFixture, ReservedLinesReadZeroAndIgnoreWrites) {
    // None of these numbers is a multiple of 32, so the line below shares the same register word.
    // A number such as 96 would break the neighbour check, as its neighbour sits in the word
    // before.
    for (const unsigned irq : {68u, 69u, 74u, 113u}) {
        SCOPED_TRACE("IRQ " + std::to_string(irq));
        // The Nvic is shared by all rounds, so bits set for the previous line must go first.
        nvic.reset();
        const unsigned exc = scs::EXC_DEVICE_FIRST + irq;
        const uint32_t word = 4 * (irq / 32);
        const uint32_t bit = 1u << (irq % 32);
        const uint32_t neighbour = 1u << ((irq - 1) % 32);
        // The whole word is written with ones, which also enables and pends the existing
        // neighbours; the check further down relies on that.
        scb.write(scs::NVIC_ISER0 + word, 0xFFFFFFFFu, 4);
        scb.write(scs::NVIC_ISPR0 + word, 0xFFFFFFFFu, 4);
        scb.write(scs::NVIC_IPR0 + irq, 0xE0, 1);
        scb.write(scs::NVIC_STIR, irq, 4);
        // The same attempts again, past the register layer, so the Nvic itself has to refuse them
        // too.
        nvic.setEnabled(exc, true);
        nvic.setPending(exc);
        nvic.setPriority(exc, 0x20);
        nvic.setIrqLevel(irq, true);
        for (const uint32_t reg : {scs::NVIC_ISER0, scs::NVIC_ICER0, scs::NVIC_ISPR0, scs::NVIC_ICPR0,
                                   scs::NVIC_IABR0}) {
            EXPECT_EQ(scb.read(reg + word, 4) & bit, 0u) << std::hex << reg;
        }
        EXPECT_EQ(scb.read(scs::NVIC_IPR0 + irq, 1), 0u);
        EXPECT_FALSE(nvic.state(exc).enabled || nvic.state(exc).pending);
        EXPECT_EQ(nvic.state(exc).priority, 0u);
        EXPECT_FALSE(Nvic::exists(exc));
        // For 69 the line below is 68, itself reserved, so its bit reads zero.
        if (irq != 69) {  // the line below (67, 73, 112) exists
            EXPECT_NE(scb.read(scs::NVIC_ISER0 + word, 4) & neighbour, 0u) << "the line below keeps its bit";
        }
        EXPECT_NE(nvic.highestPending(), exc);
    }
}

TEST_F(ScsFixture, PriorityRegistersKeepThreeBitsPerByteLane) {
    scb.write(scs::NVIC_IPR0 + 5, 0xFF, 1);  // IRQ 5 by byte
    // The byte lands in lane 1 of the word, and 0xFF keeps only its top three bits: 0xE0 in bits
    // 15:8.
    EXPECT_EQ(scb.read(scs::NVIC_IPR0 + 4, 4), 0xE000u);
    scb.write(scs::NVIC_IPR0 + 8, 0x11223344u, 4);
    // Lane by lane: 0x11 becomes 0x00, 0x22 and 0x33 both become 0x20, and 0x44 becomes 0x40.
    EXPECT_EQ(scb.read(scs::NVIC_IPR0 + 8, 4), 0x00202040u);
    // The system handler priority bytes start at exception 4, so the last byte of SHPR3 belongs to
    // exception 15.
    scb.write(scs::SHPR3 + 3, 0x60, 1);  // SysTick
    EXPECT_EQ(nvic.state(scs::EXC_SYSTICK).priority, 0x60);
}

TEST_F(ScsFixture, HighestPendingFollowsPriorityThenNumber) {
    struct Case {
        uint8_t prio5, prio6;
        unsigned expected;
    };
    // The lower value is the more urgent. The first row is a tie, which the lower exception number
    // wins.
    const Case cases[] = {{0x00, 0x00, 16 + 5}, {0x40, 0x20, 16 + 6}, {0x20, 0x40, 16 + 5}};
    for (const Case& c : cases) {
        nvic.reset();
        nvic.setPriority(16 + 5, c.prio5);
        nvic.setPriority(16 + 6, c.prio6);
        nvic.setEnabled(16 + 5, true);
        nvic.setEnabled(16 + 6, true);
        // IRQ 6 is pended before IRQ 5, so a choice by order of arrival would fail the tie.
        nvic.setPending(16 + 6);
        nvic.setPending(16 + 5);
        EXPECT_EQ(nvic.highestPending(), c.expected) << int(c.prio5) << "/" << int(c.prio6);
    }
}

TEST_F(ScsFixture, ExecutionPriorityHonoursMasksAndPriGroup) {
    nvic.setPriority(16, 0x60);
    nvic.activate(16);
    // The arguments are PRIMASK, BASEPRI and FAULTMASK. The most urgent of them and the active
    // exception wins; a BASEPRI of 0 means no mask, not priority 0.
    EXPECT_EQ(nvic.executionPriority(false, 0, false), 0x60);
    EXPECT_EQ(nvic.executionPriority(false, 0x40, false), 0x40);
    EXPECT_EQ(nvic.executionPriority(false, 0x80, false), 0x60) << "BASEPRI only raises priority";
    EXPECT_EQ(nvic.executionPriority(true, 0, false), 0);
    EXPECT_EQ(nvic.executionPriority(true, 0, true), -1);
    // PRIGROUP 6: group = bit 7 only, so 0x60 is group 0.
    scb.write(scs::AIRCR, scs::AIRCR_VECTKEY | (6u << scs::AIRCR_PRIGROUP_SHIFT), 4);
    EXPECT_EQ(nvic.executionPriority(false, 0, false), 0);
    // The upper half reads back as VECTKEYSTAT, not as the key that was written.
    EXPECT_EQ(scb.read(scs::AIRCR, 4), scs::AIRCR_VECTKEYSTAT | (6u << scs::AIRCR_PRIGROUP_SHIFT));
}

TEST_F(ScsFixture, AircrNeedsTheKey) {
    scb.write(scs::AIRCR, scs::AIRCR_SYSRESETREQ | (3u << scs::AIRCR_PRIGROUP_SHIFT), 4);
    EXPECT_EQ(resetRequests, 0);
    // Without the key the whole write is dropped, PRIGROUP included, and is reported as a guest
    // error.
    EXPECT_EQ(nvic.priGroup(), 0u);
    EXPECT_EQ(guestErrors, 1);
    scb.write(scs::AIRCR, scs::AIRCR_VECTKEY | scs::AIRCR_SYSRESETREQ, 4);
    EXPECT_EQ(resetRequests, 1);
    // VECTRESET is defined only in Debug state: from software, no reset.
    scb.write(scs::AIRCR, scs::AIRCR_VECTKEY | scs::AIRCR_VECTRESET, 4);
    EXPECT_EQ(resetRequests, 1);
    EXPECT_EQ(guestErrors, 2);
}

TEST_F(ScsFixture, LevelLinePendsAgainWhileAsserted) {
    nvic.setEnabled(16 + 5, true);
    nvic.setIrqLevel(5, true);
    EXPECT_TRUE(nvic.state(16 + 5).pending);
    // Activation takes the pending state away even though the line is still high; deactivation
    // looks at the line again and pends the interrupt anew.
    nvic.activate(16 + 5);
    EXPECT_FALSE(nvic.state(16 + 5).pending);
    nvic.deactivate(16 + 5);
    EXPECT_TRUE(nvic.state(16 + 5).pending) << "still asserted at return";
    nvic.clearPending(16 + 5);
    EXPECT_TRUE(nvic.state(16 + 5).pending) << "ICPR cannot clear an asserted line";
    // The line has to drop before the clear, because a clear has no effect while it is asserted.
    nvic.setIrqLevel(5, false);
    nvic.clearPending(16 + 5);
    EXPECT_FALSE(nvic.state(16 + 5).pending);
}

TEST_F(ScsFixture, IcsrReportsActivePendingAndSetsSystemExceptions) {
    nvic.setEnabled(16 + 5, true);
    nvic.setPending(16 + 5);
    nvic.activate(16);
    // Activating an exception in the Nvic doesn't touch this hook value, so the test sets both to
    // agree; VECTACTIVE is expected to follow it.
    ipsr = 16;
    uint32_t icsr = scb.read(scs::ICSR, 4);
    EXPECT_EQ(icsr & scs::ICSR_VECTACTIVE_MASK, 16u);
    EXPECT_EQ((icsr & scs::ICSR_VECTPENDING_MASK) >> scs::ICSR_VECTPENDING_SHIFT, 21u);
    EXPECT_TRUE(icsr & scs::ICSR_ISRPENDING);
    // RETTOBASE holds while exception 16 is the only active one; activating a second one below
    // clears it.
    EXPECT_TRUE(icsr & scs::ICSR_RETTOBASE);
    nvic.activate(15);
    EXPECT_FALSE(scb.read(scs::ICSR, 4) & scs::ICSR_RETTOBASE) << "two active: not returning to base";

    scb.write(scs::ICSR, scs::ICSR_PENDSVSET | scs::ICSR_PENDSTSET | scs::ICSR_NMIPENDSET, 4);
    icsr = scb.read(scs::ICSR, 4);
    EXPECT_TRUE(icsr & scs::ICSR_PENDSVSET);
    EXPECT_TRUE(icsr & scs::ICSR_PENDSTSET);
    EXPECT_TRUE(icsr & scs::ICSR_NMIPENDSET);
    // IRQ 5 is still pending with priority 0, but NMI has a fixed negative priority and goes ahead
    // of it.
    EXPECT_EQ(nvic.highestPending(), scs::EXC_NMI);
    scb.write(scs::ICSR, scs::ICSR_PENDSVCLR | scs::ICSR_PENDSTCLR, 4);
    icsr = scb.read(scs::ICSR, 4);
    EXPECT_FALSE(icsr & (scs::ICSR_PENDSVSET | scs::ICSR_PENDSTSET));
}

TEST_F(ScsFixture, ScbRegistersResetAndMask) {
    struct Case {
        uint32_t addr, write, expected;
    };
    const Case cases[] = {
        {scs::VTOR, 0x200007FFu, 0x20000400u},           // bits 9:0 read as zero
        {scs::CPACR, 0xFFFFFFFFu, 0x00F00000u},          // CP10/CP11 only
        {scs::CCR, 0, 0},                                // STKALIGN can be cleared
        {scs::SHCSR, scs::SHCSR_BUSFAULTENA, scs::SHCSR_BUSFAULTENA},
        {scs::CPUID, 0x12345678u, emu::SystemControl::kCpuid},  // read-only
    };
    // Must run before the loop, whose CCR row clears the bit checked here.
    EXPECT_EQ(scb.read(scs::CCR, 4), scs::CCR_STKALIGN);
    for (const Case& c : cases) {
        scb.write(c.addr, c.write, 4);
        EXPECT_EQ(scb.read(c.addr, 4), c.expected) << std::hex << c.addr;
    }
    // The SHCSR row in the loop enabled BusFault; the enable bit lives in the Nvic, where the
    // register write has to arrive.
    EXPECT_TRUE(nvic.state(scs::EXC_BUSFAULT).enabled);
}

TEST_F(ScsFixture, FaultStatusIsWriteOneToClear) {
    scb.addCfsr(scs::CFSR_PRECISERR | scs::CFSR_BFARVALID | scs::CFSR_NOCP);
    scb.addHfsr(scs::HFSR_FORCED);
    // Only the bit written as one is cleared; the two bus fault bits, written as zero, stay set.
    scb.write(scs::CFSR, scs::CFSR_NOCP, 4);
    EXPECT_EQ(scb.read(scs::CFSR, 4), scs::CFSR_PRECISERR | scs::CFSR_BFARVALID);
    // A byte write reaches only bits 15:8, which hold both remaining flags.
    scb.write(scs::CFSR + 1, 0xFF, 1);  // the BFSR byte
    EXPECT_EQ(scb.read(scs::CFSR, 4), 0u);
    scb.write(scs::HFSR, scs::HFSR_FORCED, 4);
    EXPECT_EQ(scb.read(scs::HFSR, 4), 0u);
}

// The highest pending exception and the active group priority, as the
// architecture defines them, by a scan of every exception's state.
unsigned ScanHighestPending(const Nvic& nvic) {
    unsigned best = 0;
    // Starts at 1, since 0 stands for "none found" in best.
    for (unsigned exc = 1; exc < Nvic::kExceptions; ++exc) {
        if (!nvic.state(exc).pending || !nvic.state(exc).enabled) continue;
        // Pairs compare by group priority first and subpriority second. The strict comparison
        // below keeps the earlier, lower-numbered exception on a full tie.
        const auto rank = [&](unsigned e) { return std::pair{nvic.groupPriority(e), nvic.subPriority(e)}; };
        if (best == 0 || rank(exc) < rank(best)) best = exc;
    }
    return best;
}

// The minimum over all active exceptions; with none active the thread priority it starts from is
// returned.
int ScanActiveGroupPriority(const Nvic& nvic) {
    int prio = Nvic::kThreadPriority;
    for (unsigned exc = 1; exc < Nvic::kExceptions; ++exc) {
        if (nvic.state(exc).active) prio = std::min(prio, nvic.groupPriority(exc));
    }
    return prio;
}

// Register writes, lines and entries in random order, a few interrupts
// sharing words and levels: the bookkeeping agrees with the scan after each.
// Two NVIC states compared field by field.
bool SameState(const Nvic& a, const Nvic& b) {
    for (unsigned exc = 0; exc < Nvic::kExceptions; ++exc) {
        if (!(a.state(exc) == b.state(exc))) return false;
    }
    // Line levels are compared separately: two states may match in every exception and still
    // behave differently later, when a line that is still high pends its interrupt again.
    for (unsigned irq = 0; irq < Nvic::kIrqs; ++irq) {
        if (a.irqLevel(irq) != b.irqLevel(irq)) return false;
    }
    return a.priGroup() == b.priGroup() && a.highestPending() == b.highestPending();
}

// The kept results include the version: a copy taken before a change
// compares equal after it exactly when the state is the same.
TEST_F(ScsFixture, KeptResultsMatchAScanOfEveryException) {
    // The fixed seed repeats the same sequence in each run, so the step number in a failure can be
    // reproduced.
    std::mt19937 rng(12345);
    // Both sides of the register word boundaries (31 and 32, 63 and 64) and the last existing
    // line, 112.
    const unsigned irqs[] = {0, 1, 5, 31, 32, 63, 64, 112};
    const unsigned exceptions[] = {scs::EXC_NMI,     scs::EXC_HARDFAULT, scs::EXC_MEMMANAGE, scs::EXC_BUSFAULT,
                                   scs::EXC_SVCALL,  scs::EXC_PENDSV,    scs::EXC_SYSTICK,    16 + 0,
                                   16 + 5,           16 + 32,            16 + 64,             16 + 112};
    auto pick = [&](const auto& set) { return set[rng() % std::size(set)]; };
    // Nothing is reset between steps, so states pile up: several exceptions can be active, pending
    // and masked by grouping at once.
    for (int step = 0; step < 20000; ++step) {
        const unsigned irq = pick(irqs);
        const uint32_t bank = (irq / 32) * 4;
        const uint32_t bit = 1u << (irq % 32);
        // A full copy taken before the change, for the equality check at the end of the step.
        const Nvic before = nvic;
        switch (rng() % 12) {
        case 0: scb.write(scs::NVIC_ISER0 + bank, bit, 4); break;
        case 1: scb.write(scs::NVIC_ICER0 + bank, bit, 4); break;
        case 2: scb.write(scs::NVIC_ISPR0 + bank, bit, 4); break;
        case 3: scb.write(scs::NVIC_ICPR0 + bank, bit, 4); break;
        case 4: scb.write(scs::NVIC_IPR0 + irq, rng() & 0xFFu, 1); break;
        case 5: nvic.setIrqLevel(irq, (rng() & 1u) != 0); break;
        case 6: nvic.setPending(pick(exceptions)); break;
        // Twelve byte offsets span SHPR1 to SHPR3, one byte for each of exceptions 4 to 15.
        case 7: scb.write(scs::SHPR1 + (rng() % 12), rng() & 0xFFu, 1); break;
        case 8: nvic.activate(pick(exceptions)); break;
        case 9: nvic.deactivate(pick(exceptions)); break;
        case 10: scb.write(scs::AIRCR, scs::AIRCR_VECTKEY | ((rng() % 8) << scs::AIRCR_PRIGROUP_SHIFT), 4); break;
        default: scb.write(scs::SHCSR, rng() & 0x7FFFFu, 4); break;
        }
        // ASSERT stops at the first disagreement, because later steps build on the state that went
        // wrong.
        ASSERT_EQ(nvic.highestPending(), ScanHighestPending(nvic)) << "step " << step;
        ASSERT_EQ(nvic.activeGroupPriority(), ScanActiveGroupPriority(nvic)) << "step " << step;
        // Checks both directions: a step that changes something must make the copies differ, and
        // one that changes nothing, such as clearing a bit already clear, must leave them equal.
        ASSERT_EQ(nvic == before, SameState(nvic, before)) << "step " << step;
    }
}

}  // namespace
