// rover-sim's GDB server at the protocol level, with a client of the test's own: the target
// description gdb-multiarch reads, registers the core has and has not, GDB's interrupt (the
// 0x03 byte) while the core runs, SFR reads that take nothing from the chip, a connection
// that closes while the core is stopped, after which the run goes on unchanged, malformed and
// overlong packets, clients that close, stay silent or never acknowledge, a second debugger
// while one is served, and the address a fetch fault names.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "chip/regmap/uart.h"
#include "elf_image.h"
#include "gdb_run.h"

namespace {

using support::GdbOutcome;

// One connection to the server; every wait is bounded (a missing reply fails the test).
class Client {
public:
    explicit Client(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool connected() const { return connected_; }

    void send(const std::string& payload) {
        unsigned sum = 0;
        for (unsigned char c : payload) sum += c;
        char tail[4];
        std::snprintf(tail, sizeof tail, "#%02x", sum & 0xFF);
        const std::string p = "$" + payload + tail;
        ::send(fd_, p.data(), p.size(), MSG_NOSIGNAL);
        expect_byte('+');
    }
    void send_interrupt() { ::send(fd_, "\x03", 1, MSG_NOSIGNAL); }
    // Waits for the server to close the connection (what it sent meanwhile is dropped); false
    // when it has not after a minute.
    bool wait_closed() {
        char c;
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 60000) <= 0) return false;
            if (::recv(fd_, &c, 1, 0) <= 0) return true;
        }
    }
    // Bytes as they are: no framing, no acknowledgement awaited.
    void send_raw(const std::string& bytes) { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // The next packet's payload (acknowledged); empty with a failure when none comes.
    std::string receive() {
        std::string payload;
        char c = 0;
        do {
            if (!byte(c)) return fail("no packet");
        } while (c != '$');
        while (byte(c) && c != '#') payload.push_back(c);
        char h, l;
        if (!byte(h) || !byte(l)) return fail("no checksum");
        ::send(fd_, "+", 1, MSG_NOSIGNAL);
        return payload;
    }
    std::string ask(const std::string& payload) {
        send(payload);
        return receive();
    }

private:
    std::string fail(const char* what) {
        ADD_FAILURE() << what;
        return {};
    }
    bool byte(char& c) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 60000) <= 0) return false;
        return ::recv(fd_, &c, 1, 0) == 1;
    }
    void expect_byte(char want) {
        char c = 0;
        if (!byte(c) || c != want) ADD_FAILURE() << "expected '" << want << "'";
    }
    int fd_ = -1;
    bool connected_ = false;
};

class GdbProtocol : public support::GdbRun {
protected:
    bool needs_gdb() const override { return false; }
    static std::string le32(std::uint32_t v) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF, v >> 24);
        return buf;
    }
    static std::string hex(std::uint32_t v) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%x", v);
        return buf;
    }
};

