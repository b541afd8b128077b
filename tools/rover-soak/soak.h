// A soak of one rover: hours of simulated time under random operator traffic (every ground
// command, garbage payloads, noise and stray lines on the radio line, radio module resets and
// silences, GPS fix changes and losses, obstacles and range-finder failures), judged all the
// way by the oracle (soak_checker.h) from the records the rover's devices keep.
// Everything random comes from one seed, so a soak repeats exactly. The records the rover's
// devices keep are taken out at every pause, so memory stays flat however long it runs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include "chip/time.h"
#include "engines/engine_factory.h"
#include "soak_checker.h"
#include "world/firmware_build.h"

namespace soak {


struct Config {
    sim::FirmwareBuild build;
    sim::EngineKind engine = sim::EngineKind::Host;
    Time duration = sim::kSecond * 3600;
    std::uint64_t seed = 1;
    // Silence the radio module now and then (1 to 10 s): it then swallows its answers, a
    // reception line included; the firmware's link must notice the quiet and take the module
    // back into reception. On by default; off (--no-silences) leaves the other faults alone.
    bool silences = true;
    // The soak pauses this often to take the devices' records out and sample the radio.
    Time slice = 100 * sim::kMillisecond;
    // The rover's timeline between these times goes to `trace` as it is taken out (to look into
    // a violation: the timeline lines as rover-sim prints them).
    std::FILE* trace = nullptr;
    Time trace_from = 0, trace_to = 0;
    // Test hook: called at every pause with the rover, before its records are taken out.
    std::function<void(sim::Rover&)> at_pause;
};

struct Result {
    Time simulated = 0;
    std::int64_t commands_sent = 0;
    std::map<std::string, std::int64_t> lost;  // sent, never delivered: why
    std::int64_t faults_injected = 0;
    std::int64_t world_changes = 0;  // fix, no fix, GPS power, obstacles, range-finder faults
    Checker::Outcomes checked;
    bool passed() const { return checked.violation_count == 0; }
};

// Runs the soak; throws std::runtime_error when the firmware cannot be loaded.
Result run_soak(const Config& config);

// "rover-soak: 24.000 h, rover_firmware-production on host, seed 1: commands 1000 sent /
// 800 delivered / 790 obeyed, 300 reports, 200 faults, 0 violations" and, below it, what was
// not delivered or not obeyed and why, and the violations.
std::string format_result(const Config& config, const Result& result);

}  // namespace soak
