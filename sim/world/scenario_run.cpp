// The runner's loop: to the next call, pause or end, whichever comes first; calls made in
// their time order once the run has reached them.
#include "scenario_run.h"

#include <algorithm>
#include <stdexcept>

#include "rover.h"

namespace sim {

ScenarioRun::ScenarioRun(Rover& rover, std::optional<Time> until, Time slice)
    : rover_(rover), end_(until), slice_(std::max<Time>(slice, 0)) {}

void ScenarioRun::schedule(const Scenario& scenario) {
    if (auto end = scenario.end()) end_ = end_ ? std::min(*end_, *end) : *end;
    for (const auto& a : scenario.actions) {
        if (end_ && a.at > *end_) continue;
        if (a.device) {
            rover_.chip.sched.at(std::max(a.at, rover_.now()), [&rover = rover_, d = a.device] { d(rover); });
        } else if (!a.call.empty()) {
            calls_.push_back(a);
        }
    }
    std::stable_sort(calls_.begin() + static_cast<std::ptrdiff_t>(next_call_), calls_.end(),
                     [](const ScenarioAction& a, const ScenarioAction& b) { return a.at < b.at; });
}

void ScenarioRun::apply(const ScenarioAction& action) {
    if (action.device) {
        action.device(rover_);
    } else if (!action.call.empty()) {
        call(action.call);
    }
}

// A call ends with the run: given up at its end, if the run has one.
void ScenarioRun::call(const std::string& routine) {
    rover_.timeline.add(rover_.now(), "scenario", "call " + routine);
    if (!rover_.engine().call_until(routine, end_.value_or(kNever))) {
        rover_.timeline.add(rover_.now(), "scenario",
                            end_ && rover_.now() >= *end_ ? "call " + routine + " cut short by the end of the run"
                                                          : "no firmware function " + routine);
    }
    // The pauses go on from where the call left the run.
    if (slice_ > 0) next_pause_ = (rover_.now() / slice_ + 1) * slice_;
}

bool ScenarioRun::run(const std::function<void(Rover&)>& pause, const std::function<bool()>& between) {
    const bool pausing = slice_ > 0 && (pause || between);
    if (!end_ && !pausing) throw std::logic_error("a run without an end needs pauses where it can be ended");
    if (pausing) next_pause_ = (rover_.now() / slice_ + 1) * slice_;
    for (;;) {
        const bool call_due = next_call_ < calls_.size();
        const Time target = call_due ? calls_[next_call_].at : end_.value_or(kNever);
        if (pausing && next_pause_ < target) {
            // A console line open at a pause stays open unless quiet: the run's end enters it.
            rover_.run_slice_until(next_pause_);
            next_pause_ += slice_;
            rover_.close_quiet_console_line();
            if (pause) pause(rover_);
            if (between && !between()) {
                rover_.run_until(rover_.now());
                return false;
            }
            continue;
        }
        rover_.run_slice_until(target);
        if (call_due) {
            const std::string routine = calls_[next_call_++].call;
            call(routine);
            continue;
        }
        rover_.run_until(*end_);
        return true;
    }
}

void run_scenario(Rover& rover, const Scenario& scenario, Time until) { run_scenario(rover, scenario, until, 0, {}); }

void run_scenario(Rover& rover, const Scenario& scenario, Time until, Time slice,
                  const std::function<void(Rover&)>& pause) {
    ScenarioRun run(rover, until, slice);
    run.schedule(scenario);
    run.run(pause);
}

}  // namespace sim
