// rover-sim: powers up one firmware build on the virtual rover, runs a scenario (or the
// built-in demonstration) in simulated time and prints the timeline; options write the
// exact byte traces and a value-change dump of the pins.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "debug/gdb_session.h"
#include "engines/engine_factory.h"
#include "interactive.h"
#include "timeline_json.h"
#include "timeline_plot.h"
#include "trace_files.h"
#include "version.h"
#include "world/demonstration.h"
#include "world/duration.h"
#include "world/firmware_build.h"
#include "world/progress_line.h"
#include "world/rover.h"
#include "world/scenario.h"
#include "world/summary.h"
#include "world/timeline_kinds.h"
#include "world/timeline_stream.h"
#include "world/vcd.h"

namespace {

constexpr int kUsageError = 2;

void usage(std::FILE* out) {
    std::fprintf(out,
                 "usage: rover-sim [--firmware rover_firmware|rover_firmware_two] [--link production|debug]\n"
                 "                 [--scenario FILE] [--for DURATION] [--console FILE] [--radio-tx FILE]\n"
                 "                 [--ground FILE] [--vcd FILE] [--vcd-timescale 1ps|1ns|1us] [--gtkw FILE]\n"
                 "                 [--json FILE] [--plot FILE.svg]\n"
                 "                 [--all] [--engine host|emu] [--profile] [--show KIND,...] | --actions\n"
                 "                 [--interactive] [--speed X] [--ground-pty] [--console-pty] [--gdb PORT]\n"
                 "                 [--stop-on-exception] | --help | --version\n"
                 "  --firmware  firmware variant (default rover_firmware)\n"
                 "  --link      production or in-circuit-debugger link (default production)\n"
                 "  --scenario  scenario file: one 'at TIME ACTION' per line (default: the built-in\n"
                 "              demonstration)\n"
                 "  --for       simulated time to run, e.g. 5s, 250ms, 1.5s, 100us (default: until the\n"
                 "              scenario's end, or 5s after its last action)\n"
                 "  --console   write the exact UART1 (console) byte stream to FILE\n"
                 "  --radio-tx  write the exact UART2 bytes the rover sent to the radio module to FILE\n"
                 "  --ground    write one line per packet the ground station received to FILE: its\n"
                 "              reception time in seconds of simulated time, a space, its bytes as hex\n"
                 "  --vcd       write a value-change dump of the pins, the serial lines and the I2C bus,\n"
                 "              and a GTKWave save file beside it (run.vcd: run.gtkw)\n"
                 "  --vcd-timescale  the dump's time unit: 1ps (default, exact), 1ns or 1us\n"
                 "  --gtkw      write the GTKWave save file to FILE instead\n"
                 "  --json      write the timeline to FILE as JSON Lines: one event a line (time, kind,\n"
                 "              source, text and the kind's fields), the summary as the last line\n"
                 "  --plot      draw the timeline to FILE as one SVG picture: lanes for the motors, the\n"
                 "              servo, the multiplexer, the radio, the ground station, the console\n"
                 "  --all       also show every GPS sentence and every servo width change in the timeline\n"
                 "              (without it a repeating alternation of the servo is one line where it\n"
                 "              starts and one where it stops)\n"
                 "  --show      only these kinds in the timeline, e.g. console,radio,ground (kinds:\n"
                 "              console, radio, ground, motors, servo, mux, gps, ble, scenario, cpu)\n"
                 "  --actions   list the scenario file's actions, what each does, and exit\n"
                 "  --engine    host: the firmware compiled for the host (default); emu: the cross-built\n"
                 "              image on the emulated MIPS32 core\n"
                 "  --profile   after the run, each interrupt handler's runs and instructions\n"
                 "              (min/median/max) and the main loop's share (emu only)\n"
                 "  --gdb       with --engine emu: a GDB remote server on localhost:PORT (0: a free port,\n"
                 "              printed on stderr); the run waits for the debugger before the first\n"
                 "              instruction, and simulated time stands still while it holds the core\n"
                 "  --stop-on-exception  with --engine emu: the core stops at the first exception it\n"
                 "              raises (the run goes on with the core halted, the summary says where),\n"
                 "              instead of taking it through the image's general exception vector\n"
                 "%s",
                 rover_sim::kLiveUsage);
}

struct Options {
    std::string variant = "rover_firmware";
    std::string link = "production";
    std::optional<sim::Time> duration;
    std::string scenario_file;
    std::string console_file, radio_file, ground_file, vcd_file, gtkw_file, json_file, plot_file;
    sim::VcdTimescale vcd_timescale = sim::VcdTimescale::Picosecond;
    bool all = false;
    sim::EngineKind engine = sim::EngineKind::Host;
    bool profile = false;
    std::optional<sim::TimelineKinds> show;
    bool actions = false;
    rover_sim::LiveSettings live;
    std::optional<int> gdb_port;
    bool stop_on_exception = false;
};

// `too_long`: the one error that is not a misuse of the options, so no usage text follows it.
std::optional<Options> parse_args(const std::vector<std::string>& args, bool& help, bool& version, bool& too_long) {
    Options opt;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](const char* what) -> std::optional<std::string> {
            if (i + 1 >= args.size()) {
                std::fprintf(stderr, "rover-sim: %s needs a value (%s)\n", a.c_str(), what);
                return std::nullopt;
            }
            return args[++i];
        };
        std::optional<std::string> v;
        std::string live_error;
        if (rover_sim::parse_live_option(args, i, opt.live, live_error)) {
            if (live_error.empty()) continue;
            std::fprintf(stderr, "rover-sim: %s\n", live_error.c_str());
            return std::nullopt;
        } else if (a == "-h" || a == "--help") {
            help = true;
            return opt;
        } else if (a == "--version") {
            version = true;
            return opt;
        } else if (a == "--all") {
            opt.all = true;
            continue;
        } else if (a == "--profile") {
            opt.profile = true;
            continue;
        } else if (a == "--stop-on-exception") {
            opt.stop_on_exception = true;
            continue;
        } else if (a == "--actions") {
            opt.actions = true;
            continue;
        } else if (a == "--show") {
            if (!(v = value("kinds such as console,radio"))) return std::nullopt;
            std::string why;
            if (!(opt.show = sim::TimelineKinds::parse(*v, why))) {
                std::fprintf(stderr, "rover-sim: --show: %s\n", why.c_str());
                return std::nullopt;
            }
        } else if (a == "--engine") {
            if (!(v = value("host or emu"))) return std::nullopt;
            auto kind = sim::engine_kind_named(*v);
            if (!kind) {
                std::fprintf(stderr, "rover-sim: unknown engine '%s' (host or emu)\n", v->c_str());
                return std::nullopt;
            }
            opt.engine = *kind;
        } else if (a == "--gdb") {
            if (!(v = value("a TCP port, 0 for a free one"))) return std::nullopt;
            char* end = nullptr;
            long port = std::strtol(v->c_str(), &end, 10);
            if (v->empty() || *end != '\0' || port < 0 || port > 65535) {
                std::fprintf(stderr, "rover-sim: bad port '%s' for --gdb (0 to 65535)\n", v->c_str());
                return std::nullopt;
            }
            opt.gdb_port = static_cast<int>(port);
        } else if (a == "--firmware") {
            if (!(v = value("rover_firmware or rover_firmware_two"))) return std::nullopt;
            opt.variant = *v;
        } else if (a == "--link") {
            if (!(v = value("production or debug"))) return std::nullopt;
            opt.link = *v;
        } else if (a == "--for") {
            if (!(v = value("a duration such as 5s"))) return std::nullopt;
            sim::DurationProblem problem{};
            auto d = sim::parse_duration(*v, &problem);
            if (problem == sim::DurationProblem::too_long) {
                std::fprintf(stderr, "rover-sim: duration '%s' is longer than the longest run (%s)\n", v->c_str(),
                             sim::max_duration_text().c_str());
                too_long = true;
                return std::nullopt;
            }
            if (!d || *d <= 0) {
                std::fprintf(stderr, "rover-sim: bad duration '%s' (write e.g. 5s, 250ms, 1.5s, 100us)\n", v->c_str());
                return std::nullopt;
            }
            opt.duration = *d;
        } else if (a == "--scenario") {
            if (!(v = value("a scenario file"))) return std::nullopt;
            opt.scenario_file = *v;
        } else if (a == "--console") {
            if (!(v = value("a file name"))) return std::nullopt;
            opt.console_file = *v;
        } else if (a == "--radio-tx") {
            if (!(v = value("a file name"))) return std::nullopt;
            opt.radio_file = *v;
        } else if (a == "--ground") {
            if (!(v = value("a file name"))) return std::nullopt;
            opt.ground_file = *v;
        } else if (a == "--vcd") {
            if (!(v = value("a file name"))) return std::nullopt;
            opt.vcd_file = *v;
        } else if (a == "--vcd-timescale") {
            if (!(v = value("1ps, 1ns or 1us"))) return std::nullopt;
            auto ts = sim::vcd_timescale_named(*v);
            if (!ts) {
                std::fprintf(stderr, "rover-sim: unknown timescale '%s' (1ps, 1ns or 1us)\n", v->c_str());
                return std::nullopt;
            }
            opt.vcd_timescale = *ts;
        } else if (a == "--json") {
            if (!(v = value("a file name"))) return std::nullopt;
            opt.json_file = *v;
        } else if (a == "--plot") {
            if (!(v = value("a file name, e.g. run.svg"))) return std::nullopt;
            opt.plot_file = *v;
        } else if (a == "--gtkw") {
            if (!(v = value("a file name"))) return std::nullopt;
            opt.gtkw_file = *v;
        } else {
            std::fprintf(stderr, "rover-sim: unknown argument '%s'\n", a.c_str());
            return std::nullopt;
        }
    }
    if (!opt.gtkw_file.empty() && opt.vcd_file.empty()) {
        std::fprintf(stderr, "rover-sim: --gtkw describes the dump of --vcd: name one\n");
        return std::nullopt;
    }
    return opt;
}

