// The texts of --until, waited for one after the other in a byte stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace emu::cli {

class TextSequence {
public:
    explicit TextSequence(std::vector<std::string> texts) : m_texts(std::move(texts)) {}

    // Takes the next byte of the stream; true if it completed the last text.
    // A text is looked for only in the bytes after the previous one.
    bool feed(uint8_t byte) {
        if (done()) return false;
        const std::string& text = m_texts[m_seen];
        m_window.push_back(static_cast<char>(byte));
        if (m_window.size() > text.size()) m_window.erase(0, m_window.size() - text.size());
        if (m_window != text) return false;
        m_window.clear();
        ++m_seen;
        return done();
    }

    bool done() const { return m_seen == m_texts.size(); }
    size_t seen() const { return m_seen; }
    size_t size() const { return m_texts.size(); }
    // The text looked for now; only while !done().
    const std::string& next() const { return m_texts[m_seen]; }

private:
    std::vector<std::string> m_texts;
    size_t m_seen = 0;
    std::string m_window;  // the last bytes, at most as many as the text looked for
};

}  // namespace emu::cli
