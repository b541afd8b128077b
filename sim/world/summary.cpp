// The end-of-run summary, built from the ground station's uplinks and packets, the motor
// model's faults, the chip's fault log, the core's exceptions and resets, the engine's halt and
// the UART overrun counters.
#include "summary.h"

#include <algorithm>
#include <cstdio>

#include "duration.h"
#include "rover.h"

namespace sim {

// Fills the faults grouped by their source, not sorted by time: motors, chip log, first exception,
// first reset, halt, then UART2. A motor fault at 9 s therefore comes before a chip fault at 2 s.
RunSummary summarize(const Rover& rover) {
    RunSummary s;
    for (const auto& u : rover.ground.uplinks()) {
        // Each uplink adds one to the sent count and one to exactly one of the other two, so sent
        // is the sum of delivered and lost.
        ++s.commands_sent;
        (u.delivered ? s.commands_delivered : s.commands_lost)++;
    }
    s.reports = static_cast<int>(rover.ground.packets().size());
    for (const auto& f : rover.motors.faults()) {
        s.faults.push_back(format_time(f.time) + " s motor " + motor_name(f.motor) + " both lines high");
    }
    for (const auto& f : rover.chip.faults.all()) s.faults.push_back(format_time(f.time) + " s " + describe(f));
    const Rover::CoreRecord& core = rover.core_record();
    // Only the first exception is spelled out, with the total beside it, so a firmware that keeps
    // faulting adds one line and not thousands; resets are handled the same way.
    if (core.first_exception) {
        s.faults.push_back(format_time(core.first_exception->time) + " s " + core.first_exception->text + " (" +
                           std::to_string(core.exceptions) + " exceptions in all)");
    }
    if (core.first_reset) {
        s.faults.push_back(format_time(core.first_reset->time) + " s " + core.first_reset->text + " (" +
                           std::to_string(core.resets) + " resets in all)");
    }
    if (rover.engine().halted()) s.faults.push_back("firmware halted: " + rover.engine().halt_reason());
    // UART6 overruns while no capture is armed are expected (nobody reads the GPS then);
    // the radio's port must never lose a byte.
    if (auto lost = rover.chip.uart2.bytes_lost_to_overrun()) {
        s.faults.push_back("UART2: " + std::to_string(lost) + " bytes from the radio module lost to overrun");
    }
    return s;
}

std::string format_summary(const RunSummary& s) {
    std::string out = "summary: " + std::to_string(s.commands_sent) + " ground commands sent (" +
                      std::to_string(s.commands_delivered) + " delivered to the rover, " +
                      std::to_string(s.commands_lost) + " lost on the air); " + std::to_string(s.reports) +
                      " position reports received at the ground station\n";
    // A run without faults ends here with a fixed line, so no count of 0 is printed.
    if (s.faults.empty()) return out + "faults seen: none\n";
    out += "faults seen: " + std::to_string(s.faults.size()) + "\n";
    for (const auto& f : s.faults) out += "  " + f + "\n";
    return out;
}

std::string format_handler_table(const InstructionProfile& profile) {
    char line[160];
    // The header and the rows below use the same column widths, so a change to one format needs
    // the same change in the other. With no field over its width, a line takes 83 characters and
    // its newline.
    std::snprintf(line, sizeof line, "  %-6s %-32s %8s %10s %10s %10s\n", "vector", "handler", "runs", "min", "median",
                  "max");
    std::string out = line;
    for (const auto& [vector, h] : profile.handlers) {
        // Sorted in a copy: the profile is const and its runs stay in the order they were
        // recorded.
        std::vector<std::uint64_t> runs = h.instructions;
        std::sort(runs.begin(), runs.end());
        // For an even number of runs this is the upper of the two middle values: 10, 20, 30, 40
        // gives index 2, so 30. No recorded runs give 0 instead of a read past the end.
        std::uint64_t median = runs.empty() ? 0 : runs[runs.size() / 2];
        std::snprintf(line, sizeof line, "  %-6d %-32s %8llu %10llu %10llu %10llu\n", vector,
                      h.name.empty() ? "?" : h.name.c_str(), static_cast<unsigned long long>(h.runs),
                      static_cast<unsigned long long>(h.instructions_min), static_cast<unsigned long long>(median),
                      static_cast<unsigned long long>(h.instructions_max));
        out += line;
    }
    return out;
}

}  // namespace sim
