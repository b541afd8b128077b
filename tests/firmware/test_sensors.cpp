// The accelerometer and altimeter drivers on the virtual rover's I2C bus: the bus transactions
// of each operation, the sample conversions and what reaches the console, and the bounded
// waits and give-ups when a device is absent, never ready or refuses a register value.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace {

using support::count_of;
using support::kMicrosecond;
using support::kMillisecond;
using support::kSecond;
using support::scripted;
using sim::FirmwareBuild;
using sim::Rover;
using sim::Time;
using Entry = sim::I2cMaster::TraceEntry;

// The drivers have no caller; rover_firmware_two keeps the GPS echo off the console until a
// flight command, so the console holds only what the driver prints.
const FirmwareBuild kBuild{"rover_firmware_two", "production"};
// Start-up (I2C configured, interrupts running) is over well before this.
constexpr Time kAfterStartUp = 50 * kMillisecond;

std::string hex2(unsigned v) {
    char buf[3];
    std::snprintf(buf, sizeof buf, "%02X", v & 0xFFu);
    return buf;
}

// The bus trace as text: S, Sr, P; W(byte) for a byte the device acknowledged, W(byte)nak for
// one it did not; R(byte) for a byte a device drove, R(FF)~ for the released bus; then the
// master's ACK or NACK.
std::string render(const std::vector<Entry>& trace) {
    std::string out;
    for (const auto& e : trace) {
        if (!out.empty()) out += ' ';
        switch (e.kind) {
        case Entry::Kind::Start: out += "S"; break;
        case Entry::Kind::RepeatedStart: out += "Sr"; break;
        case Entry::Kind::Stop: out += "P"; break;
        case Entry::Kind::Write: out += "W(" + hex2(e.byte) + ")" + (e.ack ? "" : "nak"); break;
        case Entry::Kind::Read: out += "R(" + hex2(e.byte) + ")" + (e.ack ? "" : "~"); break;
        case Entry::Kind::AckSent: out += e.ack ? "ACK" : "NACK"; break;
        }
    }
    return out;
}

// Entries, other than the STARTs that open a transaction, that belong to another 7-bit address.
int entries_not_for(const std::vector<Entry>& trace, std::uint8_t addr7) {
    int n = 0;
    for (const auto& e : trace) {
        if (e.kind != Entry::Kind::Start && e.address7 != addr7) ++n;
    }
    return n;
}

// A rover after start-up, its bus trace cleared; `call` runs one driver and returns the console
// text it printed (the last byte written leaves UART1 within the next byte time, 172 us).
struct Bench {
    Rover rover{sim::host_engine, kBuild};
    Time returned_at = 0;  // when the last call returned

    Bench() {
        rover.run_until(kAfterStartUp);
        rover.chip.i2c4.clear_trace();
    }
    std::string call(const std::string& function) {
        std::size_t before = rover.console().size();
        EXPECT_TRUE(rover.engine().call(function)) << function;
        returned_at = rover.now();
        rover.run_for(kMillisecond);
        return rover.console().substr(before);
    }
    const std::vector<Entry>& trace() const { return rover.chip.i2c4.trace(); }
};

// ---- Accelerometer --------------------------------------------------------------------------

const std::string kGamStatusPoll0 = "S W(D6) W(27) Sr W(D7) R(00) NACK P";
const std::string kGamStatusPoll1 = "S W(D6) W(27) Sr W(D7) R(01) NACK P";

std::string gam_sample_read(std::uint16_t x, std::uint16_t y, std::uint16_t z) {
    return "S W(D6) W(28) Sr W(D7) R(" + hex2(x >> 8) + ") ACK R(" + hex2(x) + ") ACK R(" + hex2(y >> 8) +
           ") ACK R(" + hex2(y) + ") ACK R(" + hex2(z >> 8) + ") ACK R(" + hex2(z) + ") NACK P";
}

