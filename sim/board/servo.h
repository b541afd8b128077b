// Model of the servo on RD1 (output compare 2): measures every pulse from its rising to its
// falling edge. Hears the pin through Ports::observe at the simulated time each edge happens.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "board/servo_report.h"
#include "board/timeline.h"
#include "chip/ports.h"
#include "chip/scheduler.h"

namespace sim {

class Servo {
public:
    static constexpr Port kPort = Port::D;
    static constexpr int kBit = 1;

    struct Frame {
        Time rise;   // rising edge of the pulse
        Time width;  // rising to falling edge
    };

    // Observes `ports` for the whole of its life; `timeline` (may be null) receives a
    // "servo" entry at the falling edge of each pulse whose width differs from the one
    // before (e.g. "servo 1.497600 ms").
    Servo(Ports& ports, Scheduler& sched, Timeline* timeline = nullptr);

    // From now on the timeline gets the changes with repeating alternations summarised
    // (ServoReport), for a reader who wants the story rather than every flip; needs a
    // timeline. The lines come late: report_undecided_since() says how far back they lie.
    void summarize_alternations();
    std::optional<Time> report_undecided_since() const;
    // The run is over: the summary's undecided changes are entered as they are.
    void finish_report();
    Servo(const Servo&) = delete;
    Servo& operator=(const Servo&) = delete;

    // Every complete pulse, in time order (since the last forget_frames).
    const std::vector<Frame>& frames() const { return frames_; }
    // Drops the pulses recorded so far but the last two (width and last_period still answer):
    // for long runs whose reader does not keep them, so memory stays flat.
    void forget_frames();
    // Width of the last complete pulse, if any.
    std::optional<Time> width() const;
    // Time from one rising edge to the next for the last two pulses, if there are two.
    std::optional<Time> last_period() const;

    // "1.497600 ms": a width in milliseconds with nanosecond digits.
    static std::string format_ms(Time width);

private:
    void on_pins(Port p, std::uint32_t before, std::uint32_t after);

    Scheduler& sched_;
    Timeline* timeline_;
    std::optional<Time> rise_;
    std::vector<Frame> frames_;
    std::optional<ServoReport> report_;
};

}  // namespace sim
