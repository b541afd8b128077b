// Firmware build names.
#include "firmware_build.h"

#include <algorithm>

namespace sim {

const std::vector<std::string>& FirmwareBuild::variants() {
    static const std::vector<std::string> names = {"rover_firmware", "rover_firmware_two"};
    return names;
}

const std::vector<std::string>& FirmwareBuild::links() {
    static const std::vector<std::string> names = {"production", "debug"};
    return names;
}

std::optional<FirmwareBuild> FirmwareBuild::from(const std::string& variant, const std::string& link) {
    auto known = [](const std::vector<std::string>& names, const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    if (!known(variants(), variant) || !known(links(), link)) return std::nullopt;
    return FirmwareBuild{variant, link};
}

}  // namespace sim