TEST(AccelerometerDriver, InitializeWritesTheAxisEnablesThenTheRate) {
    Bench b;
    EXPECT_EQ(b.call("initializeGAM"), "");
    EXPECT_EQ(render(b.trace()), "S W(D6) W(1F) W(38) P S W(D6) W(20) W(C0) P");
    EXPECT_EQ(entries_not_for(b.trace(), 0x6B), 0);
    // 0xC0 selects the 952 Hz output rate: the model now samples on its own.
    EXPECT_EQ(b.rover.accelerometer.sample_period(), kSecond / 952);
}

TEST(AccelerometerDriver, PollsTheStatusUntilASampleIsReadyThenReadsTheSixBytesInOneTransaction) {
    Bench b;
    b.rover.accelerometer.set_raw(0x4000, 0x0000, 0x8001);
    // readGAM straight after: the first sample is still to come.
    ASSERT_TRUE(b.rover.engine().call("initializeGAM"));
    // The first sample is taken one sample period after the rate byte was acknowledged.
    ASSERT_EQ(b.trace().size(), 10u);
    Time first_sample = b.trace()[8].time + b.rover.accelerometer.sample_period();
    b.rover.chip.i2c4.clear_trace();

    std::string printed = b.call("readGAM");

    // Every status read before the first sample reads 0x00 and repeats the wait; the first one
    // after it reads 0x01 and ends it.
    int polls_before_sample = 0;
    for (const auto& e : b.trace()) {
        if (e.kind == Entry::Kind::Read && e.time < first_sample) ++polls_before_sample;
    }
    ASSERT_GE(polls_before_sample, 2) << "the wait must repeat for this test to mean anything";
    std::string expected;
    for (int i = 0; i < polls_before_sample; ++i) expected += kGamStatusPoll0 + " ";
    expected += kGamStatusPoll1 + " " + gam_sample_read(0x4000, 0x0000, 0x8001);
    EXPECT_EQ(render(b.trace()), expected);
    EXPECT_EQ(entries_not_for(b.trace(), 0x6B), 0);
    EXPECT_EQ(printed,
              "the acceleration in the x direction is 1.000031 \n\r"
              "the acceleration in the y direction is 0.000000 \n\r"
              "the acceleration in the z direction is -0.000061 \n\r");
}

// Stands in for the accelerometer to present status bytes the real part can also show (bits
// other than bit 0 set), then a fixed sample.
class ScriptedAccelerometer : public sim::I2cDevice {
public:
    ScriptedAccelerometer(std::vector<std::uint8_t> statuses, std::array<std::uint8_t, 6> sample)
        : statuses_(std::move(statuses)), sample_(sample) {}

    bool address(bool read) override {
        expect_pointer_ = !read;
        return true;
    }
    bool write_byte(std::uint8_t byte) override {
        if (expect_pointer_) pointer_ = byte;
        expect_pointer_ = false;
        return true;
    }
    std::uint8_t read_byte() override {
        std::uint8_t value = 0;
        if (pointer_ == 0x27) {
            value = next_status_ < statuses_.size() ? statuses_[next_status_] : statuses_.back();
            ++next_status_;
        } else if (pointer_ >= 0x28 && pointer_ < 0x2E) {
            value = sample_[pointer_ - 0x28];
            ++pointer_;
        }
        return value;
    }

private:
    std::vector<std::uint8_t> statuses_;
    std::array<std::uint8_t, 6> sample_;
    std::size_t next_status_ = 0;
    std::uint8_t pointer_ = 0;
    bool expect_pointer_ = false;
};

