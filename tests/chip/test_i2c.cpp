// The I2C4 master of the virtual chip, driven through its registers the way the firmware's
// polled driver does it (clear I2C4MIF, start one event, wait for I2C4MIF), against a small
// recording device: event durations, ACK and NACK, absent devices, the trace, the one flag
// per event in IFS1 and the write-collision rule.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "chip/i2c_device.h"
#include "support/addresses.h"

namespace {

using sim::Chip;
using sim::I2cMaster;
using sim::kMicrosecond;
using sim::kMillisecond;
using sim::kNanosecond;
using sim::Time;
using Kind = sim::I2cMaster::TraceEntry::Kind;

namespace map = sim::regmap;
namespace irq = map::intc::irq;
using support::reg::kClr;
using support::reg::kSet;
using namespace map::i2c;
// Base addresses of the I2C4 registers. Adding kSet or kClr gives the companion that sets or
// clears only the written bits, so a test can start an event without rewriting the rest of CON.
constexpr std::uint32_t kCon = support::reg::i2c(4, CON), kStat = support::reg::i2c(4, STAT),
                        kBrg = support::reg::i2c(4, BRG), kTrn = support::reg::i2c(4, TRN), kRcv = support::reg::i2c(4, RCV);
constexpr std::uint32_t kIfs1 = support::reg::intc(map::intc::IFS(1));
constexpr std::uint32_t kMif = map::intc::mask_of(irq::kI2c4Master);  // I2C4MIF in IFS1
// These flags share IFS1 with I2C4MIF, so they show whether raising or clearing the master's flag
// disturbs its neighbours.
constexpr std::uint32_t kUart2Flags =
    map::intc::mask_of(irq::kU2Error) | map::intc::mask_of(irq::kU2Rx) | map::intc::mask_of(irq::kU2Tx);
constexpr std::uint32_t ON = CON_ON, ACKDT = CON_ACKDT, ACKEN = CON_ACKEN, RCEN = CON_RCEN, PEN = CON_PEN,
                        RSEN = CON_RSEN, SEN = CON_SEN;
constexpr std::uint32_t ACKSTAT = STAT_ACKSTAT, TRSTAT = STAT_TRSTAT, IWCOL = STAT_IWCOL, RBF = STAT_RBF;
constexpr Time kT100 = 10'008 * kNanosecond;  // bus clock period at BRG 47: 2 x 49 x 100 ns + 208 ns

// Test double: answers as configured and logs each call with the time it came.
class RecordingDevice : public sim::I2cDevice {
public:
    // The chip is kept only to stamp each call with its current time. It is held by reference, so
    // it must outlive the device.
    explicit RecordingDevice(const Chip& chip) : chip_(chip) {}

    bool ack_address = true;
    std::deque<bool> write_acks;      // answers to data bytes, then ACK
    std::deque<std::uint8_t> replies;  // bytes for reads, then 0x00
    std::vector<std::string> calls;
    std::vector<Time> times;

