// The four firmware builds: variant (rover_firmware, rover_firmware_two) and link
// (production, debug), and where their host modules and cross-built images are found.
#pragma once

#include <optional>
#include <string>

namespace sim {

struct FirmwareBuild {
    std::string variant = "rover_firmware";
    std::string link = "production";

    std::string name() const { return variant + "-" + link; }
    bool variant_two() const { return variant == "rover_firmware_two"; }
    bool debug_link() const { return link == "debug"; }
    // Payload length: 25 in the production link of rover_firmware_two, 21 otherwise.
    int payload_length() const { return variant_two() && !debug_link() ? 25 : 21; }

    // Parses "rover_firmware" / "rover_firmware_two" and "production" / "debug".
    static std::optional<FirmwareBuild> from(const std::string& variant, const std::string& link);
};

// Path of a build's host module: $ROVER_FIRMWARE_DIR, else the build tree's firmware-host.
std::string host_module_path(const FirmwareBuild& build);
// Path of a build's cross-built image: $ROVER_IMAGE_DIR, else the build tree's images/
// (target images), as <build name>.elf.
std::string image_path(const FirmwareBuild& build);

}  // namespace sim
