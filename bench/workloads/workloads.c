/* Bare benchmark workloads, one per build (WORKLOAD selects it): the same
 * ELF runs on tm4c-emu and on qemu-system-arm -M mps2-an386. Each runs its
 * kernel ITERATIONS times (a word the benchmark patches), stores a checksum, and requests a system reset, which ends both
 * emulators. With TICK, SysTick interrupts on the core clock every
 * reload + 1 cycles (a word the benchmark patches per engine) and the
 * handler counts. Written here for this project's benchmarks: a mix in the
 * manner of the usual embedded benchmarks (list, matrix, state machine,
 * CRC), sorting, a fixed-point matrix multiply, recursion, memory
 * operations; and, with TICK, waits for the tick that change nothing. */
#include <stdint.h>

#define REG(a) (*(volatile uint32_t*)(a))
#define SYST_CSR REG(0xE000E010u)
#define SYST_RVR REG(0xE000E014u)
#define SYST_CVR REG(0xE000E018u)
#define AIRCR REG(0xE000ED0Cu)
#define CPACR REG(0xE000ED88u)

extern uint32_t __bss_start__[], __bss_end__[], __stack_top__[];

/* Patched by the benchmark: right after the vector table, in this order. */
__attribute__((section(".params"), used)) const volatile struct {
    uint32_t iterations;
    uint32_t reload;
} kParams = {ITERATIONS, 15999u};

volatile uint32_t g_ticks;
volatile uint32_t g_result;

/* --- kernels ------------------------------------------------------------ */

struct node {
    struct node* next;
    int32_t key;
    int32_t value;
};
static struct node g_nodes[64];
static int16_t g_a[16 * 16], g_b[16 * 16];
static int32_t g_c[16 * 16];
static uint32_t g_words[256];
static uint32_t g_bytes[2][256];

static struct node* list_build(uint32_t seed) {
    struct node* head = 0;
    for (int i = 0; i < 64; ++i) {
        seed = seed * 1103515245u + 12345u;
        g_nodes[i].key = (int32_t)(seed >> 16) & 0xFF;
        g_nodes[i].value = i;
        g_nodes[i].next = head;
        head = &g_nodes[i];
    }
    return head;
}

static struct node* list_reverse(struct node* head) {
    struct node* prev = 0;
    while (head) {
        struct node* next = head->next;
        head->next = prev;
        prev = head;
        head = next;
    }
    return prev;
}

static int32_t list_find(const struct node* head, int32_t key) {
    for (; head; head = head->next)
        if (head->key == key) return head->value;
    return -1;
}

__attribute__((unused)) static uint32_t matrix_fixed(uint32_t seed) {
    for (int i = 0; i < 256; ++i) {
        seed = seed * 69069u + 1u;
        g_a[i] = (int16_t)(seed >> 20);
        g_b[i] = (int16_t)(seed >> 12);
    }
    uint32_t sum = 0;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) {
            int32_t acc = 0;
            for (int k = 0; k < 16; ++k) acc += (int32_t)g_a[r * 16 + k] * g_b[k * 16 + c];
            g_c[r * 16 + c] = acc >> 8;
            sum += (uint32_t)acc;
        }
    return sum;
}

/* A small lexer: counts numbers, words and others in a text. */
static uint32_t state_machine(uint32_t seed) {
    static const char text[] = "12 apples, 7 pears; 0x1F cafe 3.14 -42 end. 99 bottles 100 + 2 = 102 ok";
    enum { kStart, kNumber, kWord, kOther } state = kStart;
    uint32_t counts[4] = {0, 0, 0, 0};
    for (unsigned i = 0; i < sizeof text - 1; ++i) {
        const char ch = (char)(text[i] ^ (char)(seed & 0));
        const int digit = ch >= '0' && ch <= '9';
        const int alpha = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
        switch (state) {
        case kStart: state = digit ? kNumber : alpha ? kWord : kOther; break;
        case kNumber: if (!digit) { ++counts[kNumber]; state = alpha ? kWord : kStart; } break;
        case kWord: if (!alpha) { ++counts[kWord]; state = digit ? kNumber : kStart; } break;
        default: ++counts[kOther]; state = kStart; break;
        }
    }
    return counts[1] * 1000000u + counts[2] * 1000u + counts[3];
}

static uint16_t crc16(const uint8_t* p, unsigned n, uint16_t crc) {
    while (n--) {
        crc ^= (uint16_t)(*p++ << 8);
        for (int b = 0; b < 8; ++b) crc = (crc & 0x8000u) ? (uint16_t)((crc << 1) ^ 0x1021u) : (uint16_t)(crc << 1);
    }
    return crc;
}

__attribute__((unused)) static uint32_t mix(uint32_t i) {
    struct node* head = list_build(i);
    head = list_reverse(head);
    uint32_t r = (uint32_t)list_find(head, (int32_t)(i & 0xFF));
    r += matrix_fixed(i);
    r += state_machine(i);
    r += crc16((const uint8_t*)g_c, 128, (uint16_t)r);
    return r;
}

