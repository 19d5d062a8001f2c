// Collects the guest errors a model reports, for tests to assert on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "periph/peripheral.h"

namespace emu::test {

struct GuestError {
    std::string what;
    uint32_t offset;
};

class GuestErrors {
public:
    GuestErrorLog log() {
        return [this](const char* what, uint32_t offset) { m_errors.push_back({what, offset}); };
    }
    const std::vector<GuestError>& all() const { return m_errors; }
    bool empty() const { return m_errors.empty(); }
    size_t size() const { return m_errors.size(); }
    void clear() { m_errors.clear(); }

private:
    std::vector<GuestError> m_errors;
};

}  // namespace emu::test