TEST(AccelerometerDriver, OnlyStatusBitZeroEndsTheWait) {
    struct Case {
        std::vector<std::uint8_t> statuses;
        int polls;
    };
    const std::vector<Case> cases = {
        {{0x01}, 1},
        {{0x03}, 1},
        {{0x02, 0x01}, 2},
        {{0x00, 0x02, 0x00, 0x03}, 4},
        {{0x02, 0x02, 0x02, 0x02, 0x02, 0x01}, 6},
    };
    for (const auto& c : cases) {
        // Declared before the rover: the bus keeps a pointer to it until the rover is gone.
        ScriptedAccelerometer device(c.statuses, {0x00, 0x01, 0x00, 0x02, 0xFF, 0xFF});
        Bench b;
        b.rover.chip.i2c4.attach(sim::Accelerometer::kAddress, &device);
        std::string printed = b.call("readGAM");
        std::string expected;
        for (int i = 0; i < c.polls; ++i) {
            expected += "S W(D6) W(27) Sr W(D7) R(" + hex2(c.statuses[static_cast<std::size_t>(i)]) + ") NACK P ";
        }
        expected += gam_sample_read(0x0001, 0x0002, 0xFFFF);
        EXPECT_EQ(render(b.trace()), expected) << "first status 0x" << hex2(c.statuses[0]);
        EXPECT_EQ(printed,
                  "the acceleration in the x direction is 0.000061 \n\r"
                  "the acceleration in the y direction is 0.000122 \n\r"
                  "the acceleration in the z direction is -2.000000 \n\r");
    }
}

TEST(AccelerometerDriver, ConvertsSignAndMagnitudeAndPrintsOnlyWhenAnAxisIsNegative) {
    struct Case {
        const char* story;
        std::uint16_t x, y, z;
        std::string printed;
    };
    auto lines = [](const char* x, const char* y, const char* z) {
        return std::string("the acceleration in the x direction is ") + x + " \n\r" +
               "the acceleration in the y direction is " + y + " \n\r" + "the acceleration in the z direction is " +
               z + " \n\r";
    };
    const std::vector<Case> cases = {
        {"half scale, only z negative", 0x4000, 0x0000, 0x8001, lines("1.000031", "0.000000", "-0.000061")},
        {"full scale positive", 0x7FFF, 0x0000, 0x8001, lines("2.000000", "0.000000", "-0.000061")},
        {"smallest negative", 0x8001, 0x0000, 0x0000, lines("-0.000061", "0.000000", "0.000000")},
        {"full scale negative", 0xFFFF, 0x4000, 0x0000, lines("-2.000000", "1.000031", "0.000000")},
        {"only y negative", 0x0000, 0xC000, 0x7FFF, lines("0.000000", "-1.000031", "2.000000")},
        {"negative zero is not below zero", 0x8000, 0x0001, 0x7FFF, ""},
        {"all three positive", 0x4000, 0x7FFF, 0x0001, ""},
        {"all three zero", 0x0000, 0x0000, 0x0000, ""},
    };
    for (const auto& c : cases) {
        Bench b;
        b.rover.accelerometer.set_raw(c.x, c.y, c.z);
        b.call("initializeGAM");
        b.rover.chip.i2c4.clear_trace();
        EXPECT_EQ(b.call("readGAM"), c.printed) << c.story;
        // The sample was read whatever was printed.
        const std::string trace = render(b.trace());
        EXPECT_NE(trace.find(gam_sample_read(c.x, c.y, c.z)), std::string::npos) << c.story << "\n" << trace;
    }
}

