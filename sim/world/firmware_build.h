// The firmware builds: variant (rover_firmware, rover_firmware_two) and link (production,
// debug), the names those CMake builds (firmware/sources.cmake). Where an engine finds a
// build's files is the engine factory's business.
#pragma once

#include <optional>
#include <string>
#include <vector>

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
    // The names from() takes, in that order: those of the builds CMake makes.
    static const std::vector<std::string>& variants();
    static const std::vector<std::string>& links();
    // Every build: each variant in each link ("rover_firmware-production", "rover_firmware-debug",
    // ...).
    static const std::vector<FirmwareBuild>& all();
};

}  // namespace sim
