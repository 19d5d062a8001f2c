// Fuzz target of the stub: arbitrary client bytes into a session on the
// toy target, which then runs a few slices as the bytes asked. It must
// neither crash nor hang nor let a reply outgrow the packet size; libFuzzer
// finds the entry point by its name, the replay driver (emu/fuzz/fuzz_driver.cpp)
// calls it the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "gdb/fuzz/fake_target.h"
#include "gdb/packet.h"
#include "gdb/session.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    emu::gdb::FakeTarget target;
    target.put16(0x100, emu::gdb::FakeTarget::kStore);
    target.put16(0x200, emu::gdb::FakeTarget::kLockup);
    emu::gdb::Session session(
        target,
        [](std::string_view bytes) {
            // A frame is '$', payload, '#' and two digits.
            if (bytes.size() > emu::gdb::kMaxPayload + 4) std::abort();
        },
        [](const std::string&) {});
    session.receive(std::string_view(reinterpret_cast<const char*>(data), size));
    for (int slice = 0; slice < 4; ++slice) session.advance(target.now() + 100 * emu::gdb::FakeTarget::kCycle);
    session.clientGone();
    return 0;
}
