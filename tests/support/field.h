// What the operator-level field tests read off a run: the ground station's packets, the
// report a fix must give, the settled motion over a stretch of time and when a command was
// delivered to the rover.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace support {

using sim::FirmwareBuild;
using sim::Motion;

inline std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }

// What the ground station must receive for a fix: the fields a build captures, NUL-padded to
// its payload length.
inline std::vector<std::uint8_t> report(const FirmwareBuild& b, const std::string& lat_lon, const std::string& altitude) {
    std::string fields = lat_lon + (b.payload_length() == 25 ? altitude : "");
    fields.resize(static_cast<std::size_t>(b.payload_length()), '\0');
    return bytes(fields);
}

inline std::vector<std::vector<std::uint8_t>> received(const sim::Rover& r, Time after = 0) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& p : r.ground.packets()) {
        if (p.end >= after) out.push_back(p.payload);
    }
    return out;
}

// The settled motion in force from `from` until `to`: one motion, or nullopt if it changed.
inline std::optional<Motion> only_motion(const sim::Rover& r, Time from, Time to) {
    Motion m = r.motors.settled_motion_at(from);
    for (const auto& c : r.motors.settled_motions()) {
        if (c.time > from && c.time < to && c.motion != m) return std::nullopt;
    }
    return m;
}

// When the rover's module delivered the reception line carrying `hex`, at or after `after`.
inline Time heard(const sim::Rover& r, const std::string& hex, Time after = 0) {
    auto t = first_event(r, "radio", "radio -> rover: radio_rx  " + hex, after);
    EXPECT_TRUE(t) << "the module never delivered " << hex;
    return t ? *t : 0;
}

}  // namespace support
