// The firmware build and the engine a tool runs (--firmware, --link, --engine), which rover-sim
// and rover-soak take alike: declared once here for their option tables.
#pragma once

#include <string>
#include <vector>

#include "engines/engine_factory.h"
#include "option_table.h"
#include "world/firmware_build.h"

namespace tools {

struct BuildChoice {
    std::string variant = "rover_firmware";
    std::string link = "production";
    sim::EngineKind engine = sim::EngineKind::Host;

    // --firmware, --link and --engine, taken into this choice (which must outlive the table).
    // An unknown engine is a UsageError at once; the build's names are checked by build().
    std::vector<Option> options();
    // The build named; a UsageError listing the valid names for a name that is none.
    sim::FirmwareBuild build() const;
};

}  // namespace tools
