// GDB's remote serial protocol on a TCP port of the loopback interface (gdb-multiarch:
// `target remote localhost:PORT`): the Controller of a debug::Target, one debugger at a time.
// The requests it answers are in gdb_requests.h (registers, memory, breakpoints, watchpoints,
// the target description, continue and step, `monitor time`, `monitor step-into-interrupts`),
// the framing in gdb_packets.h. While the core runs it watches for GDB's interrupt (Ctrl-C);
// `kill` ends the run; `detach`, or a connection that closes, lets the run go on without the
// debugger, and the server listens on: the next gdb that connects stops the core where it has
// got to and debugs on from there.
//
// Sessions: a connection becomes the session when its first packet comes within
// kFirstPacketSeconds; one that closes or stays silent before that is dropped (at the start,
// the run keeps waiting for a debugger). While a session is served, another connection is
// told that the server is busy (an error packet saying so) and closed. A client that does not
// acknowledge a reply within kAckSeconds, or stops in the middle of a packet for as long, loses
// its session. A packet longer than the advertised PacketSize is read to its end and refused
// (E01); the session goes on.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "cpu/debug_target.h"
#include "gdb_packets.h"

namespace sim::debug {

class GdbServer : public Controller {
public:
    static constexpr int kFirstPacketSeconds = 3;
    static constexpr int kAckSeconds = 5;

    // Listens on 127.0.0.1:`port`; port 0 takes a free port (port() names it). Throws
    // std::runtime_error when the port cannot be had.
    explicit GdbServer(int port);
    ~GdbServer() override;
    GdbServer(const GdbServer&) = delete;
    GdbServer& operator=(const GdbServer&) = delete;

    int port() const { return port_; }

    // The first stop waits for GDB to connect; each stop answers GDB's requests until it
    // resumes the core.
    Resume stopped(Target& target, const Stop& stop) override;
    bool interrupt_requested() override;
    bool attach_requested() override;
    // The run reached its end with GDB attached: GDB hears that the program exited with
    // `status` (W packet) and the connection closes.
    void run_ended(int status);

private:
    enum class Read { Event, Closed, TimedOut };
    // The next event of the session; `idle_ms` bounds the wait between packets (-1: none).
    Read next_event(PacketReader::Event& event, int idle_ms);
    // Accepts the next connection as the session: false when none becomes one (with `wait`,
    // keeps waiting for one that does).
    bool open_session(bool wait);
    // A connection while the session is served: its first request is answered with an error
    // saying so (within kRefusalSeconds), then it is closed.
    void refuse_other();
    void serve_refused();
    bool receive();  // what the connection has, into the reader; false when it closed
    void send_packet(const std::string& payload);
    void close_connection(const char* why = nullptr);

    int listen_fd_ = -1;
    int fd_ = -1;
    int port_ = 0;
    PacketReader reader_;
    bool acks_ = true;
    bool running_ = false;  // GDB waits for a stop reply
    std::string last_stop_ = "S05";
    std::chrono::steady_clock::time_point next_listen_check_{};
    struct Refused {
        int fd;
        std::chrono::steady_clock::time_point until;
        PacketReader reader;
    };
    static constexpr std::size_t kMaxRefused = 4;
    static constexpr int kRefusalSeconds = 5;
    std::vector<Refused> refused_;
};

}  // namespace sim::debug
