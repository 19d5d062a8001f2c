// The stub's protocol handling against the toy target.
#include "gdb/session.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "gdb/fuzz/fake_target.h"
#include "gdb/packet.h"
#include "gdb/target_xml.h"

namespace emu::gdb {
namespace {

// Drives a Session directly, without sockets, and compares the exact bytes it sends back. Its two
// callbacks append to out and log; raw feeds bytes in and returns what came out, ask frames a
// payload first, and query also strips the frame from the reply. Receiving a continue or step only
// changes the mode: the core runs when the test calls advance, for at most this slice of 1000
// cycles. Tests that use query call noAck first, since a leading + would hide the reply's $.
constexpr Picos kSlice = 1000 * FakeTarget::kCycle;

class GdbSession : public ::testing::Test {
protected:
    GdbSession()
        : session(target, [this](std::string_view b) { out += b; },
                  [this](const std::string& line) { log.push_back(line); }) {}

    // Sends one packet; returns everything the session sent back.
    std::string raw(std::string_view bytes) {
        out.clear();
        session.receive(bytes);
        return out;
    }
    std::string ask(std::string_view payload) { return raw(Frame(payload)); }
    // The payload of the single reply, in no-ack mode.
    std::string payloadOf(const std::string& framed) {
        // The smallest frame is $#00, four bytes. Cutting four characters drops the $ and the #
        // with its two digits: $OK#9a becomes OK. Anything else comes back in angle brackets, so
        // it matches no expected payload and a failure shows the raw bytes.
        if (framed.size() < 4 || framed[0] != '$') return "<" + framed + ">";
        return framed.substr(1, framed.size() - 4);
    }
    std::string query(std::string_view payload) { return payloadOf(ask(payload)); }
    void noAck() {
        // The packet that turns acks off is itself still acked, hence the + before OK.
        ASSERT_EQ(ask("QStartNoAckMode"), "+" + Frame("OK"));
    }
    std::string advance() {
        out.clear();
        session.advance(target.now() + kSlice);
        return out;
    }

