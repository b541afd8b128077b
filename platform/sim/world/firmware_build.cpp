// Firmware build names.
#include "firmware_build.h"

namespace sim {

// Both names must match exactly; name() joins them into the file name that the module and image
// paths use.
std::optional<FirmwareBuild> FirmwareBuild::from(const std::string& variant, const std::string& link) {
    if (variant != "rover_firmware" && variant != "rover_firmware_two") return std::nullopt;
    if (link != "production" && link != "debug") return std::nullopt;
    return FirmwareBuild{variant, link};
}

}  // namespace sim
