// Exact interrupt placement's state (private to emu_core; exact.cpp acts on
// it): where the next slice must end so that the cycle limit falls on an
// instruction boundary, and where a run stopped from a store's callback
// goes on. The run loop asks it; only exact.cpp and the checked
// instructions (accesses.cpp) arrange either.
#pragma once

#include <cstdint>
#include <optional>

namespace emu {

class ExactPlacement {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    // --- the end of the next slice, inside one block ---------------------------------------------
    void endSliceAt(uint32_t until, uint32_t blockAddr, uint32_t blockSize) {
        m_until = until;
        m_blockAddr = blockAddr;
        m_blockSize = blockSize;
    }
    bool endArranged() const { return m_until != kNone; }
    // The end applies only to a slice that starts at its block.
    bool endArrangedFrom(uint32_t pc) const { return endArranged() && pc == m_blockAddr; }
    uint32_t until() const { return m_until; }  // kNone if no end is arranged
    uint32_t blockAddr() const { return m_blockAddr; }
    uint32_t blockSize() const { return m_blockSize; }
    void dropEnd() { m_until = kNone; }
    // Whether a slice that ended at pc ended at the arranged end; the end
    // is dropped either way.
    bool reachedEnd(uint32_t pc) {
        const bool reached = endArranged() && pc == m_until;
        m_until = kNone;
        return reached;
    }

    // --- the resume after a stop from a store's callback -------------------------------------------
    struct Resume {
        uint32_t pc;          // the instruction after the store
        uint32_t unexecuted;  // instructions of its block after the store, charged already
    };
    void resumeAt(uint32_t pc, uint32_t unexecuted) { m_resume = Resume{pc, unexecuted}; }
    bool resumeArranged() const { return m_resume.has_value(); }
    std::optional<Resume> takeResume() {
        const std::optional<Resume> r = m_resume;
        m_resume.reset();
        return r;
    }

    void reset() { *this = ExactPlacement{}; }

private:
    uint32_t m_until = kNone;
    uint32_t m_blockAddr = 0;
    uint32_t m_blockSize = 0;
    std::optional<Resume> m_resume;
};

}  // namespace emu
