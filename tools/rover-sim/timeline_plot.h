// rover-sim --plot: a run's timeline drawn as one self-contained SVG picture, a lane per device
// over simulated time: the four motors (forward, backward), the servo's pulse width, the serial
// multiplexer's channel, the radio module's lines both ways, the ground station's commands and
// received packets (with decoded positions) and the console's lines (each a mark whose hover
// text is the line). It reads the events of timeline_json.h. Dense stretches are summarised:
// everything in one pixel column of the time axis is one mark (its hover text lists the first
// few and the count), spans closer than a pixel merge, labels that would overlap are left out;
// so a minute and ten hours draw alike, in a picture of bounded size.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chip/time.h"

namespace rover_sim {

// Where things are drawn, in SVG user units (pixels at the picture's own size); the tests read
// the rendered picture at these places.
namespace plot {
inline constexpr int kWidth = 1400;
inline constexpr int kLeft = 170;    // x of time 0
inline constexpr int kRight = 1380;  // x of the run's end
inline constexpr int kTop = 56;      // y of the first lane

enum class Lane : int { MotorA, MotorB, MotorC, MotorD, Servo, Mux, RadioToModule, RadioFromModule, GroundUp, GroundDown, Console, Count };
inline constexpr std::array<int, static_cast<int>(Lane::Count)> kLaneHeight = {18, 18, 18, 18, 54, 18, 18, 18, 30, 30, 18};
inline constexpr int kLaneGap = 6;

constexpr int lane_top(Lane lane) {
    int y = kTop;
    for (int i = 0; i < static_cast<int>(lane); ++i) y += kLaneHeight[i] + kLaneGap;
    return y;
}
constexpr int lane_height(Lane lane) { return kLaneHeight[static_cast<int>(lane)]; }
inline constexpr int kHeight = lane_top(Lane::Count) + 40;  // the time axis's labels below

// Servo lane: from the lowest pulse width seen (lane bottom) to the highest (top), a range of at
// least this many milliseconds.
inline constexpr double kServoMinRangeMs = 0.2;

// Colours of the motor lanes.
inline constexpr const char* kForward = "#2e7d32";
inline constexpr const char* kBackward = "#c62828";
inline constexpr const char* kMixed = "#757575";
}  // namespace plot

class TimelinePlot {
public:
    // One event as timeline_event() makes it.
    void add(const nlohmann::ordered_json& event);
    // The picture of the run up to `end` (> 0), titled `title`.
    std::string svg(sim::Time end, const std::string& title) const;

private:
    struct Span {
        sim::Time from, to;
        int value;  // a motor: 1 forward, 2 backward, 3 unknown (mixed motion); the mux: channel index
    };
    struct Width {
        sim::Time at;
        double ms;
    };
    struct Alternation {
        sim::Time from, to;
        double low, high;
        std::string title;
    };
    struct Mark {
        sim::Time at;
        std::string label;  // drawn beside the mark where there is room ("" for none)
        std::string title;  // its hover text
    };
    using Lane = plot::Lane;

    void change_motors(sim::Time at, const std::array<int, 4>& states);
    void change_mux(sim::Time at, const std::string& channel);
    std::vector<Mark>& marks(Lane lane) { return marks_[static_cast<int>(lane)]; }

    std::array<std::vector<Span>, 4> motors_;
    std::array<int, 4> motor_state_{};
    std::array<sim::Time, 4> motor_since_{};
    std::vector<Span> mux_;
    std::vector<std::string> mux_channels_;
    int mux_channel_ = -1;
    sim::Time mux_since_ = 0;
    std::vector<Width> widths_;
    std::vector<Alternation> alternations_;
    sim::Time alternating_since_ = -1;
    double alternating_low_ = 0, alternating_high_ = 0;
    std::string alternating_title_;
    std::array<std::vector<Mark>, static_cast<int>(Lane::Count)> marks_;
};

}  // namespace rover_sim