TEST(AccelerometerDriver, NeverReadyGivesUpAfterTheTimeOutAndSaysSo) {
    Bench b;
    b.call("initializeGAM");
    b.rover.accelerometer.set_never_ready(true);
    b.rover.chip.i2c4.clear_trace();
    Time called = b.rover.now();
    std::string printed = b.call("readGAM");
    Time returned = b.returned_at;

    EXPECT_EQ(printed, "Accelerometer has no new sample\n\r");
    // Status polls only, each reading 0x00; the sample registers are never read.
    const std::string trace = render(b.trace());
    const int polls = count_of(trace, "S W(D6) W(27)");
    ASSERT_GT(polls, 2);
    std::string expected;
    for (int i = 0; i < polls; ++i) expected += (i ? " " : "") + kGamStatusPoll0;
    EXPECT_EQ(trace, expected);

    // The wait ends with the first poll that finishes 100 ms or more after the call; the one
    // before it finished inside the 100 ms (instruction time between the call and the timer
    // read is well under a microsecond, a poll takes about 400 us).
    std::vector<Time> stops;
    for (const auto& e : b.trace()) {
        if (e.kind == Entry::Kind::Stop) stops.push_back(e.time);
    }
    ASSERT_EQ(stops.size(), static_cast<std::size_t>(polls));
    const Time timeout = 100 * kMillisecond;
    EXPECT_LT(stops[stops.size() - 2] - called, timeout);
    EXPECT_GE(stops.back() - called, timeout);
    const Time poll = stops.back() - stops[stops.size() - 2];
    EXPECT_LT(stops.back() - called, timeout + poll);
    // Then only the message: each of its 33 bytes waits for the one before it to leave UART1
    // (10 bits of 4 x 43 peripheral clocks of 100 ns: 172 us), so 32 byte times pass before the
    // last one is handed over; firmware time adds a few microseconds (tolerance 20 us).
    const Time byte_time = 10 * 4 * 43 * 100 * sim::kNanosecond;
    EXPECT_GE(returned - stops.back(), 32 * byte_time);
    EXPECT_LT(returned - stops.back(), 32 * byte_time + 20 * kMicrosecond);
}

TEST(AccelerometerDriver, AbsentDeviceIsReportedAfterOneStatusPoll) {
    Bench b;
    b.rover.accelerometer.set_present(false);
    EXPECT_EQ(b.call("readGAM"), "Accelerometer did not answer\n\r");
    EXPECT_EQ(render(b.trace()), "S W(D6)nak W(27)nak Sr W(D7)nak R(FF)~ NACK P");
}

// ---- Altimeter ------------------------------------------------------------------------------

// One pass of a write-and-verify loop: the register write, then its read-back.
std::string alt_write_and_read_back(std::uint8_t reg, std::uint8_t value, std::uint8_t read_back) {
    return "S W(C0) W(" + hex2(reg) + ") W(" + hex2(value) + ") P S W(C0) W(" + hex2(reg) + ") Sr W(C1) R(" +
           hex2(read_back) + ") NACK P";
}

std::string joined(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
    return out;
}

TEST(AltimeterDriver, InitializeWritesAndReadsBackEachRegisterOnceWhenItTakesTheValue) {
    Bench b;
    EXPECT_EQ(b.call("initializeAlt"), "");
    EXPECT_EQ(render(b.trace()), joined({alt_write_and_read_back(0x26, 0xB8, 0xB8),
                                         alt_write_and_read_back(0x13, 0x07, 0x07),
                                         alt_write_and_read_back(0x26, 0xB9, 0xB9)}));
    EXPECT_EQ(entries_not_for(b.trace(), 0x60), 0);
    EXPECT_TRUE(b.rover.altimeter.active());
    EXPECT_EQ(b.rover.altimeter.peek_register(0x26), 0xB9);
    EXPECT_EQ(b.rover.altimeter.peek_register(0x13), 0x07);
}

