// rover-soak: runs one rover for hours of simulated time under random operator traffic and
// checks it all the way (soak.h); prints one summary line (and what was not delivered, not
// obeyed, and every violation below it) and exits 1 on any violation, 2 on a usage error.
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "build_choice.h"
#include "seed_range.h"
#include "soak.h"
#include "version.h"
#include "world/duration.h"
#include "world/user_input.h"

namespace {

void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: rover-soak --hours H [--seed S | --seeds A-B [--jobs N]] [--engine host|emu] [--firmware rover_firmware|rover_firmware_two]\n"
                 "                  [--link production|debug] [--no-silences] [--trace FROM-TO] | --help | --version\n"
                 "  --hours     simulated hours to run, e.g. 24, 0.25 (at most 2500)\n"
                 "  --seed      seed of the random traffic (default 1); a seed repeats exactly\n"
                 "  --seeds A-B one soak per seed from A to B: each one's summary line, then the total\n"
                 "  --jobs N    with --seeds: up to N soaks at once (default 1)\n"
                 "  --engine    host (default) or emu (the cross-built image on the emulated core)\n"
                 "  --firmware  firmware variant (default rover_firmware)\n"
                 "  --link      production (default) or debug\n"
                 "  --no-silences  never silence the radio module (by default it is now and then: it\n"
                 "              swallows its answers, a reception line included)\n"
                 "  --trace FROM-TO  the rover's timeline between these seconds, on stderr (to look\n"
                 "              into a violation)\n");
}

// Hours as a decimal number, exact to the millisecond.
sim::Time parse_hours(const std::string& text) {
    const std::string why = "bad number of hours '" + sim::shown(text) + "' (e.g. 24, 0.25; at most 2500)";
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) throw tools::UsageError(why);
    auto t = sim::parse_duration(text + "s");
    if (!t || *t <= 0 || *t > sim::kMaxDuration / 3600) throw tools::UsageError(why);
    return *t * 3600;
}

// A-B: whole numbers, A <= B, at most 100000 seeds.
std::pair<std::uint64_t, std::uint64_t> parse_seeds(const std::string& v) {
    const std::string why = "bad --seeds '" + sim::shown(v) + "' (A-B, whole numbers, A <= B, e.g. 1-8)";
    const auto dash = v.find('-');
    if (dash == std::string::npos) throw tools::UsageError(why);
    std::uint64_t from = 0, to = 0;
    try {
        from = tools::whole_number("--seeds", v.substr(0, dash), UINT64_MAX);
        to = tools::whole_number("--seeds", v.substr(dash + 1), UINT64_MAX);
    } catch (const tools::UsageError&) {
        throw tools::UsageError(why);
    }
    if (to < from || to - from >= 100000) throw tools::UsageError(why);
    return {from, to};
}

// FROM-TO in seconds: the rover's timeline in that stretch, on stderr.
void parse_trace(const std::string& v, soak::Config& config) {
    auto dash = v.find('-');
    auto seconds = [](const std::string& t) {
        return t.empty() || t.find_first_not_of("0123456789.") != std::string::npos ? std::nullopt
                                                                                      : sim::parse_duration(t + "s");
    };
    auto from = dash == std::string::npos ? std::nullopt : seconds(v.substr(0, dash));
    auto to = dash == std::string::npos ? std::nullopt : seconds(v.substr(dash + 1));
    if (!from || !to || *to < *from) {
        throw tools::UsageError("bad --trace '" + sim::shown(v) + "' (FROM-TO in seconds, e.g. 1000-1010)");
    }
    config.trace = stderr;
    config.trace_from = *from;
    config.trace_to = *to;
}

}  // namespace

int main(int argc, char** argv) {
    soak::Config config;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> seeds;
    int jobs = 1;
    try {
        tools::Args args(argc, argv);
        tools::BuildChoice choice;
        bool hours_given = false, seed_given = false;
        while (args.next()) {
            if (choice.take(args)) continue;
            if (args.is("-h") || args.is("--help")) {
                usage(stdout);
                return 0;
            } else if (args.is("--version")) {
                std::fputs(rover_tools::version_line("rover-soak").c_str(), stdout);
                return 0;
            } else if (args.is("--silences")) {
                config.silences = true;  // the default; kept for the scripts that name it
            } else if (args.is("--no-silences")) {
                config.silences = false;
            } else if (args.is("--hours")) {
                config.duration = parse_hours(args.value("simulated hours, e.g. 24"));
                hours_given = true;
            } else if (args.is("--seed")) {
                config.seed = tools::whole_number("seed", args.value("a whole number"), UINT64_MAX);
                seed_given = true;
            } else if (args.is("--seeds")) {
                seeds = parse_seeds(args.value("A-B"));
            } else if (args.is("--jobs")) {
                const std::string v = args.value("1 to 1024");
                const std::string why = "bad --jobs '" + sim::shown(v) + "' (1 to 1024)";
                std::uint64_t n = 0;
                try {
                    n = tools::whole_number("--jobs", v, 1024);
                } catch (const tools::UsageError&) {
                    throw tools::UsageError(why);
                }
                if (n < 1) throw tools::UsageError(why);
                jobs = static_cast<int>(n);
            } else if (args.is("--trace")) {
                parse_trace(args.value("FROM-TO in seconds"), config);
            } else {
                args.unknown();
            }
        }
        if (!hours_given) throw tools::UsageError("--hours is needed");
        if (seeds && (seed_given || config.trace)) {
            throw tools::UsageError("--seeds runs a range of seeds: not with --seed or --trace");
        }
        config.engine = choice.engine;
        config.build = choice.build();
    } catch (const tools::UsageError& e) {
        return tools::usage_error("rover-soak", e.what());
    }
    if (config.engine == sim::EngineKind::Emulator && !sim::emulator_available()) {
        std::fprintf(stderr, "rover-soak: --engine emu: %s\n", sim::emulator_unavailable_reason());
        return 1;
    }
    if (seeds) {
        auto start = std::chrono::steady_clock::now();
        const int status = soak::run_seed_range(config, seeds->first, seeds->second, static_cast<int>(jobs));
        std::printf("  wall time %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        return status;
    }
    try {
        auto start = std::chrono::steady_clock::now();
        soak::Result result = soak::run_soak(config);
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fputs(soak::format_result(config, result).c_str(), stdout);
        std::printf("  wall time %.1f s\n", wall);
        return result.passed() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rover-soak: %s\n", e.what());
        return 1;
    }
}
