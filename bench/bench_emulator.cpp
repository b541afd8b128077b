// Speed of the emulator front-end: simulated seconds per wall second of a cross-built image on
// the emulated core, on the built-in demonstration, the first minute of a working day and a
// quiet rover in continuous reception, as rover-sim --engine emu runs them (repetitions of
// waits skipped), and a few seconds of each without skipping for comparison; then the core's
// own rate with skipping off (instructions run per wall second) beside the host engine's rate
// on the same stretch, in the same run. Needs the images (./scripts/build-images or
// ./scripts/test builds them); built only where the emulator is.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <utility>

#include "emu/emu_engine.h"
#include "engines/engine_factory.h"
#include "world/demonstration.h"
#include "world/rover.h"
#include "world/scenario.h"
#include "world/scenario_run.h"

namespace {

// The first minute of a working day: the radio handshake, timed drives, deploy drives with
// obstacles appearing and clearing, servo moves, flight mode with position reports, back to
// continuous reception, and a last drive.
constexpr const char* kWorkingDay = R"(# the first minute of a working day
at 0s      radio boot
at 0s      gps fix 5129.3051 N 00007.6543 W 41.7
at 0s      lidar distance 300
at 3s      ground send D1        # timed drive
at 6s      ground send D2        # deploy drive, clear ahead
at 8s      lidar distance 60     # obstacle
at 9.5s    lidar distance 250    # clear
at 11s     ground send D3        # stop
at 12s     ground send A1        # servo held at 1807
at 13s     ground send AD        # timed servo move, 1.66 s
at 16s     ground send D1        # timed drive
at 19s     ground send D2        # deploy drive
at 20.5s   lidar distance 70     # obstacle
at 22s     lidar distance 300    # clear
at 24s     ground send D3        # stop
at 25s     ground send AF        # flight mode: position reports, servo alternation
at 45s     ground send A5        # back to continuous reception
at 48s     ground send AD        # timed servo move
at 52s     ground send D1        # timed drive
at 56s     ground send A9        # servo at rest, timers stopped
at 60s     end
)";

constexpr const char* kContinuousReception = "at 0s radio boot\nat 0s gps off\n";
// The idle hour's rover: continuous reception with the GPS sending its sentences (each byte
// a DMA transfer into RAM that ends the main loop's wait).
constexpr const char* kIdleWithGps = "at 0s radio boot\nat 0s gps fix 5129.3051 N 00007.6543 W 41.7\n";

// What the runs without skipping measured, for the summary: instructions run and wall seconds
// (emulator), simulated and wall seconds (host), per workload.
struct CoreRate {
    double instructions = 0, emu_wall_s = 0, emu_sim_s = 0;
    double host_sim_s = 0, host_wall_s = 0;
};
CoreRate demonstration_rate, reception_rate;

// The scenario of `text`, or none with the benchmark skipped.
std::optional<sim::Scenario> parsed(benchmark::State& state, const char* text) {
    sim::ScenarioError error{};
    auto scenario = sim::parse_scenario_text(text, error);
    if (!scenario) state.SkipWithError("scenario does not parse");
    return scenario;
}

