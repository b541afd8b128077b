// A host module loaded once and powered up again and again: every power-up starts from the
// module's initial globals and runs exactly as a fresh private copy does, whatever the run
// before it left behind; one engine runs it at a time.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "engines/engine_factory.h"
#include "host/host_engine.h"
#include "support/fixtures.h"
#include "world/demonstration.h"
#include "world/duration.h"
#include "world/rover.h"
#include "world/scenario.h"
#include "world/scenario_run.h"

namespace {

using sim::kMillisecond;
using sim::kSecond;

// Adapts a loaded module to the maker a Rover takes. The lambda holds the module by reference, so
// the module must outlive the maker and the engines made from it. The build argument is ignored:
// the caller loads the module for the same build it gives the Rover.
sim::EngineMaker from(sim::HostModule& module) {
    return [&module](sim::Chip& chip, const sim::FirmwareBuild&) { return std::make_unique<sim::HostEngine>(chip, module); };
}

// The demonstration's first 12 s: handshake, D1, D2 round an obstacle, D3, flight mode.
struct Traces {
    std::string console, radio_tx, timeline;
};
// The rover is local, so its engine is gone when this returns and the next call can power up the
// same module; the traces are copied out before that.
Traces demonstration(const sim::EngineMaker& maker, const sim::FirmwareBuild& build) {
    sim::Rover rover(maker, build);
    sim::ScenarioError error{};
    auto scenario = sim::parse_scenario_text(sim::kDemonstration, error);
    EXPECT_TRUE(scenario) << error.message;
    sim::run_scenario(rover, *scenario, 12 * kSecond);
    Traces run{rover.console(), rover.radio_tx(), {}};
    for (const auto& e : rover.timeline.entries()) run.timeline += sim::format_time(e.time) + " " + e.source + " " + e.text + "\n";
    EXPECT_TRUE(rover.chip.faults.all().empty());
    return run;
}

class HostModulePowerUps : public ::testing::TestWithParam<sim::FirmwareBuild> {};

TEST_P(HostModulePowerUps, EachPowerUpRunsAsAFreshCopyDoes) {
    const sim::FirmwareBuild build = GetParam();
    const Traces fresh = demonstration(sim::host_engine, build);
    // Without this, two runs that both printed nothing would compare equal and pass.
    ASSERT_FALSE(fresh.console.empty());
    sim::HostModule module(sim::host_module_path(build));
    // Pass 0 is the module's first power-up; passes 1 and 2 each follow a full 12 s run that has
    // changed its globals.
    for (int i = 0; i < 3; ++i) {
        const Traces again = demonstration(from(module), build);
        EXPECT_EQ(again.console, fresh.console) << "power-up " << i;
        EXPECT_EQ(again.radio_tx, fresh.radio_tx) << "power-up " << i;
        EXPECT_EQ(again.timeline, fresh.timeline) << "power-up " << i;
    }
}

TEST_P(HostModulePowerUps, GlobalsWrittenInOneRunAreBackAtTheirInitialValuesInTheNext) {
    const sim::FirmwareBuild build = GetParam();
    sim::HostModule module(sim::host_module_path(build));
    // Kept outside the block below, whose end destroys the first rover: the module takes one
    // engine at a time, so that must happen before the next is built.
    char initial[3] = {};
    {
        sim::Rover rover(from(module), build);
        ASSERT_TRUE(rover.engine().read_global("GPS_state_check", initial, 3));
        const char scribble[3] = {'a', 'b', 'c'};
        ASSERT_TRUE(rover.engine().write_global("GPS_state_check", scribble, 3));
        rover.run_until(50 * kMillisecond);
    }
    sim::Rover next(from(module), build);
    char now[3] = {};
    ASSERT_TRUE(next.engine().read_global("GPS_state_check", now, 3));
    EXPECT_EQ(std::string(now, 3), std::string(initial, 3));
    // The comparison above would also hold if both power-ups began with the same wrong bytes; the
    // literal rules that out.
    EXPECT_EQ(std::string(now, 3), "XXX");
}

INSTANTIATE_TEST_SUITE_P(Builds, HostModulePowerUps,
                         ::testing::Values(sim::FirmwareBuild{"rover_firmware", "production"},
                                           sim::FirmwareBuild{"rover_firmware_two", "debug"}),
                         support::build_name);

TEST(HostModule, OneEngineAtATime) {
    sim::HostModule module(sim::host_module_path({}));
    sim::Chip chip;
    auto first = std::make_unique<sim::HostEngine>(chip, module);
    // A chip of its own, so the module is all that the two engines share.
    sim::Chip other;
    EXPECT_THROW(sim::HostEngine(other, module), std::logic_error);
    first.reset();
    // This also shows that the refused attempt above left no claim on the module.
    EXPECT_NO_THROW(sim::HostEngine(other, module));
}

TEST(HostModule, AMissingFileIsRefused) {
    EXPECT_THROW(sim::HostModule("/nonexistent/rover_firmware-production.so"), std::runtime_error);
}

}  // namespace
