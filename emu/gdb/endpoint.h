// Where the GDB stub listens: the value of --gdb.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace emu::gdb {

// Host 127.0.0.1 unless named, so that nothing outside this machine reaches
// the stub by default; port 0 asks the system for a free one.
struct Endpoint {
    std::string host = "127.0.0.1";
    uint16_t port = 0;
    bool operator==(const Endpoint&) const = default;
};

// "[HOST:]PORT", HOST a name, an IPv4 address or a bracketed IPv6 address.
Result<Endpoint> ParseEndpoint(std::string_view text);

}  // namespace emu::gdb
