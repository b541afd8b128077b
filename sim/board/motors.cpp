// Model of the drive motor drivers: per-motor state from the direction lines, the
// whole-vehicle motion derived from the four, and a settled view for the timeline. Runs in
// whatever context changes a pin (a register write, a peripheral event).
#include "motors.h"

#include <algorithm>

namespace sim {

// Rows follow the values of Motor, since read_state and on_pins find a motor's lines by index.
const std::array<Motors::Lines, kMotorCount> Motors::kLines{{
    {{Port::E, 6}, {Port::E, 7}},
    {{Port::B, 4}, {Port::F, 0}},
    {{Port::E, 4}, {Port::E, 3}},
    {{Port::E, 5}, {Port::B, 3}},
}};

// Indexed by the enum's value, so the order must match Motor; on_pins also takes the first
// character as the motor's letter in a fault.
const char* motor_name(Motor m) {
    static constexpr const char* kNames[] = {"A", "B", "C", "D"};
    return kNames[static_cast<int>(m)];
}

const char* motor_state_name(MotorState s) {
    switch (s) {
    case MotorState::Off: return "off";
    case MotorState::Forward: return "forward";
    case MotorState::Backward: return "backward";
    case MotorState::BothLines: return "both lines high";
    }
    return "?";
}

const char* motion_name(Motion m) {
    switch (m) {
    case Motion::Off: return "off";
    case Motion::Forward: return "forward";
    case Motion::Backward: return "backward";
    case Motion::Left: return "left";
    case Motion::Right: return "right";
    case Motion::Mixed: return "mixed";
    }
    return "?";
}

Motors::Motors(Ports& ports, Scheduler& sched, Timeline* timeline)
    : ports_(ports), sched_(sched), timeline_(timeline) {
    // The levels found at construction are the baseline: they set the state without a history
    // entry, and later pin changes are compared with them.
    for (int m = 0; m < kMotorCount; ++m) state_[m] = read_state(static_cast<Motor>(m));
    motion_ = derive(state_);
    for (const Lines& l : kLines) {
        ports_.listen(l.forward.port, l.forward.bit, "motor driver");
        ports_.listen(l.backward.port, l.backward.bit, "motor driver");
    }
    ports_.observe([this](Port p, std::uint32_t before, std::uint32_t after) { on_pins(p, before, after); });
}

// The pending settle event calls back into this object, so it must not outlive it.
Motors::~Motors() { sched_.cancel(settle_event_); }

MotorState Motors::read_state(Motor m) const {
    const Lines& l = kLines[idx(m)];
    bool fwd = ports_.pin(l.forward.port, l.forward.bit);
    bool back = ports_.pin(l.backward.port, l.backward.bit);
    if (fwd && back) return MotorState::BothLines;
    if (fwd) return MotorState::Forward;
    if (back) return MotorState::Backward;
    return MotorState::Off;
}

// Compares the states in the order A, B, C, D. One motor off among three running, or any motor
// with both lines high, matches no pattern and gives Mixed.
Motion Motors::derive(const std::array<MotorState, kMotorCount>& s) {
    auto all = [&s](MotorState a, MotorState b, MotorState c, MotorState d) {
        return s[0] == a && s[1] == b && s[2] == c && s[3] == d;
    };
    using S = MotorState;
    if (all(S::Off, S::Off, S::Off, S::Off)) return Motion::Off;
    if (all(S::Forward, S::Forward, S::Forward, S::Forward)) return Motion::Forward;
    if (all(S::Backward, S::Backward, S::Backward, S::Backward)) return Motion::Backward;
    if (all(S::Backward, S::Forward, S::Forward, S::Backward)) return Motion::Left;
    if (all(S::Forward, S::Backward, S::Backward, S::Forward)) return Motion::Right;
    return Motion::Mixed;
}

// Turns a port change into motor states, then a vehicle motion, then a timer that reports the
// motion if it lasts.
void Motors::on_pins(Port p, std::uint32_t before, std::uint32_t after) {
    // XOR leaves a 1 for each line that changed; on port E, 0x40 is bit 6, motor A's forward line.
    std::uint32_t changed = before ^ after;
    bool relevant = false;
    for (const Lines& l : kLines)
        for (const PinRef& pin : {l.forward, l.backward})
            if (pin.port == p && ((changed >> pin.bit) & 1u)) relevant = true;
    if (!relevant) return;

    Time now = sched_.now();
    // One port write can move lines of several motors, so all four are read again and the
    // unchanged ones skipped.
    for (int m = 0; m < kMotorCount; ++m) {
        MotorState s = read_state(static_cast<Motor>(m));
        if (s == state_[m]) continue;
        state_[m] = s;
        history_[m].push_back({now, s});
        // Reached only on entering the state, so holding both lines high records one fault, and
        // leaving and returning records another.
        if (s == MotorState::BothLines) {
            faults_.push_back({now, static_cast<Motor>(m)});
            if (timeline_) {
                TimelineFacts f;
                f.what = TimelineFacts::What::motor_fault;
                f.motor = motor_name(static_cast<Motor>(m))[0];
                timeline_->add(now, "motors",
                               std::string("fault: motor ") + motor_name(static_cast<Motor>(m)) + " both lines high",
                               std::move(f));
            }
        }
    }

    Motion m = derive(state_);
    // Motors can change while the motion stays the same. Going from Off to Forward one line at a
    // time passes three Mixed steps but records two changes, Mixed and Forward, and the Mixed
    // steps after the first do not restart the timer.
    if (m == motion_) return;
    motion_ = m;
    motion_changes_.push_back({now, m});
    // A newer motion replaces the one still waiting, so a motion shorter than kSettleTime never
    // reaches settle().
    sched_.cancel(settle_event_);
    settle_event_ = sched_.at(now + kSettleTime, [this, m, now] { settle(m, now); });
}

void Motors::settle(Motion motion, Time began) {
    // This event has just fired, so its id is dropped and a later cancel cannot refer to it.
    settle_event_ = 0;
    // Merges repeats: Forward, a brief Mixed, then Forward again adds nothing. Off is likewise not
    // recorded while the list is empty, since settled_motion() already reports it.
    if (motion == settled_motion()) return;
    settled_.push_back({began, motion});
    if (timeline_) {
        TimelineFacts f;
        f.what = TimelineFacts::What::motion;
        f.motion = motion;
        // Stamped with the start of the motion, so the entry lies kSettleTime behind the clock
        // when it is added.
        timeline_->add(began, "motors", motion_name(motion), std::move(f));
    }
}

void Motors::forget_history() {
    for (auto& h : history_) h.clear();
    motion_changes_.clear();
    // The last entry stays because settled_motion() and the repeat check in settle() depend on it;
    // without it a running vehicle would be reported as Off.
    if (settled_.size() > 1) settled_.erase(settled_.begin(), settled_.end() - 1);
}

Motion Motors::settled_motion_at(Time t) const {
    // Finds the first entry later than t and steps back one, relying on the list being in time
    // order. With entries at 10 and 20, t = 15 gives the first, t = 20 the second and t = 5 Off.
    // After forget_history, times before the kept entry also give Off.
    auto it = std::upper_bound(settled_.begin(), settled_.end(), t,
                               [](Time when, const MotionChange& c) { return when < c.time; });
    return it == settled_.begin() ? Motion::Off : std::prev(it)->motion;
}

}  // namespace sim
