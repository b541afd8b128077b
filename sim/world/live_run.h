// A live run: the scenario runner (scenario_run.h) paced to wall-clock time (steady_clock) at
// a chosen speed, in small slices of simulated time; at its pauses the lines an operator types
// and the bytes of pseudo-terminal ports are taken (poll, never blocking the run) and applied
// at the simulated time reached. Scheduling and firmware calls are the batch run's own; the
// live run adds only the pacing and the typed lines. LiveRover builds the rover a live run
// drives, with its pseudo-terminals. rover-sim --interactive, --ground-pty and --console-pty
// run on them.
#pragma once

#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/line_buffer.h"
#include "chip/time.h"
#include "rover.h"
#include "scenario.h"
#include "scenario_run.h"

namespace sim {

class PtyPort;
class RadioModule;

// What one typed line asks for: "D1" (two hex digits: the ground station sends that command),
// "send HEX" (the ground station sends that packet), any scenario action without its
// "at TIME" ("lidar distance 60", "gps nofix", "radio bytes FF"), or "quit". A blank line
// or a '#' comment asks for nothing.
struct LiveLine {
    enum class Kind { nothing, quit, action, error };
    Kind kind = Kind::nothing;
    ScenarioAction action{};  // Kind::action ("end" is read as quit)
    std::string error;        // Kind::error: why the line was refused
};
LiveLine parse_live_line(const std::string& line);

// The rover of a live run and the parts only a live run has: the ground station's own radio
// module on a pseudo-terminal (for rover-ground), the rover's console on one (for a terminal
// program). Each pseudo-terminal is opened here; opening one may throw std::runtime_error.
class LiveRover {
public:
    struct Wiring {
        bool ground_pty = false;   // the ground station's radio module on a pseudo-terminal
        bool console_pty = false;  // UART1 on a pseudo-terminal, at the console's 57600 baud
        // A scenario says when the radio module boots; without one it boots with the rover,
        // as the bench powers up as a whole (the demonstration's "at 0s radio boot").
        bool scenario = false;
    };

    LiveRover(const EngineMaker& make_engine, FirmwareBuild build, const Wiring& wiring);
    ~LiveRover();
    LiveRover(const LiveRover&) = delete;
    LiveRover& operator=(const LiveRover&) = delete;

    Rover rover;

    PtyPort* ground_pty() { return ground_pty_.get(); }
    PtyPort* console_pty() { return console_pty_.get(); }
    // The bytes the rover sent on its console, towards the console's pseudo-terminal (if any).
    void to_console_pty(const std::string& bytes);
    // The packets the station's module put on the air, as hex (not the scenario's ground
    // station's: a program on the pseudo-terminal sent them).
    const std::vector<std::string>& station_sent() const { return station_sent_; }

    // Holds the run at its start until a program has opened each pseudo-terminal and had the
    // time to set its terminal up (a terminal program may discard what waits there before),
    // or until *stop is set. `waiting(path)` hears of each wait as it begins.
    void wait_for_peers(const volatile std::sig_atomic_t* stop, const std::function<void(const std::string&)>& waiting);

private:
    std::unique_ptr<RadioModule> station_radio_;
    std::unique_ptr<PtyPort> ground_pty_, console_pty_;
    std::vector<std::string> station_sent_;
};

class LiveRun {
public:
    struct Options {
        double speed = 1.0;                // simulated seconds per wall second
        Time slice = 10 * kMillisecond;    // simulated time between two looks at the inputs
        std::optional<Time> until;         // simulated time to stop at (none: run until told)
    };
    enum class Ended { time, quit, input_closed, stopped };

    LiveRun(Rover& rover, Options options);
    // A run of a live rover: its pseudo-terminals polled.
    LiveRun(LiveRover& live, Options options);

    // Lines read from `fd` (standard input) as they come, each applied at the simulated time
    // it is read; its end ends the run. `refused(line, why)` hears of each line refused.
    void read_lines(int fd, std::function<void(const std::string& line, const std::string& why)> refused);
    // A pseudo-terminal whose bytes are taken between slices.
    void poll_port(PtyPort& port) { ports_.push_back(&port); }
    // A scenario's actions at their times, as a batch run applies them; its end ends the run.
    void schedule(const Scenario& scenario) { run_.schedule(scenario); }

    // Applies one parsed line now. Returns false for quit.
    bool apply(const LiveLine& line);

    // Runs until `options.until`, quit, the end of the input or the scenario, or `*stop`
    // becoming non-zero (a signal handler's flag); calls `pause(rover)` at every slice.
    Ended run(const std::function<void(Rover&)>& pause, const volatile std::sig_atomic_t* stop = nullptr);

private:
    // Waits until the wall clock has caught up with the simulated time reached, taking the
    // inputs as they come; false when an input ends the run.
    bool wait_for_wall_clock();
    bool take_input();

    Rover& rover_;
    Options options_;
    ScenarioRun run_;
    int input_fd_ = -1;
    LineBuffer typed_{kMaxScenarioLine, "\r\n"};  // the lines typed on the input
    std::function<void(const std::string&, const std::string&)> refused_;
    std::vector<PtyPort*> ports_;
    Ended ended_ = Ended::time;
    // The pacing's origin: this wall time corresponds to simulated time sim_origin_.
    double wall_origin_ = 0;  // seconds on steady_clock
    Time sim_origin_ = 0;
};

}  // namespace sim
