// The four timers and the servo output of the rover on the virtual chip: their start-up
// configuration, the measure timer's start-up one-shot and RF1, the servo frame, the timed
// servo moves (A5, AD), the held width (A1) and the flight-mode alternation (AF).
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
using support::RadioRover;
using support::BusWrite;
using support::WriteLog;
using support::kMicrosecond;
using support::kMillisecond;
using support::kSecond;
using sim::FirmwareBuild;
using sim::Port;
using sim::Rover;
using sim::Time;


// Timer 2 frame and the pulse widths, in picoseconds (0.8 us ticks of Timer 2).
constexpr Time kTimer2Tick = 800 * sim::kNanosecond;
constexpr Time kFrame = 24976 * kTimer2Tick;  // 19.9808 ms
constexpr Time kRestWidth = 1872 * kTimer2Tick;
constexpr Time kLowWidth = 1807 * kTimer2Tick;
constexpr Time kHighWidth = 1935 * kTimer2Tick;
constexpr Time kTimer4Tick = 25600 * sim::kNanosecond;  // 1:256 of PBCLK 10 MHz
// A handler's first write follows its period match after the interrupt entry and a few
// register accesses of the code in between (50 ns each): well under this bound.
constexpr Time kHandlerLatency = 1 * kMicrosecond;

bool in_timer_block(std::uint32_t addr) { return addr >= timer_con(2) && addr < timer_con(6); }

// ---- Start-up configuration ----------------------------------------------------------------

struct TimerSetUp {
    int number;
    int position;  // configured first (0) to last (3)
    const char* message;
    std::uint32_t prescale_code;  // TCKPS
    std::uint32_t period;
};

class TimerConfiguration : public ::testing::TestWithParam<TimerSetUp> {};

TEST_P(TimerConfiguration, PrintsItsLineThenSetsPrescalerCountPeriodAndStopsTheTimer) {
    const TimerSetUp& t = GetParam();
    Rover rover{sim::host_engine};
    WriteLog log(rover, [](std::uint32_t addr, int) { return in_timer_block(addr); });
    // Console text handed to UART1 when this timer's first register write is made, and the
    // register state of all four timers at the moment start-up switches Timer 2 on.
    struct Snapshot {
        std::uint32_t con, tmr, pr;
    };
    std::string written, console_at_first_write;
    std::vector<Snapshot> at_start;
    log.on_write = [&](std::uint32_t addr, std::uint32_t value) {
        if (addr == kU1txreg) written.push_back(static_cast<char>(value));
        if (addr == timer_con(t.number) && console_at_first_write.empty()) console_at_first_write = written;
        if (addr == timer_con(2) + kSet && at_start.empty()) {
            for (int n : {2, 3, 4, 5}) {
                at_start.push_back({rover.chip.bus.peek(timer_con(n)), rover.chip.bus.peek(timer_con(n) + kTmrOffset),
                                    rover.chip.bus.peek(timer_con(n) + kPrOffset)});
            }
        }
    };
    rover.run_until(500 * kMillisecond);

    // The configure function's own writes, in order, before start-up starts anything.
    const std::uint32_t con = timer_con(t.number);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> own;
    for (const auto& w : log.writes) {
        if (w.addr == timer_con(2) + kSet) break;
        if (w.addr >= con && w.addr < con + 0x30) own.push_back({w.addr, w.value});
    }
    std::vector<std::pair<std::uint32_t, std::uint32_t>> expected = {
        {con, t.prescale_code << 4}, {con + kTmrOffset, 0u}, {con + kPrOffset, t.period}, {con + kClr, kOn}};
    EXPECT_EQ(own, expected);
    // Timers 2, 4, 3 and 5 are configured one after the other, in this order.
    std::vector<int> order;
    for (const auto& w : log.writes) {
        int n = static_cast<int>((w.addr - timer_con(2)) / 0x200) + 2;
        if (order.empty() || order.back() != n) order.push_back(n);
        if (order.size() == 4) break;
    }
    ASSERT_EQ(order.size(), 4u);
    EXPECT_EQ(order[static_cast<std::size_t>(t.position)], t.number);
    ASSERT_GE(console_at_first_write.size(), std::string(t.message).size());
    EXPECT_EQ(console_at_first_write.substr(console_at_first_write.size() - std::string(t.message).size()), t.message);

    // When Timer 2 is switched on, every timer is stopped with count 0, its prescaler and
    // period set, and T32, TCS and TGATE (bits 3, 1, 7) clear.
    ASSERT_EQ(at_start.size(), 4u);
    const Snapshot& s = at_start[static_cast<std::size_t>(t.number - 2)];
    EXPECT_EQ(s.con, t.prescale_code << 4);
    EXPECT_EQ(s.tmr, 0u);
    EXPECT_EQ(s.pr, t.period);

    // Start-up switches on Timer 2 and then Timer 4 and no other; Timers 3 and 5 stay stopped
    // at count 0 (Timer 4's one-shot is still running at 0.5 s).
    bool started = t.number == 2 || t.number == 4;
    EXPECT_EQ((rover.chip.bus.peek(con) & kOn) != 0, started);
    if (!started) {
        EXPECT_EQ(rover.chip.bus.peek(con + kTmrOffset), 0u);
    }
    std::vector<std::uint32_t> start_writes;
    for (const auto& w : log.writes) {
        for (int n : {2, 3, 4, 5}) {
            if (w.addr == timer_con(n) + kSet) start_writes.push_back(w.addr);
        }
    }
    EXPECT_EQ(start_writes, (std::vector<std::uint32_t>{timer_con(2) + kSet, timer_con(4) + kSet}));
}

