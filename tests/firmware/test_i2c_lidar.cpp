// The I2C4 master driver and the range finder on the virtual rover: the bus events of one
// reading, the busy poll, the distance decision of the obstacle check, acknowledges, a
// device that is missing or stuck, and the interrupt flags the driver clears.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "chip/i2c_device.h"
#include "support/addresses.h"
#include "support/fixtures.h"

namespace {

using support::kMicrosecond;
using support::kMillisecond;
using support::kSecond;
using sim::Motion;
using sim::Rover;
using sim::Time;
using Kind = sim::I2cMaster::TraceEntry::Kind;

namespace map = sim::regmap;
constexpr std::uint32_t kIfs1 = support::reg::intc(map::intc::IFS(1)), kIfs1Clr = kIfs1 + support::reg::kClr;
constexpr std::uint32_t kI2c4mif = map::intc::mask_of(map::intc::irq::kI2c4Master),
                        kU2rxif = map::intc::mask_of(map::intc::irq::kU2Rx);
using support::reg::kU1txreg;

const std::string kNoAnswer = "Range finder did not answer: motors stopped\n\r";

// A rover at rest 1.5 s after power-up: the start-up one-shot is over, and the radio module,
// taken to be running already, stays quiet until the firmware's 3 s wait for its version line
// ends. The GPS receiver is off, so the console carries the firmware's own lines only.
struct QuietRover {
    QuietRover() {
        rover.gps.power_off();
        rover.run_until(1500 * kMillisecond);
    }
    // Runs `function` (no arguments) in the main program now; returns the simulated time it
    // took. Bus trace and console are those of this call alone.
    Time call(const char* function) {
        rover.chip.i2c4.clear_trace();
        console_before = rover.console().size();
        call_start = rover.now();
        EXPECT_TRUE(rover.engine().call(function)) << function;
        Time took = rover.now() - call_start;
        rover.run_for(1 * kMillisecond);  // the last console byte leaves the wire
        return took;
    }
    std::string console_since_call() const { return rover.console().substr(console_before); }
    Rover rover{sim::host_engine};
    std::size_t console_before = 0;
    Time call_start = 0;
};

// The bus events of a trace as text: S, Sr, P, W(xx) with '+' for an acknowledge and '-' for
// none, R(xx), ACK and NACK for the master's answer.
std::vector<std::string> events(const std::vector<sim::I2cMaster::TraceEntry>& trace) {
    std::vector<std::string> out;
    for (const auto& e : trace) {
        char text[16];
        switch (e.kind) {
        case Kind::Start: out.push_back("S"); break;
        case Kind::RepeatedStart: out.push_back("Sr"); break;
        case Kind::Stop: out.push_back("P"); break;
        case Kind::Write:
            std::snprintf(text, sizeof text, "W(%02X)%c", e.byte, e.ack ? '+' : '-');
            out.push_back(text);
            break;
        case Kind::Read:
            std::snprintf(text, sizeof text, "R(%02X)", e.byte);
            out.push_back(text);
            break;
        case Kind::AckSent: out.push_back(e.ack ? "ACK" : "NACK"); break;
        }
    }
    return out;
}

void append(std::vector<std::string>& to, const std::vector<std::string>& more) { to.insert(to.end(), more.begin(), more.end()); }

// One status poll answered with `status`, then the stop.
std::vector<std::string> status_poll(const char* status) {
    return {"S", "W(C4)+", "W(01)+", "P", "S", "W(C5)+", status, "NACK", "P"};
}

// ---- The bus events of one reading -----------------------------------------------------------

struct PollCase {
    Time measurement;
    int polls;  // status reads until the busy bit is clear
};

class ReadLidarTrace : public ::testing::TestWithParam<PollCase> {};

TEST_P(ReadLidarTrace, StartsAMeasurementPollsTheStatusReadsTwoBytesPrintsThenStops) {
    const PollCase& c = GetParam();
    QuietRover bench;
    Rover& rover = bench.rover;
    rover.lidar.set_distance(250);
    rover.lidar.set_measurement_time(c.measurement);
    // When the firmware hands each console byte to UART1.
    std::vector<Time> console_writes;
    rover.chip.bus.write_observer = [&](std::uint32_t addr, std::uint32_t) {
        if (addr == kU1txreg) console_writes.push_back(rover.now());
    };
    bench.call("readLidar");

    // The status byte is 0x21 while the measurement runs (health bit 5, busy bit 0), 0x20 after.
    std::vector<std::string> expected = {"S", "W(C4)+", "W(00)+", "W(04)+", "P"};
    for (int i = 1; i < c.polls; ++i) append(expected, status_poll("R(21)"));
    append(expected, status_poll("R(20)"));
    append(expected, {"S", "W(C4)+", "W(8F)+", "P", "S", "W(C5)+", "R(00)", "ACK", "R(FA)", "NACK", "P"});
    const auto& trace = rover.chip.i2c4.trace();
    EXPECT_EQ(events(trace), expected);
    EXPECT_EQ(rover.lidar.measurements_started(), 1);

    // The console line is written between the last byte's NACK and the final STOP.
    EXPECT_EQ(bench.console_since_call(), "Current distance from target is 250 cm \n\r");
    ASSERT_GE(trace.size(), 2u);
    ASSERT_EQ(console_writes.size(), 41u);
    EXPECT_GT(console_writes.front(), trace[trace.size() - 2].time);
    EXPECT_LT(console_writes.back(), trace.back().time);
}

INSTANTIATE_TEST_SUITE_P(MeasurementTimes, ReadLidarTrace,
                         ::testing::Values(PollCase{100 * kMicrosecond, 1}, PollCase{500 * kMicrosecond, 2},
                                           PollCase{900 * kMicrosecond, 3}),
                         [](const auto& info) { return "polls" + std::to_string(info.param.polls); });

// A range finder whose status bytes and distance bytes the test chooses: register 0x01 answers
// the next status of the list (the last one repeats), 0x0F and 0x10 the two distance bytes.
class ScriptedRangeFinder : public sim::I2cDevice {
public:
    ScriptedRangeFinder(std::vector<std::uint8_t> statuses, std::uint8_t high, std::uint8_t low)
        : statuses_(std::move(statuses)), high_(high), low_(low) {}
    bool address(bool read) override {
        pointer_expected_ = !read;
        return true;
    }
    bool write_byte(std::uint8_t byte) override {
        if (pointer_expected_) pointer_ = byte;
        pointer_expected_ = false;
        return true;
    }
    std::uint8_t read_byte() override {
        std::uint8_t reg = pointer_ & 0x7F;
        if (pointer_ & 0x80) pointer_ = static_cast<std::uint8_t>(0x80 | (reg + 1));
        if (reg == 0x01) {
            std::uint8_t s = statuses_[std::min(status_reads_, statuses_.size() - 1)];
            ++status_reads_;
            return s;
        }
        if (reg == 0x0F) return high_;
        if (reg == 0x10) return low_;
        return 0;
    }
    std::size_t status_reads() const { return status_reads_; }

private:
    std::vector<std::uint8_t> statuses_;
    std::uint8_t high_, low_;
    std::uint8_t pointer_ = 0;
    bool pointer_expected_ = false;
    std::size_t status_reads_ = 0;
};

struct StatusCase {
    const char* name;
    std::vector<std::uint8_t> statuses;
    std::size_t polls;
};

class BusyPoll : public ::testing::TestWithParam<StatusCase> {};

TEST_P(BusyPoll, OnlyBit0OfTheStatusKeepsThePollGoing) {
    const StatusCase& c = GetParam();
    ScriptedRangeFinder device(c.statuses, 0x01, 0x2C);
    QuietRover bench;
    Rover& rover = bench.rover;
    rover.chip.i2c4.attach(sim::Lidar::kAddress, &device);
    bench.call("readLidar");
    rover.chip.i2c4.attach(sim::Lidar::kAddress, &rover.lidar);

    EXPECT_EQ(device.status_reads(), c.polls);
    std::vector<std::string> expected = {"S", "W(C4)+", "W(00)+", "W(04)+", "P"};
    for (std::size_t i = 0; i < c.polls; ++i) {
        char status[8];
        std::snprintf(status, sizeof status, "R(%02X)", c.statuses[i]);
        append(expected, status_poll(status));
    }
    append(expected, {"S", "W(C4)+", "W(8F)+", "P", "S", "W(C5)+", "R(01)", "ACK", "R(2C)", "NACK", "P"});
    EXPECT_EQ(events(rover.chip.i2c4.trace()), expected);
    EXPECT_EQ(bench.console_since_call(), "Current distance from target is 300 cm \n\r");
}

INSTANTIATE_TEST_SUITE_P(Statuses, BusyPoll,
                         ::testing::Values(StatusCase{"ready_00", {0x00}, 1}, StatusCase{"ready_FE", {0xFE}, 1},
                                           StatusCase{"busy_01_then_00", {0x01, 0x00}, 2},
                                           StatusCase{"busy_01_01_then_FE", {0x01, 0x01, 0xFE}, 3},
                                           StatusCase{"busy_FF_then_20", {0xFF, 0x20}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The decision of one obstacle check --------------------------------------------------------

struct DistanceCase {
    std::uint8_t high, low;
    int centimetres;
    Motion motion;
    int switch_mode;
};

class DriveSetupDecision : public ::testing::TestWithParam<DistanceCase> {};

TEST_P(DriveSetupDecision, TheTwoDistanceBytesMakeTheReadingBelow100TurnsLeft) {
    const DistanceCase& c = GetParam();
    ScriptedRangeFinder device({0x00}, c.high, c.low);
    QuietRover bench;
    Rover& rover = bench.rover;
    rover.chip.i2c4.attach(sim::Lidar::kAddress, &device);
    ASSERT_TRUE(rover.engine().call("turnRight"));  // a motion neither decision makes
    bench.call("driveSetup");
    rover.run_for(10 * kMicrosecond);
    rover.chip.i2c4.attach(sim::Lidar::kAddress, &rover.lidar);

    EXPECT_EQ(bench.console_since_call(), "Current distance from target is " + std::to_string(c.centimetres) + " cm \n\r");
    EXPECT_EQ(rover.motors.settled_motion(), c.motion);
    EXPECT_EQ(rover.global<int>("SWITCH_MODE"), c.switch_mode);
    EXPECT_TRUE(rover.motors.faults().empty());
}

INSTANTIATE_TEST_SUITE_P(Readings, DriveSetupDecision,
                         ::testing::Values(DistanceCase{0x00, 0x63, 99, Motion::Left, 2},
                                           DistanceCase{0x00, 0x64, 100, Motion::Forward, 0},
                                           DistanceCase{0x01, 0x2C, 300, Motion::Forward, 0},
                                           DistanceCase{0x00, 0xFA, 250, Motion::Forward, 0},
                                           DistanceCase{0xFF, 0xFF, 65535, Motion::Forward, 0},
                                           DistanceCase{0x00, 0x00, 0, Motion::Left, 2}),
                         [](const auto& info) { return "cm" + std::to_string(info.param.centimetres); });

// ---- A device that does not answer ---------------------------------------------------------------

TEST(RangeFinderFaults, AnAbsentDeviceNacksItsAddressAndTheCheckStopsTheMotorsWithinAMillisecond) {
    QuietRover bench;
    Rover& rover = bench.rover;
    rover.lidar.set_present(false);
    // Back 200 ms later: a check that waited for it would end then, and fail the timing below.
    rover.chip.sched.at(rover.now() + 200 * kMillisecond, [&] { rover.lidar.set_present(true); });
    ASSERT_TRUE(rover.engine().call("driveForward"));
    bench.call("driveSetup");
    rover.run_for(10 * kMicrosecond);

    // No device drives the bus: every address byte and the bytes after it go unacknowledged,
    // a read clocks in the released bus (0xFF), and the driver gives up after the first poll.
    std::vector<std::string> expected = {"S", "W(C4)-", "W(00)-", "W(04)-", "P"};
    append(expected, {"S", "W(C4)-", "W(01)-", "P", "S", "W(C5)-", "R(FF)", "NACK", "P"});
    EXPECT_EQ(events(rover.chip.i2c4.trace()), expected);
    EXPECT_EQ(bench.console_since_call(), kNoAnswer);
    EXPECT_EQ(rover.motors.settled_motion(), Motion::Off);
    EXPECT_EQ(rover.global<int>("SWITCH_MODE"), 4);
    // The bus part is 14 events (bytes 90 us, conditions 10 us): under a millisecond, however
    // long the device stays away. The console line follows.
    EXPECT_LT(rover.chip.i2c4.trace().back().time - bench.call_start, 1 * kMillisecond);
}

TEST(RangeFinderFaults, ADeviceStuckBusyIsPolledFor25msThenTheCheckStopsTheMotors) {
    QuietRover bench;
    Rover& rover = bench.rover;
    rover.lidar.set_stuck_busy(true);
    // Free 200 ms later: a poll without a bound would end then, and fail the timing below.
    rover.chip.sched.at(rover.now() + 200 * kMillisecond, [&] { rover.lidar.set_stuck_busy(false); });
    ASSERT_TRUE(rover.engine().call("turnLeft"));
    bench.call("driveSetup");
    rover.run_for(10 * kMicrosecond);

    const auto& trace = rover.chip.i2c4.trace();
    std::vector<std::string> all = events(trace);
    ASSERT_GE(all.size(), 5u);
    // The measurement command, then status polls (every one busy) and no distance read.
    EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + 5),
              (std::vector<std::string>{"S", "W(C4)+", "W(00)+", "W(04)+", "P"}));
    std::vector<std::string> polls(all.begin() + 5, all.end());
    ASSERT_EQ(polls.size() % 9, 0u);
    std::size_t n = polls.size() / 9;
    for (std::size_t i = 0; i < n; ++i)
        EXPECT_EQ(std::vector<std::string>(polls.begin() + 9 * i, polls.begin() + 9 * (i + 1)), status_poll("R(21)"));
    // Polling ends at the first check of the 25 ms bound that finds it passed: within one
    // poll (about 0.4 ms) of it, counted from the end of the measurement command.
    Time waited = trace.back().time - trace[4].time;
    EXPECT_GE(waited, 25 * kMillisecond);
    EXPECT_LT(waited, 25 * kMillisecond + 500 * kMicrosecond);
    EXPECT_GT(n, 50u);
    EXPECT_EQ(bench.console_since_call(), kNoAnswer);
    EXPECT_EQ(rover.motors.settled_motion(), Motion::Off);
}

// ---- Interrupt flags -----------------------------------------------------------------------------

TEST(I2cFlags, TheDriverClearsOnlyI2c4mifAndARadioLineArrivingMeanwhileIsTakenWhole) {
    QuietRover bench;
    Rover& rover = bench.rover;
    rover.lidar.set_distance(250);
    rover.lidar.set_measurement_time(20 * kMillisecond);
    struct FlagWrite {
        Time time;
        std::uint32_t addr, value;
        int priority;
    };
    std::vector<FlagWrite> writes;
    rover.chip.bus.write_observer = [&](std::uint32_t addr, std::uint32_t value) {
        if (addr >= kIfs1 && addr < kIfs1 + map::kRegisterStride) writes.push_back({rover.now(), addr, value, rover.engine().running_priority()});
    };
    // A line from the radio module that arrives 5 ms into the reading, while the driver polls.
    rover.chip.sched.at(rover.now() + 5 * kMillisecond, [&] { rover.radio.send_raw_line("hello"); });
    bench.call("readLidar");
    std::vector<FlagWrite> during(writes);
    rover.run_for(20 * kMillisecond);
    // The reading first; then the main loop, resumed, echoes the radio's line.
    EXPECT_EQ(bench.console_since_call(), "Current distance from target is 250 cm \n\r[LoRa -> PIC32]:\thello\r\n");

    int driver_clears = 0, receive_clears = 0;
    for (const auto& w : during) {
        if (w.priority == 0) {
            EXPECT_EQ(w.addr, kIfs1Clr);
            EXPECT_EQ(w.value, kI2c4mif);
            ++driver_clears;
        } else {
            // The receive handler clears its own flag, once per byte.
            EXPECT_EQ(w.priority, 7);
            EXPECT_EQ(w.addr, kIfs1Clr);
            EXPECT_EQ(w.value, kU2rxif);
            ++receive_clears;
        }
    }
    EXPECT_GT(driver_clears, 100);
    EXPECT_EQ(receive_clears, 7) << "h e l l o CR LF";
    auto line = rover.global_bytes("received_string", 8);
    EXPECT_EQ(std::string(line.begin(), line.end()), std::string("hello\r\n\0", 8));
}

}  // namespace
