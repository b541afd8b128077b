// Motor driver model fed through the chip's ports the way the rover's motor functions write
// them: one latch bit per write through LATxSET/LATxCLR, a few nanoseconds apart.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "board/motors.h"
#include "board/timeline.h"
#include "chip/bus.h"

namespace {

using sim::Motion;
using sim::Motor;
using sim::MotorState;
using sim::Port;

// Physical addresses, as the bus hands them to the model.
constexpr std::uint32_t tris(Port p) { return sim::Ports::offset(p, sim::regmap::ports::TRIS); }
// The address is that of LATx itself. Whether a write is plain, SET, CLR or INV is passed
// separately as the sim::WriteOp, so this one address serves both set() and the test that inverts
// two bits at once.
constexpr std::uint32_t lat(Port p) { return sim::Ports::offset(p, sim::regmap::ports::LAT); }

// Time between two register writes of the firmware (a couple of instructions).
constexpr sim::Time kStep = 25 * sim::kNanosecond;

struct Line {
    Port port;
    int bit;
};
constexpr Line RB3{Port::B, 3}, RB4{Port::B, 4}, RE3{Port::E, 3}, RE4{Port::E, 4}, RE5{Port::E, 5},
    RE6{Port::E, 6}, RE7{Port::E, 7}, RF0{Port::F, 0};

// Time stands still between calls unless a helper advances the scheduler, so expected times can be
// worked out to the nanosecond. A set() takes effect at the current time and then moves the clock
// on by kStep; a whole drive() is eight writes, 200 ns from start to finish.
class MotorsTest : public ::testing::Test {
public:
    MotorsTest() {
        // A TRIS bit of 0 makes its pin an output. Without this the latch writes below would not
        // drive the motor lines.
        for (Port p : {Port::B, Port::E, Port::F}) sim::Bus::write_register(ports, tris(p), sim::WriteOp::Write, 0);
        // The first set() of a test therefore happens at 1 us and the second at 1 us + 25 ns,
        // which the check of raw[0].time counts on.
        sched.advance_to(sim::kMicrosecond);
    }
    // One write of one latch bit; remembers when a write last changed a pin.
    void set(Line l, bool high) {
        // The time is stored before the clock moves on, and only for a write that reports a
        // change. From rest, forward() ends with RE5 going high on the eighth write, so
        // last_change is start + 175 ns although now() is already start + 200 ns.
        if (sim::Bus::write_register(ports, lat(l.port), high ? sim::WriteOp::Set : sim::WriteOp::Clr, 1u << l.bit))
            last_change = sched.now();
        sched.advance_to(sched.now() + kStep);
    }
    // Break before make, as the rover's single-motor functions do it.
    void run(Line off, Line on) {
        set(off, false);
        set(on, true);
    }
    // Motors A, B, C, D in turn, each (off line, on line).
    void forward() { drive({{RE7, RE6}, {RF0, RB4}, {RE3, RE4}, {RB3, RE5}}); }
    void backward() { drive({{RE6, RE7}, {RB4, RF0}, {RE4, RE3}, {RE5, RB3}}); }
    void left() { drive({{RE6, RE7}, {RF0, RB4}, {RE3, RE4}, {RE5, RB3}}); }
    void right() { drive({{RE7, RE6}, {RB4, RF0}, {RE4, RE3}, {RB3, RE5}}); }
    // The first line of a pair is cleared before the second is set, so exchanging the two reverses
    // that motor. The motors switch one after another, which takes the vehicle through mixed
    // states on the way to the new motion.
    void drive(std::initializer_list<std::pair<Line, Line>> motors) {
        for (auto [off, on] : motors) run(off, on);
    }
    // Some of these clears hit lines that are already low. After forward() the last real change is
    // RE5 on the seventh write, at start + 150 ns; clearing RB3 after it leaves last_change alone.
    // Tests must use last_change, not now(), as the start of the motion.
    void coast() {
        for (Line l : {RE6, RE7, RF0, RB4, RE3, RE4, RE5, RB3}) set(l, false);
    }
    void wait(sim::Time dt) { sched.advance_to(sched.now() + dt); }

