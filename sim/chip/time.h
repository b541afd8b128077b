// The virtual chip's clocks in simulated time (util/time.h: picoseconds from power-up).
#pragma once

#include <cstdint>

#include "util/time.h"

namespace sim {

// System clock of the builds' configuration words: FRC 8 MHz / 2 x 20 / 1 = 80 MHz, 12.5 ns a
// cycle. A chip's own clocks are its oscillator's (oscillator.h), from the words of the image
// it runs; these constants are what they come to with the builds' words.
inline constexpr std::int64_t kSysclkHz = 80'000'000;
inline constexpr Time kSysclkPeriod = kSecond / kSysclkHz;
static_assert(kSysclkPeriod * kSysclkHz == kSecond, "system clock period must be exact");

// The core timer counts once every two system clock cycles (25 ns a tick at 80 MHz).
inline constexpr Time kCoreTimerTick = 2 * kSysclkPeriod;

}  // namespace sim
