// The choice of a rover's CPU front-end: rover-sim and the tests name an engine kind (or take
// an engine maker), and the factory builds that engine for a rover's chip and firmware build.
// The one place above the world that knows both engines and where their firmware files lie,
// and the one that knows whether this build has the emulator: without it, every emulator maker
// throws saying why, and rover-sim and the tests ask emulator_available() first.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "chip/chip.h"
#include "cpu/debug_target.h"
#include "cpu/engine.h"
#include "world/firmware_build.h"
#include "world/rover.h"

namespace sim {

enum class EngineKind { Host, Emulator };

// Whether this build has the emulator front-end (ROVER_EMULATOR on), and, where it has not,
// why (empty where it has).
bool emulator_available();
const char* emulator_unavailable_reason();

// The names rover-sim's --engine takes: "host", "emu".
const char* engine_name(EngineKind kind);
std::optional<EngineKind> engine_kind_named(std::string_view name);

// Path of a build's host module: $ROVER_FIRMWARE_DIR, else, for an installed program, the
// modules installed beside it (PREFIX/lib/rover/firmware), else the build tree's firmware-host.
std::string host_module_path(const FirmwareBuild& build);
// Path of a build's cross-built image: $ROVER_IMAGE_DIR, else, for an installed program,
// PREFIX/share/rover/images, else the build tree's images/ (target images), as <build name>.elf.
std::string image_path(const FirmwareBuild& build);

// Engine makers, as Rover's constructor takes them: Rover rover(sim::host_engine, build).
// Each loads a fresh copy of the build's firmware and throws std::runtime_error when it cannot
// be read; emu_engine throws too where the emulator is not built.
std::unique_ptr<Engine> host_engine(Chip& chip, const FirmwareBuild& build);
std::unique_ptr<Engine> emu_engine(Chip& chip, const FirmwareBuild& build);
// The emulator engine of the image file at `path` (a build's image with changed bytes); throws
// like emu_engine.
std::unique_ptr<Engine> emu_engine_of_image(Chip& chip, const std::string& path);
// A build's image on the emulator made debuggable (rover-sim --gdb), and the debug target on it
// whose stops go to `controller`, from before the first instruction; throws like emu_engine.
struct DebuggedEngine {
    std::unique_ptr<Engine> engine;
    std::unique_ptr<debug::Target> target;
};
DebuggedEngine debugged_emu_engine(Chip& chip, const FirmwareBuild& build, debug::Controller& controller);
// The maker of an engine kind: Rover rover(sim::engine_maker(kind), build).
EngineMaker engine_maker(EngineKind kind);
// `maker`, whose emulator engines halt at the first exception the core raises instead of
// taking it through the image's vector (rover-sim --stop-on-exception); other engines as made.
EngineMaker stopping_at_first_exception(EngineMaker maker);

}  // namespace sim
