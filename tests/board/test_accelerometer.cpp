// Accelerometer model driven the way the chip's I2C master drives it: START = address(),
// bytes, repeated START, bytes, STOP = stop(), with simulated time advanced in between.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "board/accelerometer.h"

namespace {

// Plays the I2C master by calling the device directly. These calls don't advance the scheduler, so
// a test decides exactly when each transaction happens relative to a sample.
class AccelerometerTest : public ::testing::Test {
protected:
    void write(std::uint8_t reg, std::vector<std::uint8_t> data) {
        // A failed ASSERT leaves only this helper, not the test that called it. read uses EXPECT
        // because ASSERT needs a function returning void.
        ASSERT_TRUE(acc.address(false));
        ASSERT_TRUE(acc.write_byte(reg));
        for (auto b : data) ASSERT_TRUE(acc.write_byte(b));
        acc.stop();
    }
    // Register read in one transaction, turned round with a repeated START.
    std::vector<std::uint8_t> read(std::uint8_t reg, int count) {
        EXPECT_TRUE(acc.address(false));
        EXPECT_TRUE(acc.write_byte(reg));
        EXPECT_TRUE(acc.address(true));
        std::vector<std::uint8_t> out;
        for (int i = 0; i < count; ++i) {
            out.push_back(acc.read_byte());
            // Acknowledges every byte but the last: for three bytes the calls get true, true,
            // false.
            acc.master_ack(i + 1 < count);
        }
        acc.stop();
        return out;
    }
    // What the rover writes at start-up: axes on, rate and range.
    void configure() {
        write(sim::Accelerometer::kRegAxisEnable, {0x38});
        write(sim::Accelerometer::kRegRate, {0xC0});
    }
    std::uint8_t status() { return read(sim::Accelerometer::kRegStatus, 1)[0]; }

    // Declared before acc, which is constructed with it; members are initialised in this order.
    sim::Scheduler sched;
    sim::Accelerometer acc{sched};
};

// 952 samples a second at the rate 0xC0 selects.
constexpr sim::Time kPeriod = sim::kSecond / 952;

struct SampleCase {
    double x, y, z;
    std::array<std::uint8_t, 6> bytes;
};

// One unit is 0x4000 counts, so 0.5 gives 0x2000 and 2.0 is clipped to 0x7FFF. The top bit is the
// sign alone: -2.0 gives 0xFFFF. -0.000061 is just under one count and comes out as 0x8001, so
// values are rounded, not truncated.
TEST_F(AccelerometerTest, SampleBytesAreSignAndMagnitudeHighByteFirst) {
    const SampleCase cases[] = {
        {1.0, 0.0, 2.0, {0x40, 0x00, 0x00, 0x00, 0x7F, 0xFF}},
        {-0.000061, -2.0, 0.5, {0x80, 0x01, 0xFF, 0xFF, 0x20, 0x00}},
        {-0.0, 3.5, -3.5, {0x80, 0x00, 0x7F, 0xFF, 0xFF, 0xFF}},  // negative zero; saturation
    };
    configure();
    for (const auto& c : cases) {
        acc.set_acceleration(c.x, c.y, c.z);
        sched.advance_to(sched.now() + kPeriod);
        auto got = read(sim::Accelerometer::kRegSample, 6);
        EXPECT_EQ(got, std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end())) << c.x << " " << c.y << " " << c.z;
    }
}

TEST_F(AccelerometerTest, ReadyAtEachSampleAndClearedWhenRead) {
    // Starting away from time zero shows that sampling is timed from the configuration, not from
    // the start of the simulation.
    sim::Time start = 5 * sim::kMillisecond;
    sched.advance_to(start);
    configure();
    EXPECT_EQ(acc.sample_period(), kPeriod);
    acc.set_acceleration(1.0, 0.0, 0.0);
    sched.advance_to(start + kPeriod - 1);
    EXPECT_EQ(status(), 0);
    // Before the first sample the data registers read zero, although an acceleration has already
    // been set.
    EXPECT_EQ(read(sim::Accelerometer::kRegSample, 2), (std::vector<std::uint8_t>{0x00, 0x00}));
    sched.advance_to(start + kPeriod);
    EXPECT_EQ(status(), 1);
    EXPECT_EQ(status(), 1);  // reading status alone leaves it set
    EXPECT_EQ(read(sim::Accelerometer::kRegSample, 6)[0], 0x40);
    EXPECT_EQ(status(), 0);
    sched.advance_to(start + 2 * kPeriod - 1);
    EXPECT_EQ(status(), 0);
    sched.advance_to(start + 2 * kPeriod);
    EXPECT_EQ(status(), 1);
    EXPECT_EQ(acc.samples_taken(), 2);
}

TEST_F(AccelerometerTest, NoSamplesUntilARateIsSet) {
    write(sim::Accelerometer::kRegAxisEnable, {0x38});
    sched.advance_to(sim::kSecond);
    EXPECT_EQ(status(), 0);
    EXPECT_EQ(acc.samples_taken(), 0);
    EXPECT_EQ(acc.sample_period(), sim::kNever);
}

TEST_F(AccelerometerTest, ConfigurationReadsBackWithAutoIncrement) {
    write(sim::Accelerometer::kRegAxisEnable, {0x38, 0xC0});  // 0x1F then 0x20
    EXPECT_EQ(read(sim::Accelerometer::kRegAxisEnable, 2), (std::vector<std::uint8_t>{0x38, 0xC0}));
    EXPECT_EQ(read(sim::Accelerometer::kRegWhoAmI, 1)[0], sim::Accelerometer::kWhoAmI);
    // The rate was reached only through the auto-increment, so the period confirms that the second
    // byte took effect and wasn't merely stored.
    EXPECT_EQ(acc.sample_period(), kPeriod);
}

TEST_F(AccelerometerTest, DisabledAxisKeepsItsLastSample) {
    configure();
    acc.set_acceleration(1.0, 1.0, 1.0);
    sched.advance_to(kPeriod);
    // 0x28 is 0x38 without bit 0x10. Y therefore stays at 0x4000 from the first sample, while X
    // and Z move on to the clipped 0x7FFF.
    write(sim::Accelerometer::kRegAxisEnable, {0x28});  // Y off
    acc.set_acceleration(2.0, 2.0, 2.0);
    sched.advance_to(2 * kPeriod);
    EXPECT_EQ(read(sim::Accelerometer::kRegSample, 6), (std::vector<std::uint8_t>{0x7F, 0xFF, 0x40, 0x00, 0x7F, 0xFF}));
}

TEST_F(AccelerometerTest, NeverReadyFault) {
    acc.set_never_ready(true);
    configure();
    acc.set_acceleration(1.0, 0.0, 0.0);
    sched.advance_to(10 * kPeriod);
    EXPECT_EQ(status(), 0);
    // The fault hides only the ready flag; the ten samples are still taken.
    EXPECT_EQ(acc.samples_taken(), 10);
}

TEST_F(AccelerometerTest, AbsentDeviceAcknowledgesNothing) {
    acc.set_present(false);
    EXPECT_FALSE(acc.address(false));
    EXPECT_FALSE(acc.write_byte(sim::Accelerometer::kRegRate));
    EXPECT_FALSE(acc.write_byte(0xC0));
    EXPECT_FALSE(acc.address(true));
    // With no device pulling the line low, a read gives all ones.
    EXPECT_EQ(acc.read_byte(), 0xFF);
    acc.stop();
    sched.advance_to(sim::kSecond);
    // Had the refused bytes reached the rate register, a second would have produced samples.
    EXPECT_EQ(acc.samples_taken(), 0);
}

}  // namespace
