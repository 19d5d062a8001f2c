// A register file for running the chip support operations on the host:
// every hw::Reg() access lands here. Registers read what was last written
// (or what a test preset), and every write is logged in order, together with
// the calls the operations make to SysCtlDelay, IntRegister and IntEnable.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace fake {

enum class Event { Write, Delay, Register, Enable };

struct Record {
    Event event;
    uint32_t addr;   // register address, or the interrupt number
    uint32_t value;  // value written, delay passes, or the handler's low bits
};

class Registers {
public:
    // Fresh state for each test; the instance is global because hw::Reg()
    // has no context.
    static Registers& get();
    void reset();

    void preset(uint32_t addr, uint32_t value) { m_values[addr] = value; }
    uint32_t value(uint32_t addr) const;
    bool written(uint32_t addr) const;
    // The values written to addr, in order.
    std::vector<uint32_t> writesTo(uint32_t addr) const;
    // Index in the log of the first write to addr matching (value & mask) == want.
    std::optional<size_t> firstWrite(uint32_t addr, uint32_t mask, uint32_t want) const;
    const std::vector<Record>& log() const { return m_log; }

    void write(uint32_t addr, uint32_t value);
    uint32_t read(uint32_t addr) const { return value(addr); }
    void note(Event event, uint32_t addr, uint32_t value) { m_log.push_back({event, addr, value}); }

private:
    std::map<uint32_t, uint32_t> m_values;
    std::vector<Record> m_log;
};

inline Registers& regs() { return Registers::get(); }

}  // namespace fake
