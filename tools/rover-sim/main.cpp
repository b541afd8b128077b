// rover-sim: powers up one firmware build on the virtual rover, runs it for a stretch of
// simulated time and prints the timeline; optional files get the exact byte traces.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "world/duration.h"
#include "world/firmware_build.h"
#include "world/rover.h"

namespace {

constexpr int kUsageError = 2;

void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: rover-sim [--firmware rover_firmware|rover_firmware_two] [--link production|debug]\n"
                 "                 [--for DURATION] [--console FILE]\n"
                 "  --firmware  firmware variant (default rover_firmware)\n"
                 "  --link      production or in-circuit-debugger link (default production)\n"
                 "  --for       simulated time to run, e.g. 5s, 250ms, 1.5s, 100us (default 5s)\n"
                 "  --console   write the exact UART1 (console) byte stream to FILE\n");
}

struct Options {
    std::string variant = "rover_firmware";
    std::string link = "production";
    sim::Time duration = 5 * sim::kSecond;
    std::string console_file;
};

bool write_file(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](const char* what) -> std::optional<std::string> {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "rover-sim: %s needs a value (%s)\n", a.c_str(), what);
                return std::nullopt;
            }
            return args[++i];
        };
        if (a == "-h" || a == "--help") {
            usage(stdout);
            return 0;
        } else if (a == "--firmware") {
            auto v = value("rover_firmware or rover_firmware_two");
            if (!v) return kUsageError;
            opt.variant = *v;
        } else if (a == "--link") {
            auto v = value("production or debug");
            if (!v) return kUsageError;
            opt.link = *v;
        } else if (a == "--for") {
            auto v = value("a duration such as 5s");
            if (!v) return kUsageError;
            auto d = sim::parse_duration(*v);
            if (!d || *d <= 0) {
                std::fprintf(stderr, "rover-sim: bad duration '%s' (write e.g. 5s, 250ms, 1.5s, 100us)\n", v->c_str());
                return kUsageError;
            }
            opt.duration = *d;
        } else if (a == "--console") {
            auto v = value("a file name");
            if (!v) return kUsageError;
            opt.console_file = *v;
        } else {
            std::fprintf(stderr, "rover-sim: unknown argument '%s'\n", a.c_str());
            usage(stderr);
            return kUsageError;
        }
    }
    auto build = sim::FirmwareBuild::from(opt.variant, opt.link);
    if (!build) {
        std::fprintf(stderr, "rover-sim: unknown firmware build '%s' / '%s'\n", opt.variant.c_str(), opt.link.c_str());
        usage(stderr);
        return kUsageError;
    }

    try {
        sim::Rover rover(*build);
        rover.run_until(opt.duration);
        std::printf("rover-sim: %s, %s of simulated time\n", build->name().c_str(),
                    sim::format_time(opt.duration).c_str());
        for (const auto& e : rover.timeline.entries()) {
            std::printf("%s s  %-8s %s\n", sim::format_time(e.time).c_str(), e.source.c_str(), e.text.c_str());
        }
        if (rover.engine().halted()) std::printf("firmware halted: %s\n", rover.engine().halt_reason().c_str());
        if (!opt.console_file.empty() && !write_file(opt.console_file, rover.console())) {
            std::fprintf(stderr, "rover-sim: cannot write %s\n", opt.console_file.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rover-sim: %s\n", e.what());
        return 1;
    }
    return 0;
}
