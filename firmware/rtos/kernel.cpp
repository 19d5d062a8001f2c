#include "rtos/kernel.h"

#include "chip/hw_access.h"
#include "chip/hw_nvic.h"

namespace rtos {

Task* g_current;  // read by the switch code in assembly

namespace {

// Counters a debugger or test reads (rtos_long_run.py).
struct Stats {
    uint32_t ticks;
    uint32_t switches;
};
volatile Stats g_stats;

enum State : uint8_t { kReady, kDelayed, kBlocked };

// EXC_RETURN for thread mode on the process stack without an FP frame; bit
// 4 clear in a task's saved value means an FP frame (and S16-S31 saved).
constexpr uint32_t kExcReturnThreadPsp = 0xFFFFFFFDu;
constexpr uint32_t kInitialXpsr = 1u << 24;  // Thumb
constexpr uint32_t kLowestPriority = 0xE0;   // PendSV: after every interrupt
constexpr uint32_t kHardwareFrameWords = 8;
constexpr uint32_t kSoftwareFrameWords = 9;  // R4-R11, EXC_RETURN

Task* g_tasks[kMaxTasks];
uint32_t g_taskCount;
void (*g_tickHook)();

void Enter() {
    __asm volatile("msr basepri, %0\n\tisb" ::"r"(kKernelPriority) : "memory");
}
void Leave() { __asm volatile("msr basepri, %0\n\tisb" ::"r"(0u) : "memory"); }

void RequestSwitch() { hw::Reg(hw::scs::ICSR) = hw::scs::ICSR_PENDSVSET; }

[[noreturn]] void TaskReturned() {
    for (;;) {
    }
}

// The highest-priority ready task; among equals, the next after the
// current one, so that equal priorities take turns at each tick.
Task* Highest() {
    Task* best = nullptr;
    uint32_t start = 0;
    for (uint32_t i = 0; i < g_taskCount; ++i)
        if (g_tasks[i] == g_current) start = i + 1;
    for (uint32_t n = 0; n < g_taskCount; ++n) {
        Task* t = g_tasks[(start + n) % g_taskCount];
        if (t != nullptr && t->state == kReady && (best == nullptr || t->priority > best->priority)) best = t;
    }
    return best;
}

// Wakes the highest-priority task blocked on obj, if any.
void WakeOne(const void* obj) {
    Task* best = nullptr;
    for (uint32_t i = 0; i < g_taskCount; ++i) {
        Task* t = g_tasks[i];
        if (t->state == kBlocked && t->waitingOn == obj && (best == nullptr || t->priority > best->priority))
            best = t;
    }
    if (best == nullptr) return;
    best->state = kReady;
    if (best->priority > g_current->priority) RequestSwitch();
}

// Blocks the current task until woken; called inside a critical section,
// returns inside one.
void BlockOn(const void* obj) {
    g_current->state = kBlocked;
    g_current->waitingOn = obj;
    RequestSwitch();
    Leave();  // PendSV is taken here
    Enter();
}

}  // namespace

// Called from PendSV with the kernel's interrupts masked.
extern "C" void rtos_select_next() {
    Task* next = Highest();
    if (next != g_current) g_stats.switches = g_stats.switches + 1;
    g_current = next;
}

extern "C" [[gnu::naked]] void rtos_pendsv() {
    __asm volatile(
        "mrs r0, psp\n\t"
        "tst lr, #0x10\n\t"
        "it eq\n\t"
        "vstmdbeq r0!, {s16-s31}\n\t"
        "stmdb r0!, {r4-r11, lr}\n\t"
        "ldr r1, =%c0\n\t"
        "ldr r2, [r1]\n\t"
        "str r0, [r2]\n\t"
        "movs r0, %1\n\t"
        "msr basepri, r0\n\t"
        "isb\n\t"
        "bl rtos_select_next\n\t"
        "movs r0, #0\n\t"
        "msr basepri, r0\n\t"
        "ldr r1, =%c0\n\t"
        "ldr r2, [r1]\n\t"
        "ldr r0, [r2]\n\t"
        "ldmia r0!, {r4-r11, lr}\n\t"
        "tst lr, #0x10\n\t"
        "it eq\n\t"
        "vldmiaeq r0!, {s16-s31}\n\t"
        "msr psp, r0\n\t"
        "isb\n\t"
        "bx lr\n\t"
        ".ltorg" ::"i"(&g_current),
        "i"(kKernelPriority));
}

// The first task: its software frame popped, its hardware frame left for
// the exception return to take.
extern "C" [[gnu::naked]] void rtos_svc() {
    __asm volatile(
        "ldr r1, =%c0\n\t"
        "ldr r2, [r1]\n\t"
        "ldr r0, [r2]\n\t"
        "ldmia r0!, {r4-r11, lr}\n\t"
        "msr psp, r0\n\t"
        "isb\n\t"
        "bx lr\n\t"
        ".ltorg" ::"i"(&g_current));
}

extern "C" void rtos_tick() {
    Enter();
    const uint32_t now = g_stats.ticks + 1;
    g_stats.ticks = now;
    bool preempt = false;
    for (uint32_t i = 0; i < g_taskCount; ++i) {
        Task* t = g_tasks[i];
        if (t->state == kDelayed && t->wakeTick == now) {
            t->state = kReady;
            preempt = preempt || t->priority > g_current->priority;
        }
        // Equal priorities take turns.
        if (t != g_current && t->state == kReady && t->priority == g_current->priority) preempt = true;
    }
    if (preempt) RequestSwitch();
    Leave();
    if (g_tickHook != nullptr) g_tickHook();
}

void CreateTask(Task& task, void (*entry)(), uint32_t* stack, size_t words, uint32_t priority) {
    uint32_t* sp = stack + (words & ~size_t{1});  // 8-byte aligned top
    sp -= kHardwareFrameWords;
    for (uint32_t i = 0; i < kHardwareFrameWords; ++i) sp[i] = 0;
    sp[5] = reinterpret_cast<uint32_t>(&TaskReturned);  // LR
    sp[6] = reinterpret_cast<uint32_t>(entry);          // PC
    sp[7] = kInitialXpsr;
    sp -= kSoftwareFrameWords;
    for (uint32_t i = 0; i < kSoftwareFrameWords; ++i) sp[i] = 0;
    sp[8] = kExcReturnThreadPsp;
    task.sp = sp;
    task.priority = priority;
    task.state = kReady;
    task.waitingOn = nullptr;
    g_tasks[g_taskCount++] = &task;
}

void Start(uint32_t tickReload, void (*tickHook)()) {
    using namespace hw::scs;
    g_tickHook = tickHook;
    g_current = nullptr;
    g_current = Highest();
    // SHPR3: PendSV (bits 23:16) lowest, SysTick (31:24) at the kernel's level.
    hw::Reg(SHPR3) = (kKernelPriority << 24) | (kLowestPriority << 16);
    hw::Reg(SYST_RVR) = tickReload;
    hw::Reg(SYST_CVR) = 0;
    hw::Reg(SYST_CSR) = SYST_CSR_CLKSOURCE | SYST_CSR_TICKINT | SYST_CSR_ENABLE;
    // CONTROL.FPCA cleared, so that the SVC's frame is a basic one and no
    // lazy FP save stays pending on the main stack.
    __asm volatile(
        "mrs r0, control\n\t"
        "bic r0, r0, #4\n\t"
        "msr control, r0\n\t"
        "isb\n\t"
        "cpsie i\n\t"
        "svc #0" ::: "r0", "memory");
    for (;;) {
    }
}

uint32_t Ticks() { return g_stats.ticks; }

void Delay(uint32_t ticks) {
    Enter();
    g_current->wakeTick = g_stats.ticks + ticks;
    g_current->state = kDelayed;
    RequestSwitch();
    Leave();
}

void Send(Queue& q, uint32_t word) {
    Enter();
    while (q.count == q.capacity) BlockOn(&q.count);  // wait for room
    q.slots[(q.head + q.count) % q.capacity] = word;
    q.count = q.count + 1;
    WakeOne(&q.head);  // a receiver
    Leave();
}

uint32_t Receive(Queue& q) {
    Enter();
    while (q.count == 0) BlockOn(&q.head);  // wait for a word
    const uint32_t word = q.slots[q.head];
    q.head = (q.head + 1) % q.capacity;
    q.count = q.count - 1;
    WakeOne(&q.count);  // a sender
    Leave();
    return word;
}

}  // namespace rtos