INSTANTIATE_TEST_SUITE_P(FourTimers, TimerConfiguration,
                         ::testing::Values(TimerSetUp{2, 0, "\r\nconfigure_timer_2()", 3, 24975},
                                           TimerSetUp{4, 1, "\r\nconfigure_timer_4()", 7, 40000},
                                           TimerSetUp{3, 2, "\r\nconfigure_timer_3()", 0, 3000},
                                           TimerSetUp{5, 3, "\r\nconfigure_timer_5()", 7, 10000}),
                         [](const auto& info) { return "Timer" + std::to_string(info.param.number); });

// ---- Start-up one-shot of the measure timer and RF1 ------------------------------------------

std::string build_name(const ::testing::TestParamInfo<FirmwareBuild>& info) {
    std::string n = info.param.name();
    for (char& c : n) {
        if (c == '-') c = '_';
    }
    return n;
}

class StartUpOneShot : public ::testing::TestWithParam<FirmwareBuild> {};

TEST_P(StartUpOneShot, EndsAfter40001TicksAndRaisesRf1OnlyInRoverFirmware) {
    Rover rover(sim::host_engine, GetParam());
    // Main-loop writes to LATF are many in rover_firmware_two (one per pass): keep only the
    // measure timer's own writes and every handler write.
    WriteLog log(rover, [](std::uint32_t addr, int priority) {
        return (addr >= timer_con(4) && addr < timer_con(4) + 0x10) || (priority > 0 && (addr & ~0xFu) == kLatf);
    });
    Time rf1_high = -1;
    rover.chip.ports.observe([&](Port p, std::uint32_t before, std::uint32_t after) {
        if (p == Port::F && !(before & 2u) && (after & 2u) && rf1_high < 0) rf1_high = rover.now();
    });
    std::vector<Time> matches;
    rover.chip.timer4.observe_period([&] { matches.push_back(rover.now()); });
    rover.run_until(1500 * kMillisecond);

    auto on = log.to(timer_con(4) + kSet);
    ASSERT_EQ(on.size(), 1u);
    ASSERT_EQ(matches.size(), 1u) << "a one-shot: one period end, then Timer 4 stopped";
    // Exact: the chip's own timer, (40000 + 1) ticks of 25.6 us from the ON write.
    EXPECT_EQ(matches[0] - on[0].time, 1'024'025'600 * sim::kNanosecond);
    auto stop = log.to(timer_con(4) + kClr, matches[0]);
    ASSERT_EQ(stop.size(), 1u);
    EXPECT_EQ(stop[0].priority, 6);
    EXPECT_LT(stop[0].time - matches[0], kHandlerLatency);
    EXPECT_EQ(rover.chip.bus.peek(timer_con(4)) & kOn, 0u);
    EXPECT_EQ(rover.global<int>("MEASURE_TIMER_CONDITION"), 1);

    std::vector<BusWrite> handler_latf;
    for (const auto& w : log.writes) {
        if ((w.addr & ~0xFu) == kLatf && w.priority > 0) handler_latf.push_back(w);
    }
    ASSERT_GE(rf1_high, 0);
    if (GetParam().variant_two()) {
        // The first main-loop pass raises RF1 right after start-up switched Timer 4 on; the
        // measure handler never writes port F.
        EXPECT_GT(rf1_high, on[0].time);
        EXPECT_LT(rf1_high - on[0].time, kHandlerLatency);
        EXPECT_TRUE(handler_latf.empty());
    } else {
        // The handler raises RF1 (one SET write of bit 1), then stops Timer 4.
        ASSERT_EQ(handler_latf.size(), 1u);
        EXPECT_EQ(handler_latf[0].addr, kLatf + kSet);
        EXPECT_EQ(handler_latf[0].value, 2u);
        EXPECT_EQ(handler_latf[0].priority, 6);
        EXPECT_EQ(rf1_high, handler_latf[0].time);
        EXPECT_GE(rf1_high, matches[0]);
        EXPECT_LT(rf1_high - matches[0], kHandlerLatency);
        EXPECT_LT(handler_latf[0].time, stop[0].time);
    }
    EXPECT_TRUE(rover.chip.ports.pin(Port::F, 1));
}

INSTANTIATE_TEST_SUITE_P(Builds, StartUpOneShot,
                         ::testing::Values(FirmwareBuild{"rover_firmware", "production"},
                                           FirmwareBuild{"rover_firmware", "debug"},
                                           FirmwareBuild{"rover_firmware_two", "production"},
                                           FirmwareBuild{"rover_firmware_two", "debug"}),
                         build_name);

// ---- Servo frame ---------------------------------------------------------------------------

TEST(ServoFrame, RestingPulseFromTheFirstFrameOneFrameEvery19_9808ms) {
    Rover rover{sim::host_engine};
    WriteLog log(rover, [](std::uint32_t addr, int) { return addr == timer_con(2) + kSet; });
    // Output compare 2 as start-up switches it on: PWM mode (OCM 6) on Timer 2, 16-bit, with
    // both the width of the current and of the next frame at rest.
    std::vector<std::uint32_t> at_on;
    log.on_write = [&](std::uint32_t addr, std::uint32_t) {
        if (addr == kOc2con + kSet && at_on.empty()) {
            for (std::uint32_t reg : {kOc2con, kOc2con + 0x10, kOc2rs}) at_on.push_back(rover.chip.bus.peek(reg));
        }
    };
    rover.run_until(1 * kSecond);
    EXPECT_EQ(at_on, (std::vector<std::uint32_t>{6u, 1872u, 1872u}));
    auto on = log.to(timer_con(2) + kSet);
    ASSERT_EQ(on.size(), 1u);
    const auto& frames = rover.servo.frames();
    ASSERT_GE(frames.size(), 48u);
    // Output compare 2 is switched on just after Timer 2, mid-period: the pin stays low until
    // the first period end, where the first pulse begins.
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].rise, on[0].time + static_cast<Time>(i + 1) * kFrame) << "frame " << i;
        EXPECT_EQ(frames[i].width, kRestWidth) << "frame " << i;
    }
}

