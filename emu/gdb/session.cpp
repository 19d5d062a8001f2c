/*
 * Turns a GDB client's bytes into calls on a debug target and sends framed replies back. receive()
 * feeds the packet reader byte by byte; a good packet passes through handle() to dispatch(), and
 * the string that returns becomes the reply. Packets that resume or step only set m_mode and leave
 * the reply open: advance(), called for each slice of board time, runs the target, and stopped()
 * sends the overdue answer. Breakpoints and watchpoints are counted here, so the target sees
 * repeated requests for the same one only once. Once m_end is set, receive() and advance() do
 * nothing more.
 */
#include "gdb/session.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "chip/hw_memmap.h"
#include "gdb/target_xml.h"

namespace emu::gdb {

namespace {

// PacketSize is a hex number: 2000 means 8192 bytes, the value of kMaxPayload. The literal does
// not follow the constant, so the two have to be changed together.
constexpr char kSupported[] =
    "PacketSize=2000;qXfer:features:read+;qXfer:memory-map:read+;QStartNoAckMode+;vContSupported+;swbreak+;hwbreak+";
constexpr char kOk[] = "OK";
// Answers malformed packets and well-formed ones that cannot be carried out alike; only the former
// are also logged, through malformed().
constexpr char kError[] = "E01";
// Memory is read at most this much per packet: the hex reply fits the
// advertised packet size.
constexpr size_t kMaxRead = kMaxPayload / 2 - 16;
constexpr size_t kMaxLogged = 40;  // bytes of a bad packet quoted in a message

// substr() clamps the length, so a text shorter than the prefix just compares unequal.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// "ADDR,LEN" (and what follows after `tail`, if given).
bool ParseAddrLen(std::string_view args, uint64_t& addr, uint64_t& len) {
    const size_t comma = args.find(',');
    if (comma == std::string_view::npos) return false;
    // ParseHex() takes up to 16 digits, so each value is limited to 32 bits before the sum, which
    // then cannot wrap. A range may end exactly at the top of the address space: ffffffff,1 passes
    // and ffffffff,2 does not. Callers rely on this when they narrow the address to 32 bits.
    return ParseHex(args.substr(0, comma), addr) && ParseHex(args.substr(comma + 1), len) && addr <= UINT32_MAX &&
           len <= UINT32_MAX && addr + len <= (1ull << 32);
}

// Splits at the first separator only, so later ones stay in `rest`. Without a separator both
// outputs keep their old values, which vCont() depends on.
bool SplitAt(std::string_view s, char sep, std::string_view& head, std::string_view& rest) {
    const size_t at = s.find(sep);
    if (at == std::string_view::npos) return false;
    head = s.substr(0, at);
    rest = s.substr(at + 1);
    return true;
}

// Least significant byte first, the target's byte order in which GDB expects register values:
// 0x20000400 in four bytes gives "00040020".
std::string HexWord(uint64_t value, unsigned bytes) {
    std::string raw(bytes, '\0');
    for (unsigned i = 0; i < bytes; ++i) raw[i] = static_cast<char>(value >> (8 * i));
    return ToHex(raw);
}

// The range may end exactly at the end of flash, so the last erase block passes.
bool InFlash(uint64_t addr, uint64_t length) {
    return addr >= hw::FLASH_BASE && addr + length <= static_cast<uint64_t>(hw::FLASH_BASE) + hw::FLASH_SIZE;
}

// One chunk of a qXfer document.
std::string XferChunk(std::string_view document, uint64_t offset, uint64_t length) {
    // 'l' marks the last chunk and 'm' says more follows. An offset at or past the end is no error
    // but an empty last chunk.
    if (offset >= document.size()) return "l";
    // The limit applies before escaping, and the offset counts unescaped bytes. Should all 4080
    // bytes need an escape, they grow to 8160, which with the leading letter still fits the 8192
    // of a packet.
    const std::string_view chunk = document.substr(offset, std::min<uint64_t>(length, kMaxRead));
    return (offset + chunk.size() < document.size() ? "m" : "l") + Escape(chunk);
}

// Most significant digit first and without leading zeros, as stop replies give addresses;
// HexWord() is for register contents and orders the bytes the other way.
std::string HexNumber(uint64_t value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(value));
    return buf;
}

std::string BoardTime(Picos t) {
    char buf[64];
    // The zero padding matters: without it, one second and 5 ps would print as 1.5.
    std::snprintf(buf, sizeof buf, "t=%llu.%012llu s", static_cast<unsigned long long>(t / kPicosPerSecond),
                  static_cast<unsigned long long>(t % kPicosPerSecond));
    return buf;
}

std::string Quote(std::string_view packet) {
    std::string out;
    // Unprintable bytes become dots, so a binary packet cannot break up the log line.
    for (const char c : packet.substr(0, kMaxLogged)) out += (c >= 0x20 && c < 0x7F) ? c : '.';
    return "'" + out + (packet.size() > kMaxLogged ? "...'" : "'");
}

}  // namespace

