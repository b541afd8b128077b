// The servo's timeline lines with repeating alternations summarised.
#include "servo_report.h"

#include <string>

#include "board/servo.h"

namespace sim {

namespace {
constexpr const char* kSource = "servo";
}  // namespace

void ServoReport::frame(Time at, Time width, std::optional<Time> period) {
    if (!width_ || *width_ != width) {
        change(at, width, period);
        width_ = width;
        run_ = 1;
        return;
    }
    if (run_ > kLongestRun) return;  // decided already
    if (++run_ > kLongestRun) held_too_long();
}

void ServoReport::change(Time at, Time width, std::optional<Time> period) {
    if (alternating_) {
        Time other = *width_ == widths_[0] ? widths_[1] : widths_[0];
        if (width == other) {
            last_change_ = at;
            return;
        }
        stop();  // a third width: this change may begin something new
    } else if (pending_.size() >= 2 && width != pending_[pending_.size() - 2].width) {
        // Not back to the width before: the changes before the last one alternate no more.
        enter_changes(pending_.size() - 1);
    }
    pending_.push_back({at, width});
    if (pending_.size() < kChangesToStart) return;
    std::string text = "servo alternating between " + Servo::format_ms(pending_[0].width) + " and " +
                       Servo::format_ms(pending_[1].width);
    if (period) text += ", frame period " + Servo::format_ms(*period);
    TimelineFacts f;
    f.what = TimelineFacts::What::servo_alternating;
    f.width = pending_[0].width;
    f.other_width = pending_[1].width;
    f.period = period.value_or(-1);
    timeline_.add(pending_[0].at, kSource, std::move(text), std::move(f));
    alternating_ = true;
    widths_[0] = pending_[0].width;
    widths_[1] = pending_[1].width;
    last_change_ = at;
    pending_.clear();
}

// The width has stayed longer than an alternation holds one: whatever was undecided is settled.
void ServoReport::held_too_long() {
    if (alternating_) {
        stop();
    } else {
        enter_changes(pending_.size());
    }
}

// The first `count` pending changes, as plain lines.
void ServoReport::enter_changes(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        TimelineFacts f;
        f.what = TimelineFacts::What::servo_width;
        f.width = pending_[i].width;
        timeline_.add(pending_[i].at, kSource, "servo " + Servo::format_ms(pending_[i].width), std::move(f));
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(count));
}

// The alternation ended with its last change: the width the servo took then.
void ServoReport::stop() {
    TimelineFacts f;
    f.what = TimelineFacts::What::servo_alternation_stopped;
    f.width = *width_;
    timeline_.add(last_change_, kSource, "servo alternation stopped at " + Servo::format_ms(*width_), std::move(f));
    alternating_ = false;
}

void ServoReport::finish() { enter_changes(pending_.size()); }

std::optional<Time> ServoReport::undecided_since() const {
    if (!pending_.empty()) return pending_.front().at;
    if (alternating_) return last_change_;
    return std::nullopt;
}

}  // namespace sim
