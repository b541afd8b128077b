// The live run: the scenario runner's pauses, each followed by a wait for the wall clock
// (steady_clock) during which typed lines and pseudo-terminal bytes are taken and applied;
// and the live rover's wiring of its pseudo-terminals.
#include "live_run.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>

#include "board/pty_port.h"
#include "board/radio_module.h"
#include "rover.h"
#include "util/text.h"

namespace sim {
namespace {

// Falling behind by more than this (a slow engine, a stopped terminal), the pacing starts
// again from where the run is instead of racing to catch up.
constexpr double kMaxLagSeconds = 0.25;

double wall_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool is_hex_pair(const std::string& s) {
    return s.size() == 2 && std::isxdigit(static_cast<unsigned char>(s[0])) &&
           std::isxdigit(static_cast<unsigned char>(s[1]));
}

}  // namespace

LiveLine parse_live_line(const std::string& raw) {
    LiveLine out;
    std::string text = util::trimmed(raw.substr(0, raw.find('#')));
    if (text.empty()) return out;
    if (text == "quit") {
        out.kind = LiveLine::Kind::quit;
        return out;
    }
    std::string action_text = text;
    if (is_hex_pair(text)) {
        action_text = "ground send " + text;
    } else if (text.rfind("send", 0) == 0 && (text.size() == 4 || std::isspace(static_cast<unsigned char>(text[4])))) {
        action_text = "ground " + text;
    }
    std::string why;
    auto action = parse_action(action_text, why);
    if (!action) {
        out.kind = LiveLine::Kind::error;
        out.error = why;
        return out;
    }
    out.kind = action->end ? LiveLine::Kind::quit : LiveLine::Kind::action;
    out.action = std::move(*action);
    return out;
}

LiveRover::LiveRover(const EngineMaker& make_engine, FirmwareBuild build, const Wiring& wiring)
    : rover(make_engine, std::move(build)) {
    if (!wiring.scenario) rover.radio.boot();
    if (wiring.ground_pty) {
        // The ground station's own module, on the same air as the rover's, its UART on the
        // pseudo-terminal. Already running: its version line went out before anyone listened.
        station_radio_ = std::make_unique<RadioModule>(rover.chip.sched, rover.timeline, "ground", "station");
        ground_pty_ = std::make_unique<PtyPort>(rover.chip.sched, RadioModule::kBaud);
        rover.air.join(*station_radio_);
        rover.air.listen([this, m = station_radio_.get()](const RadioModule& sender, const AirPacket& p) {
            if (&sender == m) station_sent_.push_back(RadioModule::hex(p.payload));
        });
        station_radio_->set_sink([p = ground_pty_.get()](std::uint8_t b, double) { p->write(b); });
        ground_pty_->set_sink([m = station_radio_.get()](std::uint8_t b, double) { m->from_host(b); });
    }
    if (wiring.console_pty) {
        console_pty_ = std::make_unique<PtyPort>(rover.chip.sched, 57600);
        console_pty_->set_sink([this](std::uint8_t b, double baud) { rover.chip.uart1.receive(b, baud); });
    }
}

LiveRover::~LiveRover() = default;

void LiveRover::to_console_pty(const std::string& bytes) {
    if (console_pty_) console_pty_->write(bytes);
}

void LiveRover::wait_for_peers(const volatile std::sig_atomic_t* stop,
                               const std::function<void(const std::string&)>& waiting) {
    for (PtyPort* pty : {ground_pty_.get(), console_pty_.get()}) {
        if (!pty) continue;
        if (waiting) waiting(pty->path());
        pty->wait_for_peer(stop);
    }
    // A terminal program sets its terminal up after opening it, and may discard what waits
    // there: the run starts once that is done.
    if (!(stop && *stop)) ::usleep(200 * 1000);
}

namespace {

LiveRun::Options checked(LiveRun::Options options) {
    if (!(options.speed > 0) || !std::isfinite(options.speed)) options.speed = 1.0;
    if (options.slice <= 0) options.slice = 10 * kMillisecond;
    return options;
}

}  // namespace

LiveRun::LiveRun(Rover& rover, Options options)
    : rover_(rover), options_(checked(options)), run_(rover, options_.until, options_.slice) {}

LiveRun::LiveRun(LiveRover& live, Options options) : LiveRun(live.rover, options) {
    if (live.ground_pty()) poll_port(*live.ground_pty());
    if (live.console_pty()) poll_port(*live.console_pty());
}

void LiveRun::read_lines(int fd, std::function<void(const std::string&, const std::string&)> refused) {
    input_fd_ = fd;
    refused_ = std::move(refused);
}

bool LiveRun::apply(const LiveLine& line) {
    switch (line.kind) {
    case LiveLine::Kind::quit:
        return false;
    case LiveLine::Kind::action:
        // Between slices the chip stands at the time reached: applied there and then.
        run_.apply(line.action);
        return true;
    default:
        return true;
    }
}

// Reads what the input has (poll said it is readable) and applies each complete line.
bool LiveRun::take_input() {
    char buffer[4096];
    ssize_t n = ::read(input_fd_, buffer, sizeof buffer);
    if (n < 0) return errno == EINTR || errno == EAGAIN;
    bool quit = false;
    auto take = [&](const std::string& text) {
        if (quit) return;
        LiveLine line = parse_live_line(text);
        if (line.kind == LiveLine::Kind::error && refused_) refused_(text, line.error);
        quit = !apply(line);
    };
    const LineBuffer::Sink sink{take, [this](std::size_t length) {
                                    if (refused_) {
                                        refused_("", "a line of " + std::to_string(length) + " characters: at most " +
                                                         std::to_string(kMaxScenarioLine));
                                    }
                                }};
    if (n == 0) {
        // End of input: a last line without its line feed still counts.
        const std::string text = typed_.finish(sink);
        LiveLine last = parse_live_line(text);
        if (last.kind == LiveLine::Kind::error && refused_) refused_(text, last.error);
        if (last.kind == LiveLine::Kind::action) apply(last);
        ended_ = last.kind == LiveLine::Kind::quit ? Ended::quit : Ended::input_closed;
        return false;
    }
    typed_.feed(buffer, static_cast<std::size_t>(n), sink);
    if (quit) {
        ended_ = Ended::quit;
        return false;
    }
    return true;
}

bool LiveRun::wait_for_wall_clock() {
    const double due = wall_origin_ + to_seconds(rover_.now() - sim_origin_) / options_.speed;
    for (;;) {
        for (PtyPort* p : ports_) p->poll();
        const double now = wall_seconds();
        if (now - due > kMaxLagSeconds) {
            wall_origin_ = now;
            sim_origin_ = rover_.now();
        }
        const double left = std::max(0.0, due - now);
        std::vector<pollfd> fds;
        if (input_fd_ >= 0) fds.push_back(pollfd{input_fd_, POLLIN, 0});
        for (PtyPort* p : ports_) fds.push_back(pollfd{p->fd(), POLLIN, 0});
        timespec wait{static_cast<time_t>(left), static_cast<long>((left - std::floor(left)) * 1e9)};
        int ready = ::ppoll(fds.data(), fds.size(), &wait, nullptr);
        if (ready < 0 && errno != EINTR) return true;
        if (ready > 0 && input_fd_ >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
            if (!take_input()) return false;
        }
        if (ready > 0) {
            for (PtyPort* p : ports_) p->poll();
        }
        if (ready <= 0 && left <= 0) return true;
        if (wall_seconds() >= due) return true;
    }
}

LiveRun::Ended LiveRun::run(const std::function<void(Rover&)>& pause, const volatile std::sig_atomic_t* stop) {
    wall_origin_ = wall_seconds();
    sim_origin_ = rover_.now();
    ended_ = Ended::time;
    auto stopped = [&] {
        if (stop && *stop) ended_ = Ended::stopped;
        return stop && *stop;
    };
    if (stopped()) {
        rover_.run_until(rover_.now());
        return ended_;
    }
    // At each pause: the wall clock's wait, the inputs taken during it.
    const bool reached_end = run_.run(pause, [&] { return !stopped() && wait_for_wall_clock() && !stopped(); });
    if (reached_end) ended_ = Ended::time;
    return ended_;
}

}  // namespace sim