    // Logs before answering, so a declined address still leaves an entry in calls.
    bool address(bool read) override {
        log(read ? "address read" : "address write");
        return ack_address;
    }
    bool write_byte(std::uint8_t byte) override {
        log("write " + std::to_string(byte));
        // An empty queue means ACK, and is tested before front(), which needs an element. Each
        // data byte uses up one answer; the address byte uses ack_address instead.
        bool ack = write_acks.empty() || write_acks.front();
        if (!write_acks.empty()) write_acks.pop_front();
        return ack;
    }
    std::uint8_t read_byte() override {
        log("read");
        std::uint8_t b = replies.empty() ? 0 : replies.front();
        if (!replies.empty()) replies.pop_front();
        return b;
    }
    void master_ack(bool ack) override { log(ack ? "ack" : "nack"); }
    void stop() override { log("stop"); }

private:
    void log(std::string what) {
        calls.push_back(std::move(what));
        times.push_back(chip_.now());
    }
    const Chip& chip_;
};

// The firmware's bus operations, one event each, returning as soon as I2C4MIF reads 1.
class Driver {
public:
    // BRG 47 makes one bus clock period kT100, which the expected times of the tests using this
    // driver rest on.
    explicit Driver(Chip& chip) : chip_(chip) {
        chip_.write32(kBrg, 47);
        chip_.write32(kCon + kSet, ON);
    }
    // Runs one event; returns its duration.
    Time event(const std::function<void()>& start) {
        // The flag has to go down before the event starts: one left over from the previous event
        // would end the wait below at once, with a duration of 0.
        chip_.write32(kIfs1 + kClr, kMif);
        Time begin = chip_.now();
        start();
        // Simulated time does not pass by polling; running the next scheduled event moves it. If
        // none can be run within 10 ms the wait gives up with kNever instead of looping forever.
        while (!(chip_.read32(kIfs1) & kMif)) {
            if (!chip_.sched.run_next(chip_.now() + 10 * kMillisecond)) return sim::kNever;
        }
        return chip_.now() - begin;
    }
    void start() { event([&] { chip_.write32(kCon + kSet, SEN); }); }
    void rstart() { event([&] { chip_.write32(kCon + kSet, RSEN); }); }
    void stop() { event([&] { chip_.write32(kCon + kSet, PEN); }); }
    // Returns ACKSTAT as the bus shows it: 0 when the byte was acknowledged, 1 when it was not.
    // The first byte after a start is the address, the 7-bit address shifted left with the read
    // bit lowest.
    int put(std::uint32_t data) {
        event([&] { chip_.write32(kTrn, data); });
        return (chip_.read32(kStat) & ACKSTAT) ? 1 : 0;
    }
    // Takes two events: one receives the byte, the other sends the answer. ack2send is the level
    // of the ACK bit, so 0 asks for more bytes and 1 (NACK) ends the read. Reading RCV in between
    // takes the byte and clears RBF.
    std::uint8_t get(int ack2send) {
        event([&] { chip_.write32(kCon + kSet, RCEN); });
        chip_.write32(kIfs1 + kClr, kMif);
        std::uint8_t in = static_cast<std::uint8_t>(chip_.read32(kRcv));
        std::uint32_t con = chip_.read32(kCon);
        // ACKDT is settled before ACKEN starts the event, since it decides what that event sends.
        // It is written both ways, so a NACK from an earlier read does not linger.
        chip_.write32(kCon, (ack2send & 1) ? (con | ACKDT) : (con & ~ACKDT));
        event([&] { chip_.write32(kCon + kSet, ACKEN); });
        return in;
    }

private:
    Chip& chip_;
};

struct DurationCase {
    const char* name;
    std::uint32_t brg;
    std::uint32_t start_con_bit;  // 0: the event is a write to I2C4TRN
    std::uint32_t busy_stat_bit;  // STAT bit that shows the event in progress, 0 if none
    Time duration;
};

class I2cEventDuration : public ::testing::TestWithParam<DurationCase> {};

// Looks at the registers one time unit before the event is due and again exactly when it is due,
// which pins the duration from both sides.
TEST_P(I2cEventDuration, EventTakesItsBusClockPeriodsThenRaisesTheFlag) {
    const DurationCase& c = GetParam();
    Chip chip;
    chip.write32(kBrg, c.brg);
    chip.write32(kCon + kSet, ON);
    // Starting away from time zero shows that the duration counts from the register write.
    chip.advance_to(5 * kMicrosecond);
    const Time t0 = chip.now();
    if (c.start_con_bit)
        chip.write32(kCon + kSet, c.start_con_bit);
    else
        chip.write32(kTrn, 0xC4);

    chip.advance_to(t0 + c.duration - 1);
    EXPECT_EQ(chip.read32(kIfs1) & kMif, 0u);
    // A write to TRN has no CON bit, so this holds trivially for it and the STAT check below does
    // the work; for the CON events it is the other way round.
    EXPECT_EQ(chip.read32(kCon) & c.start_con_bit, c.start_con_bit);  // still running
    EXPECT_EQ(chip.read32(kStat) & c.busy_stat_bit, c.busy_stat_bit);

    chip.advance_to(t0 + c.duration);
    EXPECT_EQ(chip.read32(kIfs1) & kMif, kMif);
    EXPECT_EQ(chip.read32(kCon), ON);  // the module cleared the event bit itself
    EXPECT_EQ(chip.read32(kStat) & TRSTAT, 0u);
    EXPECT_FALSE(chip.i2c4.busy());
}

// Start, repeated start, stop and ACK take one clock period, a read eight, and a write nine
// because it includes the ACK bit. At BRG 47 that is 8 x 10,008 = 80,064 ns and 9 x 10,008 =
// 90,072 ns; at BRG 9, 9 x 2,408 = 21,672 ns.
INSTANTIATE_TEST_SUITE_P(
    Events, I2cEventDuration,
    ::testing::Values(DurationCase{"start", 47, SEN, 0, kT100}, DurationCase{"rstart", 47, RSEN, 0, kT100},
                      DurationCase{"stop", 47, PEN, 0, kT100}, DurationCase{"ack", 47, ACKEN, 0, kT100},
                      DurationCase{"read", 47, RCEN, 0, 80'064 * kNanosecond},
                      DurationCase{"write", 47, 0, TRSTAT, 90'072 * kNanosecond},
                      DurationCase{"start_400k", 9, SEN, 0, 2'408 * kNanosecond},  // 2 x 11 x 100 ns + 208 ns
                      DurationCase{"write_400k", 9, 0, TRSTAT, 21'672 * kNanosecond}),
    [](const ::testing::TestParamInfo<DurationCase>& info) { return std::string(info.param.name); });

TEST(I2cMaster, RegisterWriteReachesTheDeviceWithTimesAndTrace) {
    Chip chip;
    RecordingDevice dev(chip);
    chip.i2c4.attach(0x62, &dev);
    Driver bus(chip);
    bus.start();
    EXPECT_EQ(bus.put(0xC4), 0);
    EXPECT_EQ(bus.put(0x00), 0);
    EXPECT_EQ(bus.put(0x104), 0);  // only the low 8 bits go out
    bus.stop();

    // Ends of the five events, in clock periods from zero: 1, 10, 19, 28 and 29. The device hears
    // of a byte when its ninth clock is over, and is not told of the start.
    const Time t1 = kT100, t2 = t1 + 9 * kT100, t3 = t2 + 9 * kT100, t4 = t3 + 9 * kT100, t5 = t4 + kT100;
    EXPECT_EQ(dev.calls, (std::vector<std::string>{"address write", "write 0", "write 4", "stop"}));
    EXPECT_EQ(dev.times, (std::vector<Time>{t2, t3, t4, t5}));

    const auto& tr = chip.i2c4.trace();
    ASSERT_EQ(tr.size(), 5u);
    // The start has no address yet, as none has been sent. The address byte is traced as an
    // ordinary write with its read bit included, 0xC4 for address 0x62.
    const I2cMaster::TraceEntry expected[] = {
        {t1, Kind::Start, I2cMaster::kNoAddress, 0, false}, {t2, Kind::Write, 0x62, 0xC4, true},
        {t3, Kind::Write, 0x62, 0x00, true},                {t4, Kind::Write, 0x62, 0x04, true},
        {t5, Kind::Stop, 0x62, 0, false}};
    for (std::size_t i = 0; i < tr.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(tr[i].time, expected[i].time);
        EXPECT_EQ(tr[i].kind, expected[i].kind);
        EXPECT_EQ(tr[i].address7, expected[i].address7);
        EXPECT_EQ(tr[i].byte, expected[i].byte);
        EXPECT_EQ(tr[i].ack, expected[i].ack);
    }
    chip.i2c4.clear_trace();
    EXPECT_TRUE(chip.i2c4.trace().empty());
}

TEST(I2cMaster, RegisterReadWithRepeatedStartAcksAllButTheLastByte) {
    Chip chip;
    RecordingDevice dev(chip);
    dev.replies = {0x12, 0x34};
    chip.i2c4.attach(0x62, &dev);
    Driver bus(chip);
    bus.start();
    bus.put(0xC4);
    bus.put(0x8F);
    bus.rstart();
    EXPECT_EQ(bus.put(0xC5), 0);

    // The first byte is received by hand rather than through get(), so that RBF can be checked
    // before and after RCV is read.
    bus.event([&] { chip.write32(kCon + kSet, RCEN); });
    EXPECT_EQ(chip.read32(kStat) & RBF, RBF);
    EXPECT_EQ(chip.bus.peek(kRcv), 0x12u);
    EXPECT_EQ(chip.read32(kStat) & RBF, RBF);  // peeking leaves it
    EXPECT_EQ(chip.read32(kRcv), 0x12u);
    EXPECT_EQ(chip.read32(kStat) & RBF, 0u);
    bus.event([&] { chip.write32(kCon + kSet, ACKEN); });  // ACKDT 0: ACK
    EXPECT_EQ(bus.get(1), 0x34);
    bus.stop();

    EXPECT_EQ(dev.calls, (std::vector<std::string>{"address write", "write 143", "address read", "read", "ack",
                                                   "read", "nack", "stop"}));
    std::vector<Kind> kinds;
    std::vector<bool> acks;
    for (const auto& e : chip.i2c4.trace()) {
        kinds.push_back(e.kind);
        acks.push_back(e.ack);
        // A repeated start still carries the address of the transfer it continues; only a plain
        // start has none.
        EXPECT_EQ(e.address7, e.kind == Kind::Start ? I2cMaster::kNoAddress : 0x62);
    }
    EXPECT_EQ(kinds, (std::vector<Kind>{Kind::Start, Kind::Write, Kind::Write, Kind::RepeatedStart, Kind::Write,
                                        Kind::Read, Kind::AckSent, Kind::Read, Kind::AckSent, Kind::Stop}));
    // For a read, ack tells that a device supplied the byte; for AckSent it is what the master
    // answered, so the last one is false. Starts and stops carry false.
    EXPECT_EQ(acks, (std::vector<bool>{false, true, true, false, true, true, true, true, false, false}));
}

// 0xA0 and 0xA1 address 0x50, where nothing is attached. The device at 0x62 hears nothing of it,
// not even the stops.
TEST(I2cMaster, AbsentAddressIsNackedForTheWholeTransactionAndReadsReturnFF) {
    Chip chip;
    RecordingDevice dev(chip);
    chip.i2c4.attach(0x62, &dev);
    Driver bus(chip);
    bus.start();
    EXPECT_EQ(bus.put(0xA0), 1);
    EXPECT_EQ(bus.put(0x01), 1);
    bus.stop();
    bus.start();
    EXPECT_EQ(bus.put(0xA1), 1);
    EXPECT_EQ(bus.get(1), 0xFF);
    bus.stop();
    EXPECT_TRUE(dev.calls.empty());

    const auto& tr = chip.i2c4.trace();
    ASSERT_EQ(tr.size(), 9u);
    EXPECT_EQ(tr[1].address7, 0x50);
    EXPECT_FALSE(tr[1].ack);
    EXPECT_FALSE(tr[2].ack);
    // Entry 6 is the read of the second transaction: start, two writes and stop fill 0 to 3, then
    // start and address 4 and 5.
    EXPECT_EQ(tr[6].kind, Kind::Read);
    EXPECT_EQ(tr[6].byte, 0xFF);
    EXPECT_FALSE(tr[6].ack);  // nobody drove the byte
}

// 0x3A is address 0x1D for writing. A refused data byte does not end the transaction: the byte
// after it still reaches the device and is acknowledged.
TEST(I2cMaster, DeviceAnswersDecideAckstat) {
    Chip chip;
    RecordingDevice dev(chip);
    dev.write_acks = {true, false, true};
    chip.i2c4.attach(0x1D, &dev);
    Driver bus(chip);
    bus.start();
    EXPECT_EQ(bus.put(0x3A), 0);
    EXPECT_EQ(bus.put(0x10), 0);
    EXPECT_EQ(bus.put(0x11), 1);
    EXPECT_EQ(bus.put(0x12), 0);
    bus.stop();

    // A device declining its own address takes no part in the transfer.
    dev.ack_address = false;
    dev.calls.clear();
    bus.start();
    EXPECT_EQ(bus.put(0x3A), 1);
    EXPECT_EQ(bus.put(0x10), 1);
    bus.stop();
    // Neither the data byte nor the stop is passed on after the refusal.
    EXPECT_EQ(dev.calls, (std::vector<std::string>{"address write"}));
}

TEST(I2cMaster, OneFlagPerEventAndUart2FlagsUntouched) {
    Chip chip;
    Driver bus(chip);
    chip.write32(kIfs1 + kSet, kUart2Flags);
    chip.write32(kCon + kSet, SEN);
    chip.advance_to(kT100 - 1);
    EXPECT_EQ(chip.read32(kIfs1), kUart2Flags);
    chip.advance_to(kT100);
    EXPECT_EQ(chip.read32(kIfs1), kUart2Flags | kMif);
    chip.write32(kIfs1 + kClr, kMif);
    EXPECT_EQ(chip.read32(kIfs1), kUart2Flags);
    chip.advance_to(kT100 + kMillisecond);
    EXPECT_EQ(chip.read32(kIfs1), kUart2Flags);  // not raised a second time
    // With no device attached the byte is refused, yet the event still completes and raises the
    // flag.
    EXPECT_EQ(bus.put(0xC4), 1);
    EXPECT_EQ(chip.read32(kIfs1), kUart2Flags | kMif);
}

TEST(I2cMaster, EventStartedWhileBusySetsIwcolAndIsIgnored) {
    Chip chip;
    Driver bus(chip);
    chip.write32(kCon + kSet, SEN);
    chip.advance_to(kT100 / 2);
    chip.write32(kTrn, 0x55);
    EXPECT_EQ(chip.read32(kStat) & IWCOL, IWCOL);
    chip.write32(kStat + kClr, IWCOL);
    EXPECT_EQ(chip.read32(kStat) & IWCOL, 0u);
    // Both requests come while the start is still running, and IWCOL is checked once for the two.
    chip.write32(kCon + kSet, RCEN);
    chip.write32(kCon + kSet, SEN);
    EXPECT_EQ(chip.read32(kStat) & IWCOL, IWCOL);
    chip.write32(kStat, 0xFFFF);  // software cannot set status bits
    EXPECT_EQ(chip.read32(kStat) & (ACKSTAT | TRSTAT | RBF), 0u);

    // One millisecond is far longer than any single event at this BRG, so a request that had been
    // accepted would be in the trace by now.
    chip.advance_to(kMillisecond);
    const auto& tr = chip.i2c4.trace();
    ASSERT_EQ(tr.size(), 1u);
    EXPECT_EQ(tr[0].kind, Kind::Start);
    EXPECT_EQ(tr[0].time, kT100);  // the running event kept its time
    EXPECT_EQ(chip.read32(kCon), ON);
}

// Without ON, neither way of starting an event works: the SEN bit does not even stay in CON, and
// the byte written to TRN raises no flag.
TEST(I2cMaster, SwitchedOffModuleStartsNothing) {
    Chip chip;
    chip.write32(kBrg, 47);
    chip.write32(kCon + kSet, SEN);
    chip.write32(kTrn, 0xC4);
    chip.advance_to(kMillisecond);
    EXPECT_EQ(chip.read32(kIfs1), 0u);
    EXPECT_EQ(chip.read32(kCon), 0u);
    EXPECT_TRUE(chip.i2c4.trace().empty());
}

}  // namespace
