// Model of the inertial sensor's accelerometer: configuration registers, a data-ready flag
// and six sample bytes in the order and format the rover's driver reads them. Runs in the
// scheduler's context (bus events and its own sample timer).
#include "accelerometer.h"

#include <cmath>

namespace sim {

namespace {

// Output data rates selected by register 0x20 bits 7..5, in Hz; 0 = powered down.
constexpr std::array<std::int64_t, 8> kRateHz{0, 10, 50, 119, 238, 476, 952, 0};

}  // namespace

Accelerometer::Accelerometer(Scheduler& sched) : sched_(sched) {
    regs_[kRegWhoAmI] = kWhoAmI;
    regs_[kRegAxisEnable] = kAxisEnableReset;
}

Accelerometer::~Accelerometer() { sched_.cancel(sample_event_); }

std::uint16_t Accelerometer::encode(double g) {
    double magnitude = std::round(std::fabs(g) / kFullScale * kMagnitudeMax);
    if (!(magnitude < kMagnitudeMax)) magnitude = kMagnitudeMax;
    auto word = static_cast<std::uint16_t>(magnitude);
    return std::signbit(g) ? static_cast<std::uint16_t>(word | kSignBit) : word;
}

void Accelerometer::set_acceleration(double x, double y, double z) { set_raw(encode(x), encode(y), encode(z)); }

void Accelerometer::set_raw(std::uint16_t x, std::uint16_t y, std::uint16_t z) { input_ = {x, y, z}; }

Time Accelerometer::sample_period() const {
    std::int64_t hz = kRateHz[regs_[kRegRate] >> 5];
    return hz == 0 ? kNever : kSecond / hz;
}

std::uint8_t Accelerometer::read_register(std::uint8_t reg) {
    if (reg == kRegStatus) return (ready_ && !never_ready_) ? kStatusReady : 0;
    if (reg >= kRegSample && reg < kRegSample + kSampleBytes) ready_ = false;
    return regs_[reg];
}

void Accelerometer::write_register(std::uint8_t reg, std::uint8_t value) {
    switch (reg) {
    case kRegAxisEnable:
        regs_[reg] = value & 0x38;
        return;
    case kRegRate:
        regs_[reg] = value;
        reschedule();
        return;
    case kRegWhoAmI:
    case kRegStatus:
        return;  // read-only
    default:
        if (reg >= kRegSample && reg < kRegSample + kSampleBytes) return;  // read-only
        regs_[reg] = value;
    }
}

void Accelerometer::reschedule() {
    sched_.cancel(sample_event_);
    sample_event_ = 0;
    Time period = sample_period();
    if (period == kNever) return;
    sample_event_ = sched_.after(period, [this] { take_sample(); });
}

void Accelerometer::take_sample() {
    for (int axis = 0; axis < 3; ++axis) {
        if (!(regs_[kRegAxisEnable] & (0x08 << axis))) continue;  // a disabled axis keeps its last word
        regs_[kRegSample + 2 * axis] = static_cast<std::uint8_t>(input_[axis] >> 8);
        regs_[kRegSample + 2 * axis + 1] = static_cast<std::uint8_t>(input_[axis] & 0xFF);
    }
    ready_ = true;
    ++samples_;
    sample_event_ = sched_.after(sample_period(), [this] { take_sample(); });
}

}  // namespace sim
