// Scenario files: any text through the parser rover-sim uses. A refused file names a line of
// the file; an accepted one has its actions in time order, each from a line of the file and
// each the same action when its line is parsed on its own; and it runs: its first 1.5 s of
// simulated time on a rover, where no motor may have both lines high and the chip may meet
// no access it does not model. Calls are run only for the sensor routines a scenario is meant
// to call (readLidar, readGAM, readAlt and their set-ups); other names are skipped.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "fuzz_rover.h"
#include "world/scenario.h"
#include "world/scenario_run.h"

namespace {

using namespace fuzz;

const std::set<std::string> kCallable = {"readLidar", "readGAM", "readAlt", "initializeGAM", "initializeAlt"};

int line_count(const std::string& text) {
    int n = static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    return text.empty() || text.back() == '\n' ? n : n + 1;
}

std::string line_of(const std::string& text, int number) {
    std::size_t start = 0;
    for (int i = 1; i < number; ++i) start = text.find('\n', start) + 1;
    std::size_t end = text.find('\n', start);
    return text.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    sim::ScenarioError error{};
    auto scenario = sim::parse_scenario_text(text, error);
    const int lines = line_count(text);
    if (!scenario) {
        if (error.line < 1 || error.line > lines) {
            fail(nullptr, "refused at line " + std::to_string(error.line) + " of " + std::to_string(lines));
        }
        if (error.message.empty()) fail(nullptr, "refused without a message");
        return 0;
    }

    const auto& actions = scenario->actions;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const auto& a = actions[i];
        if (a.line < 1 || a.line > lines) fail(nullptr, "action from line " + std::to_string(a.line));
        if (a.at < 0) fail(nullptr, "action at a negative time");
        if (i > 0 && (actions[i - 1].at > a.at || (actions[i - 1].at == a.at && actions[i - 1].line > a.line))) {
            fail(nullptr, "actions out of order at line " + std::to_string(a.line));
        }
        // Its own line, alone, is the same action.
        sim::ScenarioError alone_error{};
        auto alone = sim::parse_scenario_text(line_of(text, a.line), alone_error);
        if (!alone || alone->actions.size() != 1) {
            fail(nullptr, "line " + std::to_string(a.line) + " is refused on its own: " + alone_error.message);
        }
        const auto& b = alone->actions.front();
        if (b.at != a.at || b.text != a.text || b.call != a.call || b.end != a.end || !b.device != !a.device) {
            fail(nullptr, "line " + std::to_string(a.line) + " parses differently on its own");
        }
    }

    // The run: device actions at their times, the sensor routines' calls, the end.
    sim::Scenario run;
    for (const auto& a : actions) {
        if (a.call.empty() || kCallable.count(a.call)) run.actions.push_back(a);
    }
    Time until = std::min<Time>(1500 * kMillisecond, run.last_time() + 100 * kMillisecond);
    if (auto end = run.end()) until = std::min(until, *end);
    auto rover = power_up();
    sim::run_scenario(*rover, run, until);
    check_board(*rover);
    return 0;
}
