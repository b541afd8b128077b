// rover-soak: runs one rover for hours of simulated time under random operator traffic and
// checks it all the way (soak.h; its oracle, soak_checker.h); prints one summary line (and what
// was not delivered, not obeyed, and every violation below it) and exits 1 on any violation, 2
// on a usage error.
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
#include "world/duration.h"
#include "world/user_input.h"

namespace {

// Hours as a decimal number, exact to the millisecond.
sim::Time parse_hours(const std::string& text) {
    const std::string why = "bad number of hours '" + sim::shown(text) + "' (e.g. 24, 0.25; at most 2500)";
    // Digits and points only, because an "s" is appended below: "5m" would otherwise turn into
    // "5ms".
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) throw tools::UsageError(why);
    auto t = sim::parse_duration(text + "s");
    // The limit is divided rather than the value multiplied, so the product below cannot pass
    // kMaxDuration. "0.25" is read as 0.25 s and returned as 900 s, a quarter of an hour.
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
        // Thrown again with the whole argument and the A-B form, since whole_number saw only one
        // half of it.
        throw tools::UsageError(why);
    }
    // The order is tested first because the unsigned difference would wrap if `to` were smaller.
    // The difference is one less than the number of seeds: 1-100000 gives 99999 and passes,
    // 1-100001 gives 100000 and is refused.
    if (to < from || to - from >= 100000) throw tools::UsageError(why);
    return {from, to};
}

// FROM-TO in seconds: the rover's timeline in that stretch, on stderr.
void parse_trace(const std::string& v, soak::Config& config) {
    auto dash = v.find('-');
    auto seconds = [](const std::string& t) {
        // The same guard as in parse_hours: the unit is appended here, so the text may not bring
        // one of its own.
        return t.empty() || t.find_first_not_of("0123456789.") != std::string::npos ? std::nullopt
                                                                                      : sim::parse_duration(t + "s");
    };
    // Without a dash both ends stay empty, so that case falls into the one error below. Equal ends
    // are accepted.
    auto from = dash == std::string::npos ? std::nullopt : seconds(v.substr(0, dash));
    auto to = dash == std::string::npos ? std::nullopt : seconds(v.substr(dash + 1));
    if (!from || !to || *to < *from) {
        throw tools::UsageError("bad --trace '" + sim::shown(v) + "' (FROM-TO in seconds, e.g. 1000-1010)");
    }
    // The stream doubles as the sign that --trace was given: main tests it to refuse the option
    // together with --seeds.
    config.trace = stderr;
    config.trace_from = *from;
    config.trace_to = *to;
}

// What the command line sets, gathered in one object because the option handlers keep a reference
// to it; it has to outlive the parsing. The two flags record that an option was present, which the
// values cannot show: --seed 1 would look the same as the default seed.
struct Choices {
    soak::Config config;
    tools::BuildChoice build;  // --firmware, --link, --engine
    std::optional<std::pair<std::uint64_t, std::uint64_t>> seeds;
    int jobs = 1;
    bool hours_given = false, seed_given = false;
};

// rover-soak's options, taken into `c`.
std::vector<tools::Option> option_list(Choices& c) {
    using tools::Option;
    std::vector<Option> list = {
        {"--hours", "H", "simulated hours, e.g. 24", "simulated hours to run, e.g. 24, 0.25 (at most 2500)",
         [&c](const std::string& v) {
             c.config.duration = parse_hours(v);
             c.hours_given = true;
         },
         Option::Usage::required},
        {"--seed", "S", "a whole number", "seed of the random traffic (default 1); a seed repeats exactly",
         [&c](const std::string& v) {
             c.config.seed = tools::whole_number("seed", v, UINT64_MAX);
             c.seed_given = true;
         }},
        {"--seeds", "A-B", "A-B", "one soak per seed from A to B: each one's summary line, then the total",
         [&c](const std::string& v) { c.seeds = parse_seeds(v); }},
        {"--jobs", "N", "1 to 1024", "with --seeds: up to N soaks at once (default 1)",
         [&c](const std::string& v) {
             const std::string why = "bad --jobs '" + sim::shown(v) + "' (1 to 1024)";
             std::uint64_t n = 0;
             try {
                 n = tools::whole_number("--jobs", v, 1024);
             } catch (const tools::UsageError&) {
                 throw tools::UsageError(why);
             }
             // whole_number has only been given the upper bound, so zero is refused here. A
             // run_seed_range with no jobs would start nothing and loop without end.
             if (n < 1) throw tools::UsageError(why);
             c.jobs = static_cast<int>(n);
         }},
    };
    for (auto& o : c.build.options()) list.push_back(std::move(o));
    std::vector<Option> more = {
        {"--no-silences", "", "",
         "never silence the radio module (by default it is now and then: it swallows its answers, a reception line "
         "included)",
         [&c](const std::string&) { c.config.silences = false; }},
        // The default; kept for the scripts that name it.
        {"--silences", "", "", "", [&c](const std::string&) { c.config.silences = true; }},
        {"--trace", "FROM-TO", "FROM-TO in seconds",
         "the rover's timeline between these seconds, on stderr (to look into a violation)",
         [&c](const std::string& v) { parse_trace(v, c.config); }},
    };
    list.insert(list.end(), more.begin(), more.end());
    return list;
}

}  // namespace

// Settles every option before any soak runs, then takes one of two ways: a range of seeds in child
// processes, or a single soak in this process. Both end in 0 when all passed and 1 when not; a
// usage error leaves earlier, through usage_error.
int main(int argc, char** argv) {
    Choices c;
    soak::Config& config = c.config;
    try {
        const tools::OptionTable options("rover-soak", option_list(c));
        if (!options.parse(argc, argv)) return 0;  // --help or --version
        if (!c.hours_given) throw tools::UsageError("--hours is needed");
        // These two name or follow one single run, which a range does not have. --jobs without
        // --seeds is accepted and has no effect.
        if (c.seeds && (c.seed_given || config.trace)) {
            throw tools::UsageError("--seeds runs a range of seeds: not with --seed or --trace");
        }
        // Still inside the try, so a UsageError raised while the build is settled ends like any
        // other bad option.
        config.engine = c.build.engine;
        config.build = c.build.build();
    } catch (const tools::UsageError& e) {
        return tools::usage_error("rover-soak", e.what());
    }
    const auto& seeds = c.seeds;
    const int jobs = c.jobs;
    // Asked once, before either way is taken, so a range does not fork its children just to have
    // each of them fail for the same reason.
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
        // Taken before the result is formatted and printed, so it covers the soak alone.
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fputs(soak::format_result(config, result).c_str(), stdout);
        std::printf("  wall time %.1f s\n", wall);
        return result.passed() ? 0 : 1;
    } catch (const std::exception& e) {
        // A soak that throws has no result to print; it exits with 1, as one with violations does.
        std::fprintf(stderr, "rover-soak: %s\n", e.what());
        return 1;
    }
}
