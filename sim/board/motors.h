// Model of the four drive motor drivers: each motor runs forward or backward while exactly
// one of its two direction lines is high; both high at once is recorded as a fault. Hears
// every pin change of the chip's ports (Ports::observe) at its simulated time.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "board/timeline.h"
#include "chip/ports.h"
#include "chip/scheduler.h"

namespace sim {

enum class Motor : int { A = 0, B, C, D };
inline constexpr int kMotorCount = 4;

enum class MotorState { Off, Forward, Backward, BothLines };

// Whole-vehicle motion: left = A, D backward and B, C forward; right is the mirror image;
// anything not one of the five named patterns is Mixed.
enum class Motion { Off, Forward, Backward, Left, Right, Mixed };

const char* motor_name(Motor m);
const char* motor_state_name(MotorState s);
const char* motion_name(Motion m);

class Motors {
public:
    using PinRef = PinId;
    struct Lines {
        PinRef forward;
        PinRef backward;
    };
    // A: RE6/RE7, B: RB4/RF0, C: RE4/RE3, D: RE5/RB3 (forward/backward).
    static const std::array<Lines, kMotorCount> kLines;

    // A motion counts as settled once it has held this long; the firmware changes one line
    // per write, so a change of motion passes through mixed states lasting nanoseconds.
    static constexpr Time kSettleTime = kMicrosecond;

    struct StateChange {
        Time time;
        MotorState state;
    };
    struct MotionChange {
        Time time;  // when the motion began (the line change that produced it)
        Motion motion;
    };
    struct Fault {
        Time time;
        Motor motor;
    };

    // Observes `ports` for the whole of its life; `timeline` (may be null) receives "motors"
    // entries: each settled motion by name, stamped with the time it began, and each fault.
    Motors(Ports& ports, Scheduler& sched, Timeline* timeline = nullptr);
    ~Motors();
    Motors(const Motors&) = delete;
    Motors& operator=(const Motors&) = delete;

    MotorState state(Motor m) const { return state_[idx(m)]; }
    Motion motion() const { return motion_; }
    // The last settled motion (Off before any).
    Motion settled_motion() const { return settled_.empty() ? Motion::Off : settled_.back().motion; }

    // Every change of one motor's state, in time order (each motor starts Off), since the last
    // forget_history; the same holds for the two lists below.
    const std::vector<StateChange>& history(Motor m) const { return history_[idx(m)]; }
    // Every change of the whole-vehicle motion, transient mixed states included.
    const std::vector<MotionChange>& motion_changes() const { return motion_changes_; }
    // Changes of the motion that held at least kSettleTime, consecutive repeats merged. An
    // entry is appended once the motion has held that long, so the last one may still be due.
    const std::vector<MotionChange>& settled_motions() const { return settled_; }
    const std::vector<Fault>& faults() const { return faults_; }
    // Drops the histories recorded so far (each motor's changes, the motion changes, the
    // settled motions but the last): for long runs whose reader does not keep them, so memory
    // stays flat. The faults are kept.
    void forget_history();

    // The settled motion in force at time `t` (Off before the first).
    Motion settled_motion_at(Time t) const;

private:
    static int idx(Motor m) { return static_cast<int>(m); }
    void on_pins(Port p, std::uint32_t before, std::uint32_t after);
    MotorState read_state(Motor m) const;
    static Motion derive(const std::array<MotorState, kMotorCount>& s);
    void settle(Motion motion, Time began);

    Ports& ports_;
    Scheduler& sched_;
    Timeline* timeline_;
    std::array<MotorState, kMotorCount> state_{};
    std::array<std::vector<StateChange>, kMotorCount> history_;
    Motion motion_ = Motion::Off;
    std::vector<MotionChange> motion_changes_;
    std::vector<MotionChange> settled_;
    std::vector<Fault> faults_;
    Scheduler::Id settle_event_ = 0;
};

}  // namespace sim
