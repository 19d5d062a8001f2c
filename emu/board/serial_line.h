// The far end of a UART's receive line: bytes typed by the host queue here
// and go onto the line one frame after another, each arriving when its stop
// bit ends, at the rate the UART is set to when the frame starts (the far
// end is assumed to match it; 115200 8N1 while the UART has no baud rate).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string_view>

#include "core/scheduler.h"

namespace emu {

class SerialLine {
public:
    // The pace of the far end while the UART has no baud rate yet: 115200 baud, 8N1.
    static constexpr Picos kDefaultFrameTime = 10 * kPicosPerSecond / 115200;

    // The UART's frame time now; 0 while it has no baud rate.
    using FrameTime = std::function<Picos()>;
    // Hands one arrived byte to the receiving end: nullptr if it was taken,
    // else why it was lost.
    using Deliver = std::function<const char*(uint8_t byte)>;
    // The first loss of a run of losses (later ones in the run are counted only).
    using LossReport = std::function<void(const char* why, Picos t)>;

    SerialLine(Scheduler& sched, FrameTime frameTime, Deliver deliver, LossReport onLoss);
    SerialLine(const SerialLine&) = delete;
    SerialLine& operator=(const SerialLine&) = delete;

    // Queues bytes, not sent before board time `from`, behind earlier ones.
    void type(std::string_view bytes, Picos from);
    uint64_t lost() const { return m_lost; }

private:
    struct TypedByte {
        uint8_t byte;
        Picos due;  // not sent before this time
    };

    void sendNext();
    void arrive(uint8_t byte);

    Scheduler& m_sched;
    FrameTime m_frameTime;
    Deliver m_deliver;
    LossReport m_onLoss;
    std::deque<TypedByte> m_pending;  // bytes not yet on the line
    Picos m_freeAt = 0;               // when the line can start the next frame
    bool m_sending = false;
    bool m_losing = false;  // the last byte was lost
    uint64_t m_lost = 0;
};

}  // namespace emu