    // The session is declared last, so what its constructor and callbacks use is built before it
    // and destroyed after it.
    FakeTarget target;
    std::string out;
    std::vector<std::string> log;
    Session session;
};

TEST_F(GdbSession, AcknowledgesUntilNoAckModeAndResendsOnNack) {
    const std::string supported = ask("qSupported:swbreak+;hwbreak+");
    EXPECT_EQ(supported.substr(0, 2), "+$");
    EXPECT_NE(supported.find("PacketSize=2000"), std::string::npos);
    EXPECT_NE(supported.find("qXfer:features:read+"), std::string::npos);
    EXPECT_EQ(raw("-"), supported.substr(1));  // the last reply again
    // The sum of m0,4 is 0xfd, so 00 marks the packet as damaged.
    EXPECT_EQ(raw("$m0,4#00"), "-");            // bad checksum: asked again
    EXPECT_EQ(log.size(), 1u);
    noAck();
    EXPECT_EQ(ask("m0,2"), Frame("0000"));  // no '+' any more
    EXPECT_EQ(raw("$m0,4#00"), "");          // nor '-'
}

TEST_F(GdbSession, TargetDescriptionReadsInChunks) {
    noAck();
    std::string xml;
    for (;;) {
        char range[32];
        // Offset and length are hex, so each chunk asks for 256 bytes. The offset counts decoded
        // bytes, which is why each chunk is unescaped before it is added; m means more follows, l
        // that this was the last.
        std::snprintf(range, sizeof range, "%zx,100", xml.size());
        const std::string reply = query(std::string("qXfer:features:read:target.xml:") + range);
        ASSERT_FALSE(reply.empty());
        std::string chunk;
        ASSERT_TRUE(Unescape(reply.substr(1), chunk));
        xml += chunk;
        if (reply[0] == 'l') break;
        ASSERT_EQ(reply[0], 'm');
    }
    EXPECT_EQ(xml, TargetXml());
    for (const char* feature : {"org.gnu.gdb.arm.m-profile", "org.gnu.gdb.arm.vfp", "org.gnu.gdb.arm.m-system"})
        EXPECT_NE(xml.find(feature), std::string::npos) << feature;
    EXPECT_EQ(query("qXfer:features:read:other.xml:0,100"), "E00");
}

TEST_F(GdbSession, RegistersReadAndWriteInTargetOrder) {
    noAck();
    target.writeRegister(CoreReg::Pc, 0x00001235);
    target.writeRegister(CoreReg::Xpsr, 0x01000000);
    target.writeRegister(SReg(0), 0x11223344);
    target.writeRegister(SReg(1), 0x55667788);
    target.writeRegister(CoreReg::Control, 4);
    const std::string g = query("g");
    // Sixteen core registers and xpsr, sixteen doubles, one more word and six special words: 224
    // bytes, or 448 hex digits. That makes 40 registers numbered 0 to 0x27, so p27 reads the last
    // one and p28 is the first that does not exist.
    constexpr size_t kRegisterBytes = 17 * 4 + 16 * 8 + 4 + 6 * 4;
    ASSERT_EQ(g.size(), 2 * kRegisterBytes);
    EXPECT_EQ(g.substr(size_t{15} * 8, 8), "35120000");
    EXPECT_EQ(query("pf"), "35120000");
    EXPECT_EQ(query("p10"), "00000001");                   // xpsr
    EXPECT_EQ(query("p11"), "4433221188776655");           // d0 = s1:s0
    EXPECT_EQ(query("p27"), "04000000");                   // control
    EXPECT_EQ(query("p28"), "E01");                        // no such register
    // 3.0 is 0x4008000000000000, sent lowest byte first. The low word goes to s0, which becomes 0,
    // and the high word to s1.
    EXPECT_EQ(query("P11=0000000000000840"), "OK");        // d0 = 3.0
    EXPECT_EQ(target.readRegister(SReg(0)), 0u);
    EXPECT_EQ(target.readRegister(SReg(1)), 0x40080000u);
    EXPECT_EQ(query("P24=01000000"), "OK");                // primask
    EXPECT_EQ(target.readRegister(CoreReg::Primask), 1u);
    EXPECT_EQ(query("G" + g), "OK");
    EXPECT_EQ(target.readRegister(SReg(1)), 0x55667788u);
    EXPECT_EQ(query("P0=12"), "E01");  // wrong size
    EXPECT_EQ(log.size(), 1u);
}

TEST_F(GdbSession, MemoryReadsStopWhereNothingAnswers) {
    noAck();
    target.sram[FakeTarget::kSramSize - 2] = 0xAB;
    target.sram[FakeTarget::kSramSize - 1] = 0xCD;
    struct Case {
        const char* packet;
        const char* reply;
    };
    // SRAM ends at 0x20004000, so a read of four bytes from 0x20003ffe gets two. A read of length
    // 0 succeeds with an empty payload; E01 is kept for reads that cannot give even one byte or do
    // not parse.
    const std::vector<Case> cases{
        {"m20003ffe,4", "abcd"},  // partial: the last two bytes of SRAM
        {"m30000000,4", "E01"},
        {"m0,0", ""},
        {"mzz,4", "E01"},
        {"m0", "E01"},
        {"mffffffff,2", "E01"},  // wraps the address space
    };
    for (const Case& c : cases) EXPECT_EQ(query(c.packet), c.reply) << c.packet;
    EXPECT_EQ(log.size(), 3u);  // the three malformed ones
}

TEST_F(GdbSession, MemoryWritesHexAndBinary) {
    noAck();
    EXPECT_EQ(query("M20000000,4:01020304"), "OK");
    EXPECT_EQ(query("m20000000,4"), "01020304");
    // These four characters have a meaning in the framing, so each must travel escaped and arrive
    // in memory as itself: 24 23 7d 2a.
    const std::string binary = "X20000004,4:" + Escape(std::string("$#}*", 4));
    EXPECT_EQ(query(binary), "OK");
    EXPECT_EQ(query("m20000004,4"), "24237d2a");
    EXPECT_EQ(query("X0,0:"), "OK");                      // GDB's probe
    // The second byte would land on 0x20000000, so the read of that address below shows that
    // neither refused write changed it.
    EXPECT_EQ(query("M1fffffff,2:0000"), "E01");            // half outside: nothing written
    EXPECT_EQ(query("M20000000,4:0102"), "E01");            // length mismatch
    EXPECT_EQ(query("m20000000,1"), "01");
    EXPECT_EQ(query("M0,2:fecA"), "OK");                    // flash takes debugger writes
    EXPECT_EQ(target.flash[0], 0xFE);
}

TEST_F(GdbSession, ContinueRunsToABreakpointAndReportsItsKind) {
    ask("qSupported:swbreak+;hwbreak+");
    noAck();
    EXPECT_EQ(query("Z0,10,2"), "OK");
    EXPECT_EQ(query("Z1,20,2"), "OK");
    EXPECT_EQ(target.breakpoints, (std::set<uint32_t>{0x10, 0x20}));
    EXPECT_EQ(ask("c"), "");  // answered when the core stops
    EXPECT_EQ(session.mode(), Session::Mode::Running);
    EXPECT_EQ(advance(), Frame("T05swbreak:;"));
    EXPECT_EQ(target.pc(), 0x10u);
    // From address 0 to 0x10 at two bytes an instruction is eight instructions of one cycle each.
    // The next continue starts on this breakpoint and must get past it, not stop there again.
    EXPECT_EQ(target.now(), 8 * FakeTarget::kCycle);
    EXPECT_EQ(ask("vCont;c"), "");
    EXPECT_EQ(advance(), Frame("T05hwbreak:;"));
    EXPECT_EQ(target.pc(), 0x20u);
    EXPECT_EQ(query("?"), "T05hwbreak:;");
}

TEST_F(GdbSession, BreakReasonsOnlyForClientsThatTakeThem) {
    noAck();
    query("Z0,10,2");
    ask("c");
    EXPECT_EQ(advance(), Frame("T05"));
}

TEST_F(GdbSession, BreakpointsAreCountedPerAddressAcrossKinds) {
    noAck();
    query("Z0,10,2");
    query("Z0,10,2");
    query("Z1,10,2");
    // The software kind is removed here but the hardware kind still holds the address, so it must
    // stay in the target until z1 removes that too.
    query("z0,10,2");
    query("z0,10,2");
    EXPECT_EQ(target.breakpoints.count(0x10), 1u);  // the hardware one is left
    query("z1,10,2");
    EXPECT_TRUE(target.breakpoints.empty());
    EXPECT_EQ(query("z0,10,2"), "OK");  // removing what is not there is no error
}

TEST_F(GdbSession, StepRunsOneInstruction) {
    noAck();
    // Five spellings of one step: with a thread, with a signal to deliver, and with a process and
    // thread. In vCont;s:1;c the step for thread 1 must win over the default continue after it.
    for (const char* packet : {"s", "vCont;s:1;c", "vCont;s", "S05", "vCont;S05:p1.1"}) {
        const uint32_t pc = target.pc();
        EXPECT_EQ(ask(packet), "") << packet;
        EXPECT_EQ(session.mode(), Session::Mode::Stepping);
        EXPECT_EQ(advance(), Frame("T05"));
        EXPECT_EQ(target.pc(), pc + 2) << packet;
    }
    EXPECT_EQ(target.steps, 5u);
    EXPECT_EQ(target.now(), 5 * FakeTarget::kCycle);
    EXPECT_EQ(ask("s100"), "");  // from a given address
    advance();
    EXPECT_EQ(target.pc(), 0x102u);
}

TEST_F(GdbSession, InterruptHaltsARunningCoreAndTimeStandsStill) {
    noAck();
    ask("c");
    EXPECT_EQ(advance(), "");  // the slice ran out, no stop
    EXPECT_EQ(target.now(), kSlice);
    EXPECT_EQ(raw("\x03"), Frame("T02"));
    EXPECT_EQ(session.mode(), Session::Mode::Halted);
    EXPECT_EQ(advance(), "");
    EXPECT_EQ(target.now(), kSlice);  // halted: nothing ran
    EXPECT_EQ(raw("\x03"), "");      // already halted
    EXPECT_EQ(query("?"), "T02");
}

TEST_F(GdbSession, WatchpointsReportTheirKindAndAddress) {
    noAck();
    target.put16(0x20, FakeTarget::kStore);
    target.writeRegister(CoreReg::R0, 0x20000010);
    EXPECT_EQ(query("Z3,20000010,4"), "OK");  // read: the store does not meet it
    EXPECT_EQ(query("Z2,20000012,1"), "OK");
    EXPECT_EQ(ask("c"), "");
    // The store at R0 starts at 0x20000010 and also covers the watched byte 0x20000012. The
    // address reported is the first byte that store and watched range share: 20000012 here, and
    // 20000010 for the range that begins at 0x20000000 below.
    EXPECT_EQ(advance(), Frame("T05watch:20000012;"));
    EXPECT_EQ(query("z2,20000012,1"), "OK");
    EXPECT_EQ(query("Z4,20000000,100"), "OK");
    // Puts the PC back on the store, so the same access runs again.
    target.writeRegister(CoreReg::Pc, 0x20);
    ask("c");
    EXPECT_EQ(advance(), Frame("T05awatch:20000010;"));
    EXPECT_EQ(query("Z2,0,0"), "E01");  // an empty range
}

TEST_F(GdbSession, AFaultIsAStopWithASignalAndAMessage) {
    noAck();
    target.put16(0x4, FakeTarget::kLockup);
    ask("c");
    const std::string reply = advance();
    // The message goes out first, as a console packet with its text in hex, then the stop reply
    // with signal 0x0b, which is 11. The log gets the bare word without prefix or newline.
    EXPECT_EQ(reply, Frame("O" + ToHex("tm4c-emu: lockup\n")) + Frame("T0b"));
    EXPECT_EQ(log, std::vector<std::string>{"lockup"});
    EXPECT_EQ(session.mode(), Session::Mode::Halted);
}

TEST_F(GdbSession, DetachRemovesEveryPointAndEndsTheSession) {
    noAck();
    query("Z0,10,2");
    query("Z2,20000000,4");
    EXPECT_EQ(query("D;1"), "OK");
    EXPECT_TRUE(target.breakpoints.empty());
    EXPECT_TRUE(target.watches.empty());
    EXPECT_EQ(session.end(), Session::End::Detached);
    EXPECT_EQ(ask("m0,4"), "");  // nothing more is answered
    // With the session ended this must not touch the target, so the count of resumes stays 0.
    advance();
    EXPECT_EQ(target.resumes, 0u);  // the run loop, not the session, runs the board now
}

TEST_F(GdbSession, ClientGoneIsADetach) {
    noAck();
    query("Z1,10,2");
    raw("$m0,");  // cut off mid-packet
    session.clientGone();
    EXPECT_TRUE(target.breakpoints.empty());
    EXPECT_EQ(session.end(), Session::End::Detached);
}

TEST_F(GdbSession, KillEndsTheRun) {
    noAck();
    // k is the one kill that gets no reply; vKill is answered with OK before the end.
    EXPECT_EQ(ask("k"), "");
    EXPECT_EQ(session.end(), Session::End::Killed);
}

TEST_F(GdbSession, VKillIsAnsweredBeforeTheEnd) {
    noAck();
    EXPECT_EQ(query("vKill;1"), "OK");
    EXPECT_EQ(session.end(), Session::End::Killed);
}

TEST_F(GdbSession, MonitorCommandsAnswerOnTheConsole) {
    noAck();
    // Time is in picoseconds: this is 1.5 s and 25 ps. At 1000 ps a cycle that is cycle
    // 1500000000, with the odd 25 ps dropped.
    target.time = 1'500'000'000'000ull + 25;
    EXPECT_EQ(ask("qRcmd," + ToHex("time")), Frame("O" + ToHex("board time t=1.500000000025 s, cycle 1500000000\n")) + Frame("OK"));
    target.writeRegister(CoreReg::Pc, 0x40);
    ask("qRcmd," + ToHex("reset"));
    ask("qRcmd," + ToHex("reset halt"));
    EXPECT_EQ(target.resets, 2u);
    const std::string unknown = ask("qRcmd," + ToHex("frob"));
    EXPECT_NE(unknown.find(ToHex("unknown monitor command 'frob'")), std::string::npos);
    EXPECT_EQ(query("qRcmd,zz"), "E01");
}

TEST_F(GdbSession, MonitorTimeCountsFromTheLastResetToo) {
    noAck();
    // Three cycles before the reset and two after it give 5 on the board's clock but 2 since the
    // reset, so a monitor reset must not set the clock back.
    target.time = 3 * FakeTarget::kCycle;
    ask("qRcmd," + ToHex("reset"));
    target.time += 2 * FakeTarget::kCycle;
    static_assert(FakeTarget::kCycle == 1000);
    const std::string expected = "board time t=0.000000005000 s, cycle 5; since the monitor reset: t=0.000000002000 s, 2 cycles\n";
    EXPECT_EQ(ask("qRcmd," + ToHex("time")), Frame("O" + ToHex(expected)) + Frame("OK"));
}

std::string HexText(uint64_t value) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(value));
    return buf;
}

