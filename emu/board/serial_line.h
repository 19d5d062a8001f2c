// The far end of a UART's receive line: bytes typed by the host queue here
// and go onto the line one frame after another, each arriving when its stop
// bit ends, at the rate the UART is set to when the frame starts (the far
// end is assumed to match it; 115200 8N1 while the UART has no baud rate).
//
// The queue is bounded: it holds at most kBacklog bytes not yet on the
// line, and typing beyond that is dropped and counted (dropped()). Host
// readers that can wait (a socket, a terminal, a pipe) take only room()
// bytes, so their own buffers hold the rest and the writer waits, as it
// would behind a real serial line; only a caller that types a large block
// at once can meet the bound.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "core/scheduler.h"

namespace emu {

class SerialLine {
public:
    // The pace of the far end while the UART has no baud rate yet: 115200 baud, 8N1.
    static constexpr Picos kDefaultFrameTime = 10 * kPicosPerSecond / 115200;
    // Bytes waiting for the line at most: some 90 s of typing at 115200
    // baud, far more than any script's --send, and a fixed 1 MiB of host
    // memory whatever floods the line.
    static constexpr size_t kBacklog = size_t{1} << 20;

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

    // Queues bytes, not sent before board time `from`, behind earlier ones;
    // what does not fit into the backlog is dropped.
    void type(std::string_view bytes, Picos from);
    // Bytes typed but not yet on the line, and the room left for more.
    size_t pending() const { return m_pendingBytes; }
    size_t room() const { return kBacklog - m_pendingBytes; }
    // Bytes that arrived at the UART and were lost there.
    uint64_t lost() const { return m_lost; }
    // Bytes typed while the backlog was full: never sent.
    uint64_t dropped() const { return m_dropped; }

private:
    // Bytes typed together, sent from `due` on; `next` is the first not yet
    // on the line.
    struct Typed {
        std::string bytes;
        Picos due;
        size_t next = 0;
    };

    void sendNext();
    uint8_t takeFront();
    void arrive(uint8_t byte);

    Scheduler& m_sched;
    FrameTime m_frameTime;
    Deliver m_deliver;
    LossReport m_onLoss;
    std::deque<Typed> m_pending;  // bytes not yet on the line
    size_t m_pendingBytes = 0;
    Picos m_freeAt = 0;           // when the line can start the next frame
    bool m_sending = false;
    bool m_losing = false;  // the last byte was lost
    uint64_t m_lost = 0;
    uint64_t m_dropped = 0;
};

}  // namespace emu
