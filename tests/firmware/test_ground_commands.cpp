// Ground commands on the virtual rover, sent by the ground station over the LoRa link: the
// register writes of each command in order, unknown commands, the timed drive D1 (also when
// it cuts an earlier one-shot short), the output lines RE0/RE1, and the motor lines' break
// before make and single-bit SET/CLR writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/addresses.h"
#include "support/fixtures.h"
#include "support/write_log.h"

namespace {

using namespace support::reg;
using support::BusWrite;
using support::WriteLog;
using support::kMicrosecond;
using support::kMillisecond;
using support::kSecond;
using sim::FirmwareBuild;
using sim::Motion;
using sim::Motor;
using sim::MotorState;
using sim::Port;
using sim::Rover;
using sim::Time;


constexpr Time kTimer4Tick = 25600 * sim::kNanosecond;  // 1:256 of PBCLK 10 MHz
// A handler's first effect follows its period match after the interrupt entry and a few
// register accesses (50 ns each): well under this bound.
constexpr Time kHandlerLatency = 1 * kMicrosecond;

using Write = std::pair<std::uint32_t, std::uint32_t>;  // address, value

// The registers through which commands act: timers, output compare 2, port latches and
// the GPS receive interrupt enable.
bool motion_register(std::uint32_t addr) {
    return (addr >= timer_con(2) && addr < timer_con(6)) || (addr >= kOc2con && addr < kOc2con + 0x30) ||
           (addr >= kPortsBase && addr < kPortsEnd) || (addr >= kIec2 && addr < kIec2 + 0x10);
}

// The moments that frame one command: the start of the module's reception line, and the
// start of the next command line the rover sends the module (the link's next step), or 50 ms
// later when the link stays quiet. The interpreter runs in between.
struct CommandWindow {
    Time line;
    Time next;
};

// The shared radio-ready rover, with each command framed by its window: runs until the
// interpreter has acted and the link has taken its next step.
struct RadioRover : support::RadioRover {
    using support::RadioRover::RadioRover;
    CommandWindow command(std::uint8_t byte) {
        Time line = support::RadioRover::command(byte);
        rover.run_until(line + 50 * kMillisecond);
        auto next = support::first_event(rover, "radio", "rover -> radio:", line);
        return {line, next ? *next : line + 50 * kMillisecond};
    }
};

// ---- The writes of each command, in order --------------------------------------------------

std::vector<Write> halt() {
    return {{timer_con(5) + kClr, kOn}, {timer_con(4) + kClr, kOn}, {timer_con(3) + kClr, kOn}, {kOc2rs, 1872}};
}
std::vector<Write> operator+(std::vector<Write> a, const std::vector<Write>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
constexpr std::uint32_t bit(int n) { return 1u << n; }
// driveForward with SLOW_MOTOR false: motors A..D, each other line low first.
const std::vector<Write> kDriveForward = {{kLate + kClr, bit(7)}, {kLate + kSet, bit(6)}, {kLatf + kClr, bit(0)},
                                          {kLatb + kSet, bit(4)}, {kLate + kClr, bit(3)}, {kLate + kSet, bit(4)},
                                          {kLatb + kClr, bit(3)}, {kLate + kSet, bit(5)}};
// coast: RE6, RE7, RF0, RB4, RE3, RE4, RE5, RB3 low, in this order.
const std::vector<Write> kCoast = {{kLate + kClr, bit(6)}, {kLate + kClr, bit(7)}, {kLatf + kClr, bit(0)},
                                   {kLatb + kClr, bit(4)}, {kLate + kClr, bit(3)}, {kLate + kClr, bit(4)},
                                   {kLate + kClr, bit(5)}, {kLatb + kClr, bit(3)}};

struct CommandCase {
    const char* name;
    std::uint8_t byte;
    std::vector<Write> writes;
    int measure_condition;  // MEASURE_TIMER_CONDITION afterwards
    int switch_command;     // SWITCH_COMMAND afterwards
    bool unexpected;        // "Unexpected Command" on the console
};

class CommandInterpreter : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandInterpreter, MakesExactlyTheCommandsWritesInOrder) {
    const CommandCase& c = GetParam();
    RadioRover bench;
    Rover& rover = bench.rover;
    WriteLog log(rover, [](std::uint32_t addr, int) { return motion_register(addr); });
    CommandWindow w = bench.command(c.byte);
    EXPECT_EQ(log.main_writes(w.line, w.next), c.writes);
    EXPECT_EQ(rover.global<int>("MEASURE_TIMER_CONDITION"), c.measure_condition);
    EXPECT_EQ(rover.global<int>("SWITCH_COMMAND"), c.switch_command);
    EXPECT_EQ(support::count_of(rover.console(), "Unexpected Command"), c.unexpected ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandInterpreter,
    ::testing::Values(
        CommandCase{"C1", 0xC1, halt() + std::vector<Write>{{kLate + kSet, bit(0)}}, 1, 0, false},
        CommandCase{"C2", 0xC2, halt() + std::vector<Write>{{kLate + kSet, bit(1)}}, 1, 0, false},
        CommandCase{"C3", 0xC3, {}, 1, 0, false},
        CommandCase{"D1", 0xD1, halt() + kDriveForward + std::vector<Write>{{timer_con(4) + kTmrOffset, 0}, {timer_con(4) + kPrOffset, 60000}, {timer_con(4) + kSet, kOn}}, 2, 0, false},
        // deployRoutine: Timer 5 at 1:8 with PR5 20000, Timer 4 at 1:256 with PR4 2500, then
        // Timer 4 and Timer 5 on; no motor line.
        CommandCase{"D2", 0xD2,
                    halt() + std::vector<Write>{{timer_con(5), 3u << 4}, {timer_con(5) + kPrOffset, 20000},
                                                {timer_con(4), 7u << 4}, {timer_con(4) + kTmrOffset, 0},
                                                {timer_con(4) + kPrOffset, 2500},
                                                {timer_con(4) + kSet, kOn}, {timer_con(5) + kSet, kOn}},
                    3, 0, false},
        CommandCase{"D3", 0xD3, halt() + kCoast, 1, 0, false},
        CommandCase{"D4", 0xD4, {}, 1, 0, false},
        CommandCase{"A1", 0xA1, halt() + std::vector<Write>{{kOc2rs, 1807}}, 1, 0, false},
        CommandCase{"A2", 0xA2, halt(), 1, 0, false},
        CommandCase{"A5", 0xA5, halt() + std::vector<Write>{{kOc2rs, 1935}, {timer_con(4) + kTmrOffset, 0}, {timer_con(4) + kPrOffset, 29000}, {timer_con(4) + kSet, kOn}}, 4, 0, false},
        CommandCase{"A9", 0xA9, halt(), 1, 0, false},
        CommandCase{"AD", 0xAD, halt() + std::vector<Write>{{kOc2rs, 1935}, {timer_con(4) + kTmrOffset, 0}, {timer_con(4) + kPrOffset, 65000}, {timer_con(4) + kSet, kOn}}, 4, 0, false},
        // Flight mode: Timer 3 on, then the GPS receive interrupt enabled (bit 7 of IEC2).
        CommandCase{"AF", 0xAF, halt() + std::vector<Write>{{timer_con(3) + kSet, kOn}, {kIec2 + kSet, bit(7)}}, 1, 2, false},
        CommandCase{"B1", 0xB1, {}, 1, 0, true},
        CommandCase{"digit_first_51", 0x51, {}, 1, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandInterpreter, AfSetsFlightModeAndClearsNewDataReadBeforeArmingTheGpsCapture) {
    RadioRover bench;
    Rover& rover = bench.rover;
    bool flag_at_arming = true;
    WriteLog log(rover, [](std::uint32_t addr, int) { return addr == kIec2 + kSet; });
    log.on_write = [&](std::uint32_t addr, std::uint32_t) {
        if (addr == kIec2 + kSet) flag_at_arming = rover.global<bool>("newDataRead");
    };
    bench.command(0xAF);
    ASSERT_EQ(log.writes.size(), 1u);
    EXPECT_FALSE(flag_at_arming);
    EXPECT_EQ(rover.global<int>("SWITCH_COMMAND"), 2);
}

// ---- Unknown commands during a timed servo move ----------------------------------------------

struct UnknownCase {
    const char* name;
    std::uint8_t byte;
    bool halts;
};

class UnknownCommand : public ::testing::TestWithParam<UnknownCase> {};

TEST_P(UnknownCommand, C3AndD4LeaveARunningMoveAloneA2OnlyHalts) {
    const UnknownCase& c = GetParam();
    RadioRover bench;
    Rover& rover = bench.rover;
    WriteLog log(rover, [](std::uint32_t addr, int) { return motion_register(addr); });
    std::vector<Time> matches;
    rover.chip.timer4.observe_period([&] { matches.push_back(rover.now()); });
    bench.command(0xAD);  // servo at 1.548 ms for 65001 ticks of Timer 4
    auto on = log.to(timer_con(4) + kSet);
    ASSERT_EQ(on.size(), 1u);
    CommandWindow w = bench.command(c.byte);
    ASSERT_LT(w.line, on[0].time + 65001 * kTimer4Tick) << "the second command comes during the move";
    rover.run_until(on[0].time + 65001 * kTimer4Tick + 100 * kMillisecond);

    auto rest = log.to(kOc2rs, w.line);
    if (c.halts) {
        EXPECT_TRUE(matches.empty()) << "Timer 4 was stopped: the move never reaches its end";
        ASSERT_EQ(rest.size(), 1u);
        EXPECT_EQ(rest[0].priority, 0);
        EXPECT_EQ(rover.chip.bus.peek(timer_con(4)) & kOn, 0u);
        // The frames from the next one on are at rest.
        for (const auto& f : rover.servo.frames()) {
            if (f.rise > rest[0].time) {
                EXPECT_EQ(f.width, 1872 * 800 * sim::kNanosecond);
            }
        }
    } else {
        EXPECT_TRUE(log.main_writes(w.line, w.next).empty());
        // The move ends where it would have: at its own period end, by the measure handler.
        ASSERT_EQ(matches.size(), 1u);
        EXPECT_EQ(matches[0] - on[0].time, 65001 * kTimer4Tick);
        ASSERT_EQ(rest.size(), 1u);
        EXPECT_EQ(rest[0].priority, 6);
        EXPECT_EQ(rest[0].value, 1872u);
        for (const auto& f : rover.servo.frames()) {
            if (f.rise > on[0].time && f.rise < rest[0].time) {
                EXPECT_EQ(f.width, 1935 * 800 * sim::kNanosecond);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(SecondCharacters, UnknownCommand,
                         ::testing::Values(UnknownCase{"C3", 0xC3, false}, UnknownCase{"D4", 0xD4, false},
                                           UnknownCase{"A2", 0xA2, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Timed drive ---------------------------------------------------------------------------

// Settled whole-vehicle motions from `from` on.
std::vector<sim::Motors::MotionChange> motions_from(const Rover& rover, Time from) {
    std::vector<sim::Motors::MotionChange> out;
    for (const auto& m : rover.motors.settled_motions()) {
        if (m.time >= from) out.push_back(m);
    }
    return out;
}

TEST(TimedDrive, D1DrivesForwardAndCoastsAfter60001TicksOfTimer4) {
    RadioRover bench;
    Rover& rover = bench.rover;
    WriteLog log(rover, [](std::uint32_t addr, int) { return addr >= timer_con(4) && addr < timer_con(4) + 0x30; });
    std::uint32_t count_at_start = 0xFFFF;
    log.on_write = [&](std::uint32_t addr, std::uint32_t) {
        if (addr == timer_con(4) + kSet) count_at_start = rover.chip.bus.peek(timer_con(4) + kTmrOffset);
    };
    std::vector<Time> matches;
    rover.chip.timer4.observe_period([&] { matches.push_back(rover.now()); });
    CommandWindow w = bench.command(0xD1);
    rover.run_for(2 * kSecond);

    auto on = log.to(timer_con(4) + kSet);
    ASSERT_EQ(on.size(), 1u);
    EXPECT_EQ(count_at_start, 0u) << "the start-up one-shot left Timer 4 at 0";
    ASSERT_EQ(matches.size(), 1u);
    // Exact: 1.5360256 s of the chip's Timer 4 from its ON write.
    EXPECT_EQ(matches[0] - on[0].time, 1'536'025'600 * sim::kNanosecond);

    auto motions = motions_from(rover, w.line);
    ASSERT_EQ(motions.size(), 2u);
    EXPECT_EQ(motions[0].motion, Motion::Forward);
    EXPECT_LT(motions[0].time, on[0].time) << "the motors start before Timer 4";
    EXPECT_EQ(motions[1].motion, Motion::Off);
    EXPECT_GE(motions[1].time, matches[0]);
    EXPECT_LT(motions[1].time - matches[0], kHandlerLatency);
    auto stop = log.to(timer_con(4) + kClr, matches[0]);
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(stop[0].priority, 6);
    EXPECT_GT(stop[0].time, motions[1].time) << "coast, then Timer 4 stopped";
    EXPECT_EQ(rover.global<int>("SWITCH_MODE"), 4);
    EXPECT_EQ(rover.global<int>("MEASURE_TIMER_CONDITION"), 2);
    EXPECT_TRUE(rover.motors.faults().empty());
}

struct Step {
    std::uint8_t byte;
    Time then;  // how long the rover runs on after the command has acted
};

struct CutShortCase {
    const char* name;
    std::vector<Step> before;  // the commands before the D1 under test
    bool slow_motor;           // SLOW_MOTOR as they leave it
};

class OneShotCutShort : public ::testing::TestWithParam<CutShortCase> {};

// Whatever came before, D1 drives all four motors for its whole 1.5360256 s: Timer 4 counts
// from 0, and SLOW_MOTOR left true by a deploy drive does not keep the motors off.
TEST_P(OneShotCutShort, D1DrivesItsWholeTime) {
    const CutShortCase& c = GetParam();
    RadioRover bench;
    Rover& rover = bench.rover;
    rover.lidar.set_distance(300);
    WriteLog log(rover, [](std::uint32_t addr, int) { return addr >= timer_con(4) && addr < timer_con(4) + 0x30; });
    std::vector<std::uint32_t> counts_at_start;
    log.on_write = [&](std::uint32_t addr, std::uint32_t) {
        if (addr == timer_con(4) + kSet) counts_at_start.push_back(rover.chip.bus.peek(timer_con(4) + kTmrOffset));
    };
    for (const Step& s : c.before) {
        bench.command(s.byte);
        rover.run_for(s.then);
    }
    ASSERT_EQ(rover.global<bool>("SLOW_MOTOR"), c.slow_motor) << "the sequence leaves SLOW_MOTOR as the case says";
    std::vector<Time> matches;
    rover.chip.timer4.observe_period([&] { matches.push_back(rover.now()); });
    const std::size_t starts_before = counts_at_start.size();
    CommandWindow w = bench.command(0xD1);
    rover.run_for(2 * kSecond);

    ASSERT_EQ(counts_at_start.size(), starts_before + 1);
    EXPECT_EQ(counts_at_start.back(), 0u) << "Timer 4 starts from 0";
    auto on = log.to(timer_con(4) + kSet, w.line);
    ASSERT_EQ(on.size(), 1u);
    std::erase_if(matches, [&](Time t) { return t < on[0].time; });  // periods of what came before
    ASSERT_EQ(matches.size(), 1u);
    EXPECT_EQ(matches[0] - on[0].time, 60001 * kTimer4Tick);

    // Forward from the command to the period end, off from there on.
    auto motions = motions_from(rover, w.line);
    ASSERT_EQ(motions.size(), c.before.back().byte == 0xD1 && c.before.size() == 1 ? 1u : 2u);
    if (motions.size() == 2) {
        EXPECT_EQ(motions[0].motion, Motion::Forward);
        EXPECT_LT(motions[0].time, on[0].time);
    } else {
        EXPECT_EQ(rover.motors.settled_motion_at(w.line), Motion::Forward) << "still driving from the first D1";
    }
    EXPECT_EQ(motions.back().motion, Motion::Off);
    EXPECT_GE(motions.back().time, matches[0]);
    EXPECT_LT(motions.back().time - matches[0], kHandlerLatency);
    EXPECT_TRUE(rover.motors.faults().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OneShotCutShort,
    ::testing::Values(CutShortCase{"D1_then_D1", {{0xD1, 100 * kMillisecond}}, false},
                      CutShortCase{"AD_then_D1", {{0xAD, 750 * kMillisecond}}, false},
                      CutShortCase{"D1_cut_by_A9_then_D1", {{0xD1, 100 * kMillisecond}, {0xA9, 100 * kMillisecond}}, false},
                      CutShortCase{"D2_then_D1", {{0xD2, 1 * kSecond}}, false},
                      CutShortCase{"D2_stopped_by_D3_with_SLOW_MOTOR_then_D1",
                                   {{0xD2, 508 * kMillisecond}, {0xD3, 100 * kMillisecond}}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TimedDrive, D3StopsTheMotorsAndTheTimedDriveAtOnce) {
    RadioRover bench;
    Rover& rover = bench.rover;
    std::vector<Time> matches;
    rover.chip.timer4.observe_period([&] { matches.push_back(rover.now()); });
    CommandWindow d1 = bench.command(0xD1);
    CommandWindow d3 = bench.command(0xD3);
    rover.run_for(2 * kSecond);
    auto motions = motions_from(rover, d1.line);
    ASSERT_EQ(motions.size(), 2u);
    EXPECT_EQ(motions[0].motion, Motion::Forward);
    EXPECT_EQ(motions[1].motion, Motion::Off);
    EXPECT_GT(motions[1].time, d3.line);
    EXPECT_LT(motions[1].time, d3.next);
    EXPECT_TRUE(matches.empty());
    EXPECT_EQ(rover.chip.bus.peek(timer_con(4)) & kOn, 0u);
}

// ---- Output lines and the other lines of ports B, E, F --------------------------------------

TEST(OutputLines, C1AndC2RaiseRe0AndRe1AndNoMotionTouchesRe0Re1Rf1Rb6Rb7Rb9) {
    RadioRover bench;
    Rover& rover = bench.rover;
    struct Line {
        Port port;
        int bit;
    };
    const std::vector<Line> others = {{Port::E, 0}, {Port::E, 1}, {Port::F, 1}, {Port::B, 6}, {Port::B, 7}, {Port::B, 9}};
    bench.command(0xC1);
    EXPECT_TRUE(rover.chip.ports.pin(Port::E, 0));
    EXPECT_FALSE(rover.chip.ports.pin(Port::E, 1));
    bench.command(0xC2);
    // RF1 is high since the start-up one-shot, RB6, RB7, RB9 since the multiplexer was set.
    for (const auto& l : others) ASSERT_TRUE(rover.chip.ports.pin(l.port, l.bit)) << sim::port_letter(l.port) << l.bit;

    std::vector<std::string> changes;
    rover.chip.ports.observe([&](Port p, std::uint32_t before, std::uint32_t after) {
        for (const auto& l : others) {
            if (l.port == p && (((before ^ after) >> l.bit) & 1u))
                changes.push_back(std::string("R") + sim::port_letter(p) + std::to_string(l.bit));
        }
    });
    bench.command(0xD1);
    rover.run_for(1600 * kMillisecond);  // to the coast at the end of the timed drive
    for (const char* fn : {"driveBackward", "turnLeft", "turnRight", "driveForward", "coast"}) {
        ASSERT_TRUE(rover.engine().call(fn)) << fn;
        rover.run_for(1 * kMillisecond);
    }
    EXPECT_TRUE(changes.empty()) << changes.front();
    for (const auto& l : others) EXPECT_TRUE(rover.chip.ports.pin(l.port, l.bit)) << sim::port_letter(l.port) << l.bit;
    for (int m = 0; m < sim::kMotorCount; ++m) EXPECT_EQ(rover.motors.state(static_cast<Motor>(m)), MotorState::Off);
}

// ---- Break before make -----------------------------------------------------------------------

struct MotorSwitch {
    const char* function;
    const char* opposite;  // run first, so that the function reverses the motor
    Motor motor;
    Write low;   // the other direction's line, cleared first
    Write high;  // then the motor's own line
    MotorState state;
};

class BreakBeforeMake : public ::testing::TestWithParam<MotorSwitch> {};

TEST_P(BreakBeforeMake, ClearsTheOtherLineThenSetsItsOwnNeverBothHigh) {
    const MotorSwitch& s = GetParam();
    Rover rover{sim::host_engine};
    rover.run_until(100 * kMillisecond);
    ASSERT_TRUE(rover.engine().call(s.opposite));
    WriteLog log(rover, [](std::uint32_t addr, int) { return addr >= kPortsBase && addr < kPortsEnd; });
    std::size_t history_before = rover.motors.history(s.motor).size();
    ASSERT_TRUE(rover.engine().call(s.function));
    rover.run_for(1 * kMillisecond);

    std::vector<Write> writes;
    for (const auto& w : log.writes) writes.push_back({w.addr, w.value});
    EXPECT_EQ(writes, (std::vector<Write>{s.low, s.high}));
    // The motor passes through off between the two writes.
    const auto& history = rover.motors.history(s.motor);
    ASSERT_EQ(history.size(), history_before + 2);
    EXPECT_EQ(history[history_before].state, MotorState::Off);
    EXPECT_EQ(history[history_before + 1].state, s.state);
    EXPECT_TRUE(rover.motors.faults().empty());
    EXPECT_EQ(rover.global<int>("SWITCH_MODE"), 0) << "single-motor functions leave SWITCH_MODE alone";
}

INSTANTIATE_TEST_SUITE_P(
    EightFunctions, BreakBeforeMake,
    ::testing::Values(
        MotorSwitch{"motorAForward", "motorABackward", Motor::A, {kLate + kClr, bit(7)}, {kLate + kSet, bit(6)}, MotorState::Forward},
        MotorSwitch{"motorABackward", "motorAForward", Motor::A, {kLate + kClr, bit(6)}, {kLate + kSet, bit(7)}, MotorState::Backward},
        MotorSwitch{"motorBForward", "motorBBackward", Motor::B, {kLatf + kClr, bit(0)}, {kLatb + kSet, bit(4)}, MotorState::Forward},
        MotorSwitch{"motorBBackward", "motorBForward", Motor::B, {kLatb + kClr, bit(4)}, {kLatf + kSet, bit(0)}, MotorState::Backward},
        MotorSwitch{"motorCForward", "motorCBackward", Motor::C, {kLate + kClr, bit(3)}, {kLate + kSet, bit(4)}, MotorState::Forward},
        MotorSwitch{"motorCBackward", "motorCForward", Motor::C, {kLate + kClr, bit(4)}, {kLate + kSet, bit(3)}, MotorState::Backward},
        MotorSwitch{"motorDForward", "motorDBackward", Motor::D, {kLatb + kClr, bit(3)}, {kLate + kSet, bit(5)}, MotorState::Forward},
        MotorSwitch{"motorDBackward", "motorDForward", Motor::D, {kLate + kClr, bit(5)}, {kLatb + kSet, bit(3)}, MotorState::Backward}),
    [](const auto& info) { return std::string(info.param.function); });

TEST(WholeVehicleMotions, EverySwitchBetweenMotionsKeepsBothLinesOfEachMotorFromBeingHigh) {
    Rover rover{sim::host_engine};
    rover.run_until(100 * kMillisecond);
    struct Step {
        const char* function;
        Motion motion;
        int switch_mode;
    };
    const std::vector<Step> motions = {{"driveForward", Motion::Forward, 0}, {"driveBackward", Motion::Backward, 1},
                                       {"turnLeft", Motion::Left, 2},        {"turnRight", Motion::Right, 3},
                                       {"coast", Motion::Off, 4}};
    // Every ordered pair of motions, each from the state the other left.
    for (const auto& from : motions) {
        for (const auto& to : motions) {
            ASSERT_TRUE(rover.engine().call(from.function));
            ASSERT_TRUE(rover.engine().call(to.function));
            rover.run_for(10 * kMicrosecond);
            EXPECT_EQ(rover.motors.settled_motion(), to.motion) << from.function << " -> " << to.function;
            EXPECT_EQ(rover.global<int>("SWITCH_MODE"), to.switch_mode) << from.function << " -> " << to.function;
        }
    }
    EXPECT_TRUE(rover.motors.faults().empty());
    for (int m = 0; m < sim::kMotorCount; ++m) {
        for (const auto& change : rover.motors.history(static_cast<Motor>(m)))
            ASSERT_NE(change.state, MotorState::BothLines) << "motor " << m << " at " << change.time;
    }
}

TEST(WholeVehicleMotions, SlowMotorMakesForwardAndBackwardCoastButNotTurns) {
    Rover rover{sim::host_engine};
    rover.run_until(100 * kMillisecond);
    ASSERT_TRUE(rover.engine().call("turnRight"));
    bool slow = true;
    ASSERT_TRUE(rover.engine().write_global("SLOW_MOTOR", &slow, sizeof slow));
    struct Step {
        const char* function;
        Motion motion;
        int switch_mode;
    };
    for (const Step& s : {Step{"driveForward", Motion::Off, 0}, Step{"turnLeft", Motion::Left, 2},
                          Step{"driveBackward", Motion::Off, 1}, Step{"turnRight", Motion::Right, 3}}) {
        ASSERT_TRUE(rover.engine().call(s.function));
        rover.run_for(10 * kMicrosecond);
        EXPECT_EQ(rover.motors.settled_motion(), s.motion) << s.function;
        EXPECT_EQ(rover.global<int>("SWITCH_MODE"), s.switch_mode) << s.function;
    }
    EXPECT_TRUE(rover.motors.faults().empty());
}

// ---- SET/CLR writes only ---------------------------------------------------------------------

TEST(PortWrites, AfterStartUpEveryWriteToPortsBEFIsOneBitThroughSetOrClr) {
    RadioRover bench;
    Rover& rover = bench.rover;
    rover.lidar.set_distance(80);  // the deploy drive turns left
    WriteLog log(rover, [](std::uint32_t addr, int) {
        std::uint32_t block = addr & ~0x3Fu;
        return block == kLatb - 0x20 || block == kLate - 0x20 || block == kLatf - 0x20;
    });
    bench.command(0xC1);
    bench.command(0xD1);
    rover.run_for(1600 * kMillisecond);
    bench.command(0xD2);
    rover.run_for(500 * kMillisecond);
    bench.command(0xD3);

    int motor_writes = 0;
    for (const auto& w : log.writes) {
        std::uint32_t lat = w.addr & ~0xFu;
        bool companion = (w.addr & 0xFu) == kSet || (w.addr & 0xFu) == kClr;
        ASSERT_TRUE((lat == kLatb || lat == kLate || lat == kLatf) && companion)
            << std::hex << "write of " << w.value << " to " << w.addr << std::dec << " at " << w.time;
        EXPECT_EQ(__builtin_popcount(w.value), 1) << std::hex << w.addr << " " << w.value;
        ++motor_writes;
    }
    EXPECT_GT(motor_writes, 100) << "the drives ran";
    EXPECT_TRUE(rover.motors.faults().empty());
    EXPECT_TRUE(rover.chip.ports.pin(Port::E, 0));
}

}  // namespace