Session::Session(DebugTarget& target, Send send, Log log)
    : m_target(target), m_send(std::move(send)), m_log(std::move(log)) {}

// The reader keeps a partial packet between calls, so the pieces need not line up with packets,
// and one call may handle several.
void Session::receive(std::string_view bytes) {
    for (const char c : bytes) {
        if (m_end != End::None) return;  // nothing more after a detach or kill
        onFrame(m_reader.feed(static_cast<uint8_t>(c)));
    }
}

void Session::onFrame(FrameEvent event) {
    switch (event) {
    case FrameEvent::None:
    case FrameEvent::Ack: break;
    case FrameEvent::Nack:
        // The stored reply is already framed and goes out again unchanged; the request is not
        // carried out a second time. Before the first reply there is nothing to repeat.
        if (!m_noAck && !m_lastReply.empty()) m_send(m_lastReply);
        break;
    case FrameEvent::BadChecksum:
        m_log("a packet with a bad checksum was dropped");
        if (!m_noAck) m_send("-");
        break;
    case FrameEvent::Overflow:
        m_log("a packet longer than " + std::to_string(kMaxPayload) + " bytes was dropped");
        if (!m_noAck) m_send("-");
        break;
    case FrameEvent::Interrupt:
        // Ctrl-C halts a running core at once; a halted one has nothing to say.
        if (m_mode != Mode::Halted) {
            // This also cancels a step that advance() has not yet taken.
            m_mode = Mode::Halted;
            // 02 is SIGINT in GDB's numbering. It is kept so that a later '?' gives the same
            // answer.
            m_lastStop = "T02";
            reply(m_lastStop);
        }
        break;
    case FrameEvent::Packet:
        // The acknowledgement has to leave before handle() sends anything, console text included.
        // The payload is passed on as a view of the reader's buffer, so the reader must not be fed
        // or reset until handle() returns.
        if (!m_noAck) m_send("+");
        handle(m_reader.payload());
        break;
    }
}

// The frame is stored for a '-' from the client. Console packets come through here too, so what is
// repeated is whichever frame went out last.
void Session::reply(const std::string& payload) {
    m_lastReply = Frame(payload);
    m_send(m_lastReply);
}

void Session::handle(std::string_view packet) {
    // A resume packet leaves this flag set, so it is cleared before each packet; otherwise the
    // next one would go unanswered.
    m_deferred = false;
    const std::string answer = dispatch(packet);
    // Resuming packets are answered by the stop reply, later; k by nothing.
    if (m_deferred) return;
    reply(answer);
    if (m_enterNoAck) {
        // This reply is still acknowledged; nothing after it is.
        m_enterNoAck = false;
        m_noAck = true;
    }
}

std::string Session::dispatch(std::string_view packet) {
    // An empty reply tells GDB that a packet is not supported; the default case and the end of
    // query() use it the same way. The check also guards substr(1) and packet[0] below.
    if (packet.empty()) return "";
    const std::string_view args = packet.substr(1);
    switch (packet[0]) {
    case '?': return m_lastStop;
    case 'g': return readAllRegisters();
    case 'G': return writeAllRegisters(args);
    case 'p': return readRegister(args);
    case 'P': return writeRegister(args);
    case 'm': return readMemory(args);
    case 'M': return writeMemory(args, false);
    case 'X': return writeMemory(args, true);
    case 'c': return resume(args, Mode::Running, false);
    case 'C': return resume(args, Mode::Running, true);
    case 's': return resume(args, Mode::Stepping, false);
    case 'S': return resume(args, Mode::Stepping, true);
    case 'Z': return point(args, true);
    case 'z': return point(args, false);
    case 'D': return detach();
    case 'k':
        // Nothing is sent for 'k', whereas vKill in query() is answered with OK. The owner learns
        // of both from m_end.
        m_end = End::Killed;
        m_deferred = true;
        return "";
    case 'H':
    case 'T': return kOk;  // one thread: every thread id names it
    case 'q':
    case 'Q':
    case 'v': return query(packet);
    default: return "";
    }
}

