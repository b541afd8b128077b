// The deploy drive (command D2) on the virtual rover: the Timer 5 on/off ticks and their
// pattern, the lidar obstacle check every 64.0256 ms and its decision, a check long enough to
// push Timer 5 through a wrap, a range finder that is missing or stuck, handler text kept off
// the radio, and a whole scenario through rover-sim's world API with its VCD.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/addresses.h"
#include "support/fixtures.h"
#include "support/write_log.h"
#include "world/vcd.h"

namespace {

using namespace support::reg;
using support::RadioRover;
using support::BusWrite;
using support::WriteLog;
using support::kMicrosecond;
using support::kMillisecond;
using support::kSecond;
using sim::FirmwareBuild;
using sim::Motion;
using sim::Port;
using sim::Rover;
using sim::Time;

constexpr std::uint32_t kU2txreg = uart(2, map::uart::TXREG);

constexpr Time kTimer5Tick = 800 * sim::kNanosecond;  // 1:8 of PBCLK 10 MHz
constexpr Time kLongPeriod = 20001 * kTimer5Tick;     // 16.0008 ms
constexpr Time kShortPeriod = 10001 * kTimer5Tick;    // 8.0008 ms
constexpr Time kCheckPeriod = 2501 * 25600 * sim::kNanosecond;  // 64.0256 ms
// A handler's first effect follows its period match after the interrupt entry and a few
// register accesses (50 ns each): well under this bound.
constexpr Time kHandlerLatency = 1 * kMicrosecond;

const std::string kNoAnswer = "Range finder did not answer: motors stopped\n\r";

bool timer_register(std::uint32_t addr) { return addr >= timer_con(2) && addr < timer_con(6); }

// Period ends of one timer, in time order.
struct Matches {
    Matches(Rover& rover, sim::Timer& timer) {
        timer.observe_period([this, &rover] { times.push_back(rover.now()); });
    }
    std::vector<Time> from(Time t) const {
        std::vector<Time> out;
        for (Time m : times) {
            if (m >= t) out.push_back(m);
        }
        return out;
    }
    std::vector<Time> times;
};

// The deploy drive's start: the ON writes of Timers 4 and 5 made by deployRoutine.
struct DeployStart {
    Time timer4_on;
    Time timer5_on;
};

DeployStart last_deploy_start(const WriteLog& log) {
    auto on4 = log.to(timer_con(4) + kSet);
    auto on5 = log.to(timer_con(5) + kSet);
    if (on4.empty() || on5.empty()) {
        ADD_FAILURE() << "no deploy drive started";
        return {0, 0};
    }
    return {on4.back().time, on5.back().time};
}

// ---- The tick table --------------------------------------------------------------------------

TEST(DeployDrive, FirstDriveAfterPowerUpIsOnForTheLongPeriodsTwoThirdsOfTheTime) {
    RadioRover bench;
    Rover& rover = bench.rover;
    rover.lidar.set_distance(300);
    WriteLog log(rover, [](std::uint32_t addr, int) { return timer_register(addr); });
    Matches t4(rover, rover.chip.timer4), t5(rover, rover.chip.timer5);
    bench.command(0xD2);
    rover.run_for(500 * kMillisecond);
    bench.command(0xD3);
    DeployStart start = last_deploy_start(log);
    EXPECT_GT(start.timer5_on, start.timer4_on) << "Timer 4 first, then Timer 5";
    EXPECT_LT(start.timer5_on - start.timer4_on, kHandlerLatency) << "one write after the other";

    // Timer 5: 16.0008 ms, 8.0008 ms in turn from its ON write, exactly.
    auto ticks = t5.from(start.timer5_on);
    ASSERT_GE(ticks.size(), 40u);
    EXPECT_EQ(ticks[0] - start.timer5_on, 16'000'800 * sim::kNanosecond);
    EXPECT_EQ(ticks[1] - start.timer5_on, 24'001'600 * sim::kNanosecond);
    EXPECT_EQ(ticks[2] - start.timer5_on, 40'002'400 * sim::kNanosecond);
    EXPECT_EQ(ticks[3] - start.timer5_on, 48'003'200 * sim::kNanosecond);
    for (std::size_t k = 1; k < ticks.size(); ++k)
        ASSERT_EQ(ticks[k] - ticks[k - 1], k % 2 == 1 ? kShortPeriod : kLongPeriod) << "period after tick " << k;

    // deployRoutine itself changes no motor line: off until the first tick; then forward in
    // the periods after even ticks (the long ones) and off after odd ticks.
    EXPECT_EQ(rover.motors.settled_motion_at(ticks[0]), Motion::Off);
    Time on_time = 0, total = 0;
    for (std::size_t k = 0; k + 1 < ticks.size(); ++k) {
        Time length = ticks[k + 1] - ticks[k];
        Motion expected = length == kLongPeriod ? Motion::Forward : Motion::Off;
        EXPECT_EQ(rover.motors.settled_motion_at(ticks[k + 1]), expected) << "period after tick " << k + 1;
        total += length;
        if (expected == Motion::Forward) on_time += length;
    }
    EXPECT_NEAR(static_cast<double>(on_time) / static_cast<double>(total), 2.0 / 3.0, 0.01);

    // The obstacle check: every 64.0256 ms of Timer 4 from its ON write, one reading each.
    auto checks = t4.from(start.timer4_on);
    ASSERT_GE(checks.size(), 7u);
    for (std::size_t k = 0; k < checks.size(); ++k)
        EXPECT_EQ(checks[k] - start.timer4_on, static_cast<Time>(k + 1) * kCheckPeriod) << "check " << k + 1;
    EXPECT_EQ(rover.lidar.measurements_started(), static_cast<int>(checks.size()));
    EXPECT_EQ(support::count_of(rover.console(), "Current distance from target is 300 cm \n\r"), static_cast<int>(checks.size()));

    // D3 stopped both timers; SLOW_MOTOR tells the parity of all Timer 5 ticks since power-up.
    EXPECT_TRUE(t5.from(rover.now() - 15 * kMillisecond).empty());
    EXPECT_TRUE(t4.from(rover.now() - 15 * kMillisecond).empty());
    EXPECT_EQ(rover.global<bool>("SLOW_MOTOR"), t5.times.size() % 2 == 1);
    EXPECT_EQ(rover.motors.settled_motion(), Motion::Off);
    EXPECT_TRUE(rover.motors.faults().empty());
}

TEST(DeployDrive, AfterAnOddNumberOfTicksTheNextDriveResumesTimer5AndIsOnForTheShortPeriods) {
    RadioRover bench;
    Rover& rover = bench.rover;
    rover.lidar.set_distance(300);
    WriteLog log(rover, [](std::uint32_t addr, int) { return timer_register(addr); });
    std::vector<std::uint32_t> timer4_count_at_on, timer5_count_at_on;
    log.on_write = [&](std::uint32_t addr, std::uint32_t) {
        if (addr == timer_con(4) + kSet) timer4_count_at_on.push_back(rover.chip.bus.peek(timer_con(4) + kTmrOffset));
        if (addr == timer_con(5) + kSet) timer5_count_at_on.push_back(rover.chip.bus.peek(timer_con(5) + kTmrOffset));
    };
    Matches t4(rover, rover.chip.timer4), t5(rover, rover.chip.timer5);
    Time d2_sent = rover.now();
    bench.command(0xD2);
    // D3 about 1.004 s into the drive: 83 ticks have passed (the 83rd at 1000.07 ms).
    rover.run_until(d2_sent + 1004 * kMillisecond);
    bench.command(0xD3);
    ASSERT_EQ(t5.times.size() % 2, 1u) << "the first drive was meant to stop after an odd number of ticks";
    ASSERT_TRUE(rover.global<bool>("SLOW_MOTOR"));
    EXPECT_EQ(rover.chip.bus.peek(timer_con(5) + kPrOffset), 10000u) << "PR5 left at 10000 after an odd tick";
    std::uint32_t stopped_count = rover.chip.bus.peek(timer_con(5) + kTmrOffset);
    ASSERT_GT(stopped_count, 0u);

    bench.command(0xD2);
    rover.run_for(500 * kMillisecond);
    bench.command(0xD3);
    DeployStart start = last_deploy_start(log);
    ASSERT_EQ(timer5_count_at_on.size(), 2u);
    EXPECT_EQ(timer5_count_at_on[1], stopped_count) << "nothing clears TMR5";

    // The first period runs from the stopped count up to 20000: shorter than 16.0008 ms.
    auto ticks = t5.from(start.timer5_on);
    ASSERT_GE(ticks.size(), 30u);
    EXPECT_EQ(ticks[0] - start.timer5_on, (20001 - static_cast<Time>(stopped_count)) * kTimer5Tick);

    // Timer 4 resumes from its stopped count too: the first check comes after the rest of
    // its period, then one every 64.0256 ms.
    auto checks = t4.from(start.timer4_on);
    ASSERT_GE(checks.size(), 5u);
    ASSERT_EQ(timer4_count_at_on.size(), 2u) << "two deploy drives";
    EXPECT_EQ(checks[0] - start.timer4_on, (2501 - static_cast<Time>(timer4_count_at_on[1])) * 25600 * sim::kNanosecond);
    for (std::size_t k = 1; k < checks.size(); ++k) EXPECT_EQ(checks[k] - checks[k - 1], kCheckPeriod);

    // D3 left SWITCH_MODE at 4: the ticks coast until the first check asks for forward. From
    // then on the motors run in the 8.0008 ms periods only: one third of the time.
    for (std::size_t k = 0; k < ticks.size() && ticks[k] < checks[0]; ++k)
        EXPECT_EQ(rover.motors.settled_motion_at(ticks[k] + 10 * kMicrosecond), Motion::Off);
    Time on_time = 0, total = 0;
    int periods = 0;
    for (std::size_t k = 0; k + 1 < ticks.size(); ++k) {
        if (ticks[k] < checks[0] + 20 * kMillisecond) continue;  // the first decision is in force
        Time length = ticks[k + 1] - ticks[k];
        Motion expected = length == kShortPeriod ? Motion::Forward : Motion::Off;
        EXPECT_EQ(rover.motors.settled_motion_at(ticks[k + 1]), expected) << "period after tick " << k + 1;
        total += length;
        if (expected == Motion::Forward) on_time += length;
        ++periods;
    }
    ASSERT_GE(periods, 20);
    EXPECT_NEAR(static_cast<double>(on_time) / static_cast<double>(total), 1.0 / 3.0, 0.02);
    EXPECT_TRUE(rover.motors.faults().empty());
}

// ---- The obstacle decision -------------------------------------------------------------------

struct ObstacleCase {
    int distance;
    Motion after_check;  // the motion each check leaves (forward: in the on periods)
    int switch_mode;
};

class ObstacleCheck : public ::testing::TestWithParam<ObstacleCase> {};

TEST_P(ObstacleCheck, BelowOneMetreTheRoverTurnsLeftThroughEveryPeriodOtherwiseItDrivesOn) {
    const ObstacleCase& c = GetParam();
    RadioRover bench;
    Rover& rover = bench.rover;
    rover.lidar.set_distance(c.distance);
    WriteLog log(rover, [](std::uint32_t addr, int) { return timer_register(addr); });
    Matches t4(rover, rover.chip.timer4), t5(rover, rover.chip.timer5);
    bench.command(0xD2);
    rover.run_for(350 * kMillisecond);
    DeployStart start = last_deploy_start(log);
    auto checks = t4.from(start.timer4_on);
    ASSERT_GE(checks.size(), 5u);
    const std::string line = "Current distance from target is " + std::to_string(c.distance) + " cm ";
    auto printed = support::first_event(rover, "console", line, checks[0]);
    ASSERT_TRUE(printed);
    EXPECT_EQ(rover.global<int>("SWITCH_MODE"), c.switch_mode);

    // From the first decision on (it follows the reading's console line), every period shows it.
    auto ticks = t5.from(*printed);
    ASSERT_GE(ticks.size(), 20u);
    for (std::size_t k = 0; k + 1 < ticks.size(); ++k) {
        Time length = ticks[k + 1] - ticks[k];
        Motion expected = c.after_check == Motion::Left ? Motion::Left
                          : length == kLongPeriod       ? Motion::Forward
                                                        : Motion::Off;
        EXPECT_EQ(rover.motors.settled_motion_at(ticks[k + 1]), expected) << "period after " << ticks[k];
    }
    if (c.after_check == Motion::Left) {
        // One left turn from the first decision, held: nothing else in between.
        std::vector<Motion> after;
        for (const auto& m : rover.motors.settled_motions()) {
            if (m.time >= checks[0]) after.push_back(m.motion);
        }
        ASSERT_FALSE(after.empty());
        EXPECT_EQ(after.front(), Motion::Left);
        EXPECT_EQ(after.size(), 1u);
    }
    EXPECT_TRUE(rover.motors.faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Distances, ObstacleCheck,
                         ::testing::Values(ObstacleCase{99, Motion::Left, 2}, ObstacleCase{100, Motion::Forward, 0},
                                           ObstacleCase{0, Motion::Left, 2}, ObstacleCase{300, Motion::Forward, 0}),
                         [](const auto& info) { return "cm" + std::to_string(info.param.distance); });

// ---- A long check and Timer 5 ------------------------------------------------------------------

TEST(DeployDrive, ATickServedAfterALongCheckWritesPr5BelowTheCountAndTheNextPeriodWrapsThrough65535) {
    RadioRover bench;
    Rover& rover = bench.rover;
    // A range finder stuck busy makes each check wait its whole bound and print its line:
    // about 33 ms at priority 6, during which Timer 5 ticks wait.
    rover.lidar.set_stuck_busy(true);
    WriteLog log(rover, [](std::uint32_t addr, int priority) {
        return timer_register(addr) && (priority == 6 || addr == timer_con(4) + kSet || addr == timer_con(5) + kSet);
    });
    std::map<std::size_t, std::uint32_t> count_at_pr5_write;  // index in log.writes -> TMR5
    log.on_write = [&](std::uint32_t addr, std::uint32_t) {
        if (addr == timer_con(5) + kPrOffset && rover.engine().running_priority() == 6)
            count_at_pr5_write[log.writes.size() - 1] = rover.chip.bus.peek(timer_con(5) + kTmrOffset);
    };
    Matches t5(rover, rover.chip.timer5);
    bench.command(0xD2);
    rover.run_for(300 * kMillisecond);

    auto ticks = t5.from(last_deploy_start(log).timer5_on);
    std::size_t odd = 0;
    while (odd + 1 < ticks.size() && (ticks[odd + 1] - ticks[odd] == kLongPeriod || ticks[odd + 1] - ticks[odd] == kShortPeriod))
        ++odd;
    ASSERT_LT(odd + 1, ticks.size()) << "no Timer 5 period other than 16.0008 ms and 8.0008 ms";
    // 65536 - count + count + 10000 + 1 ticks: on to 65535, through 0, up to the new PR5.
    EXPECT_EQ(ticks[odd + 1] - ticks[odd], 75537 * kTimer5Tick) << "60.4296 ms";

    // The handler of the tick that began it wrote 10000 more than 8.0008 ms late, when the
    // count had already passed 10000, right after a check's line.
    const BusWrite* write = nullptr;
    std::uint32_t count = 0;
    for (std::size_t i = 0; i < log.writes.size(); ++i) {
        const auto& w = log.writes[i];
        if (w.addr == timer_con(5) + kPrOffset && w.time > ticks[odd] && w.time < ticks[odd + 1]) {
            write = &w;
            count = count_at_pr5_write[i];
            break;
        }
    }
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(write->value, 10000u);
    EXPECT_GT(write->time - ticks[odd], kShortPeriod);
    EXPECT_GT(count, 10000u);
    auto line = support::first_event(rover, "console", "Range finder did not answer", write->time - 2 * kMillisecond);
    ASSERT_TRUE(line);
    EXPECT_LT(*line, write->time);
}

// ---- A missing or stuck range finder ------------------------------------------------------------

struct FaultCase {
    const char* name;
    std::function<void(Rover&, bool faulty)> apply;
};

class RangeFinderFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(RangeFinderFault, EveryCheckStopsTheMotorsAndSaysSoTheLinkRunsOnAndReadingsResume) {
    const FaultCase& c = GetParam();
    RadioRover bench;
    Rover& rover = bench.rover;
    rover.lidar.set_distance(300);
    c.apply(rover, true);
    WriteLog log(rover, [](std::uint32_t addr, int) { return timer_register(addr); });
    Matches t4(rover, rover.chip.timer4), t5(rover, rover.chip.timer5);
    bench.command(0xD2);
    DeployStart start = last_deploy_start(log);
    rover.run_until(start.timer4_on + 6 * kCheckPeriod + 45 * kMillisecond);
    std::size_t console_at_recovery = rover.console().size();
    Time recovery = rover.now();
    c.apply(rover, false);  // between two checks
    rover.run_for(400 * kMillisecond);
    Time d3 = bench.command(0xD3);
    rover.run_for(200 * kMillisecond);

    // Six checks without an answer: one line each, no reading, and the motors off from the
    // first one on, the Timer 5 ticks included (coast recorded in SWITCH_MODE).
    auto checks = t4.from(start.timer4_on);
    std::size_t failed = 0;
    while (failed < checks.size() && checks[failed] < recovery) ++failed;
    ASSERT_EQ(failed, 6u);
    std::string during = rover.console().substr(0, console_at_recovery);
    EXPECT_EQ(support::count_of(during, kNoAnswer), 6);
    EXPECT_EQ(support::count_of(during, "Current distance"), 0);
    auto first_line = support::first_event(rover, "console", "Range finder did not answer", checks[0]);
    ASSERT_TRUE(first_line);
    for (const auto& m : rover.motors.settled_motions()) {
        if (m.time > *first_line - 10 * kMillisecond && m.time < recovery) {
            EXPECT_EQ(m.motion, Motion::Off) << "at " << m.time;
        }
    }
    EXPECT_EQ(rover.motors.settled_motion_at(recovery), Motion::Off);

    // Present and answering again: the next check reads, and the drive goes on.
    ASSERT_GT(checks.size(), failed);
    std::string after = rover.console().substr(console_at_recovery);
    EXPECT_EQ(support::count_of(after, kNoAnswer), 0);
    auto reading = support::first_event(rover, "console", "Current distance from target is 300 cm", recovery);
    ASSERT_TRUE(reading);
    EXPECT_LT(*reading, checks[failed] + 20 * kMillisecond);
    bool moved = false;
    for (const auto& m : rover.motors.settled_motions()) moved = moved || (m.time > recovery && m.motion == Motion::Forward);
    EXPECT_TRUE(moved);

    // The link kept running: D3 was received and obeyed, and both timers stopped.
    EXPECT_EQ(rover.motors.settled_motion(), Motion::Off);
    EXPECT_TRUE(t4.from(d3 + 20 * kMillisecond).empty());
    EXPECT_TRUE(t5.from(d3 + 20 * kMillisecond).empty());
    EXPECT_NE(rover.console().find("[LoRa -> PIC32]:\tradio_rx  D3"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, RangeFinderFault,
    ::testing::Values(FaultCase{"absent", [](Rover& r, bool faulty) { r.lidar.set_present(!faulty); }},
                      FaultCase{"stuck_busy", [](Rover& r, bool faulty) { r.lidar.set_stuck_busy(faulty); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Handler text and radio commands -----------------------------------------------------------

TEST(DeployDrive, TheCheckLinePrintedWhileARadioCommandIsHalfWrittenGoesToTheConsoleOnly) {
    RadioRover bench;
    Rover& rover = bench.rover;
    rover.lidar.set_distance(250);
    WriteLog log(rover, [](std::uint32_t addr, int) { return timer_register(addr) || addr == kU2txreg; });
    Matches t4(rover, rover.chip.timer4);
    Time d2_sent = rover.now();
    bench.command(0xD2);
    DeployStart start = last_deploy_start(log);
    // From a ground send to the first byte of the link's next "radio rx 0" on UART2.
    auto radio_bytes = log.to(kU2txreg, start.timer4_on);
    ASSERT_FALSE(radio_bytes.empty());
    Time latency = radio_bytes[0].time - d2_sent;

    // An unknown command changes nothing but makes the link send "radio rx 0" again: send it
    // so that the line starts on UART2 1 ms before a check begins.
    Time target = start.timer4_on + 20 * kCheckPeriod - 1 * kMillisecond;
    rover.run_until(target - latency);
    bench.command(0xC3);
    rover.run_for(300 * kMillisecond);
    bench.command(0xD3);  // every check started has ended

    // The check began while that radio line was half written.
    auto line_bytes = log.to(kU2txreg, target - 5 * kMillisecond);
    ASSERT_GE(line_bytes.size(), 12u);
    Time check = start.timer4_on + 20 * kCheckPeriod;
    ASSERT_FALSE(t4.from(check).empty());
    ASSERT_EQ(t4.from(check).front(), check);
    EXPECT_LT(line_bytes.front().time, check);
    EXPECT_GT(line_bytes[11].time, check + 5 * kMillisecond) << "the line waited for the check";

    // UART2 carries whole radio commands only; the readings are all on the console.
    const std::vector<std::string> commands = {"mac pause", "radio set pwr 20", "radio set wdt 0", "radio rx 0"};
    std::istringstream radio(rover.radio_tx());
    std::string l;
    int lines = 0;
    while (std::getline(radio, l, '\n')) {
        ASSERT_FALSE(l.empty());
        ASSERT_EQ(l.back(), '\r') << l;
        l.pop_back();
        EXPECT_NE(std::find(commands.begin(), commands.end(), l), commands.end()) << "on the radio: " << l;
        ++lines;
    }
    EXPECT_EQ(lines, 7) << "the handshake and one radio rx 0 at power-up, after D2, C3 and D3";
    EXPECT_EQ(rover.radio_tx().find("Current distance"), std::string::npos);
    EXPECT_EQ(support::count_of(rover.console(), "Current distance from target is 250 cm \n\r"),
              static_cast<int>(t4.from(start.timer4_on).size()));
}

// ---- A whole scenario through the world API -----------------------------------------------------

TEST(DeployScenario, TimedDriveThenObstacleTurnThenStopInTheTimelineAndTheVcd) {
    sim::ScenarioError error{};
    auto scenario = sim::parse_scenario_text(R"(
at 0s    radio boot
at 0s    gps off
at 1.1s  ground send D1
at 1.2s  lidar distance 80
at 3s    ground send D2
at 4.5s  ground send D3
at 6s    end
)",
                                             error);
    ASSERT_TRUE(scenario) << error.line << ": " << error.message;
    Rover rover{sim::host_engine};
    sim::VcdRecorder vcd(rover.chip.ports, rover.chip.sched, sim::VcdRecorder::rover_pins());
    sim::run_scenario(rover, *scenario, 10 * kSecond);
    EXPECT_EQ(rover.now(), 6 * kSecond);

    std::vector<std::pair<Time, std::string>> motors;
    for (const auto& e : rover.timeline.entries()) {
        if (e.source == "motors") motors.push_back({e.time, e.text});
    }
    ASSERT_EQ(motors.size(), 4u);
    EXPECT_EQ(motors[0].second, "forward");
    EXPECT_EQ(motors[1].second, "off");
    EXPECT_EQ(motors[2].second, "left");
    EXPECT_EQ(motors[3].second, "off");
    // Forward for the 1.5360256 s of the timed drive (both ends follow the firmware's own
    // register writes within a microsecond of the timer).
    EXPECT_NEAR(static_cast<double>(motors[1].first - motors[0].first), 1'536'025'600.0 * sim::kNanosecond,
                static_cast<double>(kHandlerLatency));
    // The left turn comes with the first check of the deploy drive, after its reading.
    auto reading = support::first_event(rover, "console", "Current distance from target is 80 cm", 3 * kSecond);
    ASSERT_TRUE(reading);
    EXPECT_GT(motors[2].first, *reading);
    EXPECT_LT(motors[2].first, *reading + 1 * kMillisecond);
    EXPECT_GT(motors[3].first, 4500 * kMillisecond);
    EXPECT_TRUE(rover.motors.faults().empty());

    std::ostringstream out;
    vcd.write(out, rover.now());
    std::istringstream in(out.str());
    std::string text;
    std::vector<std::string> names;
    std::map<std::string, std::string> name_of;  // VCD code -> pin
    bool timescale = false;
    Time at = 0;
    std::vector<std::pair<Time, char>> rd1, re6;
    bool in_dump = false;
    while (std::getline(in, text)) {
        std::istringstream words(text);
        std::string w;
        words >> w;
        if (w == "$timescale") {
            std::string unit;
            words >> unit;
            timescale = unit == "1ps";
        } else if (w == "$var") {
            std::string type, width, code, name;
            words >> type >> width >> code >> name;
            names.push_back(name);
            name_of[code] = name;
        } else if (w == "$dumpvars") {
            in_dump = true;
        } else if (w == "$end") {
            in_dump = false;
        } else if (!w.empty() && w[0] == '#') {
            at = std::stoll(w.substr(1));
        } else if (!w.empty() && std::string("01xz").find(w[0]) != std::string::npos) {
            const std::string& pin = name_of[w.substr(1)];
            if (pin == "servo_pulse_RD1") rd1.push_back({in_dump ? -1 : at, w[0]});
            if (pin == "motor_A_forward_RE6") re6.push_back({in_dump ? -1 : at, w[0]});
        }
    }
    EXPECT_TRUE(timescale);
    EXPECT_EQ(names, (std::vector<std::string>{
                         "motor_A_forward_RE6", "motor_A_backward_RE7", "motor_B_forward_RB4", "motor_B_backward_RF0",
                         "motor_C_forward_RE4", "motor_C_backward_RE3", "motor_D_forward_RE5", "motor_D_backward_RB3",
                         "c1_output_RE0", "c2_output_RE1", "status_RF1", "mux_select_low_RB6", "mux_select_high_RB7",
                         "gps_power_RB9", "mux_enable_n_RD0", "servo_pulse_RD1"}));
    // Both pins float from power-up (inputs) until the port set-up drives them low.
    ASSERT_GE(rd1.size(), 2u);
    ASSERT_GE(re6.size(), 4u);
    for (auto* pin : {&rd1, &re6}) {
        EXPECT_EQ((*pin)[0], (std::pair<Time, char>{-1, 'z'}));
        EXPECT_EQ((*pin)[1].second, '0');
        EXPECT_LT((*pin)[1].first, 10 * kMillisecond);
    }
    // Then every servo pulse edge, at the exact picosecond the servo model measured.
    std::vector<std::pair<Time, char>> expected(rd1.begin(), rd1.begin() + 2);
    for (const auto& f : rover.servo.frames()) {
        expected.push_back({f.rise, '1'});
        expected.push_back({f.rise + f.width, '0'});
    }
    ASSERT_GT(expected.size(), 500u);
    EXPECT_EQ(rd1, expected);
    // Motor A's forward line rises with the timed drive and falls at its end.
    EXPECT_EQ(re6[2].second, '1');
    EXPECT_LE(re6[2].first, motors[0].first + kHandlerLatency);
    EXPECT_EQ(re6[3].second, '0');
    EXPECT_LE(re6[3].first, motors[1].first);
}

}  // namespace
