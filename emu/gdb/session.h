// One debugger's conversation with a target: GDB's remote serial protocol
// in all-stop mode, one thread, over whatever carries the bytes.
//
// Bytes from the client go in through receive(); replies leave through the
// Send callback. The session also decides whether the target runs: the
// server loop calls advance() once per slice, and the target steps or runs
// only when the client asked it to. While halted, nothing runs and board
// time stands still.
//
// Supported: qSupported, no-ack mode, the target description, g/G/p/P,
// m/M/X, c/s/C/S and vCont (c, C, s, S, t), Ctrl-C, Z0..Z4/z0..z4, D and
// vKill/k, qRcmd (monitor reset, time, help), the memory map and flash
// programming (vFlashErase, vFlashWrite, vFlashDone). Everything else gets the
// empty reply that tells GDB the packet is not supported.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>

#include "gdb/packet.h"
#include "gdb/target.h"

namespace emu::gdb {

class Session {
public:
    using Send = std::function<void(std::string_view bytes)>;
    // Messages for the user about the conversation (bad packets and such).
    using Log = std::function<void(const std::string& line)>;

    enum class Mode { Halted, Running, Stepping };
    enum class End { None, Detached, Killed };

    // The target is halted when a session starts (GDB expects that on connect).
    Session(DebugTarget& target, Send send, Log log);

    void receive(std::string_view bytes);
    // Lets the target run to board time `until` (or one instruction when
    // stepping) if the client asked for it, and reports a stop to the client.
    void advance(Picos until);
    // The client went away without detaching: as a detach, the run goes on.
    void clientGone();
    // The run is over: a client waiting for a stop reply (the target
    // running or stepping) gets the exit reply, W with the exit status or X
    // with the signal that ended it (0: none); a halted client gets nothing,
    // as it is not waiting. The session ends either way.
    void runEnded(uint8_t status, uint8_t signal);

    Mode mode() const { return m_mode; }
    End end() const { return m_end; }

private:
    struct Watch {
        uint32_t addr;
        uint32_t len;
        WatchKind kind;
        bool operator<(const Watch& o) const {
            return std::tie(addr, len, kind) < std::tie(o.addr, o.len, o.kind);
        }
    };

    void onFrame(FrameEvent event);
    void reply(const std::string& payload);
    void handle(std::string_view packet);
    std::string dispatch(std::string_view packet);
    std::string query(std::string_view packet);
    std::string supported(std::string_view features);
    std::string readFeatures(std::string_view args);
    std::string readMemoryMap(std::string_view args);
    std::string flashErase(std::string_view args);
    std::string flashWrite(std::string_view args);
    std::string readAllRegisters();
    std::string writeAllRegisters(std::string_view hex);
    std::string readRegister(std::string_view args);
    std::string writeRegister(std::string_view args);
    std::string readMemory(std::string_view args);
    std::string writeMemory(std::string_view args, bool binary);
    std::string resume(std::string_view args, Mode mode, bool withSignal);
    std::string vCont(std::string_view actions);
    std::string point(std::string_view args, bool insert);
    std::string monitor(std::string_view hexCommand);
    std::string detach();
    std::string malformed(std::string_view packet);
    void console(const std::string& text);

    std::string registerHex(unsigned number);
    bool setRegisterHex(unsigned number, std::string_view hex);
    std::string stopReply(const TargetStop& stop) const;
    void stopped(const TargetStop& stop);
    void removeAllPoints();

    DebugTarget& m_target;
    Send m_send;
    Log m_log;
    PacketReader m_reader;
    Mode m_mode = Mode::Halted;
    End m_end = End::None;
    bool m_noAck = false;
    bool m_enterNoAck = false;  // QStartNoAckMode: after its reply
    bool m_deferred = false;    // the packet being handled is answered later
    bool m_reportSwBreak = false;  // the client takes swbreak/hwbreak stop reasons
    bool m_reportHwBreak = false;
    std::string m_lastReply;          // framed, for a '-'
    std::string m_lastStop = "S05";   // for '?'
    // Board time and cycles at the last monitor reset, for monitor time.
    std::optional<std::pair<Picos, uint64_t>> m_resetAt;
    std::map<uint32_t, unsigned> m_swBreaks;  // address -> insert count
    std::map<uint32_t, unsigned> m_hwBreaks;
    std::multiset<Watch> m_watches;
};

}  // namespace emu::gdb
