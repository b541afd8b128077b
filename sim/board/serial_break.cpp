// Break recognition on a device's receive line.
#include "serial_break.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

namespace sim {

// Times how long the line stays low while the receiver listens, with at most one scheduled event.
// line() and listen() feed in the two conditions: when both hold the event is armed, when either
// ends it is cancelled, and the event itself marks the break and tells the owner.
BreakDetector::BreakDetector(Scheduler& sched, int baud, std::function<void(Time fell)> on_break)
    : sched_(sched), character_(10 * kSecond / baud), on_break_(std::move(on_break)) {
    if (baud <= 0) throw std::invalid_argument("a receiver needs a positive baud rate");
}

// The pending event captures this, so it must not outlive the detector.
BreakDetector::~BreakDetector() { disarm(); }

std::string BreakDetector::describe(Time fell) {
    char text[64];
    std::snprintf(text, sizeof text, "break on its receive line (low since %lld.%09lld s)",
                  static_cast<long long>(fell / kSecond), static_cast<long long>((fell % kSecond) / kNanosecond));
    return text;
}

void BreakDetector::disarm() {
    if (event_) sched_.cancel(event_);
    event_ = 0;
}

void BreakDetector::arm() {
    if (!low_ || !listening_ || in_break_ || event_) return;
    // Counts from the later start: at 10000 baud a character is 1 ms, so a line low since 2 ms but
    // heard from 5 ms breaks at 6 ms.
    event_ = sched_.at(std::max(fell_, listening_since_) + character_, [this] {
        event_ = 0;
        in_break_ = true;
        ++breaks_;
        if (on_break_) on_break_(fell_);
    });
}

void BreakDetector::line(bool low) {
    if (low == low_) return;
    low_ = low;
    if (low) {
        fell_ = sched_.now();
        arm();
    } else {
        disarm();
        in_break_ = false;
    }
}

void BreakDetector::listen(bool on) {
    if (on == listening_) return;
    listening_ = on;
    if (on) {
        listening_since_ = sched_.now();
        arm();
    } else {
        disarm();
        in_break_ = false;  // a break the receiver hears when it listens again is a new one
    }
}

}  // namespace sim
