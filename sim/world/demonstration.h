// The built-in demonstration (rover-sim runs it without --scenario; the benchmarks and the
// engine comparison run it too): the radio module boots and
// the handshake runs, then a timed drive (D1), the deploy drive (D2) with an obstacle
// appearing, stop (D3), flight mode (AF) with position reports, and A5 back to continuous
// reception, in about a minute of simulated time.
#pragma once

namespace sim {

inline constexpr const char* kDemonstration = R"(# rover-sim built-in demonstration
at 0s      radio boot
at 0s      gps fix 5129.3051 N 00007.6543 W 41.7
at 0s      lidar distance 300
at 3s      ground send D1        # timed drive: forward for 1.536 s
at 7s      ground send D2        # deploy drive, the way ahead is clear
at 9s      lidar distance 80     # an obstacle appears: the rover turns left
at 10.5s   lidar distance 250    # clear again: forward
at 12s     ground send D3        # motors off
at 14s     ground send AF        # flight mode: position reports, servo alternation
at 40s     ground send A5        # in a receive window: back to continuous reception
at 60s     end
)";

}  // namespace sim