    // The declaration order matters: motors is built from ports, sched and timeline, so they must
    // be constructed before it and destroyed after it.
    sim::Scheduler sched;
    sim::Ports ports;
    sim::Timeline timeline;
    sim::Motors motors{ports, sched, &timeline};
    sim::Time last_change = 0;
};

// The name is both the trace label and the exact text expected in the timeline. The states are
// indexed by the numeric value of Motor, 0 to 3.
struct MotionCase {
    const char* name;
    void (MotorsTest::*apply)();
    Motion motion;
    std::array<MotorState, 4> states;
};

TEST_F(MotorsTest, WholeVehicleMotionFromTheFourMotors) {
    using S = MotorState;
    // The cases share one fixture with no reset between them, so their order matters. Backward is
    // entered from forward and reverses all four motors; left is entered from backward and turns
    // only B and C around.
    const MotionCase cases[] = {
        {"forward", &MotorsTest::forward, Motion::Forward, {S::Forward, S::Forward, S::Forward, S::Forward}},
        {"backward", &MotorsTest::backward, Motion::Backward, {S::Backward, S::Backward, S::Backward, S::Backward}},
        {"left", &MotorsTest::left, Motion::Left, {S::Backward, S::Forward, S::Forward, S::Backward}},
        {"right", &MotorsTest::right, Motion::Right, {S::Forward, S::Backward, S::Backward, S::Forward}},
        {"off", &MotorsTest::coast, Motion::Off, {S::Off, S::Off, S::Off, S::Off}},
    };
    std::vector<sim::Time> began;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (this->*c.apply)();
        began.push_back(last_change);
        wait(sim::kMillisecond);
        EXPECT_EQ(motors.motion(), c.motion);
        EXPECT_EQ(motors.settled_motion(), c.motion);
        for (int m = 0; m < 4; ++m) EXPECT_EQ(motors.state(static_cast<Motor>(m)), c.states[m]) << m;
    }
    // Five cases give exactly five entries: neither the initial standstill nor the mixed states
    // between two motions may leave one.
    ASSERT_EQ(timeline.entries().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(timeline.entries()[i].source, "motors");
        EXPECT_EQ(timeline.entries()[i].text, cases[i].name);
        // An entry carries the time of the pin change that completed the motion, not the later
        // moment at which it counted as settled.
        EXPECT_EQ(timeline.entries()[i].time, began[i]);
    }
    EXPECT_TRUE(motors.faults().empty());
}

TEST_F(MotorsTest, EveryChangeIsRecordedButTheSettledViewHidesTransients) {
    forward();
    sim::Time forward_at = last_change;
    wait(sim::kMillisecond);
    coast();
    sim::Time off_at = last_change;
    wait(sim::kMillisecond);
    left();
    sim::Time left_at = last_change;
    wait(sim::kMillisecond);

    const auto& settled = motors.settled_motions();
    ASSERT_EQ(settled.size(), 3u);
    EXPECT_EQ(settled[0].time, forward_at);
    EXPECT_EQ(settled[0].motion, Motion::Forward);
    EXPECT_EQ(settled[1].time, off_at);
    EXPECT_EQ(settled[1].motion, Motion::Off);
    EXPECT_EQ(settled[2].time, left_at);
    EXPECT_EQ(settled[2].motion, Motion::Left);

    // The raw view holds the mixed states passed through on the way.
    const auto& raw = motors.motion_changes();
    // Each of the three manoeuvres adds two changes. The first motor to switch makes the motion
    // Mixed, the next ones keep it Mixed without a new entry, and the last one completes it.
    ASSERT_EQ(raw.size(), 6u);
    EXPECT_EQ(raw[0].motion, Motion::Mixed);
    EXPECT_EQ(raw[0].time, sim::kMicrosecond + kStep);  // RE6 high, the second write
    EXPECT_EQ(raw[1].motion, Motion::Forward);
    EXPECT_EQ(raw[2].motion, Motion::Mixed);
    EXPECT_EQ(raw[3].motion, Motion::Off);
    EXPECT_EQ(raw[4].motion, Motion::Mixed);
    EXPECT_EQ(raw[5].motion, Motion::Left);

    // A motion's start time belongs to the motion itself, and one tick earlier still gives the one
    // before. Before the first entry the answer is Off, although the list holds no entry for that.
    EXPECT_EQ(motors.settled_motion_at(forward_at - 1), Motion::Off);
    EXPECT_EQ(motors.settled_motion_at(forward_at), Motion::Forward);
    EXPECT_EQ(motors.settled_motion_at(off_at - 1), Motion::Forward);
    EXPECT_EQ(motors.settled_motion_at(left_at + sim::kSecond), Motion::Left);
}

