/*
 * Feeds queued bytes to a receiver through scheduler events. type() starts sendNext() only when no
 * chain of events is running, which m_sending records. sendNext() then calls itself again, at the
 * time the front byte is due or at the end of the frame just begun, until the queue is empty.
 */
#include "board/serial_line.h"

#include <algorithm>
#include <utility>

namespace emu {

SerialLine::SerialLine(Scheduler& sched, FrameTime frameTime, Deliver deliver, LossReport onLoss)
    : m_sched(sched), m_frameTime(std::move(frameTime)), m_deliver(std::move(deliver)), m_onLoss(std::move(onLoss)) {}

void SerialLine::type(std::string_view bytes, Picos from) {
    const size_t taken = std::min(bytes.size(), room());
    m_dropped += bytes.size() - taken;
    if (taken == 0) return;
    m_pending.push_back({std::string(bytes.substr(0, taken)), from});
    m_pendingBytes += taken;
    if (!m_sending) {
        m_sending = true;
        sendNext();
    }
}

// Starts the next frame once the line is free and its byte is due; the byte
// arrives one frame time later.
void SerialLine::sendNext() {
    if (m_pending.empty()) {
        m_sending = false;
        return;
    }
    const Picos now = m_sched.now();
    const Picos start = std::max({now, m_freeAt, m_pending.front().due});
    if (start > now) {
        m_sched.at(start, [this] { sendNext(); });
        return;
    }
    Picos frame = m_frameTime();
    if (frame == 0) frame = kDefaultFrameTime;
    m_freeAt = start + frame;
    // The byte leaves the queue, and the count behind room(), only when its frame has ended.
    m_sched.at(m_freeAt, [this] {
        arrive(takeFront());
        sendNext();
    });
}

uint8_t SerialLine::takeFront() {
    Typed& front = m_pending.front();
    const auto byte = static_cast<uint8_t>(front.bytes[front.next++]);
    --m_pendingBytes;
    if (front.next == front.bytes.size()) m_pending.pop_front();
    return byte;
}

void SerialLine::arrive(uint8_t byte) {
    const char* why = m_deliver(byte);
    if (why == nullptr) {
        m_losing = false;
        return;
    }
    ++m_lost;
    // Tested before m_losing is set, so a run of losses reports once; a byte that is taken ends
    // the run.
    if (!m_losing && m_onLoss) m_onLoss(why, m_sched.now());
    m_losing = true;
}

}  // namespace emu
