// rover-soak: runs one rover for hours of simulated time under random operator traffic and
// checks it all the way (soak.h); prints one summary line (and what was not delivered, not
// obeyed, and every violation below it) and exits 1 on any violation, 2 on a usage error.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "seed_range.h"
#include "soak.h"
#include "version.h"
#include "world/duration.h"

namespace {

constexpr int kUsageError = 2;

void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: rover-soak --hours H [--seed S | --seeds A-B [--jobs N]] [--engine host|emu] [--firmware rover_firmware|rover_firmware_two]\n"
                 "                  [--link production|debug] [--silences] [--trace FROM-TO] | --help | --version\n"
                 "  --hours     simulated hours to run, e.g. 24, 0.25 (at most 2500)\n"
                 "  --seed      seed of the random traffic (default 1); a seed repeats exactly\n"
                 "  --seeds A-B one soak per seed from A to B: each one's summary line, then the total\n"
                 "  --jobs N    with --seeds: up to N soaks at once (default 1)\n"
                 "  --engine    host (default) or emu (the cross-built image on the emulated core)\n"
                 "  --firmware  firmware variant (default rover_firmware)\n"
                 "  --link      production (default) or debug\n"
                 "  --silences  also silence the radio module now and then (it swallows its answers)\n"
                 "  --trace FROM-TO  the rover's timeline between these seconds, on stderr (to look\n"
                 "              into a violation)\n");
}

// Hours as a decimal number, exact to the millisecond.
bool parse_hours(const std::string& text, sim::Time& out) {
    auto t = sim::parse_duration(text + "s");
    if (!t || *t <= 0 || *t > sim::kMaxDuration / 3600) return false;
    out = *t * 3600;
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    soak::Config config;
    std::string variant = "rover_firmware", link = "production";
    bool hours_given = false;
    bool seed_given = false;
    std::optional<std::pair<unsigned long long, unsigned long long>> seeds;
    long jobs = 1;
    // A whole number in `text`, nothing else.
    auto whole = [](const std::string& text, unsigned long long& out) {
        char* end = nullptr;
        out = std::strtoull(text.c_str(), &end, 10);
        return !text.empty() && *end == '\0' && text[0] != '-' && text[0] != '+';
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        }
        if (a == "--version") {
            std::fputs(rover_tools::version_line("rover-soak").c_str(), stdout);
            return 0;
        }
        if (a == "--silences") {
            config.silences = true;
            continue;
        }
        if (i + 1 >= args.size()) {
            std::fprintf(stderr, "rover-soak: %s needs a value\n", a.c_str());
            usage(stderr);
            return kUsageError;
        }
        const std::string& v = args[++i];
        if (a == "--hours") {
            if (!parse_hours(v, config.duration)) {
                std::fprintf(stderr, "rover-soak: bad number of hours '%s' (e.g. 24, 0.25; at most 2500)\n", v.c_str());
                return kUsageError;
            }
            hours_given = true;
        } else if (a == "--seed") {
            char* end = nullptr;
            unsigned long long seed = std::strtoull(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || v[0] == '-') {
                std::fprintf(stderr, "rover-soak: bad seed '%s' (a whole number)\n", v.c_str());
                return kUsageError;
            }
            config.seed = seed;
            seed_given = true;
        } else if (a == "--seeds") {
            const auto dash = v.find('-');
            unsigned long long from = 0, to = 0;
            if (dash == std::string::npos || !whole(v.substr(0, dash), from) || !whole(v.substr(dash + 1), to) ||
                to < from || to - from >= 100000) {
                std::fprintf(stderr, "rover-soak: bad --seeds '%s' (A-B, whole numbers, A <= B, e.g. 1-8)\n", v.c_str());
                return kUsageError;
            }
            seeds.emplace(from, to);
        } else if (a == "--jobs") {
            unsigned long long n = 0;
            if (!whole(v, n) || n < 1 || n > 1024) {
                std::fprintf(stderr, "rover-soak: bad --jobs '%s' (1 to 1024)\n", v.c_str());
                return kUsageError;
            }
            jobs = static_cast<long>(n);
        } else if (a == "--engine") {
            auto kind = sim::engine_kind_named(v);
            if (!kind) {
                std::fprintf(stderr, "rover-soak: unknown engine '%s' (host or emu)\n", v.c_str());
                return kUsageError;
            }
            config.engine = *kind;
        } else if (a == "--trace") {
            // FROM-TO in seconds: the rover's timeline in that stretch, on stderr.
            auto dash = v.find('-');
            auto from = dash == std::string::npos ? std::nullopt : sim::parse_duration(v.substr(0, dash) + "s");
            auto to = dash == std::string::npos ? std::nullopt : sim::parse_duration(v.substr(dash + 1) + "s");
            if (!from || !to || *to < *from) {
                std::fprintf(stderr, "rover-soak: bad --trace '%s' (FROM-TO in seconds, e.g. 1000-1010)\n", v.c_str());
                return kUsageError;
            }
            config.trace = stderr;
            config.trace_from = *from;
            config.trace_to = *to;
        } else if (a == "--firmware") {
            variant = v;
        } else if (a == "--link") {
            link = v;
        } else {
            std::fprintf(stderr, "rover-soak: unknown argument '%s'\n", a.c_str());
            usage(stderr);
            return kUsageError;
        }
    }
    if (!hours_given) {
        std::fprintf(stderr, "rover-soak: --hours is needed\n");
        usage(stderr);
        return kUsageError;
    }
    auto build = sim::FirmwareBuild::from(variant, link);
    if (!build) {
        std::fprintf(stderr, "rover-soak: unknown firmware build '%s' / '%s'\n", variant.c_str(), link.c_str());
        return kUsageError;
    }
    config.build = *build;
    if (seeds && (seed_given || config.trace)) {
        std::fprintf(stderr, "rover-soak: --seeds runs a range of seeds: not with --seed or --trace\n");
        return kUsageError;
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
