// The firmware build and the engine a tool runs (--firmware, --link, --engine), which rover-sim
// and rover-soak take alike.
#pragma once

#include <string>

#include "engines/engine_factory.h"
#include "tool_args.h"
#include "world/firmware_build.h"

namespace tools {

struct BuildChoice {
    std::string variant = "rover_firmware";
    std::string link = "production";
    sim::EngineKind engine = sim::EngineKind::Host;

    // When the current argument is one of the three options, takes it and its value and returns
    // true. An unknown engine is a UsageError at once; the build's names are checked by build().
    bool take(Args& args);
    // The build named; a UsageError listing the valid names for a name that is none.
    sim::FirmwareBuild build() const;
};

}  // namespace tools
