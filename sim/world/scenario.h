// Scenario files: one timed action per line, "at TIME ACTION" ('#' starts a comment), that
// script the world around the rover in simulated time:
//   radio boot | radio line TEXT | radio bytes HEX (raw, no line ending) | radio silent on|off
//   ground send HEX
//   gps fix LAT N|S LON E|W ALT | gps nofix [time] | gps off | gps on | gps line TEXT | gps talker GP|GN
//   ble N line TEXT
//   lidar distance CM | lidar absent | lidar present | lidar stuck on|off
//   accel X Y Z | accel absent | accel present | accel stuck on|off
//   altitude METRES | altimeter absent | altimeter present | altimeter refuse REG N|forever
//   call FUNCTION   (runs a firmware routine with no caller, e.g. readAlt, as bus owner; only
//                    the routines listed in scenario.cpp, callable_routines(), are accepted;
//                    a call still running when the run ends is cut short there, where the
//                    front-end can stop it: the emulator)
//   end             (stops the run)
// TIME is at most kMaxDuration (duration.h). A line holds at most kMaxScenarioLine characters and
// a scenario at most kMaxScenarioBytes; the whole file is checked before anything runs.
// scenario_actions() lists them with what each does; scenario_run.h runs a scenario.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "chip/time.h"

namespace sim {

class Rover;

inline constexpr std::size_t kMaxScenarioLine = 4096;
inline constexpr std::size_t kMaxScenarioBytes = 16u << 20;

struct ScenarioAction {
    Time at;
    int line;
    std::string text;                    // the action as written
    std::function<void(Rover&)> device;  // applied by a chip event at exactly `at`
    std::string call;                    // firmware function to call at `at` (between run slices)
    bool end = false;
};

struct Scenario {
    std::vector<ScenarioAction> actions;  // in time order (stable for equal times)
    std::optional<Time> end() const;
    Time last_time() const;
};

struct ScenarioError {
    int line;
    std::string message;
};

// Every action a scenario line can hold, from the parser's own table: its forms and what it
// does, in one line (rover-sim --actions).
struct ScenarioActionHelp {
    std::string usage;
    std::string what;
};
std::vector<ScenarioActionHelp> scenario_actions();

// Parses a scenario; on the first malformed line fills `error` and returns nothing.
std::optional<Scenario> parse_scenario(std::istream& in, ScenarioError& error);
std::optional<Scenario> parse_scenario_text(const std::string& text, ScenarioError& error);
// One action without its "at TIME" (as an operator types it during a live run), checked by the
// same rules as a scenario line; its `at` is 0. On error fills `error` and returns nothing.
std::optional<ScenarioAction> parse_action(const std::string& text, std::string& error);

}  // namespace sim