__attribute__((unused)) static uint32_t sort(uint32_t seed) {
    for (int i = 0; i < 256; ++i) {
        seed = seed * 1664525u + 1013904223u;
        g_words[i] = seed;
    }
    /* Insertion sort of halves, then a merge-free shell pass. */
    for (int gap = 64; gap > 0; gap /= 2)
        for (int i = gap; i < 256; ++i) {
            const uint32_t v = g_words[i];
            int j = i;
            for (; j >= gap && g_words[j - gap] > v; j -= gap) g_words[j] = g_words[j - gap];
            g_words[j] = v;
        }
    return g_words[17] ^ g_words[200];
}

static uint32_t fib(uint32_t n) { return n < 2 ? n : fib(n - 1) + fib(n - 2); }

static uint32_t ackermann_like(uint32_t depth, uint32_t x) {
    if (depth == 0) return x + 1;
    return ackermann_like(depth - 1, x ^ depth) + (x & 3);
}

__attribute__((unused)) static uint32_t recursion(uint32_t i) { return fib(14) + ackermann_like(40, i); }

/* Word-wise fill, copy and compare, as a C library does them. */
static void fill(uint32_t* p, uint32_t v, unsigned words) {
    while (words--) *p++ = v;
}
static void copy(uint32_t* d, const uint32_t* s, unsigned words) {
    while (words >= 4) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = s[3];
        d += 4;
        s += 4;
        words -= 4;
    }
    while (words--) *d++ = *s++;
}
static int compare(const uint32_t* a, const uint32_t* b, unsigned words) {
    for (; words--; ++a, ++b)
        if (*a != *b) return *a < *b ? -1 : 1;
    return 0;
}

__attribute__((unused)) static uint32_t memops(uint32_t i) {
    uint32_t* a = (uint32_t*)g_bytes[0];
    uint32_t* b = (uint32_t*)g_bytes[1];
    fill(a, i * 0x01010101u, 256);
    copy(b, a, 256);
    b[i & 255] ^= 1;
    return (uint32_t)compare(a, b, 256) + b[7];
}

__attribute__((unused)) static uint32_t crc(uint32_t i) { return crc16((const uint8_t*)g_nodes, sizeof g_nodes, (uint16_t)i); }

/* Waits, with TICK, for the next SysTick interrupt, one a call: polling the
 * tick count in SRAM; sleeping in WFI between looks; or reading UART0's flag
 * register beside the tick count, as a console wait does (tm4c-emu only:
 * QEMU's board has no UART there). Passes that change nothing, which the
 * emulator may skip. */
#define SYSCTL_RCGCUART REG(0x400FE618u)
#define SYSCTL_PRUART REG(0x400FEA18u)
#define UART0_FR REG(0x4000C018u)

__attribute__((unused)) static uint32_t poll_flag(uint32_t i) {
    const uint32_t t = g_ticks;
    while (g_ticks == t) {
    }
    return t + i;
}

__attribute__((unused)) static uint32_t wait_wfi(uint32_t i) {
    const uint32_t t = g_ticks;
    while (g_ticks == t) __asm volatile("wfi");
    return t + i;
}

__attribute__((unused)) static uint32_t poll_uart(uint32_t i) {
    if (i == 0) {
        SYSCTL_RCGCUART |= 1u;
        while (!(SYSCTL_PRUART & 1u)) {
        }
    }
    const uint32_t t = g_ticks;
    uint32_t flags = 0;
    while (g_ticks == t) flags |= UART0_FR;
    return t + flags;
}

/* --- start-up ----------------------------------------------------------- */

void tick_handler(void) { g_ticks = g_ticks + 1; }

static void default_handler(void) {
    for (;;) {
    }
}

void reset_handler(void) {
    CPACR |= 0xFu << 20; /* CP10 and CP11: the compiler may use FP registers */
    __asm volatile("dsb\n\tisb");
    for (uintptr_t a = (uintptr_t)__bss_start__; a < (uintptr_t)__bss_end__; a += 4) *(uint32_t*)a = 0;
#ifdef TICK
    SYST_RVR = kParams.reload;
    SYST_CVR = 0;
    SYST_CSR = 7; /* core clock, interrupt, enable */
#endif
    uint32_t r = 0;
    const uint32_t n = kParams.iterations;
    for (uint32_t i = 0; i < n; ++i) r += WORKLOAD(i);
    g_result = r;
    AIRCR = 0x05FA0004u; /* SYSRESETREQ */
    for (;;) {
    }
}

__attribute__((section(".vectors"), used)) void (*const g_vectors[16])(void) = {
    (void (*)(void))__stack_top__, reset_handler, default_handler, default_handler, default_handler,
    default_handler, default_handler, 0, 0, 0, 0, default_handler, default_handler, 0, default_handler,
    tick_handler,
};
