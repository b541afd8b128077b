// The tools' --firmware, --link and --engine (see build_choice.h).
#include "build_choice.h"

#include <vector>

#include "world/user_input.h"

namespace tools {
namespace {

std::string names(const std::vector<std::string>& list) {
    std::string s;
    for (const auto& n : list) s += (s.empty() ? "" : ", ") + n;
    return s;
}

}  // namespace

bool BuildChoice::take(Args& args) {
    if (args.is("--firmware")) {
        variant = args.value("rover_firmware or rover_firmware_two");
    } else if (args.is("--link")) {
        link = args.value("production or debug");
    } else if (args.is("--engine")) {
        const std::string v = args.value("host or emu");
        auto kind = sim::engine_kind_named(v);
        if (!kind) throw UsageError("unknown engine '" + sim::shown(v) + "' (host or emu)");
        engine = *kind;
    } else {
        return false;
    }
    return true;
}

sim::FirmwareBuild BuildChoice::build() const {
    auto b = sim::FirmwareBuild::from(variant, link);
    if (!b) {
        throw UsageError("unknown firmware build '" + sim::shown(variant) + "' / '" + sim::shown(link) + "' (--firmware " +
                         names(sim::FirmwareBuild::variants()) + "; --link " + names(sim::FirmwareBuild::links()) + ")");
    }
    return *b;
}

}  // namespace tools
