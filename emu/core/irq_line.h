// An interrupt request line into the NVIC, as the core hands it to a model.
#pragma once

#include <functional>

namespace emu {

// Level-sensitive: true = asserted.
using IrqLine = std::function<void(bool)>;

}  // namespace emu
