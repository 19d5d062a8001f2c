// An RTOS-shaped image: three tasks and an idle task on the kernel in
// kernel.cpp, at a 1 kHz tick from the 16 MHz reset clock.
//
//   ping (priority 1) sends a sequence number to pong through one queue and
//        waits for the answer on another; between round trips it adds
//        sixteen floats (S0-S15, which a tick interrupt in the middle must
//        leave intact).
//   pong (priority 2) answers each number with seq * 3 + 0.5 as a float.
//   ticker (priority 3) sleeps 10 ticks at a time with a pattern held in
//        S16-S31 (which only the switch code saves) and checks it on waking.
//   The tick interrupt does FP work of its own (a sum and a square root).
//
// Everything is deterministic whatever the tick's timing: pong outranks
// ping, so their events are ordered by the queues alone, and the ticker's
// records are kept apart and appended to the event log at `done`.
//
// The event log (log_start: the address of its end, then the words):
//   the first kLoggedRoundTrips round trips: 0xA0000000 | seq as pong
//   takes it, then the reply's float bits as ping takes them;
//   at tick g_rtosParams.doneTick: 0x5E0D0000, the ticker's first
//   kTickerRecords wake-up ticks, then the tick interrupt's count, its
//   float sum's bits and its sum of square roots, and the error count
//   (wrong FP values or replies; 0 when every context survived).
// The running counters (ticks, switches, round trips) are in the kernel's
// g_stats and in g_roundTrips, which vary with timing and are not logged.
#include <stdint.h>

#include "chip/hw_access.h"
#include "chip/hw_nvic.h"
#include "chip/interrupt.h"
#include "rtos/kernel.h"

namespace {

constexpr uint32_t kLogWords = 256;
constexpr uint32_t kLoggedRoundTrips = 24;
constexpr uint32_t kTickerRecords = 8;
constexpr uint32_t kTickerPeriod = 10;
constexpr uint32_t kStackWords = 256;
constexpr uint32_t kSummaryMark = 0x5E0D0000u;
constexpr uint32_t kPongMark = 0xA0000000u;

}  // namespace

extern "C" {

// Tunables a test or benchmark patches in a copy of the image.
struct RtosParams {
    uint32_t tickReload;     // SysTick reload: 15999 is 1 kHz at 16 MHz
    uint32_t doneTick;       // the tick at which the log is closed and done() runs
    uint32_t resetAfter;     // round trips after which ping resets the system (0: never)
};
[[gnu::used]] const volatile RtosParams g_rtosParams = {15999u, 100u, 0u};

struct EventLog {
    uint32_t* end;
    uint32_t words[kLogWords];
};
EventLog log_start;  // named for the test harness, as in the differential cases
volatile uint32_t g_roundTrips;
volatile uint32_t g_errors;

// The harness's breakpoint: reached once, when the log is complete.
[[gnu::noinline]] void done() { __asm volatile("" ::: "memory"); }

// Loads S16-S31 with seed, seed + 1, ..., calls block(arg), and returns
// how many of them came back changed.
[[gnu::naked]] uint32_t rtos_fp_hold(uint32_t /*seed*/, void (* /*block*/)(uint32_t), uint32_t /*arg*/) {
    __asm volatile(
        "push {r4-r6, lr}\n\t"
        "vpush {s16-s31}\n\t"
        "mov r4, r0\n\t"
        "mov r5, r1\n\t"
        ".irp reg,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n\t"
        "vmov s\\reg, r0\n\t"
        "adds r0, #1\n\t"
        ".endr\n\t"
        "mov r0, r2\n\t"
        "blx r5\n\t"
        "movs r6, #0\n\t"
        "mov r0, r4\n\t"
        ".irp reg,16,17,18,19,20,21,22,23,24,25,26,27,28,29,30,31\n\t"
        "vmov r1, s\\reg\n\t"
        "cmp r1, r0\n\t"
        "it ne\n\t"
        "addne r6, #1\n\t"
        "adds r0, #1\n\t"
        ".endr\n\t"
        "mov r0, r6\n\t"
        "vpop {s16-s31}\n\t"
        "pop {r4-r6, pc}");
}

void rtos_pendsv();
void rtos_svc();
void rtos_tick();

}  // extern "C"