TEST(AltimeterDriver, ARefusedWriteIsRepeatedUntilTheReadBackMatchesOrTheAttemptsRunOut) {
    struct Case {
        std::uint8_t reg;
        int refusals;
        std::vector<std::string> passes;
        std::string printed;
    };
    auto repeat = [](int n, const std::string& pass) { return std::vector<std::string>(static_cast<std::size_t>(n), pass); };
    auto concat = [](std::vector<std::vector<std::string>> groups) {
        std::vector<std::string> out;
        for (auto& g : groups) out.insert(out.end(), g.begin(), g.end());
        return out;
    };
    const std::string b8_refused = alt_write_and_read_back(0x26, 0xB8, 0x00);
    const std::string b8_taken = alt_write_and_read_back(0x26, 0xB8, 0xB8);
    const std::string pt_refused = alt_write_and_read_back(0x13, 0x07, 0x00);
    const std::string pt_taken = alt_write_and_read_back(0x13, 0x07, 0x07);
    const std::string b9_taken = alt_write_and_read_back(0x26, 0xB9, 0xB9);
    const std::vector<Case> cases = {
        {0x26, 1, concat({repeat(1, b8_refused), {b8_taken, pt_taken, b9_taken}}), ""},
        {0x26, 3, concat({repeat(3, b8_refused), {b8_taken, pt_taken, b9_taken}}), ""},
        // The tenth write is the last one allowed, and it is taken.
        {0x26, 9, concat({repeat(9, b8_refused), {b8_taken, pt_taken, b9_taken}}), ""},
        {0x26, 10, repeat(10, b8_refused), "Altimeter register 0x26 did not take 0xB8\n\r"},
        {0x26, sim::Altimeter::kForever, repeat(10, b8_refused), "Altimeter register 0x26 did not take 0xB8\n\r"},
        {0x13, 2, concat({{b8_taken}, repeat(2, pt_refused), {pt_taken, b9_taken}}), ""},
        {0x13, sim::Altimeter::kForever, concat({{b8_taken}, repeat(10, pt_refused)}),
         "Altimeter register 0x13 did not take 0x07\n\r"},
    };
    for (const auto& c : cases) {
        Bench b;
        b.rover.altimeter.set_refuse_writes(c.reg, c.refusals);
        EXPECT_EQ(b.call("initializeAlt"), c.printed) << "register 0x" << hex2(c.reg) << ", " << c.refusals << " refusals";
        EXPECT_EQ(render(b.trace()), joined(c.passes)) << "register 0x" << hex2(c.reg) << ", " << c.refusals
                                                       << " refusals";
        const int writes = count_of(render(b.trace()), "W(C0) W(") - count_of(render(b.trace()), "Sr");
        EXPECT_EQ(writes, static_cast<int>(c.passes.size()));
        EXPECT_EQ(b.rover.altimeter.writes_refused(), c.refusals == sim::Altimeter::kForever ? 10 : c.refusals);
        EXPECT_EQ(b.rover.altimeter.active(), c.printed.empty());
    }
}

TEST(AltimeterDriver, ReadsOneSampleInOneTransactionAndPrintsSignedMetres) {
    struct Case {
        double metres;
        std::array<std::uint8_t, 3> bytes;
        std::string printed;
    };
    const std::vector<Case> cases = {
        {100.5, {0x00, 0x64, 0x80}, "Current Altitude = 100.500000 meters \n\r"},
        {300.25, {0x01, 0x2C, 0x40}, "Current Altitude = 300.250000 meters \n\r"},
        {0.0625, {0x00, 0x00, 0x10}, "Current Altitude = 0.062500 meters \n\r"},
        {0.0, {0x00, 0x00, 0x00}, "Current Altitude = 0.000000 meters \n\r"},
        {32767.9375, {0x7F, 0xFF, 0xF0}, "Current Altitude = 32767.937500 meters \n\r"},
        // Below the reference the sample is two's complement and printed negative (the plain
        // unsigned reading would give 65535.937500 and 32768.000000).
        {-0.0625, {0xFF, 0xFF, 0xF0}, "Current Altitude = -0.062500 meters \n\r"},
        {-1.5, {0xFF, 0xFE, 0x80}, "Current Altitude = -1.500000 meters \n\r"},
        {-32768.0, {0x80, 0x00, 0x00}, "Current Altitude = -32768.000000 meters \n\r"},
    };
    for (const auto& c : cases) {
        Bench b;
        b.rover.altimeter.set_altitude(c.metres);
        b.call("initializeAlt");
        b.rover.run_for(b.rover.altimeter.sample_time());
        ASSERT_GE(b.rover.altimeter.samples_taken(), 1);
        // The model presents the bytes of the case.
        for (std::size_t i = 0; i < 3; ++i) {
            ASSERT_EQ(b.rover.altimeter.peek_register(static_cast<std::uint8_t>(1 + i)), c.bytes[i]) << c.metres;
        }
        b.rover.chip.i2c4.clear_trace();
        EXPECT_EQ(b.call("readAlt"), c.printed);
        EXPECT_EQ(render(b.trace()), "S W(C0) W(01) Sr W(C1) R(" + hex2(c.bytes[0]) + ") ACK R(" + hex2(c.bytes[1]) +
                                         ") ACK R(" + hex2(c.bytes[2]) + ") NACK P");
        EXPECT_EQ(entries_not_for(b.trace(), 0x60), 0);
    }
}

