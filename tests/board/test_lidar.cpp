// Range finder model driven the way the chip's I2C master drives it: START = address(),
// bytes, STOP = stop(), with simulated time advanced between bus events.
#include <gtest/gtest.h>

#include <vector>

#include "board/lidar.h"
#include "board/timeline.h"

namespace {

// googletest builds a new fixture for each test, so the clock, registers and counters start
// afresh. The helpers do not advance the scheduler themselves; a test decides when time passes.
class LidarTest : public ::testing::Test {
protected:
    // Register write: START, address+W, register, data..., STOP.
    void write(std::uint8_t reg, std::vector<std::uint8_t> data = {}) {
        // Without data this only sets the register pointer, which is how read() uses it. A failed
        // assertion leaves this helper, not the calling test.
        ASSERT_TRUE(lidar.address(false));
        ASSERT_TRUE(lidar.write_byte(reg));
        for (auto b : data) ASSERT_TRUE(lidar.write_byte(b));
        lidar.stop();
    }
    // Register read as the rover does it: the register in its own write transaction, then
    // a read transaction of `count` bytes.
    std::vector<std::uint8_t> read(std::uint8_t reg, int count) {
        write(reg);
        std::vector<std::uint8_t> out;
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(lidar.address(true));
        for (int i = 0; i < count; ++i) {
            out.push_back(lidar.read_byte());
            // The master acknowledges each byte except the last; for two bytes it passes true,
            // then false. The missing acknowledge tells the device that the read is over.
            lidar.master_ack(i + 1 < count);
        }
        lidar.stop();
        return out;
    }
    std::uint8_t status() { return read(sim::Lidar::kRegStatus, 1)[0]; }
    void measure() { write(sim::Lidar::kRegCommand, {0x04}); }

    sim::Scheduler sched;
    sim::Lidar lidar{sched};
};

struct DistanceCase {
    int cm;
    std::uint8_t high, low;
};

TEST_F(LidarTest, DistanceRegistersHoldTheMeasuredCentimetres) {
    // The result is split high byte first: 300 is 1 * 256 + 44, so 0x01 and 0x2C. 65535 is the
    // largest value two bytes can hold.
    const DistanceCase cases[] = {{99, 0x00, 0x63}, {100, 0x00, 0x64}, {300, 0x01, 0x2C}, {65535, 0xFF, 0xFF}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cm);
        lidar.set_distance(c.cm);
        measure();
        sched.advance_to(sched.now() + sim::Lidar::kMeasurementTime);
        EXPECT_EQ(status(), sim::Lidar::kStatusHealth);
        // 0x8F is register 0x0F with bit 7 set, so one read returns 0x0F and then 0x10. The next
        // two lines fetch the same registers one by one.
        EXPECT_EQ(read(0x8F, 2), (std::vector<std::uint8_t>{c.high, c.low}));
        EXPECT_EQ(read(0x0F, 1)[0], c.high);
        EXPECT_EQ(read(0x10, 1)[0], c.low);
    }
    EXPECT_EQ(lidar.measurements_finished(), 4);
}

TEST_F(LidarTest, BusyForExactlyTheMeasurementTime) {
    for (sim::Time t : {sim::Lidar::kMeasurementTime, 250 * sim::kMicrosecond}) {
        SCOPED_TRACE(t);
        lidar.set_measurement_time(t);
        // Puts a pause before each round, so the second measurement starts neither at time zero
        // nor at the moment the first one ended.
        sched.advance_to(sched.now() + sim::kMillisecond);
        sim::Time start = sched.now();
        measure();
        EXPECT_EQ(status(), sim::Lidar::kStatusHealth | sim::Lidar::kStatusBusy);
        // One time unit before the end the device must still be busy, and at the end itself it
        // must be free, which pins the duration exactly.
        sched.advance_to(start + t - 1);
        EXPECT_EQ(status() & sim::Lidar::kStatusBusy, 1);
        sched.advance_to(start + t);
        EXPECT_EQ(status() & sim::Lidar::kStatusBusy, 0);
    }
}

TEST_F(LidarTest, DistanceIsTakenAtTheEndOfTheMeasurement) {
    lidar.set_distance(40);
    measure();
    sched.advance_to(sim::Lidar::kMeasurementTime);
    lidar.set_distance(500);
    measure();
    sched.advance_to(sched.now() + sim::Lidar::kMeasurementTime / 2);
    // Changes the target halfway through. The measurement began at 500 cm, but its result must be
    // 250, and until it ends the registers still hold 40.
    lidar.set_distance(250);
    EXPECT_EQ(read(0x8F, 2), (std::vector<std::uint8_t>{0x00, 40}));  // the previous result
    sched.advance_to(sched.now() + sim::Lidar::kMeasurementTime);
    EXPECT_EQ(read(0x8F, 2), (std::vector<std::uint8_t>{0x00, 250}));
}

