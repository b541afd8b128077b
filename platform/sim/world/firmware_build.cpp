// Firmware build names and module locations.
#include "firmware_build.h"

#include <cstdlib>

#ifndef ROVER_HOST_FIRMWARE_DIR
#error "ROVER_HOST_FIRMWARE_DIR must name the directory of the host firmware modules"
#endif
#ifndef ROVER_IMAGE_DIR_DEFAULT
#error "ROVER_IMAGE_DIR_DEFAULT must name the directory of the cross-built images"
#endif

namespace sim {

std::optional<FirmwareBuild> FirmwareBuild::from(const std::string& variant, const std::string& link) {
    if (variant != "rover_firmware" && variant != "rover_firmware_two") return std::nullopt;
    if (link != "production" && link != "debug") return std::nullopt;
    return FirmwareBuild{variant, link};
}

std::string host_module_path(const FirmwareBuild& build) {
    const char* dir = std::getenv("ROVER_FIRMWARE_DIR");
    std::string base = dir && *dir ? dir : ROVER_HOST_FIRMWARE_DIR;
    return base + "/" + build.name() + ".so";
}

std::string image_path(const FirmwareBuild& build) {
    const char* dir = std::getenv("ROVER_IMAGE_DIR");
    std::string base = dir && *dir ? dir : ROVER_IMAGE_DIR_DEFAULT;
    return base + "/" + build.name() + ".elf";
}

}  // namespace sim