std::string Session::query(std::string_view packet) {
    if (StartsWith(packet, "qSupported")) return supported(packet.substr(std::strlen("qSupported")));
    if (packet == "QStartNoAckMode") {
        // Only a request: handle() makes the switch after the OK has been sent.
        m_enterNoAck = true;
        return kOk;
    }
    if (StartsWith(packet, "qXfer:features:read:")) return readFeatures(packet.substr(std::strlen("qXfer:features:read:")));
    if (StartsWith(packet, "qXfer:memory-map:read:")) return readMemoryMap(packet.substr(std::strlen("qXfer:memory-map:read:")));
    if (StartsWith(packet, "vFlashErase:")) return flashErase(packet.substr(std::strlen("vFlashErase:")));
    if (StartsWith(packet, "vFlashWrite:")) return flashWrite(packet.substr(std::strlen("vFlashWrite:")));
    // Erases and writes reach the target as their packets arrive, so nothing is left to commit.
    if (packet == "vFlashDone") return kOk;
    if (packet == "qAttached") return "1";  // quitting GDB detaches, the run goes on
    if (packet == "qC") return "QC1";
    // The thread list is a single entry, id 1, and the "l" that answers the follow-up query ends
    // it.
    if (packet == "qfThreadInfo") return "m1";
    if (packet == "qsThreadInfo") return "l";
    if (packet == "qSymbol::") return kOk;
    if (StartsWith(packet, "qRcmd,")) return monitor(packet.substr(std::strlen("qRcmd,")));
    if (packet == "vCont?") return "vCont;c;C;s;S;t";
    if (StartsWith(packet, "vCont;")) return vCont(packet.substr(std::strlen("vCont")));
    if (StartsWith(packet, "vKill")) {
        m_end = End::Killed;
        return kOk;
    }
    return "";
}

std::string Session::supported(std::string_view features) {
    // stopReply() names the kind of breakpoint only to a client that listed the feature here. Each
    // qSupported sets both flags anew.
    m_reportSwBreak = features.find("swbreak+") != std::string_view::npos;
    m_reportHwBreak = features.find("hwbreak+") != std::string_view::npos;
    return kSupported;
}

// "target.xml:OFFSET,LENGTH"
std::string Session::readFeatures(std::string_view args) {
    std::string_view annex;
    std::string_view range;
    uint64_t offset = 0;
    uint64_t length = 0;
    // OFFSET,LENGTH has the same shape as ADDR,LEN, so the same parser and its 32-bit limits serve
    // here.
    if (!SplitAt(args, ':', annex, range) || !ParseAddrLen(range, offset, length)) return malformed(args);
    if (annex != "target.xml") return "E00";
    return XferChunk(TargetXml(), offset, length);
}

// ":OFFSET,LENGTH" (the memory map has no annex)
std::string Session::readMemoryMap(std::string_view args) {
    std::string_view annex;
    std::string_view range;
    uint64_t offset = 0;
    uint64_t length = 0;
    // The prefix is already cut off, so "qXfer:memory-map:read::0,fff" arrives as ":0,fff" and
    // splits into an empty annex and "0,fff".
    if (!SplitAt(args, ':', annex, range) || !ParseAddrLen(range, offset, length)) return malformed(args);
    if (!annex.empty()) return "E00";
    return XferChunk(MemoryMapXml(), offset, length);
}

// "ADDR,LENGTH": whole erase blocks of flash, as the memory map gives them.
std::string Session::flashErase(std::string_view args) {
    uint64_t addr = 0;
    uint64_t len = 0;
    if (!ParseAddrLen(args, addr, len)) return malformed("vFlashErase:" + std::string(args));
    // A length of zero passes and erases nothing.
    if (addr % kFlashEraseBlock != 0 || len % kFlashEraseBlock != 0) return kError;
    const std::vector<uint8_t> erased(kFlashEraseBlock, 0xFF);
    // Each block is checked and erased in turn, so when one fails, those before it stay erased.
    // The 64-bit counter lets a range that ends at 4 GiB finish the loop instead of wrapping to
    // zero.
    for (uint64_t at = addr; at < addr + len; at += kFlashEraseBlock)
        if (!InFlash(at, kFlashEraseBlock) || !m_target.pokeMemory(static_cast<uint32_t>(at), erased))
            return kError;
    return kOk;
}

