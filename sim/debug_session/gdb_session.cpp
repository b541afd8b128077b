// rover-sim's debugging session: the emulator engine made debuggable by the engine factory,
// with the GDB server as the controller of its stops.
#include "gdb_session.h"

#include "engines/engine_factory.h"

namespace sim::debug {

GdbSession::GdbSession(int port) : server_(port) {}

GdbSession::~GdbSession() = default;

EngineMaker GdbSession::engine_maker() {
    return [this](Chip& chip, const FirmwareBuild& build) -> std::unique_ptr<Engine> {
        DebuggedEngine made = debugged_emu_engine(chip, build, server_);
        target_ = std::move(made.target);
        return std::move(made.engine);
    };
}

}  // namespace sim::debug
