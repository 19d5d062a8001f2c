// Guest mistakes: an access to an unknown register, a write to a read-only
// one, a store to flash. The access is handled as the model documents
// (reads as zero, the write is dropped) and the run goes on; the mistake is
// reported through one channel, which the board passes to the user.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace emu {

// What a model is given to report with: what names the mistake, offset is
// the register offset in the model's aperture.
using GuestErrorLog = std::function<void(const char* what, uint32_t offset)>;

// The one channel for guest errors of the core and the models. The first
// report of each kind (source and what) at each place is passed on as one
// line; repeats are counted only, so a loop that makes the same mistake
// names it once. The counts are summed up at the end of a run.
class GuestErrorChannel {
public:
    using Sink = std::function<void(const std::string& line)>;
    // How a source names the place of a mistake.
    enum class Place { Offset, Address };
    struct Kind {
        std::string line;  // "UART0: read of write-only UART ICR at offset 0x00000044"
        uint64_t count;
    };

    void setSink(Sink sink) { m_sink = std::move(sink); }
    // Every report, repeats included, as the sink's line (a trace's).
    void setEveryReport(Sink each) { m_each = std::move(each); }
    // A log for one source ("UART0", "GPIO port 1"), naming register offsets.
    GuestErrorLog logFor(std::string source);
    void report(const std::string& source, const char* what, Place place, uint32_t where);
    // While muted, reports are dropped: a debugger's access to a register
    // is not the guest's mistake.
    void setMuted(bool muted) { m_muted = muted; }

    uint64_t total() const { return m_total; }
    const std::vector<Kind>& kinds() const { return m_kinds; }  // in order of first report
    // Lines for the end of a run: the total, then each kind that repeated
    // with its count. Empty when there was none.
    std::vector<std::string> summary() const;

private:
    Sink m_sink;
    Sink m_each;
    std::map<std::string, size_t> m_index;  // line -> position in m_kinds
    std::vector<Kind> m_kinds;
    uint64_t m_total = 0;
    bool m_muted = false;
};

}  // namespace emu
