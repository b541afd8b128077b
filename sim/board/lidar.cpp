// Model of the LIDAR-Lite range finder: register pointer, acquisition command, busy status
// and distance registers. Runs in the scheduler's context (bus events and its own timer).
#include "lidar.h"

#include <algorithm>
#include <string>

namespace sim {

Lidar::Lidar(Scheduler& sched) : sched_(sched) {}

// A pending completion holds this object's pointer and must not fire after it is gone.
Lidar::~Lidar() { sched_.cancel(done_event_); }

// The limits are what the two 8-bit distance registers can hold together.
void Lidar::set_distance(int cm) { distance_ = std::clamp(cm, 0, 0xFFFF); }

// Bit 7 survives the step and the low seven bits wrap: 0x8F goes to 0x90, so high and low distance
// bytes read in one go, and 0xFF goes to 0x80.
std::uint8_t Lidar::next_pointer(std::uint8_t pointer) const {
    if (!(pointer & kAutoIncrement)) return pointer;
    return static_cast<std::uint8_t>(kAutoIncrement | ((pointer + 1) & 0x7F));
}

std::uint8_t Lidar::read_register(std::uint8_t reg) {
    // Status is computed on each read and never stored: 0x20 when idle, 0x21 when busy.
    if (reg == kRegStatus) return static_cast<std::uint8_t>(kStatusHealth | (busy() ? kStatusBusy : 0));
    return regs_[reg];
}

void Lidar::write_register(std::uint8_t reg, std::uint8_t value) {
    switch (reg) {
    case kRegStatus:
    case kRegDistanceHigh:
    case kRegDistanceLow:
        return;  // read-only
    case kRegCommand:
        regs_[reg] = value;
        if (value == kCommandMeasure || value == kCommandMeasureCorrected) {
            ++started_;
            start_busy(measurement_time_, true);
        } else if (value == kCommandReset) {
            // Clears the stored distance too, so it reads 0 until another measurement finishes.
            regs_.fill(0);
            start_busy(kResetTime, false);
        }
        return;
    default:
        regs_[reg] = value;
    }
}

void Lidar::start_busy(Time duration, bool measuring) {
    // At most one completion is pending. A command given while busy restarts the wait, so an
    // interrupted measurement counts as started but never as finished.
    sched_.cancel(done_event_);
    busy_ = true;
    measuring_ = measuring;
    done_event_ = sched_.after(duration, [this] { finish(); });
}

void Lidar::finish() {
    busy_ = false;
    if (!measuring_) return;
    measuring_ = false;
    // The distance is sampled now, not at the command: 300 cm is 0x012C, stored as 0x01 and 0x2C.
    regs_[kRegDistanceHigh] = static_cast<std::uint8_t>(distance_ >> 8);
    regs_[kRegDistanceLow] = static_cast<std::uint8_t>(distance_ & 0xFF);
    ++finished_;
    if (timeline_) timeline_->add(sched_.now(), "lidar", "measured " + std::to_string(distance_) + " cm");
}

}  // namespace sim
