// What a serial device's receiver makes of its receive line's level outside the frames it
// hears: a line held low for longer than one character (10 bit times at the device's own rate)
// while the receiver listens is a break. The owner tells the detector the line's level (from
// the chip's port pin) and when its receiver listens; the detector tells the owner of each
// break once it has lasted a character, and never again until the line has been released.
// Runs in the port's level observer and in scheduler callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "chip/scheduler.h"

namespace sim {

class BreakDetector {
public:
    // `on_break` hears each break once it is one, with the time the line fell.
    BreakDetector(Scheduler& sched, int baud, std::function<void(Time fell)> on_break);
    ~BreakDetector();
    BreakDetector(const BreakDetector&) = delete;
    BreakDetector& operator=(const BreakDetector&) = delete;

    // The line is low now, or not (high, or driven by nothing: a receiver's input then rests
    // at its idle level).
    void line(bool low);
    // The receiver listens from now on, or stops (a device booting or unpowered does not).
    // A line already low when listening begins is a break one character later.
    void listen(bool on);

    bool low() const { return low_; }
    // The timeline's words for a break whose line fell at `fell`:
    // "break on its receive line (low since 0.004131250 s)".
    static std::string describe(Time fell);
    // Breaks recognised since construction.
    std::uint64_t breaks() const { return breaks_; }

private:
    void arm();
    void disarm();

    Scheduler& sched_;
    Time character_;
    std::function<void(Time)> on_break_;
    bool low_ = false;
    bool listening_ = true;
    bool in_break_ = false;  // recognised, the line not released since
    Time fell_ = 0;
    Time listening_since_ = 0;
    Scheduler::Id event_ = 0;
    std::uint64_t breaks_ = 0;
};

}  // namespace sim
