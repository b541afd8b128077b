// The one runner of a rover through a scenario, for batch and live runs alike: device actions
// happen at their exact simulated times (chip events), firmware routine calls between run
// slices at theirs, and the run stops at its end (the time asked for or the scenario's "end",
// whichever comes first). Every call, a scenario's or one an operator types, is given up at
// the run's end if it has not returned by then (where the front-end can stop it: the
// emulator); a run with no end (a live run until told) gives its calls no deadline.
// With a slice, the run pauses at every multiple of it to let its reader take out what has
// piled up (`pause`) and, in a live run, to wait for the wall clock and take the typed lines
// (`between`, live_run.h); the pauses change nothing the run does.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "chip/time.h"
#include "scenario.h"

namespace sim {

class Rover;

class ScenarioRun {
public:
    // `until`: the time the run ends at (none: only a scenario's end or `between` ends it);
    // `slice`: the distance between two pauses (0: none).
    ScenarioRun(Rover& rover, std::optional<Time> until, Time slice = 0);

    // A scenario's actions: its device actions scheduled at their times, its calls kept for
    // theirs (those after the run's end dropped); its end ends the run.
    void schedule(const Scenario& scenario);
    // One action now, between slices (a typed line): a device action applied at the time the
    // chip stands at, a call made at once.
    void apply(const ScenarioAction& action);

    // The time the run ends at, if it has one.
    std::optional<Time> end() const { return end_; }

    // Runs to the end. At each pause the open console line is entered if it has been quiet
    // for Rover::kConsoleQuiet, then `pause(rover)`, then `between()`: false from it ends the
    // run there. Returns true when the run reached its end, false when `between` ended it.
    // Either way a console line still open is entered.
    bool run(const std::function<void(Rover&)>& pause = {}, const std::function<bool()>& between = {});

private:
    void call(const std::string& routine);

    Rover& rover_;
    std::optional<Time> end_;
    Time slice_;
    std::vector<ScenarioAction> calls_;  // the scenarios' calls, in time order
    std::size_t next_call_ = 0;
    Time next_pause_ = 0;  // the next multiple of the slice to pause at
};

// A batch run: `rover` through the scenario until `until` (or the scenario's end).
void run_scenario(Rover& rover, const Scenario& scenario, Time until);
// The same run, paused at every multiple of `slice` of simulated time to call `pause(rover)`
// (where a long run's reader takes out what would otherwise pile up); the run is the same as
// without the pauses.
void run_scenario(Rover& rover, const Scenario& scenario, Time until, Time slice,
                  const std::function<void(Rover&)>& pause);

}  // namespace sim