TEST_F(GdbProtocol, DescribesTheCoreAndAnswersRegistersItHasAndHasNot) {
    const int port = start(write("s.txt", "at 0s radio boot\nat 100ms end\n"));
    ASSERT_NE(port, 0);
    Client gdb(port);
    ASSERT_TRUE(gdb.connected());
    EXPECT_EQ(gdb.ask("qSupported:multiprocess+;swbreak+;hwbreak+;vContSupported+"),
              "PacketSize=2000;qXfer:features:read+;vContSupported+;QStartNoAckMode+");
    const std::string xml = gdb.ask("qXfer:features:read:target.xml:0,3fff");
    EXPECT_EQ(xml.substr(0, 6), "l<?xml") << "all of it in one reply";
    for (const char* part : {"<architecture>mips:isa32r2</architecture>", "<feature name=\"org.gnu.gdb.mips.cpu\">",
                             "<feature name=\"org.gnu.gdb.mips.cp0\">", "<feature name=\"org.gnu.gdb.mips.fpu\">",
                             "<reg name=\"cause\" bitsize=\"32\" regnum=\"36\"/>", "<reg name=\"pc\" bitsize=\"32\" regnum=\"37\"/>"}) {
        EXPECT_NE(xml.find(part), std::string::npos) << part;
    }
    // Stopped before the first instruction, at the reset vector, the stack pointer still zero.
    EXPECT_EQ(gdb.ask("?"), "T0525:" + le32(0xBFC00000) + ";1d:00000000;");
    // At the reset vector: PC 0xBFC00000, Status BEV | ERL; no FPU registers; 38 in 'g'.
    EXPECT_EQ(gdb.ask("p25"), le32(0xBFC00000));
    EXPECT_EQ(gdb.ask("p20"), le32(0x00400004));
    EXPECT_EQ(gdb.ask("p26"), "xxxxxxxx");
    EXPECT_EQ(gdb.ask("p46"), "xxxxxxxx");
    EXPECT_EQ(gdb.ask("g").size(), 38u * 8);
    EXPECT_EQ(gdb.ask("p4b"), "E01") << "past the described registers";
    EXPECT_EQ(gdb.ask("P23=00000000"), "E01") << "BadVAddr is read-only";
    EXPECT_EQ(gdb.ask("P8=78563412"), "OK");
    EXPECT_EQ(gdb.ask("p8"), "78563412");
    // Memory outside the chip's map is refused; the boot flash holds the reset code.
    EXPECT_EQ(gdb.ask("m10000000,4"), "E01");
    EXPECT_EQ(gdb.ask("mbfc00000,4").size(), 8u);
    EXPECT_EQ(gdb.ask("Z3,a0000000,4"), "") << "read watchpoints are not offered";
    EXPECT_EQ(gdb.ask("Z2,9d000000,4"), "E01") << "watchpoints are on RAM";
    // A step with a signal, which this core has none of, is a step.
    EXPECT_EQ(gdb.ask("S05"), "T0525:" + le32(0xBFC00004) + ";1d:00000000;");
    gdb.send("k");
    gdb.close();
    GdbOutcome o;
    finish(o);
    EXPECT_EQ(o.sim_status, 0) << o.sim_err;
    // Killed after the one instruction stepped: 12.5 ns.
    EXPECT_NE(o.sim_err.find("rover-sim: the debugger ended the run at    0.000000012 s\n"), std::string::npos) << o.sim_err;
}