// "ADDR:DATA", DATA escaped binary.
std::string Session::flashWrite(std::string_view args) {
    std::string_view addrText;
    std::string_view data;
    uint64_t addr = 0;
    std::string raw;
    // The packet carries no length; the size after unescaping counts. Colons inside the binary
    // data do no harm, as only the first one splits.
    if (!SplitAt(args, ':', addrText, data) || !ParseHex(addrText, addr) || addr > UINT32_MAX || !Unescape(data, raw))
        return malformed("vFlashWrite:" + std::string(args));
    if (!InFlash(addr, raw.size())) return kError;
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    return m_target.pokeMemory(static_cast<uint32_t>(addr), bytes) ? kOk : kError;
}

// Gives an empty string for a number that LookUpRegister() does not know.
std::string Session::registerHex(unsigned number) {
    const std::optional<GdbRegister> r = LookUpRegister(number);
    if (!r) return std::string();
    uint64_t value = m_target.readRegister(r->low);
    // An 8-byte register is a pair of core registers, and the upper half must be the enumerator
    // right after `low`. Halves of 0x11223344 (low) and 0x55667788 (high) come out as
    // "4433221188776655".
    if (r->bytes == 8) {
        const auto high = static_cast<CoreReg>(static_cast<unsigned>(r->low) + 1);
        value |= static_cast<uint64_t>(m_target.readRegister(high)) << 32;
    }
    return HexWord(value, r->bytes);
}

bool Session::setRegisterHex(unsigned number, std::string_view hex) {
    const std::optional<GdbRegister> r = LookUpRegister(number);
    std::string raw;
    // The digits must match the register's size exactly; nothing is written until number, digits
    // and size have all been checked.
    if (!r || !FromHex(hex, raw) || raw.size() != r->bytes) return false;
    uint64_t value = 0;
    // Reverses HexWord(). The cast to uint8_t comes first because char may be signed: a byte of
    // 0x80 would otherwise set all the bits above it.
    for (unsigned i = 0; i < r->bytes; ++i) value |= static_cast<uint64_t>(static_cast<uint8_t>(raw[i])) << (8 * i);
    m_target.writeRegister(r->low, static_cast<uint32_t>(value));
    if (r->bytes == 8) {
        m_target.writeRegister(static_cast<CoreReg>(static_cast<unsigned>(r->low) + 1), static_cast<uint32_t>(value >> 32));
    }
    return true;
}

std::string Session::readAllRegisters() {
    std::string out;
    // GDB cuts this string up by register order and size alone, so both must agree with the target
    // description it was given.
    for (unsigned n = 0; n < kGdbRegCount; ++n) out += registerHex(n);
    return out;
}

std::string Session::writeAllRegisters(std::string_view hex) {
    size_t at = 0;
    for (unsigned n = 0; n < kGdbRegCount; ++n) {
        // Every number below kGdbRegCount must have an entry, since the lookup's result is used
        // unchecked.
        const unsigned digits = 2 * LookUpRegister(n)->bytes;
        if (at + digits > hex.size()) break;  // GDB may send fewer registers
        // Registers before a bad one have already taken their new values.
        if (!setRegisterHex(n, hex.substr(at, digits))) return malformed("G" + std::string(hex));
        at += digits;
    }
    // A shorter packet is fine if it ends between two registers; digits left over make it
    // malformed.
    return at == hex.size() ? kOk : malformed("G" + std::string(hex));
}

std::string Session::readRegister(std::string_view args) {
    uint64_t n = 0;
    // Register numbers are hex: "p10" asks for register 16.
    if (!ParseHex(args, n)) return malformed("p" + std::string(args));
    // An unknown register is not a malformed packet: GDB probes some.
    return n < kGdbRegCount ? registerHex(static_cast<unsigned>(n)) : kError;
}

std::string Session::writeRegister(std::string_view args) {
    std::string_view number;
    std::string_view value;
    uint64_t n = 0;
    if (!SplitAt(args, '=', number, value) || !ParseHex(number, n)) return malformed("P" + std::string(args));
    // As for reads, an unknown register is a plain error and is not logged; a value of the wrong
    // length is malformed.
    if (n >= kGdbRegCount) return kError;
    return setRegisterHex(static_cast<unsigned>(n), value) ? kOk : malformed("P" + std::string(args));
}

