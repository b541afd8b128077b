// What a run of the rover came to, from the board's and the chip's own records (no reading of
// the firmware's console): the ground commands and their fate on the air, the position
// reports the ground station received, and every fault seen.
#pragma once

#include <string>
#include <vector>

#include "cpu/engine.h"

namespace sim {

class Rover;

struct RunSummary {
    int commands_sent = 0;
    int commands_delivered = 0;  // handed to the rover by its radio module
    int commands_lost = 0;       // not heard: the module was not listening
    int reports = 0;             // packets the ground station received
    std::vector<std::string> faults;  // one line each, with its simulated time
};

RunSummary summarize(const Rover& rover);

// The summary as rover-sim ends its timeline: a "summary:" line and the faults seen.
std::string format_summary(const RunSummary& s);

// An instruction profile's table: one line per handler (vector, name, runs, instructions
// min / median / max), under a header line; as rover-sim --profile and the benchmark print it.
std::string format_handler_table(const InstructionProfile& profile);

}  // namespace sim
