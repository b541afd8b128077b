// Durations as users write them on the command line and in scenario files: a decimal number
// and a unit, "250ms", "1.5s", "100us", "20ns".
#pragma once

#include <optional>
#include <string>

#include "chip/time.h"

namespace sim {

// Exact conversion (no floating point): "1.0240256s" is 1024025600000 ps. Rejects negative
// values, missing units and sub-picosecond digits.
std::optional<Time> parse_duration(const std::string& text);
// "1.024026 s"-style rendering for the timeline: seconds with nine decimals.
std::string format_time(Time t);

}  // namespace sim
