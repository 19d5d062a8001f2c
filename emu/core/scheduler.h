// Board time and the event queue that every model schedules on.
//
// Board time is counted in picoseconds from reset. The core advances it from
// its instruction count at the current core clock; models never read the
// host clock. Events due at the same time run in the order they were
// scheduled.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <utility>

namespace emu {

using Picos = uint64_t;

inline constexpr Picos kPicosPerSecond = 1'000'000'000'000ull;
inline constexpr Picos kNever = std::numeric_limits<Picos>::max();

// Duration of n cycles of a clock of hz, in picoseconds (rounded down).
constexpr Picos CyclesToPicos(uint64_t n, uint64_t hz) {
    return static_cast<Picos>((static_cast<unsigned __int128>(n) * kPicosPerSecond) / hz);
}

class Scheduler {
public:
    using Callback = std::function<void()>;
    using EventId = uint64_t;

    Picos now() const { return m_now; }

    EventId at(Picos when, Callback cb) {
        const EventId id = ++m_lastId;
        m_events.emplace(Key{when < m_now ? m_now : when, id}, std::move(cb));
        return id;
    }
    EventId after(Picos delay, Callback cb) { return at(m_now + delay, std::move(cb)); }

    // Cancelling an event that already ran or was cancelled does nothing.
    void cancel(EventId id) {
        for (auto it = m_events.begin(); it != m_events.end(); ++it) {
            if (it->first.id == id) {
                m_events.erase(it);
                return;
            }
        }
    }

    Picos nextEventTime() const { return m_events.empty() ? kNever : m_events.begin()->first.when; }
    // Events run so far (a change of it: some model's state may have moved).
    uint64_t eventsRun() const { return m_eventsRun; }

    // Moves time forward to t, running every event due up to and including t
    // at its own time. Events may schedule further events.
    void advanceTo(Picos t) {
        while (!m_events.empty() && m_events.begin()->first.when <= t) {
            auto node = m_events.extract(m_events.begin());
            m_now = node.key().when;
            ++m_eventsRun;
            node.mapped()();
        }
        if (t > m_now) m_now = t;
    }

private:
    struct Key {
        Picos when;
        EventId id;
        bool operator<(const Key& o) const { return when != o.when ? when < o.when : id < o.id; }
    };
    Picos m_now = 0;
    EventId m_lastId = 0;
    uint64_t m_eventsRun = 0;
    std::map<Key, Callback> m_events;
};

}  // namespace emu