std::string Session::readMemory(std::string_view args) {
    uint64_t addr = 0;
    uint64_t len = 0;
    if (!ParseAddrLen(args, addr, len)) return malformed("m" + std::string(args));
    // A reply may be shorter than asked, and GDB then requests the rest. A request for 0x2000
    // bytes yields at most 4080, which is 8160 hex digits.
    std::vector<uint8_t> bytes(std::min<uint64_t>(len, kMaxRead));
    const size_t n = m_target.peekMemory(static_cast<uint32_t>(addr), bytes);
    // If only the start of the range can be read, that part is sent. The error is for a read that
    // yields nothing although bytes were asked for.
    if (n == 0 && !bytes.empty()) return kError;
    return ToHex(std::string_view(reinterpret_cast<const char*>(bytes.data()), n));
}

// "ADDR,LEN:DATA", DATA hex (M) or escaped binary (X).
std::string Session::writeMemory(std::string_view args, bool binary) {
    std::string_view range;
    std::string_view data;
    uint64_t addr = 0;
    uint64_t len = 0;
    std::string raw;
    if (!SplitAt(args, ':', range, data) || !ParseAddrLen(range, addr, len)) {
        return malformed((binary ? "X" : "M") + std::string(args));
    }
    // LEN counts bytes after decoding: in an X packet of length 1, '}' followed by 0x03 is the
    // single byte '#'.
    if (!(binary ? Unescape(data, raw) : FromHex(data, raw)) || raw.size() != len) {
        return malformed((binary ? "X" : "M") + std::string(args));
    }
    if (len == 0) return kOk;  // GDB's probe for X support
    const std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(raw.data()), raw.size());
    return m_target.pokeMemory(static_cast<uint32_t>(addr), bytes) ? kOk : kError;
}

// c/s [ADDR], C/S SIG[;ADDR]. The signal is dropped: the core has none.
std::string Session::resume(std::string_view args, Mode mode, bool withSignal) {
    std::string_view addrText = args;
    if (withSignal) {
        std::string_view sig;
        if (!SplitAt(args, ';', sig, addrText)) {
            // "05;8000" splits into a signal and an address; a bare "05" has no separator, so all
            // of it is the signal and the pc stays as it is.
            sig = args;
            addrText = std::string_view();
        }
        uint64_t ignored = 0;
        if (!ParseHex(sig, ignored)) return malformed(std::string(mode == Mode::Running ? "C" : "S") + std::string(args));
    }
    if (!addrText.empty()) {
        uint64_t addr = 0;
        if (!ParseHex(addrText, addr) || addr > UINT32_MAX) {
            return malformed(std::string(mode == Mode::Running ? "c" : "s") + std::string(args));
        }
        m_target.writeRegister(CoreReg::Pc, static_cast<uint32_t>(addr));
    }
    // Nothing runs yet: the next advance() acts on the mode, and the stop reply it leads to
    // answers this packet.
    m_mode = mode;
    m_deferred = true;
    return std::string();
}

// ";ACTION[:THREAD];ACTION...": the first action for our one thread (no
// thread id, -1, 0 or 1) applies.
std::string Session::vCont(std::string_view actions) {
    while (!actions.empty()) {
        // Each round starts at a ';': the caller leaves the first one in place, and the cut below
        // keeps the next.
        actions.remove_prefix(1);  // ';'
        const size_t next = actions.find(';');
        std::string_view action = actions.substr(0, next);
        actions = next == std::string_view::npos ? std::string_view() : actions.substr(next);
        std::string_view thread;
        std::string_view what = action;
        // An action without a thread makes SplitAt() fail with `what` still the whole action, so
        // it applies to our thread. In ";s:1;c" the step for thread 1 is taken and the "c" meant
        // for the other threads is never reached.
        if (SplitAt(action, ':', what, thread) && thread != "-1" && thread != "0" && thread != "1" &&
            thread != "p1.1" && thread != "p1.-1") {
            continue;
        }
        if (what.empty()) break;
        switch (what[0]) {
        case 'c':
        // Signal digits after C or S are ignored, as in resume().
        case 'C':
            m_mode = Mode::Running;
            m_deferred = true;
            return std::string();
        case 's':
        case 'S':
            m_mode = Mode::Stepping;
            m_deferred = true;
            return std::string();
        case 't': m_lastStop = "T00"; return m_lastStop;
        default: break;
        }
        break;
    }
    return malformed("vCont" + std::string(actions));
}

