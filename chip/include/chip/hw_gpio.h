// GPIO port registers, offsets from a port base, and fields.
#pragma once

#include <stdint.h>

namespace hw::gpio {

// DATA spans 0x000..0x3FC: address bits 9:2 mask the pins a read or a write
// touches, so pin n alone is at offset (1 << n) << 2 and 0x3FC reaches all 8.
inline constexpr uint32_t DATA = 0x000;
inline constexpr uint32_t DATA_ALL = 0x3FC;
inline constexpr uint32_t DIR = 0x400;
inline constexpr uint32_t IS = 0x404;
inline constexpr uint32_t IBE = 0x408;
inline constexpr uint32_t IEV = 0x40C;
inline constexpr uint32_t IM = 0x410;
inline constexpr uint32_t RIS = 0x414;
inline constexpr uint32_t MIS = 0x418;
inline constexpr uint32_t ICR = 0x41C;
inline constexpr uint32_t AFSEL = 0x420;
inline constexpr uint32_t DR2R = 0x500;
inline constexpr uint32_t DR4R = 0x504;
inline constexpr uint32_t DR8R = 0x508;
inline constexpr uint32_t ODR = 0x50C;
inline constexpr uint32_t PUR = 0x510;
inline constexpr uint32_t PDR = 0x514;
inline constexpr uint32_t SLR = 0x518;
inline constexpr uint32_t DEN = 0x51C;
inline constexpr uint32_t LOCK = 0x520;
inline constexpr uint32_t CR = 0x524;
inline constexpr uint32_t AMSEL = 0x528;
inline constexpr uint32_t PCTL = 0x52C;
inline constexpr uint32_t ADCCTL = 0x530;
inline constexpr uint32_t DMACTL = 0x534;
inline constexpr uint32_t SI = 0x538;
inline constexpr uint32_t DR12R = 0x53C;
inline constexpr uint32_t PP = 0xFC0;  // EDE bit 0: extended drive (reset value not confirmed)
inline constexpr uint32_t PC = 0xFC4;  // extended drive mode, 2 bits per pin

// The ports' letters in port order: A to Q without I and O.
inline constexpr char PORT_LETTERS[] = "ABCDEFGHJKLMNPQ";
inline constexpr uint32_t PINS_PER_PORT = 8;

inline constexpr uint32_t DR2R_RESET = 0xFFu;
inline constexpr uint32_t SI_SUM = 1u << 0;  // ports P and Q: all pins on the port's first line
inline constexpr uint32_t LOCK_KEY = 0x4C4F434Bu;
inline constexpr uint32_t PP_EDE = 1u << 0;

// PCTL: 4 bits per pin.
inline constexpr uint32_t PCTL_BITS_PER_PIN = 4;
inline constexpr uint32_t PCTL_PIN_MASK = 0xFu;

// PC: EDMn in bits 2n+1:2n. 3 = additive mode, needed for 10 and 12 mA.
inline constexpr uint32_t PC_EDM_BITS_PER_PIN = 2;
inline constexpr uint32_t PC_EDM_MASK = 0x3u;
inline constexpr uint32_t PC_EDM_ADDITIVE = 0x3u;

}  // namespace hw::gpio
