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

#include "build_choice.h"
#include "debug_session/gdb_session.h"
#include "engines/engine_factory.h"
#include "interactive.h"
#include "timeline_json.h"
#include "timeline_plot.h"
#include "trace_files.h"
#include "util/timeline_line.h"
#include "world/demonstration.h"
#include "world/duration.h"
#include "world/firmware_build.h"
#include "world/progress_line.h"
#include "world/rover.h"
#include "world/scenario.h"
#include "world/scenario_run.h"
#include "world/summary.h"
#include "world/timeline_kinds.h"
#include "world/timeline_stream.h"
#include "world/user_input.h"
#include "world/vcd.h"

namespace {

// Runs the simulator from the command line: options are read and checked, the scenario is parsed,
// the output files are tried, and then the rover runs. The option table's callbacks write straight
// into Options, and main reads it from there. A live run leaves through run_live; otherwise
// run_scenario drives the rover and take_out empties the timeline and the traces as it goes. The
// timeline waits in a temporary file until the run is over, because the line printed before it
// names the time reached. Refusals of the command line end in the first try block; failures once
// the run is being set up end in the second, with status 1.
constexpr const char* kTool = "rover-sim";

// What the command line asked for. An empty file name or an unset optional means the option was
// not given, and main tests for it that way. The callbacks made in option_list hold references
// into this object, so it must stay in place and outlive the option table.
struct Options {
    tools::BuildChoice build;  // --firmware, --link, --engine
    // Unset, the length of the run comes from the scenario; main works it out in `until`.
    std::optional<sim::Time> duration;
    std::string scenario_file;
    rover_sim::TracePaths traces;  // --console, --radio-tx, --ground, --vcd, --vcd-timescale, --gtkw
    std::string json_file, plot_file;
    bool all = false;
    bool profile = false;
    // Unset, no kind is left out; `keep` in main combines it with --all.
    std::optional<sim::TimelineKinds> show;
    bool actions = false;
    rover_sim::LiveSettings live;
    // Optional rather than 0 for "none", because port 0 is a valid request for a free port.
    std::optional<int> gdb_port;
    bool stop_on_exception = false;
};

// "console, radio, ...": the kinds --show takes.
std::string kinds_text() {
    std::string s;
    for (const auto& k : sim::TimelineKinds::all()) s += (s.empty() ? "" : ", ") + k;
    return s;
}

// rover-sim's options, taken into `opt`.
std::vector<tools::Option> option_list(Options& opt) {
    using tools::Option;
    // Makes the callback of an option that stores its text unchanged. The string is captured by
    // reference, so it has to be a member of `opt` or something that lives as long. Nothing is
    // opened here; main tries the files once the whole command line is known.
    auto file = [](std::string& into) { return [&into](const std::string& v) { into = v; }; };
    std::vector<Option> list = opt.build.options();
    std::vector<Option> own = {
        {"--scenario", "FILE", "a scenario file",
         "scenario file: one 'at TIME ACTION' per line (default: the built-in demonstration)", file(opt.scenario_file)},
        {"--for", "DURATION", "a duration such as 5s",
         "simulated time to run, e.g. 5s, 250ms, 1.5s, 100us (default: until the scenario's end, or 5s after its "
         "last action)",
         [&opt](const std::string& v) { opt.duration = tools::duration(v); }},
        {"--console", "FILE", "a file name", "write the exact UART1 (console) byte stream to FILE",
         file(opt.traces.console)},
        {"--radio-tx", "FILE", "a file name", "write the exact UART2 bytes the rover sent to the radio module to FILE",
         file(opt.traces.radio)},
        {"--ground", "FILE", "a file name",
         "write one line per packet the ground station received to FILE: its reception time in seconds of simulated "
         "time, a space, its bytes as hex",
         file(opt.traces.ground)},
        {"--vcd", "FILE", "a file name",
         "write a value-change dump of the pins, the serial lines and the I2C bus, and a GTKWave save file beside it "
         "(run.vcd: run.gtkw)",
         file(opt.traces.vcd)},
        {"--vcd-timescale", "UNIT", "1ps, 1ns or 1us", "the dump's time unit: 1ps (default, exact), 1ns or 1us",
         [&opt](const std::string& v) {
             // An unknown name gives an empty result and leaves the default timescale in place.
             // The throw ends in main's first catch, as for the other callbacks here.
             auto ts = sim::vcd_timescale_named(v);
             if (!ts) throw tools::UsageError("unknown timescale '" + sim::shown(v) + "' (1ps, 1ns or 1us)");
             opt.traces.vcd_timescale = *ts;
         }},
        {"--gtkw", "FILE", "a file name", "write the GTKWave save file to FILE instead", file(opt.traces.gtkw)},
        {"--json", "FILE", "a file name",
         "write the timeline to FILE as JSON Lines: one event a line (time, kind, source, text and the kind's "
         "fields), the summary as the last line",
         file(opt.json_file)},
        {"--plot", "FILE.svg", "a file name, e.g. run.svg",
         "draw the timeline to FILE as one SVG picture: lanes for the motors, the servo, the multiplexer, the radio, "
         "the ground station, the console",
         file(opt.plot_file)},
        {"--all", "", "",
         "also show every GPS sentence and every servo width change in the timeline (without it a repeating "
         "alternation of the servo is one line where it starts and one where it stops)",
         [&opt](const std::string&) { opt.all = true; }},
        {"--show", "KIND,...", "kinds such as console,radio",
         "only these kinds in the timeline, e.g. console,radio,ground (kinds: " + kinds_text() + ")",
         [&opt](const std::string& v) {
             std::string why;
             // The assignment stores the parsed kinds and tests them in one go; when parsing
             // fails, `why` holds the reason for the message.
             if (!(opt.show = sim::TimelineKinds::parse(v, why))) throw tools::UsageError("--show: " + why);
         }},
        {"--profile", "", "",
         "after the run, each interrupt handler's runs and instructions (min/median/max) and the main loop's share "
         "(emu only)",
         [&opt](const std::string&) { opt.profile = true; }},
        {"--gdb", "PORT", "a TCP port, 0 for a free one",
         "with --engine emu: a GDB remote server on localhost:PORT (0: a free port, printed on stderr); the run "
         "waits for the debugger before the first instruction, and simulated time stands still while it holds the "
         "core",
         [&opt](const std::string& v) {
             // At most five digits and nothing else, so the std::stol calls below can neither
             // throw nor overflow: 99999 is the largest value they can meet, and "-1" or "80x" is
             // refused first. The empty string needs its own test, since find_first_not_of finds
             // nothing wrong with it.
             bool digits = !v.empty() && v.size() <= 5 && v.find_first_not_of("0123456789") == std::string::npos;
             // The order matters: std::stol runs just when the digit test has passed. "70000"
             // passes that test and is refused here by its value.
             if (!digits || std::stol(v) > 65535) {
                 throw tools::UsageError("bad port '" + sim::shown(v) + "' for --gdb (0 to 65535)");
             }
             opt.gdb_port = static_cast<int>(std::stol(v));
         }},
        {"--stop-on-exception", "", "",
         "with --engine emu: the core stops at the first exception it raises (the run goes on with the core halted, "
         "the summary says where), instead of taking it through the image's general exception vector",
         [&opt](const std::string&) { opt.stop_on_exception = true; }},
    };
    list.insert(list.end(), own.begin(), own.end());
    // live_options hands back a fresh list, so its entries can be moved out. Their callbacks write
    // to opt.live, which has the lifetime of `opt`.
    for (auto& o : rover_sim::live_options(opt.live)) list.push_back(std::move(o));
    list.push_back({"--actions", "", "", "list the scenario file's actions, what each does, and exit",
                    [&opt](const std::string&) { opt.actions = true; }, Option::Usage::alone});
    return list;
}

// Per handler: runs and instructions (min / median / max); the main loop's share; speed.
void print_profile(sim::Rover& rover, double wall_seconds) {
    // An engine that does not count instructions returns nothing. --profile then prints an
    // explanation instead of the table and leaves the exit status alone.
    auto profile = rover.engine().instruction_profile();
    if (!profile) {
        std::printf("profile: the %s engine does not count instructions (use --engine emu)\n", rover.engine().name());
        return;
    }
    std::printf("profile: %llu instructions in %s s of simulated time (one instruction per system clock: every\n"
                "         fetch a prefetch-cache hit; on the chip a miss costs the flash wait states too)\n",
                static_cast<unsigned long long>(profile->total), sim::format_time(rover.now()).c_str());
    std::fputs(sim::format_handler_table(*profile).c_str(), stdout);
    // A core that ran no instruction has a total of 0, which would divide by zero, so the share is
    // shown as 0. With 750 of 1000 instructions in the main loop it is 75.00.
    double share = profile->total ? 100.0 * static_cast<double>(profile->main) / static_cast<double>(profile->total) : 0;
    std::printf("  main loop: %llu instructions, %.2f %% of all\n", static_cast<unsigned long long>(profile->main), share);
    // A run too short for the clock to measure gets no speed line, since both figures divide by
    // the wall time. For example, 10 simulated seconds and 1,000,000,000 instructions in 4 wall
    // seconds print 2.50 and 250.
    if (wall_seconds > 0) {
        std::printf("  speed: %.2f simulated seconds per wall second (%.0f million instructions per second)\n",
                    sim::to_seconds(rover.now()) / wall_seconds, static_cast<double>(profile->total) / wall_seconds / 1e6);
    }
}

}  // namespace

