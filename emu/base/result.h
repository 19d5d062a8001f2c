// A value or the message that says why there is none.
//
// The emulator's loaders and parsers report bad input as a value, never as an
// exception: the command line turns the message into one line on standard
// error and exit status 2, a test asserts on it.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace emu {

struct Error {
    std::string message;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : m_value(std::move(value)) {}  // NOLINT(google-explicit-constructor)
    Result(Error error) : m_error(std::move(error.message)) {}  // NOLINT(google-explicit-constructor)

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }

    T& value() { return *m_value; }
    const T& value() const { return *m_value; }
    T* operator->() { return &*m_value; }
    const T* operator->() const { return &*m_value; }
    T& operator*() { return *m_value; }
    const T& operator*() const { return *m_value; }

    // Empty when ok().
    const std::string& error() const { return m_error; }

private:
    std::optional<T> m_value;
    std::string m_error;
};

// For operations that either succeed or say why not.
struct Done {};
using Status = Result<Done>;

}  // namespace emu