TEST(AltimeterDriver, AbsentDeviceIsReportedByInitializeAndRead) {
    Bench b;
    b.rover.altimeter.set_present(false);
    EXPECT_EQ(b.call("initializeAlt"), "Altimeter did not answer\n\r");
    // One write and one read-back, neither answered; no second attempt.
    EXPECT_EQ(render(b.trace()), "S W(C0)nak W(26)nak W(B8)nak P S W(C0)nak W(26)nak Sr W(C1)nak R(FF)~ NACK P");
    b.rover.chip.i2c4.clear_trace();
    EXPECT_EQ(b.call("readAlt"), "Altimeter did not answer\n\r");
    EXPECT_EQ(render(b.trace()), "S W(C0)nak W(01)nak Sr W(C1)nak R(FF)~ ACK R(FF)~ ACK R(FF)~ NACK P");
}

// ---- The rover after a sensor fault ---------------------------------------------------------

TEST(SensorFaults, TheRoverStillObeysTheGroundAfterADriverGivesUp) {
    struct Case {
        const char* fault;   // scenario lines before the call
        const char* calls;   // the driver calls, at 1 s
        std::string message;
    };
    const std::vector<Case> cases = {
        {"at 0s accel stuck on\n", "at 1s call initializeGAM\nat 1s call readGAM\n", "Accelerometer has no new sample\n\r"},
        {"at 0s accel absent\n", "at 1s call readGAM\n", "Accelerometer did not answer\n\r"},
        {"at 0s altimeter refuse 38 forever\n", "at 1s call initializeAlt\n",
         "Altimeter register 0x26 did not take 0xB8\n\r"},
        {"at 0s altimeter absent\n", "at 1s call initializeAlt\n", "Altimeter did not answer\n\r"},
        {"at 0s altimeter absent\n", "at 1s call readAlt\n", "Altimeter did not answer\n\r"},
    };
    for (const FirmwareBuild& build : {FirmwareBuild{"rover_firmware", "production"}, kBuild}) {
        for (const auto& c : cases) {
            // The GPS receiver is off so that no echoed sentence splits the message on the
            // console. C1 drives RE0 high; it is sent after the driver has returned.
            auto r = scripted(std::string("at 0s radio boot\nat 0s gps off\n") + c.fault + c.calls +
                                  "at 1200ms ground send C1\n",
                              build);
            r.run_until(1200 * kMillisecond);
            const std::string story = build.name() + ": " + c.calls;
            EXPECT_EQ(count_of(r->console(), c.message), 1) << story;
            EXPECT_EQ(r->chip.ports.lat(sim::Port::E) & 1u, 0u) << story;
            r.run_until(2500 * kMillisecond);
            EXPECT_EQ(r->chip.ports.lat(sim::Port::E) & 1u, 1u) << story << ": C1 not obeyed";
            EXPECT_EQ(r->global<int>("lora_transceiver_state"), 5) << story << ": reception did not restart";
        }
    }
}

}  // namespace
