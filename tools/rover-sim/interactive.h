// rover-sim's live runs: --interactive (lines typed on standard input applied as the rover
// runs), --ground-pty (the ground station's radio module on a pseudo-terminal, for
// rover-ground), --console-pty (the rover's console on a pseudo-terminal), paced to real time
// at --speed. main.cpp has these options declared here for its option table, and hands the
// run over; the world builds and runs the live rover (world/live_run.h), this side prints what
// it does.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "world/rover.h"
#include "world/scenario.h"
#include "world/timeline_stream.h"
#include "world/vcd.h"

#include "option_table.h"
#include "trace_files.h"

namespace rover_sim {

struct LiveSettings {
    bool interactive = false;
    bool ground_pty = false;
    bool console_pty = false;
    bool wait_for_peer = false;  // hold the run at time 0 until a program opens each pty
    std::optional<double> speed;  // simulated seconds per wall second (default 1)
    bool wanted() const { return interactive || ground_pty || console_pty; }
};

// The live options, for rover-sim's option table, taken into `live` (which must outlive it).
std::vector<tools::Option> live_options(LiveSettings& live);

struct LiveRequest {
    LiveSettings live;
    sim::EngineMaker make_engine;
    sim::FirmwareBuild build;
    const sim::Scenario* scenario = nullptr;  // --scenario, if given: applied as the run goes
    std::string scenario_name;
    std::optional<sim::Time> duration;        // --for
    TracePaths traces;                        // --console, --radio-tx, --ground, --vcd, ...
    sim::TimelineStream::Filter keep;         // the timeline entries to print
    bool summarize_servo = false;             // a servo alternation as one line (not --all)
};

// Runs the rover live; returns rover-sim's exit status.
int run_live(const LiveRequest& request);

}  // namespace rover_sim