TEST_F(MotorsTest, PerMotorHistoryWithTimes) {
    sim::Time t0 = sched.now();
    forward();   // RE6 high is write 2
    wait(sim::kMillisecond);
    sim::Time t1 = sched.now();
    backward();  // RE6 low is write 1, RE7 high write 2
    // Break before make shows up as an Off state of one kStep between the two directions, so a
    // single reversal adds two entries, not one.
    const auto& a = motors.history(Motor::A);
    ASSERT_EQ(a.size(), 3u);
    EXPECT_EQ(a[0].time, t0 + kStep);
    EXPECT_EQ(a[0].state, MotorState::Forward);
    EXPECT_EQ(a[1].time, t1);
    EXPECT_EQ(a[1].state, MotorState::Off);
    EXPECT_EQ(a[2].time, t1 + kStep);
    EXPECT_EQ(a[2].state, MotorState::Backward);
    EXPECT_EQ(motors.history(Motor::D).size(), 3u);
    EXPECT_TRUE(motors.faults().empty());
}

struct FaultCase {
    Motor motor;
    Line forward, backward;
};

// The overlap lasts a single 25 ns step, far too short to settle as a motion, yet it has to be
// reported at the time of the write that caused it.
TEST_F(MotorsTest, BothLinesHighIsAFaultEvenBetweenTwoWrites) {
    const FaultCase cases[] = {{Motor::A, RE6, RE7}, {Motor::B, RB4, RF0}, {Motor::C, RE4, RE3}, {Motor::D, RE5, RB3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(sim::motor_name(c.motor));
        // Clearing lets entries()[0] be this case's fault. The faults and histories run on through
        // the cases, which is why those are checked from the back and the fault total at the end
        // is 4.
        timeline.clear();
        set(c.forward, true);
        EXPECT_EQ(motors.state(c.motor), MotorState::Forward);
        sim::Time both_at = sched.now();
        set(c.backward, true);  // make before break
        set(c.forward, false);
        EXPECT_EQ(motors.state(c.motor), MotorState::Backward);
        ASSERT_FALSE(motors.faults().empty());
        EXPECT_EQ(motors.faults().back().time, both_at);
        EXPECT_EQ(motors.faults().back().motor, c.motor);
        const auto& h = motors.history(c.motor);
        ASSERT_GE(h.size(), 2u);
        EXPECT_EQ(h[h.size() - 2].state, MotorState::BothLines);
        EXPECT_EQ(h[h.size() - 2].time, both_at);
        for (int m = 0; m < 4; ++m) {
            if (m == static_cast<int>(c.motor)) continue;
            EXPECT_EQ(motors.state(static_cast<Motor>(m)), MotorState::Off) << m;
        }
        ASSERT_FALSE(timeline.entries().empty());
        EXPECT_EQ(timeline.entries()[0].time, both_at);
        EXPECT_EQ(timeline.entries()[0].text, std::string("fault: motor ") + sim::motor_name(c.motor) + " both lines high");
        set(c.backward, false);
        wait(sim::kMillisecond);
    }
    EXPECT_EQ(motors.faults().size(), 4u);
}

// A long run's reader drops the histories as it goes: the faults and the settled motion stay,
// and a repeat of that motion is still no new settled motion.
TEST_F(MotorsTest, ForgettingTheHistoryKeepsTheFaultsAndTheSettledMotion) {
    forward();
    wait(sim::kMillisecond);
    set(RE7, true);  // motor A: both lines high
    set(RE7, false);
    wait(sim::kMillisecond);
    ASSERT_EQ(motors.faults().size(), 1u);
    motors.forget_history();
    for (int m = 0; m < 4; ++m) EXPECT_TRUE(motors.history(static_cast<Motor>(m)).empty()) << m;
    EXPECT_TRUE(motors.motion_changes().empty());
    ASSERT_EQ(motors.settled_motions().size(), 1u);
    EXPECT_EQ(motors.settled_motion(), Motion::Forward);
    EXPECT_EQ(motors.faults().size(), 1u);
    // The baseline already includes the entry for the fault above, so the final count of entries +
    // 2 covers just the two new motions.
    std::size_t entries = timeline.entries().size();
    coast();
    wait(sim::kMillisecond);
    forward();
    wait(sim::kMillisecond);
    EXPECT_EQ(motors.settled_motions().size(), 3u);
    EXPECT_EQ(timeline.entries().size(), entries + 2) << "off, then forward again";
    EXPECT_EQ(motors.history(Motor::A).size(), 2u);
}

TEST_F(MotorsTest, SwappingBothLinesInOneWriteIsNoFault) {
    sim::Bus::write_register(ports, lat(Port::E), sim::WriteOp::Set, 1u << 6);
    wait(kStep);
    // INV flips both bits together: RE6 goes from 1 to 0 while RE7 goes from 0 to 1. The model has
    // to judge the port after the whole write; going bit by bit could show both lines high for a
    // moment.
    sim::Bus::write_register(ports, lat(Port::E), sim::WriteOp::Inv, (1u << 6) | (1u << 7));
    EXPECT_EQ(motors.state(Motor::A), MotorState::Backward);
    EXPECT_TRUE(motors.faults().empty());
}

TEST_F(MotorsTest, AMotionIsSettledOnceItHeldOneMicrosecond) {
    // One tick below the limit must be hidden and the limit itself must count, so the threshold is
    // inclusive.
    for (sim::Time hold : {sim::Motors::kSettleTime - 1, sim::Motors::kSettleTime}) {
        SCOPED_TRACE(hold);
        std::size_t settled_before = motors.settled_motions().size();
        std::size_t raw_before = motors.motion_changes().size();
        forward();
        wait(sim::kMillisecond);
        sim::Time glitch = sched.now();
        set(RE6, false);
        // set() has already let kStep pass since RE6 went low, so this wait brings the low time to
        // exactly hold.
        wait(hold - kStep);
        set(RE6, true);
        wait(sim::kMillisecond);

        std::vector<Motion> settled;
        for (std::size_t i = settled_before; i < motors.settled_motions().size(); ++i)
            settled.push_back(motors.settled_motions()[i].motion);
        // A glitch that is too short leaves the original Forward standing with no second entry. A
        // long one makes Mixed a settled motion of its own, and the return to Forward is then a
        // new one.
        const std::vector<Motion> expected = hold < sim::Motors::kSettleTime
                                                 ? std::vector<Motion>{Motion::Forward}
                                                 : std::vector<Motion>{Motion::Forward, Motion::Mixed, Motion::Forward};
        EXPECT_EQ(settled, expected);
        // Off -> mixed -> forward, then the glitch: mixed -> forward.
        ASSERT_EQ(motors.motion_changes().size(), raw_before + 4);
        EXPECT_EQ(motors.motion_changes()[raw_before + 2].time, glitch);
        EXPECT_EQ(motors.motion_changes()[raw_before + 3].time, glitch + hold);
        // Back to Off, so that the second pass also starts from rest and produces the same four
        // raw changes.
        coast();
        wait(sim::kMillisecond);
    }
}

TEST_F(MotorsTest, OtherLinesOnTheSamePortsAreIgnored) {
    forward();
    wait(sim::kMillisecond);
    std::size_t changes = motors.motion_changes().size();
    std::size_t entries = timeline.entries().size();
    // These bits share ports B, E and F with the motor lines, so the writes do reach the ports the
    // model watches. It must pick out its own bits and not react to a port write as such.
    for (Line l : {Line{Port::E, 0}, Line{Port::E, 1}, Line{Port::F, 1}, Line{Port::B, 6}, Line{Port::B, 7},
                   Line{Port::B, 9}}) {
        set(l, true);
        set(l, false);
    }
    wait(sim::kMillisecond);
    EXPECT_EQ(motors.motion_changes().size(), changes);
    EXPECT_EQ(timeline.entries().size(), entries);
    EXPECT_EQ(motors.history(Motor::B).size(), 1u);
    EXPECT_EQ(motors.motion(), Motion::Forward);
}

}  // namespace