namespace {

rtos::Task g_ping, g_pong, g_ticker, g_idle;
uint32_t g_pingStack[kStackWords], g_pongStack[kStackWords], g_tickerStack[kStackWords], g_idleStack[64];
uint32_t g_pingSlots[4], g_pongSlots[4];
rtos::Queue g_toPong{g_pingSlots, 4, 0, 0};
rtos::Queue g_toPing{g_pongSlots, 4, 0, 0};

struct TickWork {
    uint32_t count;
    float sum;
    uint32_t roots;
};
volatile TickWork g_tickWork;
uint32_t g_tickerWakes[kTickerRecords];

void Log(uint32_t word) {
    if (log_start.end < log_start.words + kLogWords) *log_start.end++ = word;
}

uint32_t FloatBits(float f) {
    uint32_t u = 0;
    __builtin_memcpy(&u, &f, 4);
    return u;
}

float SquareRoot(float x) {
    float r = 0;
    __asm("vsqrt.f32 %0, %1" : "=t"(r) : "t"(x));
    return r;
}

float Reply(uint32_t seq) { return static_cast<float>(seq) * 3.0f + 0.5f; }

void TickHook() {
    const uint32_t n = g_tickWork.count + 1;
    g_tickWork.count = n;
    g_tickWork.sum = g_tickWork.sum + 0.25f;
    g_tickWork.roots = g_tickWork.roots + static_cast<uint32_t>(SquareRoot(static_cast<float>(n)));
}

void Error() { g_errors = g_errors + 1; }

void Ping() {
    for (uint32_t seq = 1;; ++seq) {
        // Sixteen float additions, exact for these magnitudes.
        const uint32_t base = seq & 0xFFFFu;
        float acc = 0;
        for (uint32_t k = 0; k < 16; ++k) acc += static_cast<float>(base + k);
        if (static_cast<uint32_t>(acc) != 16 * base + 120) Error();
        rtos::Send(g_toPong, seq);
        const uint32_t reply = rtos::Receive(g_toPing);
        if (reply != FloatBits(Reply(seq))) Error();
        if (seq <= kLoggedRoundTrips) Log(reply);
        g_roundTrips = seq;
        if (seq == g_rtosParams.resetAfter) {
            hw::Reg(hw::scs::AIRCR) = hw::scs::AIRCR_VECTKEY | hw::scs::AIRCR_SYSRESETREQ;
            for (;;) {
            }
        }
    }
}

void Pong() {
    for (;;) {
        const uint32_t seq = rtos::Receive(g_toPong);
        if (seq <= kLoggedRoundTrips) Log(kPongMark | seq);
        rtos::Send(g_toPing, FloatBits(Reply(seq)));
    }
}

void Sleep(uint32_t ticks) { rtos::Delay(ticks); }

void CloseLog() {
    Log(kSummaryMark);
    for (uint32_t wake : g_tickerWakes) Log(wake);
    Log(g_tickWork.count);
    Log(FloatBits(g_tickWork.sum));
    Log(g_tickWork.roots);
    Log(g_errors);
}

void Ticker() {
    for (uint32_t wake = 0;; ++wake) {
        if (rtos_fp_hold(0x3F800000u + wake, Sleep, kTickerPeriod) != 0) Error();
        const uint32_t now = rtos::Ticks();
        if (wake < kTickerRecords) g_tickerWakes[wake] = now;
        if (now == g_rtosParams.doneTick) {
            CloseLog();
            done();
        }
    }
}

void Idle() {
    for (;;) __asm volatile("wfi");
}

}  // namespace

int main() {
    log_start.end = log_start.words;
    IntRegister(hw::scs::EXC_SVCALL, rtos_svc);
    IntRegister(hw::scs::EXC_PENDSV, rtos_pendsv);
    IntRegister(hw::scs::EXC_SYSTICK, rtos_tick);
    rtos::CreateTask(g_ticker, Ticker, g_tickerStack, kStackWords, 3);
    rtos::CreateTask(g_pong, Pong, g_pongStack, kStackWords, 2);
    rtos::CreateTask(g_ping, Ping, g_pingStack, kStackWords, 1);
    rtos::CreateTask(g_idle, Idle, g_idleStack, sizeof g_idleStack / 4, 0);
    rtos::Start(g_rtosParams.tickReload, TickHook);
}
