// Writes the register facts that the bare test images need as assembler
// equates, from the chip's register headers, so the assembly states none
// of them itself. Usage: hw_equates OUTPUT.inc
#include <cstdio>

#include "chip/gpio.h"
#include "chip/hw_gpio.h"
#include "chip/hw_i2c.h"
#include "chip/hw_memmap.h"
#include "chip/hw_nvic.h"
#include "chip/hw_sysctl.h"
#include "chip/hw_timer.h"
#include "chip/hw_uart.h"

namespace {

// The PCTL field value that selects a pin-mux code's function.
constexpr uint32_t PctlField(uint32_t pinmux) {
    // A pin-mux code packs a function number together with the bit position of the pin's field in
    // PCTL. The function is masked out first and then moved to that position, so the fields of
    // different pins can be ORed into one register value. Function 1 at shift 4 gives 0x10, and
    // with function 1 at shift 0 beside it the register value is 0x11.
    return (pinmux & GPIO_PINMUX_FUNCTION_MASK) << ((pinmux >> GPIO_PINMUX_SHIFT_SHIFT) & GPIO_PINMUX_SHIFT_MASK);
}

// One line of the output. The name is written as it stands and becomes the assembler symbol, so it
// must match what the assembly uses.
struct Equate {
    const char* name;
    // A full address, an offset, a bit mask or a plain count; the row's name is all that tells
    // them apart, since the output format is the same.
    uint32_t value;
};

constexpr Equate kEquates[] = {
    {"SYSCTL_RCGCGPIO", hw::SYSCTL_BASE + hw::sysctl::RCGCGPIO},
    {"SYSCTL_RCGCUART", hw::SYSCTL_BASE + hw::sysctl::RCGCUART},
    {"SYSCTL_PRGPIO", hw::SYSCTL_BASE + hw::sysctl::PRGPIO},
    {"SYSCTL_PRUART", hw::SYSCTL_BASE + hw::sysctl::PRUART},
    {"GPIOA_AFSEL", hw::GPIO_PORTA_BASE + hw::gpio::AFSEL},
    {"GPIOA_DEN", hw::GPIO_PORTA_BASE + hw::gpio::DEN},
    {"GPIOA_PCTL", hw::GPIO_PORTA_BASE + hw::gpio::PCTL},
    {"GPIOA_UART0_PINS", GPIO_PIN_0 | GPIO_PIN_1},
    {"GPIOA_UART0_PCTL", PctlField(GPIO_PA0_U0RX) | PctlField(GPIO_PA1_U0TX)},
    {"UART0_DR", hw::UART0_BASE + hw::uart::DR},
    {"UART0_FR", hw::UART0_BASE + hw::uart::FR},
    {"UART0_IBRD", hw::UART0_BASE + hw::uart::IBRD},
    {"UART0_FBRD", hw::UART0_BASE + hw::uart::FBRD},
    {"UART0_LCRH", hw::UART0_BASE + hw::uart::LCRH},
    {"UART0_CTL", hw::UART0_BASE + hw::uart::CTL},
    {"UART0_CC", hw::UART0_BASE + hw::uart::CC},
    {"UART0_ICR", hw::UART0_BASE + hw::uart::ICR},  // write-only: a read is a guest error
    {"UART1_BASE", hw::UART0_BASE + hw::PERIPH_APERTURE},
    {"UART_DR", hw::uart::DR},
    {"UART_FR", hw::uart::FR},
    {"UART_IBRD", hw::uart::IBRD},
    {"UART_FBRD", hw::uart::FBRD},
    {"UART_LCRH", hw::uart::LCRH},
    {"UART_CTL", hw::uart::CTL},
    {"UART_FR_TXFF", hw::uart::FR_TXFF},
    {"UART_FR_BUSY", hw::uart::FR_BUSY},
    {"UART_LCRH_WLEN_8", hw::uart::LCRH_WLEN_8},
    {"UART_LCRH_FEN", hw::uart::LCRH_FEN},
    {"UART_LCRH_WLEN_7", hw::uart::LCRH_WLEN_8 & ~(1u << hw::uart::LCRH_WLEN_SHIFT)},  // WLEN 2: 7 bits
    {"UART_LCRH_PEN", hw::uart::LCRH_PEN},
    {"UART_LCRH_EPS", hw::uart::LCRH_EPS},
    {"UART_FR_RXFE", hw::uart::FR_RXFE},
    {"UART_CTL_ENABLE", hw::uart::CTL_UARTEN | hw::uart::CTL_TXE | hw::uart::CTL_RXE},
    {"I2C0_BASE", hw::I2C0_BASE},
    {"SYST_CSR", hw::scs::SYST_CSR},
    {"SYST_RVR", hw::scs::SYST_RVR},
    {"SYST_CSR_RUN", hw::scs::SYST_CSR_ENABLE | hw::scs::SYST_CSR_TICKINT | hw::scs::SYST_CSR_CLKSOURCE},
    {"VECTOR_COUNT", hw::scs::VECTOR_COUNT},
    {"EXC_SYSTICK", hw::scs::EXC_SYSTICK},
    // The idle-wait images of the system tests.
    {"SYSCTL_RCGCI2C", hw::SYSCTL_BASE + hw::sysctl::RCGCI2C},
    {"SYSCTL_PRI2C", hw::SYSCTL_BASE + hw::sysctl::PRI2C},
    {"SYSCTL_RIS", hw::SYSCTL_BASE + hw::sysctl::RIS},
    {"SYSCTL_MOSCCTL", hw::SYSCTL_BASE + hw::sysctl::MOSCCTL},
    {"SYSCTL_PLLFREQ0", hw::SYSCTL_BASE + hw::sysctl::PLLFREQ0},
    {"SYSCTL_PLLFREQ1", hw::SYSCTL_BASE + hw::sysctl::PLLFREQ1},
    {"SYSCTL_PLLSTAT", hw::SYSCTL_BASE + hw::sysctl::PLLSTAT},
    {"SYSCTL_INT_MOSCPUPRIS", hw::sysctl::INT_MOSCPUPRIS},
    {"SYSCTL_MOSCCTL_OSCRNG", hw::sysctl::MOSCCTL_OSCRNG},
    {"SYSCTL_PLLFREQ0_PLLPWR", hw::sysctl::PLLFREQ0_PLLPWR},
    {"SYSCTL_PLLSTAT_LOCK", hw::sysctl::PLLSTAT_LOCK},
    {"GPIOB_AFSEL", hw::GPIO_PORTB_BASE + hw::gpio::AFSEL},
    {"GPIOB_DEN", hw::GPIO_PORTB_BASE + hw::gpio::DEN},
    {"GPIOB_PCTL", hw::GPIO_PORTB_BASE + hw::gpio::PCTL},
    {"GPIOB_I2C0_PINS", GPIO_PIN_2 | GPIO_PIN_3},
    {"GPIOB_I2C0_PCTL", PctlField(GPIO_PB2_I2C0SCL) | PctlField(GPIO_PB3_I2C0SDA)},
    {"I2C0_MCS", hw::I2C0_BASE + hw::i2c::MCS},
    {"I2C_MCS_BUSBSY", hw::i2c::MCS_BUSBSY},
    {"UART_FR_TXFE", hw::uart::FR_TXFE},
    {"SYST_CVR", hw::scs::SYST_CVR},
    {"SYST_CSR_COUNT", hw::scs::SYST_CSR_ENABLE | hw::scs::SYST_CSR_CLKSOURCE},
    // The PWM image: timer 0A's output on PL4 (T0CCP0).
    {"SYSCTL_RCGCTIMER", hw::SYSCTL_BASE + hw::sysctl::RCGCTIMER},
    {"SYSCTL_PRTIMER", hw::SYSCTL_BASE + hw::sysctl::PRTIMER},
    {"GPIOL_BASE", hw::GPIO_AHB_BASE + ((GPIO_PL4_T0CCP0 >> GPIO_PINMUX_PORT_SHIFT) & GPIO_PINMUX_PORT_MASK) * hw::PERIPH_APERTURE},
    {"GPIOL_PORT_BIT", 1u << ((GPIO_PL4_T0CCP0 >> GPIO_PINMUX_PORT_SHIFT) & GPIO_PINMUX_PORT_MASK)},
    {"GPIO_AFSEL", hw::gpio::AFSEL},
    {"GPIO_DEN", hw::gpio::DEN},
    {"GPIO_PCTL", hw::gpio::PCTL},
    {"GPIOL_T0CCP0_PIN", 1u << (((GPIO_PL4_T0CCP0 >> GPIO_PINMUX_SHIFT_SHIFT) & GPIO_PINMUX_SHIFT_MASK) / hw::gpio::PCTL_BITS_PER_PIN)},
    {"GPIOL_T0CCP0_PCTL", PctlField(GPIO_PL4_T0CCP0)},
    {"TIMER0_BASE", hw::TIMER_BASES[0]},
    {"TIMER_CFG", hw::timer::CFG},
    {"TIMER_TAMR", hw::timer::TAMR},
    {"TIMER_CTL", hw::timer::CTL},
    {"TIMER_TAILR", hw::timer::TAILR},
    {"TIMER_TAMATCHR", hw::timer::TAMATCHR},
    {"TIMER_CFG_16_BIT", hw::timer::CFG_16_BIT},
    {"TIMER_MR_PWM", hw::timer::MR_AMS | hw::timer::MR_PERIODIC},
    {"TIMER_CTL_TAEN", hw::timer::CTL_TAEN},
    // The system control space, for the core tests' programs.
    {"NVIC_ISER0", hw::scs::NVIC_ISER0},
    {"NVIC_ICER0", hw::scs::NVIC_ICER0},
    {"NVIC_ISPR0", hw::scs::NVIC_ISPR0},
    {"NVIC_IPR0", hw::scs::NVIC_IPR0},
    {"NVIC_STIR", hw::scs::NVIC_STIR},
    {"ICSR", hw::scs::ICSR},
    {"VTOR", hw::scs::VTOR},
    {"AIRCR", hw::scs::AIRCR},
    {"CCR", hw::scs::CCR},
    {"CPACR", hw::scs::CPACR},
    {"ACTLR", hw::scs::ACTLR},
};

}  // namespace

int main(int argc, char** argv) {
    // Status 2 marks a wrong call and 1 an output that could not be opened or finished.
    if (argc != 2) return 2;
    // Mode w empties an existing file, so a run replaces the earlier output in full.
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr) return 1;
    std::fputs("@ Generated by hw_equates from the chip's register headers.\n", out);
    // The cast matches %x, which takes an unsigned int. The value is padded to eight digits, so
    // 0x10 comes out as 0x00000010.
    for (const Equate& e : kEquates) std::fprintf(out, "    .equ %s, 0x%08x\n", e.name, static_cast<unsigned>(e.value));
    // Output is buffered, so a full disk may show up only when fclose flushes the rest; its result
    // therefore decides the exit status.
    return std::fclose(out) == 0 ? 0 : 1;
}
