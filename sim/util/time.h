// Simulated time: one 64-bit count of picoseconds from power-up, and its units. Every model of
// the virtual chip schedules against it, so runs repeat exactly and tests can assert exact
// times; every layer of the bench shares it.
#pragma once

#include <cstdint>
#include <limits>

namespace sim {

using Time = std::int64_t;  // picoseconds since power-up

inline constexpr Time kNever = std::numeric_limits<Time>::max();
inline constexpr Time kPicosecond = 1;
inline constexpr Time kNanosecond = 1000;
inline constexpr Time kMicrosecond = 1000 * kNanosecond;
inline constexpr Time kMillisecond = 1000 * kMicrosecond;
inline constexpr Time kSecond = 1000 * kMillisecond;

inline constexpr double to_seconds(Time t) { return static_cast<double>(t) / kSecond; }

}  // namespace sim
