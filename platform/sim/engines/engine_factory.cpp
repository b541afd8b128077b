// The engine factory: engine kinds, the firmware files each engine runs, and the makers.
#include "engine_factory.h"

#include <cstdlib>

#include "emu/emu_engine.h"
#include "host/host_engine.h"

#ifndef ROVER_HOST_FIRMWARE_DIR
#error "ROVER_HOST_FIRMWARE_DIR must name the directory of the host firmware modules"
#endif
#ifndef ROVER_IMAGE_DIR_DEFAULT
#error "ROVER_IMAGE_DIR_DEFAULT must name the directory of the cross-built images"
#endif

namespace sim {

// Forwards to EmuEngine, so a caller can ask whether the emulator can be used without constructing
// an engine, which throws where it is not built.
bool emulator_available() { return EmuEngine::available(); }
const char* emulator_unavailable_reason() { return EmuEngine::unavailable_reason(); }

// Inverse of engine_kind_named. The two spellings must stay in step, or a printed name no longer
// parses back.
const char* engine_name(EngineKind kind) { return kind == EngineKind::Host ? "host" : "emu"; }

// Matches exactly and case-sensitively; any other text, including an empty name, gives nullopt.
std::optional<EngineKind> engine_kind_named(std::string_view name) {
    if (name == "host") return EngineKind::Host;
    if (name == "emu") return EngineKind::Emulator;
    return std::nullopt;
}

std::string host_module_path(const FirmwareBuild& build) {
    // Read afresh on each call. A variable that is set but empty counts as unset, since an empty
    // base would yield a path under the root directory.
    const char* dir = std::getenv("ROVER_FIRMWARE_DIR");
    std::string base = dir && *dir ? dir : ROVER_HOST_FIRMWARE_DIR;
    return base + "/" + build.name() + ".so";
}

std::string image_path(const FirmwareBuild& build) {
    const char* dir = std::getenv("ROVER_IMAGE_DIR");
    std::string base = dir && *dir ? dir : ROVER_IMAGE_DIR_DEFAULT;
    return base + "/" + build.name() + ".elf";
}

std::unique_ptr<Engine> host_engine(Chip& chip, const FirmwareBuild& build) {
    return std::make_unique<HostEngine>(chip, host_module_path(build));
}

std::unique_ptr<Engine> emu_engine(Chip& chip, const FirmwareBuild& build) {
    return std::make_unique<EmuEngine>(chip, image_path(build));  // throws where it is not built
}

// Any kind other than Host selects the emulator, so a new EngineKind needs its own case here.
EngineMaker engine_maker(EngineKind kind) { return kind == EngineKind::Host ? &host_engine : &emu_engine; }

// Wraps a maker so that the engine is switched to stop on exceptions before the caller receives
// it. The returned maker owns the one passed in.
EngineMaker stopping_at_first_exception(EngineMaker maker) {
    return [maker = std::move(maker)](Chip& chip, const FirmwareBuild& build) {
        std::unique_ptr<Engine> engine = maker(chip, build);
        // The cast gives null for a host engine, which is then returned unchanged.
        if (auto* emu = dynamic_cast<EmuEngine*>(engine.get())) emu->set_stop_on_exception(true);
        return engine;
    };
}

}  // namespace sim
