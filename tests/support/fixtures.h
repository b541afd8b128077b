// Small helpers shared by the firmware and scenario tests: a rover scripted by scenario
// text, a rover in continuous reception, on the engine a test names, and searches over traces.
// The rovers these helpers make fail their test when the run met an access the virtual chip
// does not model (a chip fault), unless the test says it provokes one.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engines/engine_factory.h"
#include "world/duration.h"
#include "world/rover.h"
#include "world/scenario.h"
#include "world/scenario_run.h"

namespace sim {
// Test names and failure messages show a build by its name.
inline void PrintTo(const FirmwareBuild& build, std::ostream* os) { *os << build.name(); }
}  // namespace sim

namespace support {

using sim::kMicrosecond;
using sim::kMillisecond;
using sim::kSecond;
using sim::Time;

// The chip faults of a run, one line each, as rover-sim lists them.
inline std::string chip_faults_text(const sim::Chip& chip) {
    std::string text;
    for (const auto& f : chip.faults.all()) text += "\n  " + sim::format_time(f.time) + " s " + sim::describe(f);
    return text;
}

// Fails the running test, at the end of the owner's life, when the chip met a fault; each
// fault's text is in the message. A test that provokes faults on purpose calls
// allow_chip_faults() and checks chip.faults itself.
class ChipFaultCheck {
public:
    explicit ChipFaultCheck(const sim::Chip* chip = nullptr) : chip_(chip) {}
    ChipFaultCheck(ChipFaultCheck&& other) noexcept : chip_(std::exchange(other.chip_, nullptr)) {}
    // Checks the run watched so far (its chip must still be alive), then watches `other`'s.
    ChipFaultCheck& operator=(ChipFaultCheck&& other) noexcept {
        check();
        chip_ = std::exchange(other.chip_, nullptr);
        return *this;
    }
    ~ChipFaultCheck() { check(); }
    void allow() { chip_ = nullptr; }

private:
    void check() const {
        if (chip_) {
            EXPECT_TRUE(chip_->faults.all().empty()) << "chip faults in the run:" << chip_faults_text(*chip_);
        }
    }
    const sim::Chip* chip_;
};

// A fresh rover of `build` with the actions of `scenario` (scenario-file syntax) scheduled.
struct ScriptedRover {
    ScriptedRover() = default;
    ScriptedRover(std::unique_ptr<sim::Rover> r, sim::Scenario s)
        : rover(std::move(r)), scenario(std::move(s)), fault_check(rover ? &rover->chip : nullptr) {}
    ScriptedRover(ScriptedRover&&) = default;
    // The run held so far is checked before its rover goes.
    ScriptedRover& operator=(ScriptedRover&& other) {
        fault_check = std::move(other.fault_check);
        rover = std::move(other.rover);
        scenario = std::move(other.scenario);
        return *this;
    }
    ~ScriptedRover() = default;

    std::unique_ptr<sim::Rover> rover;
    sim::Scenario scenario;
    ChipFaultCheck fault_check;

    // Runs to absolute simulated time `t`, applying the scenario's actions on the way.
    void run_until(Time t) { sim::run_scenario(*rover, pending(t), t); }
    sim::Rover* operator->() { return rover.get(); }
    sim::Rover& operator*() { return *rover; }
    // The test provokes chip faults on purpose and checks them itself.
    void allow_chip_faults() { fault_check.allow(); }

private:
    // Actions not yet handed to the rover and due by `t`.
    sim::Scenario pending(Time t) {
        sim::Scenario due;
        std::vector<sim::ScenarioAction> later;
        for (auto& a : scenario.actions) (a.at <= t ? due.actions : later).push_back(a);
        scenario.actions = later;
        return due;
    }
};

// `scenario_text` on a fresh rover of `build` on the `engine`.
inline ScriptedRover scripted(const std::string& scenario_text, sim::FirmwareBuild build = {},
                              sim::EngineKind engine = sim::EngineKind::Host) {
    sim::ScenarioError error{};
    auto scenario = sim::parse_scenario_text(scenario_text, error);
    if (!scenario) {
        ADD_FAILURE() << "scenario line " << error.line << ": " << error.message;
        scenario.emplace();
    }
    return ScriptedRover{std::make_unique<sim::Rover>(sim::engine_maker(engine), std::move(build)), *scenario};
}

// Time of the first timeline entry of `source` whose text contains `text`, at or after `after`.
inline std::optional<Time> first_event(const sim::Rover& rover, const std::string& source, const std::string& text,
                                       Time after = 0) {
    std::optional<Time> best;
    for (const auto& e : rover.timeline.entries()) {
        if (e.time < after || e.source != source || e.text.find(text) == std::string::npos) continue;
        if (!best || e.time < *best) best = e.time;
    }
    return best;
}

// Every build CMake makes, and their names as test-parameter names.
inline const std::vector<sim::FirmwareBuild>& kAllBuilds = sim::FirmwareBuild::all();

inline std::string build_name(const ::testing::TestParamInfo<sim::FirmwareBuild>& info) {
    std::string n = info.param.name();
    for (char& c : n) {
        if (c == '-') c = '_';
    }
    return n;
}

// One build on one engine, a test parameter of the scenarios run on both.
struct BuildOnEngine {
    sim::FirmwareBuild build;
    sim::EngineKind engine;
};

inline void PrintTo(const BuildOnEngine& r, std::ostream* os) {
    *os << r.build.name() << " on " << sim::engine_name(r.engine);
}

inline std::string build_on_engine_name(const ::testing::TestParamInfo<BuildOnEngine>& info) {
    std::string n = info.param.build.name() + "_" + sim::engine_name(info.param.engine);
    for (char& c : n) {
        if (c == '-') c = '_';
    }
    return n;
}

// A rover whose radio module has booted, whose link is in continuous reception and whose
// start-up one-shot has ended (1.056 s). The GPS receiver is off: rover_firmware would echo
// its sentences on the console in the middle of other lines.
struct RadioRover {
    explicit RadioRover(sim::FirmwareBuild build = {}, sim::EngineKind engine = sim::EngineKind::Host)
        : rover(sim::engine_maker(engine), std::move(build)) {
        rover.gps.power_off();
        rover.radio.boot();
        rover.run_until(1100 * kMillisecond);
    }
    // Sends one command byte from the ground station now and runs until the interpreter has
    // acted on it (20 ms after the module began the reception line); returns that line's start.
    Time command(std::uint8_t byte) {
        Time sent = rover.now();
        EXPECT_TRUE(rover.ground.send({byte}));
        static const char* digits = "0123456789ABCDEF";
        const std::string hex{digits[byte >> 4], digits[byte & 15]};
        const std::string line = "radio -> rover: radio_rx  " + hex;
        while (rover.now() < sent + 2 * kSecond) {
            rover.run_for(1 * kMillisecond);
            if (auto t = first_event(rover, "radio", line, sent)) {
                rover.run_until(*t + 20 * kMillisecond);
                return *t;
            }
        }
        ADD_FAILURE() << "command " << hex << " never reached the rover";
        return rover.now();
    }
    // The test provokes chip faults on purpose and checks them itself.
    void allow_chip_faults() { fault_check.allow(); }

    sim::Rover rover;
    ChipFaultCheck fault_check{&rover.chip};
};

inline int count_of(const std::string& haystack, const std::string& needle) {
    int n = 0;
    for (auto p = haystack.find(needle); p != std::string::npos; p = haystack.find(needle, p + 1)) ++n;
    return n;
}

}  // namespace support
