// A small preemptive kernel: fixed-priority tasks on the process stack,
// started through SVC, switched in PendSV (which saves S16-S31 only for a
// task whose EXC_RETURN says it has an FP context), critical sections by
// BASEPRI, a tick from SysTick and blocking queues of words.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace rtos {

// Interrupts at this priority or below (numerically at or above) are
// masked inside the kernel's critical sections; the tick runs at it.
// Interrupts above it (numerically below) never call the kernel.
inline constexpr uint32_t kKernelPriority = 0x40;
inline constexpr uint32_t kMaxTasks = 4;

struct Task {
    uint32_t* sp;        // saved process stack pointer (the software frame's bottom)
    uint32_t priority;   // larger runs first
    uint32_t wakeTick;   // while delayed
    const void* waitingOn;
    uint8_t state;
};

// A bounded FIFO of words; senders block while it is full, receivers while
// it is empty.
struct Queue {
    uint32_t* slots;
    uint32_t capacity;
    uint32_t head;
    uint32_t count;
};

// Adds a task; its entry must never return. Call before Start.
void CreateTask(Task& task, void (*entry)(), uint32_t* stack, size_t words, uint32_t priority);
// Starts SysTick (reload on the core clock), then the highest-priority
// task through SVC. tickHook runs in the tick interrupt after the kernel's
// bookkeeping.
[[noreturn]] void Start(uint32_t tickReload, void (*tickHook)());

uint32_t Ticks();
void Delay(uint32_t ticks);  // blocks the calling task for that many ticks
void Send(Queue& q, uint32_t word);
uint32_t Receive(Queue& q);

}  // namespace rtos
