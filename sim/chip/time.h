// Simulated time of the virtual chip: one 64-bit count of picoseconds from power-up.
// Every model schedules against it, so runs repeat exactly and tests can assert exact times.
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

// System clock of the builds' configuration words: FRC 8 MHz / 2 x 20 / 1 = 80 MHz, 12.5 ns a
// cycle. A chip's own clocks are its oscillator's (oscillator.h), from the words of the image
// it runs; these constants are what they come to with the builds' words.
inline constexpr std::int64_t kSysclkHz = 80'000'000;
inline constexpr Time kSysclkPeriod = kSecond / kSysclkHz;
static_assert(kSysclkPeriod * kSysclkHz == kSecond, "system clock period must be exact");

// The core timer counts once every two system clock cycles (25 ns a tick at 80 MHz).
inline constexpr Time kCoreTimerTick = 2 * kSysclkPeriod;

inline constexpr double to_seconds(Time t) { return static_cast<double>(t) / kSecond; }

}  // namespace sim
