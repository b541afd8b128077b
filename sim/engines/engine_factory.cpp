// The engine factory: engine kinds, the firmware files each engine runs, and the makers. The
// build without the emulator is decided here alone: CMake defines ROVER_EMULATOR_BUILT where the
// emulator library (sim/emu) is built, and the block below either makes its engines or refuses.
#include "engine_factory.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "host/host_engine.h"

#ifndef ROVER_HOST_FIRMWARE_DIR
#error "ROVER_HOST_FIRMWARE_DIR must name the directory of the host firmware modules"
#endif
#ifndef ROVER_IMAGE_DIR_DEFAULT
#error "ROVER_IMAGE_DIR_DEFAULT must name the directory of the cross-built images"
#endif

// The emulator's engines where it is built; without it, refusals that say why.
#if defined(ROVER_EMULATOR_BUILT)
#include "emu/emu_debug.h"
#include "emu/emu_engine.h"

namespace sim {

bool emulator_available() { return true; }
const char* emulator_unavailable_reason() { return ""; }

std::unique_ptr<Engine> emu_engine_of_image(Chip& chip, const std::string& path) {
    return std::make_unique<EmuEngine>(chip, path);
}

DebuggedEngine debugged_emu_engine(Chip& chip, const FirmwareBuild& build, debug::Controller& controller) {
    auto engine = std::make_unique<EmuEngine>(chip, image_path(build), EmuEngine::Debugging::On);
    auto target = std::make_unique<EmuDebugTarget>(*engine, controller);
    return {std::move(engine), std::move(target)};
}

EngineMaker stopping_at_first_exception(EngineMaker maker) {
    return [maker = std::move(maker)](Chip& chip, const FirmwareBuild& build) {
        std::unique_ptr<Engine> engine = maker(chip, build);
        if (auto* emu = dynamic_cast<EmuEngine*>(engine.get())) emu->set_stop_on_exception(true);
        return engine;
    };
}

}  // namespace sim
#else
namespace sim {

bool emulator_available() { return false; }
const char* emulator_unavailable_reason() {
    return "the emulator engine is not available in this build: it was configured with ROVER_EMULATOR=OFF";
}

std::unique_ptr<Engine> emu_engine_of_image(Chip&, const std::string&) {
    throw std::runtime_error(emulator_unavailable_reason());
}

DebuggedEngine debugged_emu_engine(Chip&, const FirmwareBuild&, debug::Controller&) {
    throw std::runtime_error(emulator_unavailable_reason());
}

// No engine of this build stops at exceptions: the makers are left as they are.
EngineMaker stopping_at_first_exception(EngineMaker maker) { return maker; }

}  // namespace sim
#endif

namespace sim {

const char* engine_name(EngineKind kind) { return kind == EngineKind::Host ? "host" : "emu"; }

std::optional<EngineKind> engine_kind_named(std::string_view name) {
    if (name == "host") return EngineKind::Host;
    if (name == "emu") return EngineKind::Emulator;
    return std::nullopt;
}

namespace {

// `relative` to the running program's own folder, where that folder exists: an installed
// program (bin/rover-sim) finds the firmware installed beside it, wherever the tree was put.
std::optional<std::string> beside_program(const char* relative) {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    const std::filesystem::path dir = (program.parent_path() / relative).lexically_normal();
    if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
    return dir.string();
}

// The folder named by the environment variable `variable`, else the installed one beside the
// program, else the build tree's.
std::string firmware_folder(const char* variable, const char* installed, const char* build_tree) {
    const char* dir = std::getenv(variable);
    if (dir && *dir) return dir;
    return beside_program(installed).value_or(build_tree);
}

}  // namespace

std::string host_module_path(const FirmwareBuild& build) {
    return firmware_folder("ROVER_FIRMWARE_DIR", ROVER_INSTALLED_FIRMWARE_DIR, ROVER_HOST_FIRMWARE_DIR) + "/" +
           build.name() + ".so";
}

std::string image_path(const FirmwareBuild& build) {
    return firmware_folder("ROVER_IMAGE_DIR", ROVER_INSTALLED_IMAGE_DIR, ROVER_IMAGE_DIR_DEFAULT) + "/" + build.name() +
           ".elf";
}

std::unique_ptr<Engine> host_engine(Chip& chip, const FirmwareBuild& build) {
    return std::make_unique<HostEngine>(chip, host_module_path(build));
}

std::unique_ptr<Engine> emu_engine(Chip& chip, const FirmwareBuild& build) {
    return emu_engine_of_image(chip, image_path(build));
}

EngineMaker engine_maker(EngineKind kind) { return kind == EngineKind::Host ? &host_engine : &emu_engine; }

}  // namespace sim