TEST_F(LidarTest, CommandDuringMeasurementRestartsIt) {
    measure();
    sched.advance_to(sim::kMillisecond);
    write(sim::Lidar::kRegCommand, {0x03});
    // The first measurement would have ended here. The command at 1 ms started the time over, so
    // the device stays busy for 1 ms more.
    sched.advance_to(sim::Lidar::kMeasurementTime);
    EXPECT_TRUE(lidar.busy());
    sched.advance_to(sim::kMillisecond + sim::Lidar::kMeasurementTime);
    EXPECT_FALSE(lidar.busy());
    EXPECT_EQ(lidar.measurements_started(), 2);
    // The interrupted measurement counts as started but never as finished.
    EXPECT_EQ(lidar.measurements_finished(), 1);
}

TEST_F(LidarTest, AutoIncrementOnlyWithPointerBit7) {
    lidar.set_distance(0x1234);
    measure();
    sched.advance_to(sim::Lidar::kMeasurementTime);
    // The pointer runs on through 0x0F, 0x10 and 0x11, and the last of these reads 0. Two
    // different distance bytes make a repeated register easy to tell from the next one.
    EXPECT_EQ(read(0x8F, 3), (std::vector<std::uint8_t>{0x12, 0x34, 0x00}));
    EXPECT_EQ(read(0x0F, 3), (std::vector<std::uint8_t>{0x12, 0x12, 0x12}));
    // A write with bit 7 fills consecutive registers; without it, the same one.
    write(0x84, {0xA1, 0xA2});
    // Both bytes go to 0x06, so the second replaces the first and the read below finds 0xB2 there.
    write(0x06, {0xB1, 0xB2});
    EXPECT_EQ(read(0x84, 3), (std::vector<std::uint8_t>{0xA1, 0xA2, 0xB2}));
}

TEST_F(LidarTest, DistanceAndStatusAreReadOnly) {
    lidar.set_distance(300);
    measure();
    sched.advance_to(sim::Lidar::kMeasurementTime);
    // The device still acknowledges these bytes, as write() asserts; it just does not store them.
    write(0x8F, {0x55, 0x66});
    write(sim::Lidar::kRegStatus, {0x01});
    EXPECT_EQ(read(0x8F, 2), (std::vector<std::uint8_t>{0x01, 0x2C}));
    EXPECT_EQ(status(), sim::Lidar::kStatusHealth);
}

TEST_F(LidarTest, ResetCommandClearsDistanceAndIsBusyFor22ms) {
    lidar.set_distance(300);
    measure();
    sched.advance_to(sim::Lidar::kMeasurementTime);
    sim::Time start = sched.now();
    write(sim::Lidar::kRegCommand, {0x00});
    // The distance is cleared as soon as the command arrives, while the device is still busy with
    // the reset.
    EXPECT_EQ(read(0x8F, 2), (std::vector<std::uint8_t>{0x00, 0x00}));
    sched.advance_to(start + sim::Lidar::kResetTime - 1);
    EXPECT_EQ(status() & sim::Lidar::kStatusBusy, 1);
    sched.advance_to(start + sim::Lidar::kResetTime);
    EXPECT_EQ(status() & sim::Lidar::kStatusBusy, 0);
    // Still the one real measurement: the end of a reset is not counted.
    EXPECT_EQ(lidar.measurements_finished(), 1);
}

TEST_F(LidarTest, AbsentDeviceAcknowledgesNothing) {
    lidar.set_present(false);
    EXPECT_FALSE(lidar.address(false));
    // These are the bytes measure() would send. The absent device must not act on them, so the
    // started count below stays 0.
    EXPECT_FALSE(lidar.write_byte(0x00));
    EXPECT_FALSE(lidar.write_byte(0x04));
    lidar.stop();
    EXPECT_FALSE(lidar.address(true));
    // With no device driving it, the pulled-up data line reads as ones.
    EXPECT_EQ(lidar.read_byte(), 0xFF);
    lidar.stop();
    EXPECT_EQ(lidar.measurements_started(), 0);
    EXPECT_FALSE(lidar.busy());

    lidar.set_present(true);
    measure();
    EXPECT_EQ(lidar.measurements_started(), 1);
}

TEST_F(LidarTest, StuckBusyNeverClears) {
    lidar.set_stuck_busy(true);
    measure();
    sched.advance_to(10 * sim::kSecond);
    EXPECT_EQ(status(), sim::Lidar::kStatusHealth | sim::Lidar::kStatusBusy);
    // The measurement had long ended underneath, so the busy bit drops at once, without a new
    // command.
    lidar.set_stuck_busy(false);
    EXPECT_EQ(status(), sim::Lidar::kStatusHealth);
}

TEST_F(LidarTest, TracesMeasurementsOnlyWhenAsked) {
    sim::Timeline timeline;
    lidar.set_distance(120);
    measure();
    sched.advance_to(sim::Lidar::kMeasurementTime);
    lidar.trace_to(&timeline);
    sim::Time start = sched.now();
    measure();
    sched.advance_to(start + sim::Lidar::kMeasurementTime);
    // The first measurement finished before the timeline was attached, so just the second leaves
    // an entry, stamped with its end.
    ASSERT_EQ(timeline.entries().size(), 1u);
    EXPECT_EQ(timeline.entries()[0].time, start + sim::Lidar::kMeasurementTime);
    EXPECT_EQ(timeline.entries()[0].source, "lidar");
    EXPECT_EQ(timeline.entries()[0].text, "measured 120 cm");
}

}  // namespace
