// Altimeter model driven the way the chip's I2C master drives it: START = address(), bytes,
// repeated START, bytes, STOP = stop(), with simulated time advanced in between.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "board/altimeter.h"

namespace {

using Alt = sim::Altimeter;

// The bus events of the rover's register transactions, issued straight to the device.
class Master {
public:
    // Keeps only a reference, so the device must outlive the Master. The same transactions can
    // then serve the fixture's device and the fresh ones built for each refusal case.
    explicit Master(Alt& dev) : dev_(dev) {}
    void write(std::uint8_t reg, std::vector<std::uint8_t> data) {
        ASSERT_TRUE(dev_.address(false));
        ASSERT_TRUE(dev_.write_byte(reg));
        for (auto b : data) ASSERT_TRUE(dev_.write_byte(b));
        dev_.stop();
    }
    // Register read in one transaction, turned round with a repeated START.
    std::vector<std::uint8_t> read(std::uint8_t reg, int count) {
        EXPECT_TRUE(dev_.address(false));
        EXPECT_TRUE(dev_.write_byte(reg));
        EXPECT_TRUE(dev_.address(true));
        std::vector<std::uint8_t> out;
        for (int i = 0; i < count; ++i) {
            out.push_back(dev_.read_byte());
            dev_.master_ack(i + 1 < count);
        }
        dev_.stop();
        return out;
    }
    std::uint8_t read1(std::uint8_t reg) { return read(reg, 1)[0]; }
    // The rover's write-and-verify loop, bounded: returns the number of writes it took, or
    // `limit` + 1 when the register never took the value.
    int write_verified(std::uint8_t reg, std::uint8_t value, int limit = 20) {
        // With two refusals, writes 1 and 2 read back different and write 3 matches, so the result
        // is 3. Only the read-back counts: the device acknowledges a refused write too, or write's
        // assertions would fail.
        for (int writes = 1; writes <= limit; ++writes) {
            write(reg, {value});
            if (read1(reg) == value) return writes;
        }
        // One more than the limit, so giving up can't be mistaken for success on the last try.
        return limit + 1;
    }

private:
    Alt& dev_;
};

// Forwards to a Master on the fixture's own device. The members are declared in the order they
// depend on each other: scheduler, altimeter, master.
class AltimeterTest : public ::testing::Test {
protected:
    void write(std::uint8_t reg, std::vector<std::uint8_t> data) { bus.write(reg, std::move(data)); }
    std::vector<std::uint8_t> read(std::uint8_t reg, int count) { return bus.read(reg, count); }
    std::uint8_t read1(std::uint8_t reg) { return bus.read1(reg); }
    // Altimeter mode, 128x oversampling, data-ready flags, active.
    void start_active() {
        // Set up in standby first, then started by the last write, which differs only in bit 0
        // (0xB8 to 0xB9). Sampling is timed from that write.
        write(Alt::kRegCtrl1, {0xB8});
        write(Alt::kRegPtDataCfg, {0x07});
        write(Alt::kRegCtrl1, {0xB9});
    }