// ---- Servo commands over the radio -----------------------------------------------------------

// Frames whose pulse began in (from, to).
std::vector<sim::Servo::Frame> frames_between(const Rover& rover, Time from, Time to) {
    std::vector<sim::Servo::Frame> out;
    for (const auto& f : rover.servo.frames()) {
        if (f.rise > from && f.rise < to) out.push_back(f);
    }
    return out;
}

struct TimedMove {
    const char* name;
    std::uint8_t command;
    std::uint32_t period;  // PR4
    int fewest_frames, most_frames;
};

class TimedServoMove : public ::testing::TestWithParam<TimedMove> {};

TEST_P(TimedServoMove, WideFramesUntilTheMeasureTimerEndsTheMoveThenRest) {
    const TimedMove& m = GetParam();
    RadioRover bench;
    Rover& rover = bench.rover;
    WriteLog log(rover, [](std::uint32_t addr, int) {
        return addr == kOc2rs || (addr >= timer_con(4) && addr < timer_con(4) + 0x30);
    });
    std::vector<Time> matches;
    rover.chip.timer4.observe_period([&] { matches.push_back(rover.now()); });
    bench.command(m.command);
    rover.run_for(Time{m.period + 1} * kTimer4Tick + 100 * kMillisecond);

    auto on = log.to(timer_con(4) + kSet);
    ASSERT_EQ(on.size(), 1u);
    auto pr = log.to(timer_con(4) + kPrOffset);
    ASSERT_EQ(pr.size(), 1u);
    EXPECT_EQ(pr[0].value, m.period);
    ASSERT_EQ(matches.size(), 1u);
    // Timer 4 counted from 0 (the start-up one-shot left it there): PR4 + 1 ticks, exactly.
    EXPECT_EQ(matches[0] - on[0].time, Time{m.period + 1} * kTimer4Tick);

    // OC2RS: 1872 (halt), 1935 (the move), then 1872 from the handler at the period end.
    auto widths = log.to(kOc2rs);
    ASSERT_EQ(widths.size(), 3u);
    EXPECT_EQ(widths[0].value, 1872u);
    EXPECT_EQ(widths[1].value, 1935u);
    EXPECT_EQ(widths[0].priority, 0);
    EXPECT_EQ(widths[1].priority, 0);
    EXPECT_EQ(widths[2].value, 1872u);
    EXPECT_EQ(widths[2].priority, 6);
    EXPECT_GE(widths[2].time, matches[0]);
    EXPECT_LT(widths[2].time - matches[0], kHandlerLatency);

    // Every frame that begins while 1935 is in force is 1.548 ms wide; the ones before and after
    // are at rest.
    auto wide = frames_between(rover, widths[1].time, widths[2].time);
    EXPECT_GE(static_cast<int>(wide.size()), m.fewest_frames);
    EXPECT_LE(static_cast<int>(wide.size()), m.most_frames);
    for (const auto& f : wide) EXPECT_EQ(f.width, kHighWidth) << "frame at " << f.rise;
    auto before = frames_between(rover, 0, widths[1].time);
    auto after = frames_between(rover, widths[2].time, rover.now());
    ASSERT_FALSE(before.empty());
    ASSERT_GE(after.size(), 3u);
    EXPECT_EQ(before.back().width, kRestWidth);
    for (const auto& f : after) EXPECT_EQ(f.width, kRestWidth);

    EXPECT_EQ(rover.chip.bus.peek(timer_con(4)) & kOn, 0u);
    EXPECT_EQ(rover.global<int>("MEASURE_TIMER_CONDITION"), 4);
}

