// The protocol side of rover-ground, the ground station program: it drives a LoRa radio
// module through the module's text command set (one command line at a time, each answered
// before the next goes), brings it up, keeps it listening, sends each command the operator
// types as "radio tx HEX" and returns to listening, and reports every packet received,
// decoding the rover's position reports. No I/O of its own: the caller hands it the module's
// lines and the typed lines with the time, and carries out what it sends and prints.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "board/line_buffer.h"

namespace ground {

// A position report: the rover's GPS fields as its firmware sends them,
// "5129.3051N00007.6543W" (latitude ddmm.mmmm, longitude dddmm.mmmm) and, from builds that
// send it, the altitude in metres ("...W41.7").
struct Position {
    double latitude = 0;   // degrees, north positive
    double longitude = 0;  // degrees, east positive
    std::optional<double> altitude;  // metres
    std::string text;      // "51°29.3051' N, 0°07.6543' W, altitude 41.7 m"
};
std::optional<Position> decode_position(const std::vector<std::uint8_t>& payload);

// Even-length hex digits as bytes; nothing for anything else.
std::optional<std::vector<std::uint8_t>> parse_hex(const std::string& text);

// Whether `line` reads as the module's version line, "<model> <X.Y.Z> ...": a model name
// beginning with 'R', a space, the version's three dot-separated numbers, then a space or the end.
bool is_version_line(const std::string& line);

class GroundLink {
public:
    // Time-outs, in seconds of wall time: an answer to a command, and the end of a
    // transmission beyond its time on air.
    static constexpr double kAnswerTimeout = 2.0;
    static constexpr double kAirMargin = 2.0;
    // After "busy" at returning to reception, the next try.
    static constexpr double kRetryAfter = 0.5;
    // The longest line from the module kept ("radio_rx  " and 255 bytes as hex is 520); a
    // longer one is dropped, counted as an unexpected line.
    static constexpr std::size_t kMaxModuleLine = 1024;
    // Unexpected lines from the module (noise, a line out of turn): the first few each on a
    // line of their own, then a count of the others at most once per kNoiseSummaryEvery s.
    static constexpr int kNoiseShown = 3;
    static constexpr double kNoiseSummaryEvery = 10.0;

    struct Io {
        std::function<void(const std::string& line)> send;   // a command line, without CR LF
        std::function<void(const std::string& text)> print;  // for the operator (stdout)
        std::function<void(const std::string& text)> error;  // for the operator (stderr)
    };
    enum class State { idle, starting, listening, sending, failed };

    explicit GroundLink(Io io);

    // Brings the module up: version, network stack paused, reception stopped, radio watchdog
    // off, continuous reception.
    void start(double now);
    // Bytes from the module's serial port: each line they complete goes to module_line().
    void module_bytes(const char* bytes, std::size_t n, double now);
    // A line from the module, CR LF removed.
    void module_line(const std::string& line, double now);
    // A line the operator typed: a command as hex digit pairs (D1, AF, or a longer packet).
    // Returns false (after saying why) when it is no such thing.
    bool typed(const std::string& line, double now);
    // Time passes: time-outs, retries, the count of unexpected lines.
    void tick(double now);
    // The program ends: the count of unexpected lines not reported yet.
    void finish();
    // When tick() has something to do next (or a long way off).
    double next_deadline() const { return deadline_; }

    State state() const { return state_; }
    bool failed() const { return state_ == State::failed; }
    // Commands typed and not yet sent.
    std::size_t queued() const { return queue_.size(); }
    // Bytes of the module's line under way (at most kMaxModuleLine and a CR).
    std::size_t buffered() const { return from_module_.buffered(); }

private:
    // One step of a sequence: the command and what it waits for.
    enum class Step {
        version, mac_pause, start_rxstop, set_wdt, rx,  // bringing it up, then listening
        stop_rx, tx, tx_done,                           // sending a command
    };
    void send(Step step, const std::string& command, double now, double timeout = kAnswerTimeout);
    void listen(double now);
    void next_command(double now);
    void fail(const std::string& why);
    void received(const std::string& hex, double now);
    void answered(const std::string& line, double now);
    void unexpected(const std::string& what, double now);
    void report_noise();

    Io io_;
    State state_ = State::idle;
    std::optional<Step> waiting_;  // the answer awaited, if any
    std::string command_;          // the command it answers
    double deadline_ = 1e300;
    bool retry_rx_ = false;        // "radio rx 0" to be sent again at the deadline
    bool busy_reported_ = false;
    std::deque<std::string> queue_;  // typed commands as hex, in order
    std::string sending_;            // the command on its way
    sim::LineBuffer from_module_{kMaxModuleLine};
    int noise_total_ = 0;            // unexpected lines so far
    int noise_unreported_ = 0;       // of them, not yet reported
    std::string noise_last_;         // the last of them
    double noise_reported_at_ = -1e300;
};

}  // namespace ground