TEST_F(GdbProtocol, AnInterruptStopsTheRunningCoreAndSfrReadsTakeNothingFromTheReceiveBuffer) {
    // Long enough that the interrupt reaches the core before the run's end even on a busy
    // machine (the emulator runs a few simulated seconds in a tenth of a second).
    const std::string scenario = write("s.txt", "at 0s radio boot\nat 1s ground send D1\nat 30s end\n");
    const int port = start(scenario);
    ASSERT_NE(port, 0);
    Client gdb(port);
    ASSERT_TRUE(gdb.connected());
    EXPECT_EQ(gdb.ask("?"), "T0525:" + le32(0xBFC00000) + ";1d:00000000;");
    // GDB's interrupt right after the continue: the core stops (SIGINT) where it has got to.
    gdb.send("c");
    gdb.send_interrupt();
    EXPECT_EQ(gdb.receive().substr(0, 3), "T02");
    // At the radio handler's first instruction UART2 holds a byte of the module's line (which
    // one depends on how far the core ran before the interrupt reached it): read twice, and
    // as part of the whole block, it is still there, and the run below is the same as one
    // without the debugger, so no read took it from the firmware.
    const auto handler = sim::ElfImage::load(elf()).find("LoRa_UART_Interrupt_Event");
    ASSERT_TRUE(handler);
    EXPECT_EQ(gdb.ask("Z0," + hex(handler->value) + ",4"), "OK");
    // One question after the other: the stop reply first, then the stack pointer it stopped with.
    const std::string reply = gdb.ask("c");
    EXPECT_EQ(reply, "T0525:" + le32(handler->value) + ";1d:" + gdb.ask("p1d") + ";")
        << "stops at the handler, its PC and SP in the reply";
    const std::string rxreg = hex(0xA0000000u | (sim::regmap::uart::base(2) + sim::regmap::uart::RXREG));
    const std::string received = gdb.ask("m" + rxreg + ",4");
    ASSERT_EQ(received.size(), 8u) << received;
    EXPECT_NE(received.substr(0, 2), "00") << "a character of the module's line";
    EXPECT_EQ(received.substr(2), "000000") << "one byte, the rest of the register clear";
    EXPECT_EQ(gdb.ask("m" + rxreg + ",4"), received);
    EXPECT_EQ(gdb.ask("p24"), le32(0x00801C00)) << "Cause: IV, and RIPL 7 (the priority being served)";
    // All of UART2's block, registers and gaps alike, through peek: no fault, no byte taken.
    const std::string block = gdb.ask("m" + hex(0xA0000000u | sim::regmap::uart::base(2)) + ",100");
    EXPECT_EQ(block.size(), 0x200u);
    EXPECT_EQ(block.substr(2 * sim::regmap::uart::RXREG, 8), received);
    // The connection closes with the core stopped: the run goes on to its end, unchanged.
    gdb.close();
    GdbOutcome o;
    finish(o);
    ASSERT_EQ(o.sim_status, 0) << o.sim_err;
    EXPECT_NE(o.sim_out.find("radio_rx  D1"), std::string::npos) << o.sim_out;
    EXPECT_EQ(o.sim_out, run_plain(scenario));
}

// A breakpoint in a wait the emulator would otherwise skip (the console's poll of UART1's
// transmitter, a loop of a few instructions that runs until the byte before has gone): every
// repetition stops there, two of them take exactly their instructions' time (the core timer
// counts every second system clock), and the run is the same as without the debugger.
TEST_F(GdbProtocol, ABreakpointInASkippedWaitStopsEveryRepetition) {
    const sim::ElfImage image = sim::ElfImage::load(elf());
    const auto poll = image.find("console_write_byte");
    ASSERT_TRUE(poll);
    // The loop: the first backward branch in the function, and the head it branches to.
    std::uint32_t head = 0, length = 0;
    for (const auto& range : image.code()) {
        for (std::uint32_t a = poll->value; a < poll->value + 0x200 && !head; a += 4) {
            if (a < range.address || a + 4 > range.address + range.bytes.size()) continue;
            std::uint32_t w;
            std::memcpy(&w, &range.bytes[a - range.address], 4);
            const std::uint32_t op = w >> 26;
            if (op < 4 || op > 7) continue;  // beq, bne, blez, bgtz
            const std::uint32_t target = a + 4 + (static_cast<std::uint32_t>(static_cast<std::int16_t>(w & 0xFFFF)) << 2);
            if (target < a && target >= poll->value) {
                head = target;
                length = (a + 8 - target) / 4;  // through the delay slot
            }
        }
    }
    ASSERT_NE(head, 0u) << "no poll loop in console_write_byte";
    const std::string scenario = write("s.txt", "at 0s radio boot\nat 50ms end\n");
    const int port = start(scenario);
    ASSERT_NE(port, 0);
    Client gdb(port);
    ASSERT_TRUE(gdb.connected());
    EXPECT_EQ(gdb.ask("Z0," + hex(head) + ",4"), "OK");
    auto count = [&] {
        const std::string v = gdb.ask("p49");
        return static_cast<std::uint32_t>(std::stoul(v.substr(6, 2) + v.substr(4, 2) + v.substr(2, 2) + v.substr(0, 2), nullptr, 16));
    };
    std::vector<std::uint32_t> counts;
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(gdb.ask("c").substr(0, 15), "T0525:" + le32(head).substr(0, 8) + ";");
        counts.push_back(count());
    }
    // The first call finds the transmitter empty and passes; the second byte's call waits in
    // the loop, stop after stop.
    EXPECT_EQ(counts[4] - counts[2], length) << "two repetitions of " << length << " instructions, one tick per two";
    EXPECT_EQ(gdb.ask("z0," + hex(head) + ",4"), "OK");
    EXPECT_EQ(gdb.ask("D"), "OK");
    gdb.close();
    GdbOutcome o;
    finish(o);
    ASSERT_EQ(o.sim_status, 0) << o.sim_err;
    EXPECT_EQ(o.sim_out, run_plain(scenario));
}

