// GDB's remote serial protocol on a TCP port of the loopback interface, for one debugger
// (gdb-multiarch: `target remote localhost:PORT`): the Controller of a debug::Target. It hands
// GDB a target description (MIPS32r2: the general registers, CP0 Status, BadVAddr, Cause, and
// EPC, Count and Compare beside them, and the FPU registers GDB's MIPS target requires, which
// this core does not have and reports as unavailable), reads and writes registers and
// memory, sets breakpoints (software and hardware alike: neither writes to the image) and
// write watchpoints, and resumes with continue or single step. While the core runs it watches
// for GDB's interrupt (Ctrl-C); `kill` ends the run, `detach` (or a closed connection) lets it go on
// without the debugger. `monitor time` prints the simulated time; `monitor step-into-interrupts
// on|off` chooses whether a step enters an interrupt that is due (Target::set_step_into_interrupts).
#pragma once

#include <string>

#include "debug_target.h"

namespace sim::debug {

class GdbServer : public Controller {
public:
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
    // The run reached its end with GDB attached: GDB hears that the program exited with
    // `status` (W packet) and the connection closes.
    void run_ended(int status);

private:
    bool read_byte(unsigned char& c);       // blocking; false when the connection closed
    bool read_packet(std::string& payload);  // false when the connection closed
    void send_packet(const std::string& payload);
    void send_output(const std::string& text);  // console output to GDB (O packet)
    void close_connection();
    std::string stop_reply(Target& target, const Stop& stop) const;
    std::string monitor(Target& target, const std::string& command);

    int listen_fd_ = -1;
    int fd_ = -1;
    int port_ = 0;
    bool acks_ = true;
    bool ever_connected_ = false;
    bool running_ = false;  // GDB waits for a stop reply
    std::string last_stop_ = "S05";
};

}  // namespace sim::debug
