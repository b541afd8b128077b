// rover-sim's live runs, the tool's side of them: the live options, and what the run prints
// (its header, the timeline as it happens, refused lines, the summary). The rover, its
// pseudo-terminals and the paced run are the world's (world/live_run.h).
#include "interactive.h"

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "board/pty_port.h"
#include "util/timeline_line.h"
#include "world/duration.h"
#include "world/live_run.h"
#include "world/progress_line.h"
#include "world/summary.h"
#include "world/user_input.h"
#include "world/vcd.h"

namespace rover_sim {
namespace {

// Runs a live simulation from the tool's side: sets up the rover, its traces and the paced run,
// prints the header, then lets the run call back regularly to bring out timeline, console bytes
// and progress. g_stop is the one thing shared with the signal handler; the wait for peers and the
// run both get its address. Whatever is left after the run is taken out before the summary is
// printed.
volatile std::sig_atomic_t g_stop = 0;
// Sets a flag and nothing more, as printing or freeing memory is not allowed in a signal handler.
extern "C" void on_stop_signal(int) { g_stop = 1; }


const char* ended_how(sim::LiveRun::Ended e) {
    switch (e) {
    case sim::LiveRun::Ended::time: return "time reached";
    case sim::LiveRun::Ended::quit: return "quit";
    case sim::LiveRun::Ended::input_closed: return "end of input";
    case sim::LiveRun::Ended::stopped: return "stopped by a signal";
    }
    // Reached just for a value outside the enumerators; leaving out a default lets the compiler
    // warn when a new one is not handled.
    return "";
}

}  // namespace

// The callbacks keep a reference to live, so it must outlive the returned options and their
// parsing.
std::vector<tools::Option> live_options(LiveSettings& live) {
    return {
        {"--interactive", "", "",
         "run paced to real time; each line typed on standard input is applied at the simulated time it is read: a "
         "ground command as two hex digits (D1), send HEX, or a scenario action without 'at TIME' (lidar distance "
         "60); quit or the end of input ends the run",
         [&live](const std::string&) { live.interactive = true; }},
        {"--speed", "X", "times real time, e.g. 1, 0.5, 10", "live runs go X times real time (default 1)",
         [&live](const std::string& v) {
             // The range check includes both ends, so 0 passes it and needs the refusal below; 1e6
             // is accepted. Without the option, speed stays unset and run_live() uses 1.
             live.speed = tools::decimal_number("speed", v, 0, 1e6);
             if (!(*live.speed > 0)) {
                 throw tools::UsageError("bad speed '" + sim::shown(v) + "' (a positive number of times real time)");
             }
         }},
        {"--ground-pty", "", "",
         "the ground station's radio module on a pseudo-terminal (its path is printed), for rover-ground --device "
         "PATH; paced to real time",
         [&live](const std::string&) { live.ground_pty = true; }},
        {"--console-pty", "", "", "the rover's console (UART1) on a pseudo-terminal, for picocom or screen",
         [&live](const std::string&) { live.console_pty = true; }},
        {"--wait-for-peer", "", "",
         "hold the run at time 0 until a program has opened each pseudo-terminal, so a terminal program sees the boot",
         [&live](const std::string&) { live.wait_for_peer = true; }},
    };
}

int run_live(const LiveRequest& req) {
    sim::LiveRover live_rover(req.make_engine, req.build,
                              {req.live.ground_pty, req.live.console_pty, req.scenario != nullptr});
    sim::Rover& rover = live_rover.rover;
    if (req.summarize_servo) rover.servo.summarize_alternations();
    TraceFiles traces(rover, req.traces);

    const double speed = req.live.speed.value_or(1.0);
    sim::LiveRun::Options options;
    options.speed = speed;
    options.until = req.duration;
    sim::LiveRun live(live_rover, options);
    // The scenario is handed over before the run starts, so its actions are in place from time 0.
    if (req.scenario) live.schedule(*req.scenario);
    sim::ProgressLine progress(req.duration);  // on standard error, when it is a terminal
    if (req.live.interactive) {
        live.read_lines(STDIN_FILENO, [&progress](const std::string& line, const std::string& why) {
            // The progress line is cleared before other output, or the message would be printed
            // onto the end of it.
            progress.clear();
            // An empty line means there is nothing to quote, so the reason stands alone.
            if (line.empty()) std::fprintf(stderr, "rover-sim: not applied: %s\n", why.c_str());
            else std::fprintf(stderr, "rover-sim: '%s' not applied: %s\n", sim::shown(line).c_str(), why.c_str());
        });
    }

    char speed_text[32];
    std::snprintf(speed_text, sizeof speed_text, "%g", speed);
    // The strings built in the arguments last until the end of the whole call, so their c_str()
    // pointers hold while printf reads them.
    std::printf("rover-sim: %s, %s, live at %sx real time%s\n", req.build.name().c_str(),
                req.scenario ? req.scenario_name.c_str() : "no scenario", speed_text,
                req.duration ? (", for " + sim::format_time(*req.duration) + " s").c_str() : "");
    if (req.live.interactive) {
        std::printf("rover-sim: type a ground command (D1), send HEX, an action (lidar distance 60) or quit\n");
    }
    // The pointer is null when this pseudo-terminal was not asked for.
    if (sim::PtyPort* pty = live_rover.ground_pty()) {
        std::printf("rover-sim: ground station radio module on %s\n", pty->path().c_str());
    }
    if (sim::PtyPort* pty = live_rover.console_pty()) std::printf("rover-sim: rover console on %s\n", pty->path().c_str());
    // Flushed before any waiting, because a user or script needs the printed paths to open the
    // pseudo-terminals.
    std::fflush(stdout);

    sim::TimelineStream stream(
        rover,
        [&](const sim::TimelineEntry& e) {
            progress.clear();
            std::fputs(sim::util::timeline_line(e.time, e.source, e.text).c_str(), stdout);
        },
        req.keep);
    // Used during the run and once after it. The timeline goes out first, then the console bytes
    // that traces.take() returns, and the progress line is redrawn last so that it stays below the
    // entries.
    auto take_out = [&](sim::Rover& r) {
        stream.take();
        std::fflush(stdout);
        live_rover.to_console_pty(traces.take(r));
        progress.update(r.now());
    };

    // Reset before the handlers go in, so a stop from an earlier run does not end this one at
    // once.
    g_stop = 0;
    struct sigaction action{}, old_int{}, old_term{};
    // sa_flags stays zero, without SA_RESTART, so a signal interrupts a blocking poll or read and
    // the flag can be noticed soon.
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &old_int);
    sigaction(SIGTERM, &action, &old_term);
    // Placed after the handlers are installed, so Ctrl-C sets g_stop during the wait as well.
    if (req.live.wait_for_peer) {
        live_rover.wait_for_peers(&g_stop, [](const std::string& path) {
            std::printf("rover-sim: waiting for a program to open %s\n", path.c_str());
            std::fflush(stdout);
        });
    }
    sim::LiveRun::Ended ended = live.run(take_out, &g_stop);
    // The earlier handling comes back as soon as the run is over; a further Ctrl-C during the
    // summary acts as it did before the run.
    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    // Brings out what happened since the run's last call, before the stream is finished and the
    // summary printed.
    take_out(rover);
    stream.finish();
    progress.clear();

    std::printf("rover-sim: %s s of simulated time (%s)\n", sim::format_time(rover.now()).c_str(), ended_how(ended));
    std::fputs(sim::format_summary(sim::summarize(rover)).c_str(), stdout);
    if (live_rover.ground_pty()) {
        // Not in the summary's count, which is the scenario's ground station's.
        std::string list;
        // Joined by single spaces: D1 and AF print as "2 packets sent: D1 AF", and an empty list
        // leaves out the colon.
        for (const auto& p : live_rover.station_sent()) list += (list.empty() ? "" : " ") + p;
        std::printf("ground station radio module: %zu packets sent%s%s\n", live_rover.station_sent().size(),
                    list.empty() ? "" : ": ", list.c_str());
    }
    std::fflush(stdout);

    // The exit status depends on the trace files alone; a run ended by quit or a signal still
    // gives 0 when they finish well.
    return traces.finish(rover) ? 0 : 1;
}

}  // namespace rover_sim