// Malformed packets are answered with an error and change nothing; a packet longer than the
// PacketSize the server advertises is refused the same way, and the session goes on.
TEST_F(GdbProtocol, MalformedAndOverlongPacketsAreRefusedAndTheSessionGoesOn) {
    const int port = start(write("s.txt", "at 0s radio boot\nat 100ms end\n"));
    ASSERT_NE(port, 0);
    Client gdb(port);
    ASSERT_TRUE(gdb.connected());
    const std::string registers = gdb.ask("g");
    ASSERT_EQ(registers.size(), 38u * 8);
    // Short or not hex (once OK with nothing written), and one register that does not take
    // its value (BadVAddr): E01, every register as it was.
    EXPECT_EQ(gdb.ask("G1234"), "E01");
    EXPECT_EQ(gdb.ask("G" + std::string(38 * 8, 'z')), "E01");
    std::string bad_vaddr = registers;
    bad_vaddr.replace(8 * 8, 8, "78563412");        // $8 changed...
    bad_vaddr.replace(8 * 35, 8, "00000010");       // ...and BadVAddr, which cannot be written
    EXPECT_EQ(gdb.ask("G" + bad_vaddr), "E01");
    EXPECT_EQ(gdb.ask("g"), registers);
    // The whole set, $8 changed: OK, and $8 holds it.
    std::string changed = registers;
    changed.replace(8 * 8, 8, "78563412");
    EXPECT_EQ(gdb.ask("G" + changed), "OK");
    EXPECT_EQ(gdb.ask("p8"), "78563412");
    EXPECT_EQ(gdb.ask("p8x"), "E01");
    EXPECT_EQ(gdb.ask("m80000000,4junk"), "E01");
    EXPECT_EQ(gdb.ask("c9d00zz"), "E01") << "a continue to no address does not run";
    // 9000 bytes: beyond PacketSize=2000 (hex), read to its end and refused.
    EXPECT_EQ(gdb.ask("m" + std::string(9000, '0')), "E01");
    EXPECT_EQ(gdb.ask("?"), "T0525:" + le32(0xBFC00000) + ";1d:00000000;") << "the session goes on";
    gdb.send("k");
    GdbOutcome o;
    finish(o);
    EXPECT_EQ(o.sim_status, 0) << o.sim_err;
    EXPECT_NE(o.sim_err.find("the debugger ended the run at    0.000000000 s"), std::string::npos) << o.sim_err;
}

// A connection that closes at once, or says nothing, before gdb attaches does not take the one
// session; a second debugger while one is served is told that the server is busy.
TEST_F(GdbProtocol, OneSessionAtATimeAndOnlyForAClientThatSpeaks) {
    const int port = start(write("s.txt", "at 0s radio boot\nat 100ms end\n"));
    ASSERT_NE(port, 0);
    Client closed(port);
    ASSERT_TRUE(closed.connected());
    closed.close();
    Client silent(port);
    ASSERT_TRUE(silent.connected());
    ASSERT_TRUE(silent.wait_closed()) << "dropped when its time is up";
    Client gdb(port);
    ASSERT_TRUE(gdb.connected());
    // The run still waits at the reset vector, for this one.
    EXPECT_EQ(gdb.ask("?"), "T0525:" + le32(0xBFC00000) + ";1d:00000000;");
    Client other(port);
    ASSERT_TRUE(other.connected());
    other.send_raw("+$qSupported#37");
    EXPECT_EQ(other.receive(), "E.rover-sim's gdb server is serving another debugger (one at a time)");
    EXPECT_EQ(gdb.ask("p25"), le32(0xBFC00000)) << "the session goes on";
    gdb.send("k");
    GdbOutcome o;
    finish(o);
    EXPECT_EQ(o.sim_status, 0) << o.sim_err;
    EXPECT_NE(o.sim_err.find("rover-sim: gdb server: a connection sent no packet in time: closed\n"), std::string::npos)
        << o.sim_err;
    EXPECT_NE(o.sim_err.find("rover-sim: gdb server: refused a second debugger: one at a time\n"), std::string::npos)
        << o.sim_err;
}

