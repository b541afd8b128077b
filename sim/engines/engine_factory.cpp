// The engine factory: engine kinds, the firmware files each engine runs, and the makers.
#include "engine_factory.h"

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "emu/emu_engine.h"
#include "host/host_engine.h"

#ifndef ROVER_HOST_FIRMWARE_DIR
#error "ROVER_HOST_FIRMWARE_DIR must name the directory of the host firmware modules"
#endif
#ifndef ROVER_IMAGE_DIR_DEFAULT
#error "ROVER_IMAGE_DIR_DEFAULT must name the directory of the cross-built images"
#endif

namespace sim {

bool emulator_available() { return EmuEngine::available(); }
const char* emulator_unavailable_reason() { return EmuEngine::unavailable_reason(); }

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
    return std::make_unique<EmuEngine>(chip, image_path(build));  // throws where it is not built
}

EngineMaker engine_maker(EngineKind kind) { return kind == EngineKind::Host ? &host_engine : &emu_engine; }

EngineMaker stopping_at_first_exception(EngineMaker maker) {
    return [maker = std::move(maker)](Chip& chip, const FirmwareBuild& build) {
        std::unique_ptr<Engine> engine = maker(chip, build);
        if (auto* emu = dynamic_cast<EmuEngine*>(engine.get())) emu->set_stop_on_exception(true);
        return engine;
    };
}

}  // namespace sim