    sim::Scheduler sched;
    Alt alt{sched};
    Master bus{alt};
};

// The time of one conversion with the oversampling bits 0x38 set in the control register, as they
// are in 0xB9, 0x39 and 0xBA.
constexpr sim::Time kSample128x = 512 * sim::kMillisecond;

struct AltitudeCase {
    double metres;
    std::vector<std::uint8_t> bytes;
};

// The 20-bit value sits at the top of three bytes, in sixteenths of a metre. 100.5 * 16 = 1608 =
// 0x648, which shifted up by four bits reads 00 64 80; -1.5 gives -24, or FF FE 80. Out of range
// values are clipped, so 40000 reads as the largest value, 7F FF F0.
TEST_F(AltimeterTest, AltitudeIsSignedQ16_4Metres) {
    const AltitudeCase cases[] = {
        {100.5, {0x00, 0x64, 0x80}},   {300.25, {0x01, 0x2C, 0x40}},  {0.0625, {0x00, 0x00, 0x10}},
        {-0.0625, {0xFF, 0xFF, 0xF0}}, {-32768.0, {0x80, 0x00, 0x00}}, {-1.5, {0xFF, 0xFE, 0x80}},
        {40000.0, {0x7F, 0xFF, 0xF0}}, {-40000.0, {0x80, 0x00, 0x00}},
    };
    start_active();
    for (const auto& c : cases) {
        alt.set_altitude(c.metres);
        sched.advance_to(sched.now() + kSample128x);
        EXPECT_EQ(read(Alt::kRegOutPMsb, 3), c.bytes) << c.metres;
    }
}

TEST_F(AltimeterTest, BarometerModeGivesUnsignedQ18_2Pascals) {
    alt.set_pressure(101'325.0);  // 405300 quarter pascals = 0x62F34
    // 0x39 is 0xB9 without the top bit, which selects altitude. The data-ready flags aren't
    // enabled here, and the result is there all the same.
    write(Alt::kRegCtrl1, {0x39});
    sched.advance_to(kSample128x);
    EXPECT_EQ(read(Alt::kRegOutPMsb, 3), (std::vector<std::uint8_t>{0x62, 0xF3, 0x40}));
}

TEST_F(AltimeterTest, SampleEvery512msWithDataReadyFlags) {
    sim::Time start = 3 * sim::kMillisecond;
    sched.advance_to(start);
    alt.set_altitude(100.5);
    start_active();
    EXPECT_EQ(alt.sample_time(), kSample128x);
    // One picosecond before the sample is due: neither flags nor data may show yet.
    sched.advance_to(start + kSample128x - 1);
    EXPECT_EQ(read1(Alt::kRegStatus), 0);
    EXPECT_EQ(read(Alt::kRegOutPMsb, 3), (std::vector<std::uint8_t>{0, 0, 0}));
    sched.advance_to(start + kSample128x);
    const std::uint8_t all = Alt::kTdr | Alt::kPdr | Alt::kPtdr;
    EXPECT_EQ(read1(Alt::kRegStatus), all);
    // The second status register shows the same flags, and reading the first hasn't cleared them.
    EXPECT_EQ(read1(Alt::kRegDrStatus), all);
    EXPECT_EQ(read(Alt::kRegOutPMsb, 3), (std::vector<std::uint8_t>{0x00, 0x64, 0x80}));
    EXPECT_EQ(read1(Alt::kRegStatus), Alt::kTdr);  // reading OUT_P_MSB clears PDR and PTDR
    // The temperature flag has its own clearing read; only after this is the status zero.
    read1(Alt::kRegOutTMsb);
    EXPECT_EQ(read1(Alt::kRegStatus), 0);
    sched.advance_to(start + 2 * kSample128x - 1);
    EXPECT_EQ(alt.samples_taken(), 1);
    sched.advance_to(start + 2 * kSample128x);
    EXPECT_EQ(alt.samples_taken(), 2);
    // A third sample with the second unread sets the overwrite flags as well.
    sched.advance_to(start + 3 * kSample128x);
    EXPECT_EQ(read1(Alt::kRegStatus), all | Alt::kTow | Alt::kPow | Alt::kPtow);
}

TEST_F(AltimeterTest, OversamplingSetsTheSampleTime) {
    // 0xB1 has 0x30 where 0xB9 has 0x38, and the conversion time drops from 512 ms to 258 ms. The
    // two checks pin it to the picosecond.
    write(Alt::kRegCtrl1, {0xB1});  // 64x, active
    sched.advance_to(258 * sim::kMillisecond - 1);
    EXPECT_EQ(alt.samples_taken(), 0);
    sched.advance_to(258 * sim::kMillisecond);
    EXPECT_EQ(alt.samples_taken(), 1);
}

TEST_F(AltimeterTest, StandbyTakesNoSamples) {
    write(Alt::kRegCtrl1, {0xB8});
    write(Alt::kRegPtDataCfg, {0x07});
    sched.advance_to(5 * sim::kSecond);
    EXPECT_EQ(alt.samples_taken(), 0);
    EXPECT_EQ(read1(Alt::kRegSysmod), 0);
    write(Alt::kRegCtrl1, {0xB9});
    EXPECT_EQ(read1(Alt::kRegSysmod), 1);
    // No simulated time passes between going active and returning to standby, so the conversion
    // just started must be dropped and never complete.
    write(Alt::kRegCtrl1, {0xB8});
    sched.advance_to(10 * sim::kSecond);
    EXPECT_EQ(alt.samples_taken(), 0);
}

TEST_F(AltimeterTest, OneShotInStandbyConvertsOnceAndClearsOst) {
    alt.set_altitude(-1.5);
    // 0xBA is 0xB8 with bit 0x02 added, which asks for a single conversion while the device stays
    // in standby. The bit reads back as set until the conversion is done.
    write(Alt::kRegCtrl1, {0xBA});
    EXPECT_EQ(read1(Alt::kRegCtrl1), 0xBA);
    sched.advance_to(kSample128x);
    EXPECT_EQ(read1(Alt::kRegCtrl1), 0xB8);
    EXPECT_EQ(read(Alt::kRegOutPMsb, 3), (std::vector<std::uint8_t>{0xFF, 0xFE, 0x80}));
    // Nine more conversion times pass without another sample, so the request isn't repeated.
    sched.advance_to(10 * kSample128x);
    EXPECT_EQ(alt.samples_taken(), 1);
}

TEST_F(AltimeterTest, BurstReadWrapsFromTemperatureToStatus) {
    alt.set_altitude(300.25);
    // In units of 1/256 degree, 25.5 is 6528 = 0x1980, the 0x19, 0x80 in the burst below. The
    // second status byte is zero because the same burst has already read the altitude and
    // temperature.
    alt.set_temperature(25.5);
    start_active();
    sched.advance_to(kSample128x);
    // Status, altitude, temperature, then status again (flags now cleared) and altitude.
    EXPECT_EQ(read(Alt::kRegStatus, 9),
              (std::vector<std::uint8_t>{0x0E, 0x01, 0x2C, 0x40, 0x19, 0x80, 0x00, 0x01, 0x2C}));
}

TEST_F(AltimeterTest, IdentityAndConfigurationRegisters) {
    EXPECT_EQ(read1(Alt::kRegWhoAmI), 0xC4);
    // The write is acknowledged, as write asserts, but the identity doesn't change.
    write(Alt::kRegWhoAmI, {0x00});
    EXPECT_EQ(read1(Alt::kRegWhoAmI), 0xC4);
    write(Alt::kRegPtDataCfg, {0xFF});
    // Only the low three bits of this register are kept.
    EXPECT_EQ(read1(Alt::kRegPtDataCfg), 0x07);
    EXPECT_EQ(read(Alt::kRegBarInMsb, 2), (std::vector<std::uint8_t>{0xC5, 0xE7}));
    write(Alt::kRegCtrl1, {0xB9});
    // Sent while the device is active, so the reset has to stop sampling as well as clear the
    // registers.
    write(Alt::kRegCtrl1, {0x04});  // software reset
    EXPECT_EQ(read1(Alt::kRegCtrl1), 0x00);
    EXPECT_EQ(read1(Alt::kRegPtDataCfg), 0x00);
    sched.advance_to(5 * sim::kSecond);
    EXPECT_EQ(alt.samples_taken(), 0);
}

struct RefuseCase {
    std::uint8_t reg;
    int refusals;
    std::vector<int> writes;  // per loop of the rover's start-up: 0x26=0xB8, 0x13=0x07, 0x26=0xB9
};

// Refusals are used up by writes to the chosen register only. Two refusals of the control register
// make the first loop take 3 writes and leave none for the third loop. If they never end, both
// control loops give up at 20 and report 21, while the data configuration loop still takes 1.
TEST_F(AltimeterTest, RefusedWritesMakeTheReadBackDiffer) {
    const RefuseCase cases[] = {
        {Alt::kRegCtrl1, 0, {1, 1, 1}},
        {Alt::kRegCtrl1, 2, {3, 1, 1}},
        {Alt::kRegPtDataCfg, 5, {1, 6, 1}},
        {Alt::kRegCtrl1, Alt::kForever, {21, 1, 21}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.reg) << " refused " << c.refusals);
        // Each case gets its own scheduler and device, so refusals and counts don't carry over.
        sim::Scheduler s;
        Alt dev{s};
        Master m{dev};
        dev.set_refuse_writes(c.reg, c.refusals);
        std::vector<int> writes{m.write_verified(Alt::kRegCtrl1, 0xB8), m.write_verified(Alt::kRegPtDataCfg, 0x07),
                                m.write_verified(Alt::kRegCtrl1, 0xB9)};
        EXPECT_EQ(writes, c.writes);
        // Refused for ever, the two control loops make 20 writes each, hence 40.
        EXPECT_EQ(dev.writes_refused(), c.refusals == Alt::kForever ? 40 : c.refusals);
        // The device is active only if the last write, 0xB9, was taken.
        EXPECT_EQ(dev.active(), c.writes[2] == 1);
    }
}

TEST_F(AltimeterTest, RefusalCanBeLifted) {
    alt.set_refuse_writes(Alt::kRegCtrl1, Alt::kForever);
    // With a limit of 3 and no write taken, the result is 4.
    EXPECT_EQ(bus.write_verified(Alt::kRegCtrl1, 0xB8, 3), 4);
    alt.set_refuse_writes(Alt::kRegCtrl1, 0);
    EXPECT_EQ(bus.write_verified(Alt::kRegCtrl1, 0xB8, 3), 1);
}

TEST_F(AltimeterTest, AbsentDeviceAcknowledgesNothing) {
    alt.set_present(false);
    EXPECT_FALSE(alt.address(false));
    EXPECT_FALSE(alt.write_byte(Alt::kRegCtrl1));
    EXPECT_FALSE(alt.write_byte(0xB9));
    EXPECT_FALSE(alt.address(true));
    EXPECT_EQ(alt.read_byte(), 0xFF);
    alt.stop();
    // 0xB9 would have started the device, so being inactive shows that the unacknowledged bytes
    // had no effect.
    EXPECT_FALSE(alt.active());
}

}  // namespace
