// Firmware build names: those CMake builds (world/firmware_builds.h, made from
// firmware/sources.cmake).
#include "firmware_build.h"

#include <algorithm>
#include <iterator>

#include "world/firmware_builds.h"

namespace sim {

// Copies the name arrays into lists built once, on first use, and handed out by reference from
// then on. all() crosses the two lists and from() checks a pair of names against them, so both
// cover the same set of builds.
const std::vector<std::string>& FirmwareBuild::variants() {
    static const std::vector<std::string> names(std::begin(firmware_builds::kVariants), std::end(firmware_builds::kVariants));
    return names;
}

const std::vector<std::string>& FirmwareBuild::links() {
    static const std::vector<std::string> names(std::begin(firmware_builds::kLinks), std::end(firmware_builds::kLinks));
    return names;
}

const std::vector<FirmwareBuild>& FirmwareBuild::all() {
    static const std::vector<FirmwareBuild> builds = [] {
        std::vector<FirmwareBuild> list;
        // Variants form the outer loop, so the links of one variant stand next to each other in
        // the list.
        for (const auto& variant : variants()) {
            for (const auto& link : links()) list.push_back(FirmwareBuild{variant, link});
        }
        return list;
    }();
    return builds;
}

std::optional<FirmwareBuild> FirmwareBuild::from(const std::string& variant, const std::string& link) {
    auto known = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    // Each name must equal a whole list entry, case included.
    if (!known(variants(), variant) || !known(links(), link)) return std::nullopt;
    return FirmwareBuild{variant, link};
}

}  // namespace sim
