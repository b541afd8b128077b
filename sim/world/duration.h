// Durations as users write them on the command line and in scenario files: a decimal number
// and a unit, "250ms", "1.5s", "100us", "20ns"; and the time stamp the tools print them with.
#pragma once

#include <optional>
#include <string>

#include "chip/time.h"
#include "util/timeline_line.h"

namespace sim {

// The longest duration a run or a scenario time may name: 9000000 s (2500 hours). Simulated
// time is a 64-bit count of picoseconds (up to about 9223372 s); the rest of that range is the
// margin the run's own arithmetic needs (a scenario's last action plus its 5 s, the pauses).
inline constexpr Time kMaxDuration = 9'000'000 * kSecond;

enum class DurationProblem { none, malformed, too_long };

// Exact conversion (no floating point): "1.0240256s" is 1024025600000 ps. Rejects negative
// values, missing units and sub-picosecond digits (malformed) and anything above kMaxDuration
// (too_long); `problem`, where given, says which.
std::optional<Time> parse_duration(const std::string& text, DurationProblem* problem = nullptr);
// "9000000 s": kMaxDuration as an error message names it.
std::string max_duration_text();
// The timeline's time stamp, seconds with nine decimals (util/timeline_line.h): how the tools
// and messages print a simulated time.
using util::format_time;

}  // namespace sim
