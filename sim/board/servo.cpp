// Model of the servo: pulse widths measured on RD1. Runs in whatever context changes the pin
// (the output compare's timer events, or a register write).
#include "servo.h"

#include <cstdio>
#include <stdexcept>

namespace sim {

// A pulse already high when the servo starts watching has no known rising edge: it is not
// counted.
Servo::Servo(Ports& ports, Scheduler& sched, Timeline* timeline) : sched_(sched), timeline_(timeline) {
    ports.listen(kPort, kBit, "servo");
    ports.observe([this](Port p, std::uint32_t before, std::uint32_t after) { on_pins(p, before, after); });
}

void Servo::summarize_alternations() {
    if (!timeline_) throw std::logic_error("a servo without a timeline has nothing to summarise");
    if (!report_) report_.emplace(*timeline_);
}

std::optional<Time> Servo::report_undecided_since() const {
    return report_ ? report_->undecided_since() : std::nullopt;
}

void Servo::finish_report() {
    if (report_) report_->finish();
}

std::optional<Time> Servo::width() const {
    if (frames_.empty()) return std::nullopt;
    return frames_.back().width;
}

std::optional<Time> Servo::last_period() const {
    if (frames_.size() < 2) return std::nullopt;
    return frames_.back().rise - frames_[frames_.size() - 2].rise;
}

void Servo::forget_frames() {
    if (frames_.size() > 2) frames_.erase(frames_.begin(), frames_.end() - 2);
}

std::string Servo::format_ms(Time width) {
    char text[48];
    std::snprintf(text, sizeof text, "%lld.%06lld ms", static_cast<long long>(width / kMillisecond),
                  static_cast<long long>(width % kMillisecond / kNanosecond));
    return text;
}

void Servo::on_pins(Port p, std::uint32_t before, std::uint32_t after) {
    if (p != kPort || !(((before ^ after) >> kBit) & 1u)) return;
    Time now = sched_.now();
    if ((after >> kBit) & 1u) {
        rise_ = now;
        return;
    }
    if (!rise_) return;
    Frame f{*rise_, now - *rise_};
    rise_.reset();
    bool changed = frames_.empty() || frames_.back().width != f.width;
    frames_.push_back(f);
    if (report_) {
        report_->frame(now, f.width, last_period());
    } else if (changed && timeline_) {
        TimelineFacts facts;
        facts.what = TimelineFacts::What::servo_width;
        facts.width = f.width;
        timeline_->add(now, "servo", "servo " + format_ms(f.width), std::move(facts));
    }
}

}  // namespace sim