// A client that never acknowledges a reply loses its session: the run goes on, and the next
// debugger attaches to it where it has got to.
TEST_F(GdbProtocol, AClientThatDoesNotAcknowledgeLosesItsSession) {
    const int port = start(write("s.txt", "at 0s radio boot\nat 100000s end\n"));
    ASSERT_NE(port, 0);
    Client mute(port);
    ASSERT_TRUE(mute.connected());
    mute.send_raw("$?#3f");  // and no + for the reply
    ASSERT_TRUE(mute.wait_closed());
    Client gdb(port);
    ASSERT_TRUE(gdb.connected());
    // The core runs once the mute client is dropped; this one stops it (SIGINT) where it is.
    const std::string stop = gdb.ask("?");
    EXPECT_EQ(stop.substr(0, 3), "T02") << stop;
    EXPECT_NE(stop.substr(3, 11), "25:" + le32(0xBFC00000)) << "no longer at the reset vector";
    gdb.send("k");
    GdbOutcome o;
    finish(o);
    EXPECT_EQ(o.sim_status, 0) << o.sim_err;
    EXPECT_NE(o.sim_err.find("rover-sim: gdb server: the debugger did not acknowledge a reply: its session ends\n"),
              std::string::npos)
        << o.sim_err;
}

// A jump to an address outside the chip's memory from the firmware's own code (a return to a
// spoiled $ra), the core stopping at its first exception: the halt names the address the core
// could not fetch, and the stop reply's PC is that address.
TEST_F(GdbProtocol, AFetchFaultNamesTheAddressFetchedAndTheStopItsPc) {
    const auto lora = sim::ElfImage::load(elf()).find("_Z4LoRav");  // LoRa(), the main loop's link step
    ASSERT_TRUE(lora);
    const int port = start(write("s.txt", "at 0s radio boot\nat 200ms end\n"), "--stop-on-exception");
    ASSERT_NE(port, 0);
    Client gdb(port);
    ASSERT_TRUE(gdb.connected());
    EXPECT_EQ(gdb.ask("Z0," + hex(lora->value) + ",4"), "OK");
    EXPECT_EQ(gdb.ask("c").substr(0, 15), "T0525:" + le32(lora->value) + ";");
    EXPECT_EQ(gdb.ask("z0," + hex(lora->value) + ",4"), "OK");
    EXPECT_EQ(gdb.ask("P1f=" + le32(0x10000000)), "OK");  // $ra
    gdb.send("c");
    const std::string output = gdb.receive();
    std::string text;
    for (std::size_t i = 1; i + 1 < output.size(); i += 2) text.push_back(static_cast<char>(std::stoi(output.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(text, "rover-sim: the core halted: CPU exception 6: bus error on instruction fetch (IBE), EPC 0x10000000\n");
    EXPECT_EQ(gdb.receive().substr(0, 15), "T0525:" + le32(0x10000000) + ";");
    EXPECT_EQ(gdb.ask("c"), "W00");
    GdbOutcome o;
    finish(o);
    EXPECT_EQ(o.sim_status, 0) << o.sim_err;
}

// A faulting instruction in code written to RAM (two nops before it), the core stopping at its
// first exception: a load from outside the chip's memory, a syscall, a reserved instruction.
// The halted core's stop reply names the faulting instruction (once a reserved instruction
// gave PC 0, a syscall the instruction after it).
TEST_F(GdbProtocol, AHaltedCoreStandsAtTheInstructionThatFaulted) {
    struct Case {
        std::uint32_t instruction;
        const char* why;
    };
    const Case cases[] = {
        {0x8D280000, "CPU exception 7: bus error on data access (DBE), EPC 0xA0000808\n"},  // lw $t0, 0($t1)
        {0x0000000C, "CPU exception 8: syscall (Sys), EPC 0xA0000808\n"},
        {0xFFFFFFFF, "CPU exception 10: reserved instruction (RI), EPC 0xA0000808\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const int port = start(write("s.txt", "at 0s radio boot\nat 100ms end\n"), "--stop-on-exception");
        ASSERT_NE(port, 0);
        Client gdb(port);
        ASSERT_TRUE(gdb.connected());
        EXPECT_EQ(gdb.ask("Ma0000800,10:0000000000000000" + le32(c.instruction) + "00000000"), "OK");
        EXPECT_EQ(gdb.ask("P9=" + le32(0x10000000)), "OK");  // $t1
        EXPECT_EQ(gdb.ask("P25=" + le32(0xA0000800)), "OK");
        gdb.send("c");
        const std::string output = gdb.receive();
        std::string text;
        for (std::size_t i = 1; i + 1 < output.size(); i += 2) text.push_back(static_cast<char>(std::stoi(output.substr(i, 2), nullptr, 16)));
        EXPECT_EQ(text, std::string("rover-sim: the core halted: ") + c.why);
        EXPECT_EQ(gdb.receive(), "T0525:" + le32(0xA0000808) + ";1d:00000000;");
        gdb.send("k");
        GdbOutcome o;
        finish(o);
        EXPECT_EQ(o.sim_status, 0) << o.sim_err;
    }
}

// The core halts for good (here: sent to an address outside the chip's memory): GDB hears why
// and gets a stop; the run then goes on to its end without the core, and GDB hears that the
// program exited.
TEST_F(GdbProtocol, AHaltedCoreIsReportedAndTheRunsEndIsTheProgramsExit) {
    // A fetch where nothing answers, with the core stopping at its first exception.
    const int port = start(write("s.txt", "at 0s radio boot\nat 200ms end\n"), "--stop-on-exception");
    ASSERT_NE(port, 0);
    Client gdb(port);
    ASSERT_TRUE(gdb.connected());
    EXPECT_EQ(gdb.ask("P25=" + le32(0x10000000)), "OK");
    gdb.send("c");
    const std::string output = gdb.receive();
    const std::string why =
        "rover-sim: the core halted: CPU exception 6: bus error on instruction fetch (IBE), EPC 0x10000000";
    std::string text;
    for (std::size_t i = 1; i + 1 < output.size(); i += 2) text.push_back(static_cast<char>(std::stoi(output.substr(i, 2), nullptr, 16)));
    EXPECT_EQ(output[0], 'O') << output;
    EXPECT_EQ(text.substr(0, why.size()), why) << text;
    EXPECT_EQ(gdb.receive(), "T0525:" + le32(0x10000000) + ";1d:00000000;");
    EXPECT_EQ(gdb.ask("c"), "W00");
    GdbOutcome o;
    finish(o);
    EXPECT_EQ(o.sim_status, 0) << o.sim_err;
    EXPECT_NE(o.sim_out.find("   0.200000000 s of simulated time"), std::string::npos) << o.sim_out;
    EXPECT_NE(o.sim_out.find("  firmware halted: " + why.substr(std::string("rover-sim: the core halted: ").size())),
              std::string::npos)
        << o.sim_out;
}

}  // namespace
