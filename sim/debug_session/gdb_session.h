// rover-sim's debugging session: a GDB server on a port of the loopback interface and the
// debug target of the emulator engine it makes (through the engine factory, which refuses
// where the emulator is not built). Rover rover(session.engine_maker(), build) powers up the
// image; its run waits for GDB before the first instruction.
#pragma once

#include <memory>

#include "cpu/debug_target.h"
#include "debug/gdb_server.h"
#include "world/rover.h"

namespace sim::debug {

class GdbSession {
public:
    // Listens at once (port 0: a free port; port() names it); throws std::runtime_error.
    explicit GdbSession(int port);
    ~GdbSession();

    int port() const { return server_.port(); }
    // Makes the emulator engine of a build's image, debuggable and held by this session.
    EngineMaker engine_maker();
    // The run ended: an attached GDB hears that the program exited with `status`.
    void run_ended(int status) { server_.run_ended(status); }

private:
    GdbServer server_;
    std::unique_ptr<Target> target_;
};

}  // namespace sim::debug