int main(int argc, char** argv) {
    // These are declared outside the try block because the run after it still uses them.
    Options opt;
    sim::FirmwareBuild build;
    std::optional<sim::Scenario> scenario;
    std::string scenario_name = "built-in demonstration";
    rover_sim::HeldFiles held;  // the output files, open from before the run to its end
    // Every refusal before the run: one line, status 2.
    try {
        const tools::OptionTable options(kTool, option_list(opt));
        if (!options.parse(argc, argv)) return 0;  // --help or --version
        // Combinations are checked after parsing, not in the callbacks: a callback sees just its
        // own value, and the other option may come later on the command line.
        if (!opt.traces.gtkw.empty() && opt.traces.vcd.empty()) {
            throw tools::UsageError("--gtkw describes the dump of --vcd: name one");
        }
        // Handled before the firmware build is chosen and the scenario read, since the list
        // depends on neither.
        if (opt.actions) {
            for (const auto& a : sim::scenario_actions()) std::printf("%s\n    %s\n", a.usage.c_str(), a.what.c_str());
            return 0;
        }
        // wanted() would be too weak a test here: it also accepts --interactive alone, which opens
        // no pseudo-terminal to wait for.
        if (opt.live.wait_for_peer && !opt.live.ground_pty && !opt.live.console_pty) {
            throw tools::UsageError("--wait-for-peer waits for a program on --ground-pty or --console-pty");
        }
        // `speed` is an optional, so an explicit --speed 1 is noticed too, although it equals the
        // default.
        if (opt.live.speed && !opt.live.wanted()) {
            throw tools::UsageError("--speed paces a live run (--interactive, --ground-pty, --console-pty)");
        }
        build = opt.build.build();
        if (opt.gdb_port && opt.build.engine != sim::EngineKind::Emulator) {
            throw tools::UsageError("--gdb debugs the emulated image: use it with --engine emu");
        }
        if (opt.gdb_port && opt.live.wanted()) {
            throw tools::UsageError("--gdb runs in simulated time; it does not go with a live run");
        }
        if (opt.stop_on_exception && opt.build.engine != sim::EngineKind::Emulator) {
            throw tools::UsageError("--stop-on-exception stops the emulated core: use it with --engine emu");
        }
        // LiveRequest has no field for these two names, so run_live could not fill the files.
        if ((!opt.json_file.empty() || !opt.plot_file.empty()) && opt.live.wanted()) {
            throw tools::UsageError("--json and --plot write the timeline of a run in simulated time, not of a live run");
        }
        sim::ScenarioError error{};
        if (opt.scenario_file.empty()) {
            scenario = sim::parse_scenario_text(sim::kDemonstration, error);
        } else {
            std::string why;
            // The check gives a precise reason for a bad path. Opening can still fail after it,
            // for instance if the file has gone meanwhile, so the stream is tested as well.
            if (!sim::check_input_file(opt.scenario_file, "scenario", why)) throw tools::UsageError(why);
            std::ifstream in(opt.scenario_file, std::ios::binary);
            if (!in) throw tools::UsageError("cannot read scenario " + sim::shown_path(opt.scenario_file));
            scenario_name = opt.scenario_file;
            scenario = sim::parse_scenario(in, error);
            // A read error part-way can look to the parser like the end of a shorter file, and a
            // cut-off scenario would then run. The test is bad() and not fail(), because reading
            // to the end of an ordinary file may set the fail bit too.
            if (scenario && in.bad()) throw tools::UsageError("cannot read scenario " + sim::shown_path(opt.scenario_file));
        }
        // The parser returned nothing and left the place and reason in `error`. This is printed
        // here rather than thrown, so that the line can carry the scenario's name and line number,
        // as in "rover-sim: drive.txt:3: ...".
        if (!scenario) {
            std::fprintf(stderr, "%s: %s:%d: %s\n", kTool, sim::shown_path(scenario_name).c_str(), error.line,
                         error.message.c_str());
            return tools::kUsageError;
        }
        // Output files come last, so a bad option or scenario is refused before an output file is
        // opened.
        std::string why;
        if (!rover_sim::open_trace_paths(opt.traces, held, why)) throw tools::UsageError(why);
        for (const std::string* path : {&opt.json_file, &opt.plot_file}) {
            int fd = -1;
            if (path->empty()) continue;
            if (!sim::check_output_file(*path, why, &fd)) throw tools::UsageError(why);
            // `held` keeps the descriptor until main returns; the run below opens the same path
            // again by name for its own writing.
            held.fds.push_back(fd);
        }
    } catch (const tools::UsageError& e) {
        return tools::usage_error(kTool, e.what());
    }
    // --for wins, even when it cuts the scenario short; next comes the scenario's own end. With
    // neither, a scenario whose last action is at 12 s runs until 17 s.
    sim::Time until = opt.duration ? *opt.duration
                      : scenario->end() ? *scenario->end()
                                        : scenario->last_time() + 5 * sim::kSecond;

    // This depends on how the program was built and not on what was typed, so it ends with status
    // 1 instead of the usage status.
    if (opt.build.engine == sim::EngineKind::Emulator && !sim::emulator_available()) {
        std::fprintf(stderr, "rover-sim: --engine emu: %s\n", sim::emulator_unavailable_reason());
        return 1;
    }

    // --show is tested first, so --all cannot bring back a kind that --show leaves out. Without
    // --all, entries from the GPS are dropped except those about its power. The live run and the
    // timeline stream both get this filter, and through the stream it also decides what reaches
    // the JSON file and the plot.
    auto keep = [&](const sim::TimelineEntry& e) {
        if (opt.show && !opt.show->shows(e)) return false;
        return opt.all || e.source != "gps" || e.facts.what == sim::TimelineFacts::What::gps_power;
    };
    try {
        // Declared before the engine maker and the rover, and so destroyed after them: with --gdb
        // the maker comes from this session.
        std::optional<sim::debug::GdbSession> gdb;
        if (opt.gdb_port) {
            gdb.emplace(*opt.gdb_port);
            // With --gdb 0 this line is how the user learns the port, so it is printed before the
            // rover exists and the run starts waiting for a debugger.
            std::fprintf(stderr, "rover-sim: gdb server listening on localhost:%d\n", gdb->port());
            std::fflush(stderr);
        }
        sim::EngineMaker maker = gdb ? gdb->engine_maker() : sim::engine_maker(opt.build.engine);
        // Wraps whichever maker was chosen above, so it works together with --gdb; it has to come
        // after that choice.
        if (opt.stop_on_exception) maker = sim::stopping_at_first_exception(maker);
        const rover_sim::TracePaths& traces = opt.traces;
        if (opt.live.wanted()) {
            // A null scenario tells run_live that none was given: `scenario` holds the
            // demonstration then, and a live run does not play it. The pointer leads into main's
            // own variable, which outlives the call. Just --for is passed as the length, not
            // `until`.
            return rover_sim::run_live({opt.live, maker, build, opt.scenario_file.empty() ? nullptr : &*scenario,
                                        scenario_name, opt.duration, traces, keep, !opt.all});
        }
        sim::Rover rover(maker, build);
        if (!opt.all) rover.servo.summarize_alternations();  // --all: every width change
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
        // `json` stays null when --json was not given, and that null is what the code below tests.
        if (!opt.json_file.empty() && !(json = std::fopen(opt.json_file.c_str(), "w"))) {
            std::fprintf(stderr, "rover-sim: cannot write %s\n", opt.json_file.c_str());
            return 1;
        }
        std::ofstream plot_out;  // opened before the run, so a run is not spent on a file that cannot be written
        if (!opt.plot_file.empty()) {
            plot_out.open(opt.plot_file, std::ios::binary);
            if (!plot_out) {
                std::fprintf(stderr, "rover-sim: cannot write %s\n", opt.plot_file.c_str());
                return 1;
            }
        }
        // The lambda uses `timeline`, `json` and `plot` by reference, so they must be declared
        // before the stream and stay until its finish().
        sim::TimelineStream stream(
            rover,
            [&](const sim::TimelineEntry& e) {
                std::fputs(sim::util::timeline_line(e.time, e.source, e.text).c_str(), timeline);
                // Building an event object for each entry is spared when neither file wants it.
                // The JSON line and the plot share one object, so they cannot disagree.
                if (!json && opt.plot_file.empty()) return;
                const auto event = rover_sim::timeline_event(e);
                if (json) std::fputs(rover_sim::json_line(event).c_str(), json);
                if (!opt.plot_file.empty()) plot.add(event);
            },
            keep);
        sim::ProgressLine progress(until);  // on standard error, when it is a terminal
        // Empties what has gathered since the last call. run_scenario calls it during the run, and
        // main once more afterwards for the remainder.
        auto take_out = [&](sim::Rover& r) {
            stream.take();
            files.take(r);
            progress.update(r.now());
        };
        // Started after the rover is built and the files are open, so the speed in the profile
        // covers the run alone. A steady clock is not moved by changes to the system time.
        auto wall_start = std::chrono::steady_clock::now();
        try {
            sim::run_scenario(rover, *scenario, until, sim::kSecond, take_out);
        } catch (const sim::debug::RunEnded&) {
            // Not a failure: the code goes on to print and write everything up to the time the
            // rover reached.
            std::fprintf(stderr, "rover-sim: the debugger ended the run at %s s\n", sim::format_time(rover.now()).c_str());
        }
        if (gdb) gdb->run_ended(0);
        // Measured before the last collection and the printing, which would otherwise lower the
        // reported speed.
        double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
        take_out(rover);
        // Removes the progress line from the terminal before the results are printed there.
        progress.clear();
        stream.finish();
        until = std::min(until, rover.now());

        std::printf("rover-sim: %s, %s, %s s of simulated time%s\n", build.name().c_str(), scenario_name.c_str(),
                    sim::format_time(rover.now()).c_str(),
                    opt.build.engine == sim::EngineKind::Emulator ? ", emulated image" : "");
        std::fflush(stdout);
        // Needed for more than the position: C requires a repositioning call between writing a
        // stream and reading it.
        std::rewind(timeline);
        char buffer[1 << 16];
        // Copies in blocks of 65536 bytes, so memory use does not grow with the run; a timeline of
        // 150000 bytes goes out as 65536, 65536 and 18928. A read of 0 bytes ends the loop.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, timeline)) > 0;) std::fwrite(buffer, 1, n, stdout);
        // Closing a tmpfile() stream also deletes the file.
        std::fclose(timeline);
        const sim::RunSummary summary = sim::summarize(rover);
        std::fputs(sim::format_summary(summary).c_str(), stdout);
        if (opt.profile) print_profile(rover, wall);

        // Gathers failures instead of returning at once, so one file that cannot be written does
        // not cost the others.
        bool written = true;
        if (json) {
            std::fputs(rover_sim::json_line(rover_sim::summary_event(summary, build.name(), scenario_name, rover.now(),
                                                                      opt.build.engine == sim::EngineKind::Emulator))
                           .c_str(),
                       json);
            // Buffered data may reach the disk no sooner than here, so a full disk can first show
            // in the result of fclose.
            if (std::fclose(json) != 0) {
                std::fprintf(stderr, "rover-sim: cannot write %s\n", opt.json_file.c_str());
                written = false;
            }
        }
        if (!opt.plot_file.empty()) {
            const std::string title = "rover-sim: " + build.name() + ", " + scenario_name + ", " +
                                      sim::format_time(rover.now()) + " s" +
                                      (opt.build.engine == sim::EngineKind::Emulator ? ", emulated image" : "");
            // The picture ends at the time reached, which is earlier than the time asked for if a
            // debugger ended the run.
            plot_out << plot.svg(rover.now(), title);
            // Flushed explicitly because the stream's destructor would hide a failed write.
            if (!plot_out.flush()) {
                std::fprintf(stderr, "rover-sim: cannot write %s\n", opt.plot_file.c_str());
                written = false;
            }
        }
        // finish() stands on the left of && so that it runs even when the JSON file or the plot
        // has failed.
        return files.finish(rover) && written ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "rover-sim: %s\n", e.what());
        return 1;
    }
}
