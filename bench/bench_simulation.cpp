// Speed of the bench itself, in one run and in one process: simulated seconds per wall second
// of the working day (bench/working_day.txt), an idle hour of continuous reception and the
// built-in demonstration, on the host engine and on the emulator, next to the targets; then
// each interrupt handler's instructions on the emulator and each image's flash and RAM use.
// The emulator runs each scenario for a wall-clock budget (ROVER_BENCH_EMU_SECONDS, default
// 30) and is measured over the simulated time it reached.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engines/engine_factory.h"
#include "world/demonstration.h"
#include "world/rover.h"
#include "world/scenario.h"
#include "world/scenario_run.h"
#include "world/summary.h"

#ifndef ROVER_WORKING_DAY
#error "ROVER_WORKING_DAY must name bench/working_day.txt"
#endif
#ifndef ROVER_IMAGE_DIR
#error "ROVER_IMAGE_DIR must name the directory of the cross-built images"
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Workload {
    const char* name;
    std::string text;  // scenario-file text
    sim::Time length;
    double host_target;  // simulated seconds per wall second each engine must reach (0: none)
    double emu_target;
};

std::string read_file(const char* path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

const std::vector<Workload>& workloads() {
    static const std::vector<Workload> all = {
        {"working day", read_file(ROVER_WORKING_DAY), 600 * sim::kSecond, 4000, 100},
        {"idle hour", "at 0s radio boot\nat 0s gps fix 5129.3051 N 00007.6543 W 41.7\n", 3600 * sim::kSecond, 60000, 1000},
        {"demonstration", sim::kDemonstration, 60 * sim::kSecond, 0, 5},
    };
    return all;
}

double emulator_budget_seconds() {
    const char* s = std::getenv("ROVER_BENCH_EMU_SECONDS");
    double v = s ? std::atof(s) : 0;
    return v > 0 ? v : 30;
}

// What a benchmark measured, for the summary after the runs.
struct Result {
    double sim_per_wall = 0;
    double simulated_s = 0;  // of one run
    double events_per_sim_s = 0;
    std::optional<sim::InstructionProfile> profile;
};
std::map<std::pair<std::string, std::string>, Result> results;  // by (workload, engine)

// Runs a workload on a fresh rover, in one-second slices so that a wall-clock budget can stop
// it between two; returns the simulated time reached.
sim::Time run_once(const Workload& w, const sim::Scenario& scenario, sim::EngineKind kind, double budget_s,
                   Result& r) {
    auto start = Clock::now();
    sim::Rover rover(sim::engine_maker(kind));
    sim::Time end = std::min(w.length, scenario.end().value_or(w.length));
    std::vector<sim::ScenarioAction> pending = scenario.actions;
    sim::Time t = 0;
    while (t < end) {
        t = std::min(end, t + sim::kSecond);
        sim::Scenario due;
        std::vector<sim::ScenarioAction> later;
        for (auto& a : pending) (a.at <= t ? due.actions : later).push_back(a);
        pending = std::move(later);
        sim::run_scenario(rover, due, t);
        if (budget_s > 0 && std::chrono::duration<double>(Clock::now() - start).count() > budget_s) break;
    }
    r.events_per_sim_s = static_cast<double>(rover.chip.sched.events_run()) / sim::to_seconds(rover.now());
    r.profile = rover.engine().instruction_profile();
    benchmark::DoNotOptimize(rover.console().size());
    return rover.now();
}

void BM_Workload(benchmark::State& state, const Workload* w, sim::EngineKind kind) {
    if (kind == sim::EngineKind::Emulator && !sim::emulator_available()) {
        state.SkipWithError(sim::emulator_unavailable_reason());
        return;
    }
    sim::ScenarioError error{};
    auto scenario = sim::parse_scenario_text(w->text, error);
    if (!scenario) {
        state.SkipWithError(("scenario line " + std::to_string(error.line) + ": " + error.message).c_str());
        return;
    }
    double budget = kind == sim::EngineKind::Emulator ? emulator_budget_seconds() : 0;
    Result r;
    double simulated = 0;
    for (auto _ : state) {
        sim::Time reached = run_once(*w, *scenario, kind, budget, r);
        simulated += sim::to_seconds(reached);
        r.simulated_s = sim::to_seconds(reached);
    }
    state.counters["sim_s_per_s"] = benchmark::Counter(simulated, benchmark::Counter::kIsRate);
    state.counters["simulated_s"] = r.simulated_s;
    state.counters["events_per_sim_s"] = r.events_per_sim_s;
    const double target = kind == sim::EngineKind::Host ? w->host_target : w->emu_target;
    if (target > 0) state.counters["target"] = target;
    r.sim_per_wall = 0;  // filled in from the reporter's numbers below
    results[{w->name, sim::engine_name(kind)}] = r;
}

// Keeps each run's rate (simulated seconds per wall second) as the console reporter prints it.
class Reporter : public benchmark::ConsoleReporter {
public:
    Reporter() : ConsoleReporter(::isatty(1) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& run : runs) {
            auto it = run.counters.find("sim_s_per_s");
            if (it == run.counters.end()) continue;
            for (auto& [key, r] : results) {
                if (run.benchmark_name().find(label(key.first, key.second)) != std::string::npos)
                    r.sim_per_wall = it->second.value;
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }
    static std::string label(const std::string& workload, const std::string& engine) {
        std::string s = workload + "/" + engine;
        std::replace(s.begin(), s.end(), ' ', '_');
        return s;
    }
};

void print_speeds() {
    std::printf("\nsimulated seconds per wall second (host: whole runs; emu: the first simulated seconds a %.0f s\n"
                "wall-clock budget reached)\n",
                emulator_budget_seconds());
    std::printf("  %-14s %-5s %14s %12s %14s %12s\n", "workload", "engine", "sim s/wall s", "simulated s",
                "events/sim s", "target");
    for (const auto& w : workloads()) {
        for (const char* engine : {"host", "emu"}) {
            auto it = results.find({w.name, engine});
            if (it == results.end()) continue;
            const Result& r = it->second;
            const double goal = std::string(engine) == "host" ? w.host_target : w.emu_target;
            std::string target = goal > 0 ? ">= " + std::to_string(static_cast<int>(goal)) +
                                                (r.sim_per_wall >= goal ? " met" : " NOT met")
                                          : "";
            std::printf("  %-14s %-5s %14.1f %12.1f %14.0f %12s\n", w.name, engine, r.sim_per_wall, r.simulated_s,
                        r.events_per_sim_s, target.c_str());
        }
    }
}

// UART2 (the radio module) receive: its vector and the instructions one byte may cost.
constexpr int kRadioVector = 32;
constexpr unsigned long long kRadioHandlerTarget = 64;

void print_profiles() {
    for (const auto& w : workloads()) {
        auto it = results.find({w.name, "emu"});
        if (it == results.end() || !it->second.profile) continue;
        const sim::InstructionProfile& p = *it->second.profile;
        std::printf("\ninstructions per handler run on the emulator, %s (first %.1f simulated s)\n", w.name,
                    it->second.simulated_s);
        std::fputs(sim::format_handler_table(p).c_str(), stdout);
        double share = p.total ? 100.0 * static_cast<double>(p.main) / static_cast<double>(p.total) : 0;
        std::printf("  main loop: %.2f %% of %llu instructions\n", share, static_cast<unsigned long long>(p.total));
        auto radio = p.handlers.find(kRadioVector);
        if (radio != p.handlers.end()) {
            std::printf("  radio receive handler: at most %llu instructions a run, target <= %llu %s\n",
                        static_cast<unsigned long long>(radio->second.instructions_max), kRadioHandlerTarget,
                        radio->second.instructions_max <= kRadioHandlerTarget ? "met" : "NOT met");
        }
    }
}

// The size reports the cross build writes beside each image (build/images/<build>.size).
void print_image_sizes() {
    std::printf("\nflash and RAM use of each image (%s/*.size)\n", ROVER_IMAGE_DIR);
    for (const sim::FirmwareBuild& b : sim::FirmwareBuild::all()) {
        const std::string name = b.name();
        const char* build = name.c_str();
        std::string path = std::string(ROVER_IMAGE_DIR) + "/" + build + ".size";
        std::ifstream in(path);
        if (!in) {
            std::printf("  %s: no size report (build the images: ./scripts/build-images)\n", build);
            continue;
        }
        std::string line;
        while (std::getline(in, line)) {
            std::printf("  %s\n", line.c_str());
            // "  program flash: N of ...": the budget is 18 KB.
            unsigned long bytes = 0;
            if (std::sscanf(line.c_str(), " program flash: %lu", &bytes) == 1) {
                std::printf("    program flash target <= 18432 bytes: %s\n", bytes <= 18432 ? "met" : "NOT met");
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (const auto& w : workloads()) {
        for (auto kind : {sim::EngineKind::Host, sim::EngineKind::Emulator}) {
            auto* b = benchmark::RegisterBenchmark(Reporter::label(w.name, sim::engine_name(kind)).c_str(), BM_Workload,
                                                   &w, kind);
            b->Unit(benchmark::kMillisecond)->UseRealTime();
            if (kind == sim::EngineKind::Emulator) b->Iterations(1);
        }
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    print_speeds();
    print_profiles();
    print_image_sizes();
    benchmark::Shutdown();
    return 0;
}