// "TYPE,ADDR,KIND" (breakpoints; KIND is the instruction size) or
// "TYPE,ADDR,LEN" (watchpoints).
std::string Session::point(std::string_view args, bool insert) {
    std::string_view type;
    std::string_view rest;
    uint64_t addr = 0;
    uint64_t len = 0;
    if (!SplitAt(args, ',', type, rest) || type.size() != 1 || type[0] < '0' || type[0] > '4') return "";
    const std::string_view addrLen = rest.substr(0, rest.find(';'));  // conditions are evaluated by GDB
    if (!ParseAddrLen(addrLen, addr, len)) return malformed((insert ? "Z" : "z") + std::string(args));
    const auto a = static_cast<uint32_t>(addr);
    if (type[0] == '0' || type[0] == '1') {
        // Software and hardware breakpoints at one address share a single breakpoint of the
        // target. After Z0 and Z1 at 0x200 it has been inserted once; z0 leaves it in place
        // because the other map still holds the address, and z1 removes it.
        auto& mine = type[0] == '0' ? m_swBreaks : m_hwBreaks;
        const auto& other = type[0] == '0' ? m_hwBreaks : m_swBreaks;
        const bool elsewhere = other.count(a) != 0;
        if (insert) {
            // The count rises only after the target has accepted, so a refused breakpoint leaves
            // no entry behind.
            if (mine.count(a) == 0 && !elsewhere && !m_target.insertBreakpoint(a)) return kError;
            ++mine[a];
        } else if (auto it = mine.find(a); it != mine.end() && --it->second == 0) {
            mine.erase(it);
            if (!elsewhere) m_target.removeBreakpoint(a);
        }
        return kOk;
    }
    if (len == 0) return malformed((insert ? "Z" : "z") + std::string(args));
    static constexpr std::array<WatchKind, 3> kKinds{WatchKind::Write, WatchKind::Read, WatchKind::Access};
    // Types '2', '3' and '4' index the table as 0, 1 and 2. The kind is part of the key, so a read
    // and a write watch on the same bytes are separate entries.
    const Watch w{a, static_cast<uint32_t>(len), kKinds[static_cast<size_t>(type[0] - '2')]};
    if (insert) {
        // Equal watches are stored once per request; only the first reaches the target.
        if (m_watches.count(w) == 0 && !m_target.insertWatchpoint(w.addr, w.len, w.kind)) return kError;
        m_watches.insert(w);
    } else if (auto it = m_watches.find(w); it != m_watches.end()) {
        // Erasing by iterator drops one copy, where erasing by value would drop all equal ones.
        // The target's watchpoint goes with the last copy.
        m_watches.erase(it);
        if (m_watches.count(w) == 0) m_target.removeWatchpoint(w.addr, w.len, w.kind);
    }
    return kOk;
}

std::string Session::monitor(std::string_view hexCommand) {
    std::string command;
    if (!FromHex(hexCommand, command)) return malformed("qRcmd," + std::string(hexCommand));
    if (command == "reset" || command == "reset halt") {
        m_target.reset();
        // Taken after the reset, so that "monitor time" counts only what has run since.
        m_resetAt = std::make_pair(m_target.now(), m_target.cycles());
        console("board reset: the core is at the reset vector "
                "(maintenance flush register-cache makes GDB read its registers anew)\n");
    } else if (command == "time") {
        std::string text = "board time " + BoardTime(m_target.now()) + ", cycle " + std::to_string(m_target.cycles());
        if (m_resetAt) {
            text += "; since the monitor reset: " + BoardTime(m_target.now() - m_resetAt->first) + ", " +
                    std::to_string(m_target.cycles() - m_resetAt->second) + " cycles";
        }
        console(text + "\n");
    } else if (command == "help") {
        console("monitor reset   power-on reset of the board, core halted at the reset vector\n"
                "                (also as \"reset halt\", the same command as on a board)\n"
                "monitor time    board time and core cycles since power-on (and since the\n"
                "                last monitor reset)\n");
    } else {
        // GDB still gets OK for an unknown command; the user learns of the mistake from this text,
        // which goes out before that reply.
        console("unknown monitor command '" + command + "' (try: monitor help)\n");
    }
    return kOk;
}

