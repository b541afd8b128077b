// rover-sim's debugging session: the emulator engine made debuggable, with the GDB server as
// the controller of its stops.
#include "gdb_session.h"

#include "emu/emu_debug.h"
#include "emu/emu_engine.h"
#include "engines/engine_factory.h"

namespace sim::debug {

GdbSession::GdbSession(int port) : server_(port) {}

GdbSession::~GdbSession() = default;

EngineMaker GdbSession::engine_maker() {
    return [this](Chip& chip, const FirmwareBuild& build) -> std::unique_ptr<Engine> {
        auto engine = std::make_unique<EmuEngine>(chip, image_path(build), EmuEngine::Debugging::On);
        target_ = std::make_unique<EmuDebugTarget>(*engine, server_);
        return engine;
    };
}

}  // namespace sim::debug