// The memory map, read in chunks as the target description is, names every
// region; flash is programmed in whole erase blocks and nowhere else.
TEST_F(GdbSession, MemoryMapAndFlashProgramming) {
    noAck();
    EXPECT_NE(query("qSupported:xmlRegisters=arm").find("qXfer:memory-map:read+"), std::string::npos);
    std::string map;
    for (uint64_t offset = 0;;) {
        const std::string reply = query("qXfer:memory-map:read::" + HexText(offset) + ",80");
        ASSERT_FALSE(reply.empty());
        map += reply.substr(1);
        // The first character of a reply is the m or l marker, so it does not count towards the
        // offset.
        offset += reply.size() - 1;
        if (reply[0] == 'l') break;
        ASSERT_EQ(reply[0], 'm');
    }
    for (const char* region :
         {"<memory type=\"flash\" start=\"0x00000000\" length=\"0x100000\">", "<property name=\"blocksize\">0x4000</property>",
          "<memory type=\"rom\" start=\"0x01000000\" length=\"0x10000\"/>",
          "<memory type=\"ram\" start=\"0x20000000\" length=\"0x40000\"/>",
          "<memory type=\"ram\" start=\"0x40000000\" length=\"0x20000000\"/>",
          "<memory type=\"ram\" start=\"0xe0000000\" length=\"0x20000000\"/>"})
        EXPECT_NE(map.find(region), std::string::npos) << region << "\n" << map;
    EXPECT_EQ(query("qXfer:memory-map:read:other:0,10"), "E00");

    target.flash[0x4000] = 0x12;
    // One whole erase block, 0x4000 to 0x7FFF; the checks below read both of its ends.
    EXPECT_EQ(query("vFlashErase:4000,4000"), "OK");
    EXPECT_EQ(target.flash[0x4000], 0xFF);
    EXPECT_EQ(target.flash[0x7FFF], 0xFF);
    EXPECT_EQ(query("vFlashWrite:4002:ab}]"), "OK");  // '}' ']' is an escaped '}'
    EXPECT_EQ(target.flash[0x4002], 'a');
    EXPECT_EQ(target.flash[0x4004], '}');
    EXPECT_EQ(query("vFlashDone"), "OK");
    // In order: a length that is no whole block, a start that is not on a block boundary, an erase
    // from 0xfc000 that would end at 0x104000, past the flash, a write to SRAM, and a two-byte
    // write whose second byte lies past the flash.
    for (const char* refused : {"vFlashErase:4000,100", "vFlashErase:100,4000", "vFlashErase:fc000,8000",
                                "vFlashWrite:20000000:ab", "vFlashWrite:fffff:ab"})
        EXPECT_EQ(query(refused), "E01") << refused;
}

TEST_F(GdbSession, UnknownPacketsGetTheEmptyReply) {
    noAck();
    // The empty reply is a frame with no payload, $#00, not silence. It tells GDB that the packet
    // is not supported, and nothing is logged for it.
    for (const char* packet : {"vMustReplyEmpty", "qTStatus", "!", "Z9,0,0", "vFile:open:x"})
        EXPECT_EQ(ask(packet), Frame("")) << packet;
    EXPECT_EQ(query("qAttached"), "1");
    EXPECT_EQ(query("vCont?"), "vCont;c;C;s;S;t");
    EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace emu::gdb