// Simulated seconds per wall second: `until` for each iteration.
void count_simulated_seconds(benchmark::State& state, sim::Time until) {
    state.counters["sim_s_per_s"] =
        benchmark::Counter(sim::to_seconds(until) * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void run_on_emulator(benchmark::State& state, const char* text, sim::Time until, bool skipping,
                     CoreRate* rate = nullptr) {
    const std::optional<sim::Scenario> scenario = parsed(state, text);
    if (!scenario) return;
    auto make = [skipping](sim::Chip& chip, const sim::FirmwareBuild& build) {
        auto engine = std::make_unique<sim::EmuEngine>(chip, sim::image_path(build));
        engine->set_wait_skipping(skipping);
        return engine;
    };
    double skipped_share = 0;
    try {
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            sim::Rover rover(make);
            sim::run_scenario(rover, *scenario, until);
            auto& emu = dynamic_cast<sim::EmuEngine&>(rover.engine());
            skipped_share = static_cast<double>(emu.skipped_instructions()) / static_cast<double>(emu.instructions());
            benchmark::DoNotOptimize(rover.console().size());
            if (rate) {
                rate->instructions += static_cast<double>(emu.instructions() - emu.skipped_instructions());
                rate->emu_wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                rate->emu_sim_s += sim::to_seconds(rover.now());
            }
        }
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return;
    }
    // The share of the instructions counted but not run.
    count_simulated_seconds(state, until);
    state.counters["skipped"] = skipped_share;
}

void BM_EmulatorDemonstration(benchmark::State& state) {
    run_on_emulator(state, sim::kDemonstration, 60 * sim::kSecond, true);
}
BENCHMARK(BM_EmulatorDemonstration)->Unit(benchmark::kMillisecond);

void BM_EmulatorWorkingDayFirstMinute(benchmark::State& state) {
    run_on_emulator(state, kWorkingDay, 60 * sim::kSecond, true);
}
BENCHMARK(BM_EmulatorWorkingDayFirstMinute)->Unit(benchmark::kMillisecond);

void BM_EmulatorContinuousReception(benchmark::State& state) {
    run_on_emulator(state, kContinuousReception, 60 * sim::kSecond, true);
}
BENCHMARK(BM_EmulatorContinuousReception)->Unit(benchmark::kMillisecond);

void BM_EmulatorIdleWithGpsFirstMinute(benchmark::State& state) {
    run_on_emulator(state, kIdleWithGps, 60 * sim::kSecond, true);
}
BENCHMARK(BM_EmulatorIdleWithGpsFirstMinute)->Unit(benchmark::kMillisecond);

// Every instruction run: five simulated seconds each, and the same stretch on the host engine.
void BM_EmulatorDemonstrationWithoutSkipping(benchmark::State& state) {
    run_on_emulator(state, sim::kDemonstration, 5 * sim::kSecond, false, &demonstration_rate);
}
BENCHMARK(BM_EmulatorDemonstrationWithoutSkipping)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_EmulatorContinuousReceptionWithoutSkipping(benchmark::State& state) {
    run_on_emulator(state, kContinuousReception, 5 * sim::kSecond, false, &reception_rate);
}
BENCHMARK(BM_EmulatorContinuousReceptionWithoutSkipping)->Unit(benchmark::kMillisecond)->Iterations(1);

void run_on_host(benchmark::State& state, const char* text, sim::Time until, CoreRate& rate) {
    const std::optional<sim::Scenario> scenario = parsed(state, text);
    if (!scenario) return;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        sim::Rover rover(sim::host_engine);
        sim::run_scenario(rover, *scenario, until);
        benchmark::DoNotOptimize(rover.console().size());
        rate.host_wall_s += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rate.host_sim_s += sim::to_seconds(rover.now());
    }
    count_simulated_seconds(state, until);
}

void BM_HostDemonstration(benchmark::State& state) {
    run_on_host(state, sim::kDemonstration, 5 * sim::kSecond, demonstration_rate);
}
BENCHMARK(BM_HostDemonstration)->Unit(benchmark::kMillisecond);

void BM_HostContinuousReception(benchmark::State& state) {
    run_on_host(state, kContinuousReception, 5 * sim::kSecond, reception_rate);
}
BENCHMARK(BM_HostContinuousReception)->Unit(benchmark::kMillisecond);

void print_core_rates() {
    std::printf("\nthe emulator's core with skipping off, beside the host engine on the same five simulated seconds\n");
    std::printf("  %-22s %22s %16s %16s\n", "workload", "emu instructions/s", "emu sim s/s", "host sim s/s");
    for (const auto& [name, r] : {std::pair<const char*, const CoreRate&>{"demonstration", demonstration_rate},
                                  {"continuous reception", reception_rate}}) {
        if (r.emu_wall_s <= 0 || r.host_wall_s <= 0) continue;
        std::printf("  %-22s %20.1f M %16.3f %16.1f\n", name, r.instructions / r.emu_wall_s / 1e6, r.emu_sim_s / r.emu_wall_s,
                    r.host_sim_s / r.host_wall_s);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    print_core_rates();
    benchmark::Shutdown();
    return 0;
}