std::string Session::detach() {
    // The board may run on without a debugger, so no point may stay behind to stop it.
    removeAllPoints();
    m_end = End::Detached;
    return kOk;
}

void Session::clientGone() {
    // Also called after detach(), when the sets are already empty and this does nothing.
    removeAllPoints();
    m_reader.reset();
    // An end already recorded is kept, so a kill does not turn into a detach.
    if (m_end == End::None) m_end = End::Detached;
}

void Session::runEnded(uint8_t status, uint8_t signal) {
    if (m_end != End::None) return;
    // Only a client that waits for a stop reply may be told; a halted one has no open request that
    // this would answer.
    if (m_mode != Mode::Halted) {
        static constexpr char kDigits[] = "0123456789abcdef";
        // A signal takes precedence over the status: status 3 alone gives "W03", signal 15 gives
        // "X0f" whatever the status.
        const uint8_t value = signal != 0 ? signal : status;
        reply(std::string(signal != 0 ? "X" : "W") + kDigits[value >> 4] + kDigits[value & 0xF]);
    }
    m_mode = Mode::Halted;
    clientGone();
}

void Session::removeAllPoints() {
    for (const auto& [addr, count] : m_swBreaks) {
        // An address in both maps is left to the second loop, so the target is asked to remove it
        // once.
        if (m_hwBreaks.count(addr) == 0) m_target.removeBreakpoint(addr);
    }
    for (const auto& [addr, count] : m_hwBreaks) m_target.removeBreakpoint(addr);
    // upper_bound() skips the equal copies, so a watch requested twice is removed from the target
    // once.
    for (auto it = m_watches.begin(); it != m_watches.end(); it = m_watches.upper_bound(*it)) {
        m_target.removeWatchpoint(it->addr, it->len, it->kind);
    }
    m_swBreaks.clear();
    m_hwBreaks.clear();
    m_watches.clear();
}

// Callers put back the prefix that was cut off before parsing, so that the log shows which kind of
// packet it was.
std::string Session::malformed(std::string_view packet) {
    m_log("malformed packet " + Quote(packet) + " answered with an error");
    return kError;
}

// Text for GDB's console: an O packet (hex), allowed while a command runs.
void Session::console(const std::string& text) { reply("O" + ToHex(text)); }

void Session::advance(Picos until) {
    if (m_end != End::None) return;
    if (m_mode == Mode::Stepping) {
        // A step is a single call whatever `until` says, and its result is reported at once.
        stopped(m_target.step());
    } else if (m_mode == Mode::Running) {
        const TargetStop stop = m_target.resume(until);
        // When only the slice's time is up, the mode stays Running and nothing is sent; the next
        // call carries on.
        if (stop.cause != StopCause::TimeReached) stopped(stop);
    }
}

void Session::stopped(const TargetStop& stop) {
    m_mode = Mode::Halted;
    if (stop.cause == StopCause::Fault) {
        m_log(stop.message);
        // The text must precede the stop reply: GDB takes console packets only while it waits for
        // the target.
        console("tm4c-emu: " + stop.message + "\n");
    }
    m_lastStop = stopReply(stop);
    reply(m_lastStop);
}

std::string Session::stopReply(const TargetStop& stop) const {
    std::string reply = "T" + HexWord(static_cast<uint8_t>(stop.cause == StopCause::Fault ? stop.signal : Signal::Trap), 1);
    if (stop.cause == StopCause::Breakpoint) {
        // If both maps hold the address, the software kind is named first. A client that announced
        // neither feature gets just the signal.
        if (m_swBreaks.count(stop.address) != 0 && m_reportSwBreak) reply += "swbreak:;";
        else if (m_hwBreaks.count(stop.address) != 0 && m_reportHwBreak) reply += "hwbreak:;";
    } else if (stop.cause == StopCause::Watchpoint) {
        // Indexed by WatchKind, so the order has to follow that enum: write, read, access.
        static constexpr std::array<const char*, 3> kNames{"watch", "rwatch", "awatch"};
        // The address tells GDB which watchpoint was hit, for example "watch:20000400;".
        reply += std::string(kNames[static_cast<size_t>(stop.watch)]) + ":" + HexNumber(stop.address) + ";";
    }
    return reply;
}

}  // namespace emu::gdb