// Per handler: runs and instructions (min / median / max); the main loop's share; speed.
void print_profile(sim::Rover& rover, double wall_seconds) {
    auto profile = rover.engine().instruction_profile();
    if (!profile) {
        std::printf("profile: the %s engine does not count instructions (use --engine emu)\n", rover.engine().name());
        return;
    }
    std::printf("profile: %llu instructions in %s s of simulated time (one instruction per system clock: every\n"
                "         fetch a prefetch-cache hit; on the chip a miss costs the flash wait states too)\n",
                static_cast<unsigned long long>(profile->total), sim::format_time(rover.now()).c_str());
    std::fputs(sim::format_handler_table(*profile).c_str(), stdout);
    double share = profile->total ? 100.0 * static_cast<double>(profile->main) / static_cast<double>(profile->total) : 0;
    std::printf("  main loop: %llu instructions, %.2f %% of all\n", static_cast<unsigned long long>(profile->main), share);
    if (wall_seconds > 0) {
        std::printf("  speed: %.2f simulated seconds per wall second (%.0f million instructions per second)\n",
                    sim::to_seconds(rover.now()) / wall_seconds, static_cast<double>(profile->total) / wall_seconds / 1e6);
    }
}

}  // namespace

int main(int argc, char** argv) {
    bool help = false;
    bool version = false;
    bool too_long = false;
    auto opt = parse_args(std::vector<std::string>(argv + 1, argv + argc), help, version, too_long);
    if (help) {
        usage(stdout);
        return 0;
    }
    if (version) {
        std::fputs(rover_tools::version_line("rover-sim").c_str(), stdout);
        return 0;
    }
    if (!opt) {
        if (!too_long) usage(stderr);
        return kUsageError;
    }
    if (opt->actions) {
        for (const auto& a : sim::scenario_actions()) std::printf("%s\n    %s\n", a.usage.c_str(), a.what.c_str());
        return 0;
    }
    if (opt->live.wait_for_peer && !opt->live.ground_pty && !opt->live.console_pty) {
        std::fprintf(stderr, "rover-sim: --wait-for-peer waits for a program on --ground-pty or --console-pty\n");
        return kUsageError;
    }
    if (opt->live.speed && !opt->live.wanted()) {
        std::fprintf(stderr, "rover-sim: --speed paces a live run (--interactive, --ground-pty, --console-pty)\n");
        return kUsageError;
    }
    auto build = sim::FirmwareBuild::from(opt->variant, opt->link);
    if (!build) {
        auto names = [](const std::vector<std::string>& list) {
            std::string s;
            for (const auto& n : list) s += (s.empty() ? "" : ", ") + n;
            return s;
        };
        std::fprintf(stderr, "rover-sim: unknown firmware build '%s' / '%s' (--firmware %s; --link %s)\n",
                     opt->variant.c_str(), opt->link.c_str(), names(sim::FirmwareBuild::variants()).c_str(),
                     names(sim::FirmwareBuild::links()).c_str());
        usage(stderr);
        return kUsageError;
    }
    sim::ScenarioError error{};
    std::optional<sim::Scenario> scenario;
    std::string scenario_name = "built-in demonstration";
    if (opt->scenario_file.empty()) {
        scenario = sim::parse_scenario_text(sim::kDemonstration, error);
    } else {
        std::error_code ec;
        if (std::filesystem::is_directory(opt->scenario_file, ec)) {
            std::fprintf(stderr, "rover-sim: scenario %s is a directory, not a file\n", opt->scenario_file.c_str());
            return kUsageError;
        }
        std::ifstream in(opt->scenario_file);
        if (!in) {
            std::fprintf(stderr, "rover-sim: cannot read scenario %s\n", opt->scenario_file.c_str());
            return kUsageError;
        }
        scenario = sim::parse_scenario(in, error);
        scenario_name = opt->scenario_file;
        if (scenario && in.bad()) {
            std::fprintf(stderr, "rover-sim: cannot read scenario %s\n", opt->scenario_file.c_str());
            return kUsageError;
        }
    }
    if (!scenario) {
        std::fprintf(stderr, "rover-sim: %s:%d: %s\n", scenario_name.c_str(), error.line, error.message.c_str());
        return kUsageError;
    }
    sim::Time until = opt->duration ? *opt->duration
                      : scenario->end() ? *scenario->end()
                                        : scenario->last_time() + 5 * sim::kSecond;

    if (opt->gdb_port && opt->engine != sim::EngineKind::Emulator) {
        std::fprintf(stderr, "rover-sim: --gdb debugs the emulated image: use it with --engine emu\n");
        usage(stderr);
        return kUsageError;
    }
    if (opt->stop_on_exception && opt->engine != sim::EngineKind::Emulator) {
        std::fprintf(stderr, "rover-sim: --stop-on-exception stops the emulated core: use it with --engine emu\n");
        usage(stderr);
        return kUsageError;
    }
    if (opt->engine == sim::EngineKind::Emulator && !sim::emulator_available()) {
        std::fprintf(stderr, "rover-sim: --engine emu: %s\n", sim::emulator_unavailable_reason());
        return 1;
    }

    auto keep = [&](const sim::TimelineEntry& e) {
        if (opt->show && !opt->show->shows(e)) return false;
        return opt->all || e.source != "gps" || e.text.rfind("power", 0) == 0;
    };
    try {
        std::optional<sim::debug::GdbSession> gdb;
        if (opt->gdb_port) {
            if (opt->live.wanted()) {
                std::fprintf(stderr, "rover-sim: --gdb runs in simulated time; it does not go with a live run\n");
                return kUsageError;
            }
            gdb.emplace(*opt->gdb_port);
            std::fprintf(stderr, "rover-sim: gdb server listening on localhost:%d\n", gdb->port());
            std::fflush(stderr);
        }
        sim::EngineMaker maker = gdb ? gdb->engine_maker() : sim::engine_maker(opt->engine);
        if (opt->stop_on_exception) maker = sim::stopping_at_first_exception(maker);
        const rover_sim::TracePaths traces{opt->console_file, opt->radio_file, opt->ground_file, opt->vcd_file,
                                           opt->vcd_timescale, opt->gtkw_file};
        if (opt->live.wanted()) {
            if (!opt->json_file.empty() || !opt->plot_file.empty()) {
                std::fprintf(stderr, "rover-sim: --json and --plot write the timeline of a run in simulated time, not of a live run\n");
                return kUsageError;
            }
            return rover_sim::run_live({opt->live, maker, *build,
                                        opt->scenario_file.empty() ? nullptr : &*scenario, scenario_name, opt->duration,
                                        traces, keep, !opt->all});
        }
        sim::Rover rover(maker, *build);
        if (!opt->all) rover.servo.summarize_alternations();  // --all: every width change
        // What a run writes as it goes, so a long one does not pile it up: the timeline into a
        // temporary file (printed after the first line, which names the time the run reached),
        // the byte traces and the value-change dump into their files (TraceFiles, which also drops
        // what the devices keep for tests at every pause).
        std::FILE* timeline = std::tmpfile();
        if (!timeline) {
            std::fprintf(stderr, "rover-sim: cannot create a temporary file for the timeline\n");
            return 1;
        }
        rover_sim::TraceFiles files(rover, traces);
        std::FILE* json = nullptr;
        rover_sim::TimelinePlot plot;
        if (!opt->json_file.empty() && !(json = std::fopen(opt->json_file.c_str(), "w"))) {
            std::fprintf(stderr, "rover-sim: cannot write %s\n", opt->json_file.c_str());
            return 1;
        }
        std::ofstream plot_out;  // opened before the run, so a run is not spent on a file that cannot be written
        if (!opt->plot_file.empty()) {
            plot_out.open(opt->plot_file, std::ios::binary);
            if (!plot_out) {
                std::fprintf(stderr, "rover-sim: cannot write %s\n", opt->plot_file.c_str());
                return 1;
            }
        }
        sim::TimelineStream stream(
            rover,
            [&](const sim::TimelineEntry& e) {
                std::fprintf(timeline, "%s s  %-8s %s\n", sim::format_time(e.time).c_str(), e.source.c_str(),
                             e.text.c_str());
                if (!json && opt->plot_file.empty()) return;
                const auto event = rover_sim::timeline_event(e);
                if (json) std::fputs(rover_sim::json_line(event).c_str(), json);
                if (!opt->plot_file.empty()) plot.add(event);
            },
            keep);
        sim::ProgressLine progress(until);  // on standard error, when it is a terminal
        auto take_out = [&](sim::Rover& r) {
            stream.take();
            files.take(r);
            progress.update(r.now());
        };
        auto wall_start = std::chrono::steady_clock::now();
        try {
            sim::run_scenario(rover, *scenario, until, sim::kSecond, take_out);
        } catch (const sim::debug::RunEnded&) {
            std::fprintf(stderr, "rover-sim: the debugger ended the run at %s s\n", sim::format_time(rover.now()).c_str());
        }
        if (gdb) gdb->run_ended(0);
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        take_out(rover);
        progress.clear();
        stream.finish();
        until = std::min(until, rover.now());

        std::printf("rover-sim: %s, %s, %s s of simulated time%s\n", build->name().c_str(), scenario_name.c_str(),
                    sim::format_time(rover.now()).c_str(),
                    opt->engine == sim::EngineKind::Emulator ? ", emulated image" : "");
        std::fflush(stdout);
        std::rewind(timeline);
        char buffer[1 << 16];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, timeline)) > 0;) std::fwrite(buffer, 1, n, stdout);
        std::fclose(timeline);
        const sim::RunSummary summary = sim::summarize(rover);
        std::fputs(sim::format_summary(summary).c_str(), stdout);
        if (opt->profile) print_profile(rover, wall);

        bool written = true;
        if (json) {
            std::fputs(rover_sim::json_line(rover_sim::summary_event(summary, build->name(), scenario_name, rover.now(),
                                                                      opt->engine == sim::EngineKind::Emulator))
                           .c_str(),
                       json);
            if (std::fclose(json) != 0) {
                std::fprintf(stderr, "rover-sim: cannot write %s\n", opt->json_file.c_str());
                written = false;
            }
        }
        if (!opt->plot_file.empty()) {
            const std::string title = "rover-sim: " + build->name() + ", " + scenario_name + ", " +
                                      sim::format_time(rover.now()) + " s" +
                                      (opt->engine == sim::EngineKind::Emulator ? ", emulated image" : "");
            plot_out << plot.svg(rover.now(), title);
            if (!plot_out.flush()) {
                std::fprintf(stderr, "rover-sim: cannot write %s\n", opt->plot_file.c_str());
                written = false;
            }
        }
        return files.finish(rover) && written ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rover-sim: %s\n", e.what());
        return 1;
    }
}
