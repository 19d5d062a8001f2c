/*
 * Parses the listening address by splitting at the last colon, so that a bracketed IPv6 host keeps
 * its own: "[::1]:3333" gives host "::1" and port 3333, while a bare "3333" keeps the default
 * host.
 */
#include "gdb/endpoint.h"

namespace emu::gdb {

Result<Endpoint> ParseEndpoint(std::string_view text) {
    Endpoint e;
    std::string_view port = text;
    if (const size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        std::string_view host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
        // Reached only if there was a colon, so ":3333" and "[]:3333" are errors.
        if (host.empty()) return Error{"expected [HOST:]PORT, got '" + std::string(text) + "'"};
        if (host.find(':') != std::string_view::npos && text.front() != '[')
            return Error{"an IPv6 address goes in brackets: [ADDRESS]:PORT"};
        e.host = std::string(host);
    }
    unsigned long value = 0;
    // At most five digits, so value stays within 99999 and cannot overflow.
    if (port.empty() || port.size() > 5) return Error{"port '" + std::string(port) + "' is not a number from 0 to 65535"};
    for (const char c : port) {
        if (c < '0' || c > '9') return Error{"port '" + std::string(port) + "' is not a number from 0 to 65535"};
        value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value > 65535) return Error{"port '" + std::string(port) + "' is not a number from 0 to 65535"};
    e.port = static_cast<uint16_t>(value);
    return e;
}

}  // namespace emu::gdb
