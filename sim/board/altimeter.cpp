// Model of the MPL3115A2 altimeter: control and data-configuration registers, periodic or
// one-shot conversions that set the data-ready flags, and the altitude, pressure and
// temperature output registers. Runs in the scheduler's context.
#include "altimeter.h"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// Time between samples for oversampling ratios 1, 2, 4, ..., 128 (CTRL_REG1 bits 5:3).
constexpr std::array<Time, 8> kSampleTime{6 * kMillisecond,   10 * kMillisecond,  18 * kMillisecond,
                                          34 * kMillisecond,  66 * kMillisecond,  130 * kMillisecond,
                                          258 * kMillisecond, 512 * kMillisecond};

// A 20-bit value left-aligned in three bytes (the last byte's low nibble is 0).
std::array<std::uint8_t, 3> left_aligned_20(std::int32_t value) {
    auto v = static_cast<std::uint32_t>(value) & 0xFFFFFu;
    return {static_cast<std::uint8_t>(v >> 12), static_cast<std::uint8_t>((v >> 4) & 0xFF),
            static_cast<std::uint8_t>((v & 0xF) << 4)};
}

}  // namespace

Altimeter::Altimeter(Scheduler& sched) : sched_(sched) { reset(); }

Altimeter::~Altimeter() { sched_.cancel(conversion_); }

std::array<std::uint8_t, 3> Altimeter::encode_altitude(double metres) {
    double sixteenths = std::clamp(std::round(metres * 16.0), -524'288.0, 524'287.0);
    return left_aligned_20(static_cast<std::int32_t>(sixteenths));
}

std::array<std::uint8_t, 3> Altimeter::encode_pressure(double pascals) {
    double quarters = std::clamp(std::round(pascals * 4.0), 0.0, 1'048'575.0);
    return left_aligned_20(static_cast<std::int32_t>(quarters));
}

void Altimeter::set_refuse_writes(std::uint8_t reg, int count) {
    if (count == 0)
        refuse_.erase(reg);
    else
        refuse_[reg] = count;
}

Time Altimeter::sample_time() const { return kSampleTime[(regs_[kRegCtrl1] >> 3) & 0x7]; }

bool Altimeter::active() const { return regs_[kRegCtrl1] & kSbyb; }

void Altimeter::reset() {
    sched_.cancel(conversion_);
    conversion_ = 0;
    regs_.fill(0);
    regs_[kRegWhoAmI] = kWhoAmI;
    // Sea-level pressure for altitude: 101326 Pa in units of 2 Pa.
    regs_[kRegBarInMsb] = 0xC5;
    regs_[kRegBarInLsb] = 0xE7;
}

// The data block 0x00..0x05 wraps to 0x00 (a burst read keeps cycling through status and
// samples); the rest of the map steps on and wraps to 0x00 after the last register.
std::uint8_t Altimeter::next_register(std::uint8_t reg) {
    if (reg == kRegOutTLsb || reg >= kRegLast) return 0x00;
    return static_cast<std::uint8_t>(reg + 1);
}

std::uint8_t Altimeter::read_register(std::uint8_t reg) {
    if (reg > kRegLast) return 0;
    std::uint8_t& dr = regs_[kRegDrStatus];
    switch (reg) {
    case kRegStatus: return dr;
    case kRegSysmod: return active() ? 1 : 0;
    case kRegOutPMsb: {
        std::uint8_t value = regs_[reg];
        dr &= static_cast<std::uint8_t>(~(kPdr | kPow | kPtdr | kPtow));
        return value;
    }
    case kRegOutTMsb: {
        std::uint8_t value = regs_[reg];
        dr &= static_cast<std::uint8_t>(~(kTdr | kTow | kPtdr | kPtow));
        return value;
    }
    default: return regs_[reg];
    }
}

void Altimeter::write_register(std::uint8_t reg, std::uint8_t value) {
    if (auto it = refuse_.find(reg); it != refuse_.end()) {
        ++refused_;
        if (it->second != kForever && --it->second == 0) refuse_.erase(it);
        return;
    }
    if (reg > kRegLast) return;
    // Status, samples, identity, FIFO data, TIME_DLY, SYSMOD and INT_SOURCE are read-only.
    if (reg < kRegFSetup || (reg > kRegFSetup && reg < kRegPtDataCfg)) return;
    switch (reg) {
    case kRegPtDataCfg: regs_[reg] = value & 0x07; return;
    case kRegCtrl1: write_ctrl1(value); return;
    default: regs_[reg] = value;
    }
}

void Altimeter::write_ctrl1(std::uint8_t value) {
    if (value & kRst) {
        reset();
        return;
    }
    std::uint8_t old = regs_[kRegCtrl1];
    regs_[kRegCtrl1] = value;
    bool was_active = old & kSbyb;
    bool os_changed = ((old ^ value) & 0x38) != 0;
    if (active()) {
        if (!was_active || os_changed) schedule_conversion();
    } else if (value & kOst) {
        if (was_active || !(old & kOst) || os_changed) schedule_conversion();
    } else {
        sched_.cancel(conversion_);
        conversion_ = 0;
    }
}

void Altimeter::schedule_conversion() {
    sched_.cancel(conversion_);
    conversion_ = sched_.after(sample_time(), [this] { convert(); });
}

void Altimeter::convert() {
    conversion_ = 0;
    bool alt_mode = regs_[kRegCtrl1] & kAlt;
    auto p = alt_mode ? encode_altitude(altitude_) : encode_pressure(pressure_);
    std::copy(p.begin(), p.end(), regs_.begin() + kRegOutPMsb);
    double t = std::clamp(std::round(temperature_ * 16.0), -2048.0, 2047.0);
    auto t16 = static_cast<std::uint16_t>(static_cast<std::int16_t>(t) * 16);
    regs_[kRegOutTMsb] = static_cast<std::uint8_t>(t16 >> 8);
    regs_[kRegOutTLsb] = static_cast<std::uint8_t>(t16 & 0xF0);

    std::uint8_t& dr = regs_[kRegDrStatus];
    std::uint8_t overwritten = 0;
    if (dr & kPdr) overwritten |= kPow;
    if (dr & kTdr) overwritten |= kTow;
    if (dr & kPtdr) overwritten |= kPtow;
    dr |= static_cast<std::uint8_t>(kTdr | kPdr | kPtdr | overwritten);
    ++samples_;

    regs_[kRegCtrl1] &= static_cast<std::uint8_t>(~kOst);  // a one-shot ends with its conversion
    if (active()) schedule_conversion();
}

}  // namespace sim
