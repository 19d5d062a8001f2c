/*
 * Keeps the last value of each register and a log in call order, so a test can check both the
 * final state and the sequence of steps. The register functions and the stubbed delay and
 * interrupt calls all end in one shared instance. Its contents last until reset(), so a test that
 * skips it sees its predecessor's records.
 */
#include "fake_registers.h"

#include "chip/hw_access.h"

namespace fake {

Registers& Registers::get() {
    static Registers registers;
    return registers;
}

void Registers::reset() {
    m_values.clear();
    m_log.clear();
}

// An address neither preset nor written reads as 0, and asking does not add it to the map.
uint32_t Registers::value(uint32_t addr) const {
    auto it = m_values.find(addr);
    return it != m_values.end() ? it->second : 0u;
}

bool Registers::written(uint32_t addr) const { return !writesTo(addr).empty(); }

std::vector<uint32_t> Registers::writesTo(uint32_t addr) const {
    std::vector<uint32_t> values;
    for (const Record& record : m_log) {
        if (record.event == Event::Write && record.addr == addr) values.push_back(record.value);
    }
    return values;
}

// The index counts records of all kinds and addresses, so two results compare as order in time.
std::optional<size_t> Registers::firstWrite(uint32_t addr, uint32_t mask, uint32_t want) const {
    for (size_t i = 0; i < m_log.size(); ++i) {
        const Record& record = m_log[i];
        if (record.event == Event::Write && record.addr == addr && (record.value & mask) == want) return i;
    }
    return std::nullopt;
}

void Registers::write(uint32_t addr, uint32_t value) {
    m_values[addr] = value;
    note(Event::Write, addr, value);
}

}  // namespace fake

namespace hw {

void HostRegWrite(uint32_t ui32Addr, uint32_t ui32Value) { fake::regs().write(ui32Addr, ui32Value); }
uint32_t HostRegRead(uint32_t ui32Addr) { return fake::regs().read(ui32Addr); }
void DataSyncBarrier() {}
void InstructionSyncBarrier() {}

}  // namespace hw

// The operations that the host build does not compile (they are assembly or
// core instructions), recorded instead.
extern "C" {

void SysCtlDelay(uint32_t ui32Count) { fake::regs().note(fake::Event::Delay, 0, ui32Count); }

// cppcheck-suppress constParameter ; the signature is the operation's
void IntRegister(uint32_t ui32Interrupt, void (*pfnHandler)()) {
    // Only whether a handler was given is kept, as 1 or 0.
    fake::regs().note(fake::Event::Register, ui32Interrupt, pfnHandler != nullptr ? 1u : 0u);
}

void IntEnable(uint32_t ui32Interrupt) { fake::regs().note(fake::Event::Enable, ui32Interrupt, 0); }

}  // extern "C"
