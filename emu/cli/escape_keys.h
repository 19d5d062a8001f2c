// The escape key of a console on standard input (QEMU's): in raw mode every
// key goes to the firmware, Ctrl-C included, except after Ctrl-A: Ctrl-A x
// ends the run, Ctrl-A h lists the keys, Ctrl-A Ctrl-A sends one Ctrl-A.
// Any other key after Ctrl-A is dropped with it.
#pragma once

#include <string>
#include <string_view>

namespace emu::cli {

class EscapeKeys {
public:
    static constexpr char kEscape = '\x01';  // Ctrl-A

    struct Keys {
        std::string bytes;  // for the firmware
        bool quit = false;  // Ctrl-A x
        bool help = false;  // Ctrl-A h
    };

    // What the typed bytes mean; an escape at the end waits for its key.
    Keys feed(std::string_view typed) {
        Keys keys;
        for (const char c : typed) {
            if (!m_escaped) {
                if (c == kEscape) m_escaped = true;
                else keys.bytes += c;
                continue;
            }
            m_escaped = false;
            if (c == kEscape) keys.bytes += c;
            else if (c == 'x' || c == 'X') keys.quit = true;
            else if (c == 'h' || c == 'H' || c == '?') keys.help = true;
        }
        return keys;
    }

    static constexpr const char* kHelp =
        "keys: Ctrl-A x ends the run, Ctrl-A Ctrl-A sends Ctrl-A, Ctrl-A h shows this; every other key, Ctrl-C "
        "included, goes to the firmware";

private:
    bool m_escaped = false;
};

}  // namespace emu::cli