INSTANTIATE_TEST_SUITE_P(Commands, TimedServoMove,
                         ::testing::Values(TimedMove{"A5", 0xA5, 29000, 37, 38}, TimedMove{"AD", 0xAD, 65000, 83, 84}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServoCommands, A1HoldsTheNarrowPulseUntilA9ReturnsItToRest) {
    RadioRover bench;
    Rover& rover = bench.rover;
    WriteLog log(rover, [](std::uint32_t addr, int) { return addr == kOc2rs; });
    std::vector<Time> matches;
    rover.chip.timer4.observe_period([&] { matches.push_back(rover.now()); });
    bench.command(0xA1);
    rover.run_for(1500 * kMillisecond);  // no timer ends A1
    bench.command(0xA9);
    rover.run_for(200 * kMillisecond);

    auto widths = log.to(kOc2rs);
    ASSERT_EQ(widths.size(), 3u);
    EXPECT_EQ(widths[1].value, 1807u);
    EXPECT_EQ(widths[2].value, 1872u);
    auto held = frames_between(rover, widths[1].time, widths[2].time);
    ASSERT_GE(held.size(), 100u);
    for (const auto& f : held) EXPECT_EQ(f.width, kLowWidth);
    auto rest = frames_between(rover, widths[2].time, rover.now());
    ASSERT_GE(rest.size(), 5u);
    for (const auto& f : rest) EXPECT_EQ(f.width, kRestWidth);
    EXPECT_TRUE(matches.empty()) << "Timer 4 stays stopped: A1 is not timed";
}

TEST(ServoCommands, AfAlternatesTheWidthOnEveryTimer3PeriodAndEachFrameTakesTheLastWidthWritten) {
    RadioRover bench;
    Rover& rover = bench.rover;
    WriteLog log(rover, [](std::uint32_t addr, int) { return addr == kOc2rs || addr == timer_con(3) + kSet; });
    std::vector<Time> matches;
    rover.chip.timer3.observe_period([&] { matches.push_back(rover.now()); });
    int count_before = rover.global<int>("in_flight_mode");
    bench.command(0xAF);
    rover.run_for(200 * kMillisecond);

    auto on = log.to(timer_con(3) + kSet);
    ASSERT_EQ(on.size(), 1u);
    ASSERT_GE(matches.size(), 600u);
    // Exact: Timer 3 counts 3000 + 1 ticks of 0.1 us from its ON write.
    EXPECT_EQ(matches[0] - on[0].time, 300'100 * sim::kNanosecond);
    for (std::size_t i = 1; i < matches.size(); ++i) ASSERT_EQ(matches[i] - matches[i - 1], 300'100 * sim::kNanosecond);

    std::vector<BusWrite> handler_writes;
    for (const auto& w : log.to(kOc2rs, on[0].time)) {
        if (w.priority == 6) handler_writes.push_back(w);
    }
    ASSERT_EQ(handler_writes.size(), matches.size());
    for (std::size_t i = 0; i < matches.size(); ++i) {
        int count = count_before + static_cast<int>(i) + 1;
        EXPECT_EQ(handler_writes[i].value, count % 2 == 0 ? 1872u : 1807u) << "tick " << i;
        EXPECT_GE(handler_writes[i].time, matches[i]);
        EXPECT_LT(handler_writes[i].time - matches[i], kHandlerLatency) << "tick " << i;
    }
    EXPECT_EQ(rover.global<int>("in_flight_mode"), count_before + static_cast<int>(matches.size()));

    // Each frame carries the width written last before it began.
    auto frames = frames_between(rover, on[0].time, rover.now());
    ASSERT_GE(frames.size(), 8u);
    int narrow = 0;
    const std::vector<BusWrite> width_writes = log.to(kOc2rs);
    for (const auto& f : frames) {
        const BusWrite* last = nullptr;
        for (const auto& w : width_writes) {
            if (w.time < f.rise) last = &w;
        }
        ASSERT_NE(last, nullptr);
        EXPECT_EQ(f.width, Time{last->value} * kTimer2Tick) << "frame at " << f.rise;
        if (f.width == kLowWidth) ++narrow;
    }
    EXPECT_GT(narrow, 0);
}

}  // namespace
