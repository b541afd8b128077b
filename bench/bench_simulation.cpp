// Speed of the bench itself: how much simulated time the host front-end runs per wall second,
// on the built-in demonstration and on a quiet rover in continuous reception.
#include <benchmark/benchmark.h>

#include "engines/engine_factory.h"
#include "world/demonstration.h"
#include "world/rover.h"
#include "world/scenario.h"

namespace {

void run_scenario_text(benchmark::State& state, const char* text, sim::Time until) {
    sim::ScenarioError error{};
    auto scenario = sim::parse_scenario_text(text, error);
    if (!scenario) {
        state.SkipWithError("scenario does not parse");
        return;
    }
    for (auto _ : state) {
        sim::Rover rover(sim::host_engine);
        sim::run_scenario(rover, *scenario, until);
        benchmark::DoNotOptimize(rover.console().size());
    }
    // Simulated seconds per wall second.
    state.counters["sim_s_per_s"] =
        benchmark::Counter(sim::to_seconds(until) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DefaultScenario(benchmark::State& state) { run_scenario_text(state, sim::kDemonstration, 60 * sim::kSecond); }
BENCHMARK(BM_DefaultScenario)->Unit(benchmark::kMillisecond);

void BM_ContinuousReception(benchmark::State& state) {
    run_scenario_text(state, "at 0s radio boot\nat 0s gps off", 60 * sim::kSecond);
}
BENCHMARK(BM_ContinuousReception)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
