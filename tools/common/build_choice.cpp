// The tools' --firmware, --link and --engine (see build_choice.h). The names they take are
// the builds CMake makes (sim::FirmwareBuild::variants(), links()).
#include "build_choice.h"

#include "world/user_input.h"

namespace tools {
namespace {

std::string names(const std::vector<std::string>& list, const char* separator) {
    std::string s;
    for (const auto& n : list) s += (s.empty() ? "" : separator) + n;
    return s;
}

// "a or b", "a, b or c".
std::string alternatives(const std::vector<std::string>& list) {
    std::string s;
    for (std::size_t i = 0; i < list.size(); ++i) s += (i == 0 ? "" : i + 1 == list.size() ? " or " : ", ") + list[i];
    return s;
}

}  // namespace

std::vector<Option> BuildChoice::options() {
    const auto& variants = sim::FirmwareBuild::variants();
    const auto& links = sim::FirmwareBuild::links();
    return {
        {"--firmware", "VARIANT", alternatives(variants),
         "the firmware variant: " + alternatives(variants) + " (default " + variants.front() + ")",
         [this](const std::string& v) { variant = v; }},
        {"--link", "LINK", alternatives(links),
         "the link: " + alternatives(links) + " (default " + links.front() + "); debug: for the in-circuit debugger",
         [this](const std::string& v) { link = v; }},
        {"--engine", "ENGINE", "host or emu",
         "host: the firmware compiled for the host (default); emu: the cross-built image on the emulated MIPS32 core",
         [this](const std::string& v) {
             auto kind = sim::engine_kind_named(v);
             if (!kind) throw UsageError("unknown engine '" + sim::shown(v) + "' (host or emu)");
             engine = *kind;
         }},
    };
}

sim::FirmwareBuild BuildChoice::build() const {
    auto b = sim::FirmwareBuild::from(variant, link);
    if (!b) {
        throw UsageError("unknown firmware build '" + sim::shown(variant) + "' / '" + sim::shown(link) + "' (--firmware " +
                         names(sim::FirmwareBuild::variants(), ", ") + "; --link " +
                         names(sim::FirmwareBuild::links(), ", ") + ")");
    }
    return *b;
}

}  // namespace tools
