// The TCP end of the GDB stub: listens on one address, serves one debugger
// at a time, and turns what it says into run control for the board's loop.
//
// The run loop calls serve() once per slice. With no debugger attached it
// returns at once (one poll of the listening socket) and the loop runs the
// board itself, as without --gdb. With one attached, serve() reads its
// packets and runs the target as the debugger allows; while the core is
// halted it waits for the debugger for a bounded time and returns, so the
// loop can still look at signals.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/scheduler.h"
#include "base/result.h"
#include "gdb/endpoint.h"
#include "gdb/session.h"
#include "gdb/target.h"

namespace emu::gdb {

class Server {
public:
    using Log = std::function<void(const std::string& line)>;

    enum class Served {
        Free,    // no debugger attached: the caller runs the board
        Ran,     // the debugger let the target run (or step) this slice
        Halted,  // the core is halted; nothing ran
        Killed,  // the debugger asked to end the run
    };

    static Result<std::unique_ptr<Server>> listen(const Endpoint& where, DebugTarget& target, Log log);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // "HOST:PORT" actually listened on.
    const std::string& address() const { return m_address; }
    bool attached() const { return m_client >= 0; }

    // Waits up to waitMs for a debugger to connect; true once one is attached.
    bool waitForClient(int waitMs);
    // One slice of the run loop; see the class comment. waitMs bounds the
    // wait for the debugger while the core is halted.
    Served serve(Picos until, int waitMs);
    // The run is over (exit status, or the signal that ended it, 0 if
    // none): an attached debugger that waits for the target gets the exit
    // reply, then the connection closes.
    void runEnded(uint8_t status, uint8_t signal);

    // A client that takes none of the stub's bytes for this long is let go,
    // as if it had detached: a debugger that stopped reading cannot hold
    // the board.
    static constexpr std::chrono::milliseconds kSendTimeout{5000};
    void setSendTimeout(std::chrono::milliseconds timeout) { m_sendTimeout = timeout; }
    // Asked while a send waits for the client: true lets the client go at
    // once (the run is being ended by a signal).
    void setInterrupted(std::function<bool()> interrupted) { m_interrupted = std::move(interrupted); }

private:
    Server(int listener, std::string address, DebugTarget& target, Log log);
    void acceptPending();
    void refuse(int fd, const std::string& why);
    void readClient(int waitMs);
    void send(std::string_view bytes);
    void closeClient(const std::string& why);
    bool timeToLook();

    int m_listener;
    int m_client = -1;
    std::string m_address;
    std::string m_peer;
    std::string m_pendingClose;  // why the client must go, found while sending or reading
    bool m_closeForSignal = false;  // ... because a signal ends the run
    DebugTarget& m_target;
    Log m_log;
    std::unique_ptr<Session> m_session;
    std::chrono::steady_clock::time_point m_nextLook{};
    std::chrono::milliseconds m_sendTimeout = kSendTimeout;
    std::function<bool()> m_interrupted;
};

}  // namespace emu::gdb
