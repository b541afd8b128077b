// Servo model fed a synthetic pulse train on RD1, through the latch (TRISD/LATD writes) and
// through the output compare's ownership of the pin, with edges at exact simulated times.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/servo.h"
#include "board/timeline.h"
#include "chip/bus.h"

namespace {

using sim::Port;

constexpr std::uint32_t kTrisD = sim::Ports::offset(Port::D, sim::regmap::ports::TRIS);
constexpr std::uint32_t kLatD = sim::Ports::offset(Port::D, sim::regmap::ports::LAT);
constexpr sim::Time kFrame = 19'980'800 * sim::kNanosecond;  // 24976 Timer 2 counts of 0.8 us
constexpr sim::Time kRest = 1'497'600 * sim::kNanosecond;    // 1872 counts
constexpr sim::Time kLeft = 1'445'600 * sim::kNanosecond;    // 1807 counts
constexpr sim::Time kRight = 1'548'000 * sim::kNanosecond;   // 1935 counts

class ServoTest : public ::testing::Test {
protected:
    // Clearing bit 1 of TRISD makes RD1 an output, without which latch() would not move the pin.
    // The members are already built when this runs, so the servo is watching from the start.
    ServoTest() { sim::Bus::write_register(ports, kTrisD, sim::WriteOp::Clr, 1u << 1); }
    void latch(bool high) {
        // Set and Clr touch bit 1 alone and leave the rest of LATD as it was.
        sim::Bus::write_register(ports, kLatD, high ? sim::WriteOp::Set : sim::WriteOp::Clr, 1u << 1);
    }
    // Only schedules the two edges; the pin moves when a later advance_to() passes them.
    void pulse_at(sim::Time rise, sim::Time width) {
        sched.at(rise, [this] { latch(true); });
        sched.at(rise + width, [this] { latch(false); });
    }

    sim::Scheduler sched;
    sim::Ports ports;
    sim::Timeline timeline;
    // Declared last because it is given the ports, scheduler and timeline above, and so it is
    // destroyed before them.
    sim::Servo servo{ports, sched, &timeline};
};

TEST_F(ServoTest, MeasuresEveryFrameAndTracesWidthChanges) {
    const std::vector<sim::Time> widths{kRest, kRest, kLeft, kLeft, kRight, kRest};
    const sim::Time start = sim::kMillisecond;
    for (std::size_t i = 0; i < widths.size(); ++i) pulse_at(start + static_cast<sim::Time>(i) * kFrame, widths[i]);
    // One frame beyond the six pulses, so that the last falling edge is well past.
    sched.advance_to(start + 7 * kFrame);

    ASSERT_EQ(servo.frames().size(), widths.size());
    for (std::size_t i = 0; i < widths.size(); ++i) {
        EXPECT_EQ(servo.frames()[i].rise, start + static_cast<sim::Time>(i) * kFrame) << i;
        EXPECT_EQ(servo.frames()[i].width, widths[i]) << i;
    }
    EXPECT_EQ(servo.width(), kRest);
    EXPECT_EQ(servo.last_period(), kFrame);

    struct Expected {
        std::size_t frame;
        const char* text;
    };
    // Frames 1 and 3 repeat the width before them and get no line; the first frame has nothing to
    // compare with and gets one.
    const Expected expected[] = {
        {0, "servo 1.497600 ms"}, {2, "servo 1.445600 ms"}, {4, "servo 1.548000 ms"}, {5, "servo 1.497600 ms"}};
    ASSERT_EQ(timeline.entries().size(), std::size(expected));
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        const auto& e = timeline.entries()[i];
        EXPECT_EQ(e.source, "servo");
        EXPECT_EQ(e.text, expected[i].text);
        // A width is known only at the falling edge, so the line carries that time: for frame 2, 1
        // + 2 x 19.9808 + 1.4456 = 42.4072 ms.
        EXPECT_EQ(e.time, start + static_cast<sim::Time>(expected[i].frame) * kFrame + widths[expected[i].frame]);
    }
}

TEST_F(ServoTest, PinDrivenByTheOutputCompare) {
    sched.at(kFrame, [this] { ports.peripheral_output(Port::D, 1, true, true); });
    // The latch stays high from here on, so if it still drove the pin the pulse would not end at
    // kFrame + kRest and there would be no frame.
    sched.at(kFrame + 100 * sim::kNanosecond, [this] { latch(true); });  // the latch no longer reaches the pin
    sched.at(kFrame + kRest, [this] { ports.peripheral_output(Port::D, 1, true, false); });
    sched.advance_to(2 * kFrame);
    ASSERT_EQ(servo.frames().size(), 1u);
    EXPECT_EQ(servo.frames()[0].rise, kFrame);
    EXPECT_EQ(servo.frames()[0].width, kRest);
}

TEST_F(ServoTest, OtherPinsAndUnfinishedPulsesMakeNoFrame) {
    // RD0 has to be an output too, or its 1 ms pulse would never appear on the neighbouring pin
    // and the test would prove nothing.
    sim::Bus::write_register(ports, kTrisD, sim::WriteOp::Clr, 1u << 0);
    sched.at(sim::kMillisecond, [this] { sim::Bus::write_register(ports, kLatD, sim::WriteOp::Set, 1u << 0); });
    sched.at(2 * sim::kMillisecond, [this] { sim::Bus::write_register(ports, kLatD, sim::WriteOp::Clr, 1u << 0); });
    // RD1 rises and is never brought low again; without a falling edge there is no width, and
    // width() stays empty.
    sched.at(3 * sim::kMillisecond, [this] { latch(true); });
    sched.advance_to(kFrame);
    EXPECT_TRUE(servo.frames().empty());
    EXPECT_FALSE(servo.width().has_value());
    EXPECT_TRUE(timeline.entries().empty());
}

// Built without the fixture, whose servo would already be watching when the pin rises.
TEST(ServoStart, PulseAlreadyHighWhenWatchingStartsIsNotCounted) {
    sim::Scheduler sched;
    sim::Ports ports;
    sim::Bus::write_register(ports, kTrisD, sim::WriteOp::Clr, 1u << 1);
    sim::Bus::write_register(ports, kLatD, sim::WriteOp::Set, 1u << 1);
    sched.advance_to(sim::kMillisecond);
    sim::Servo servo{ports, sched};
    sched.advance_to(sim::kMillisecond + kRest);
    sim::Bus::write_register(ports, kLatD, sim::WriteOp::Clr, 1u << 1);
    // The fall at 2.4976 ms has no rise the servo saw, so its width is unknown and it is
    // discarded; the next full pulse is measured normally.
    EXPECT_TRUE(servo.frames().empty());
    sched.advance_to(kFrame);
    sim::Bus::write_register(ports, kLatD, sim::WriteOp::Set, 1u << 1);
    sched.advance_to(kFrame + kRight);
    sim::Bus::write_register(ports, kLatD, sim::WriteOp::Clr, 1u << 1);
    ASSERT_EQ(servo.frames().size(), 1u);
    EXPECT_EQ(servo.frames()[0].rise, kFrame);
    EXPECT_EQ(servo.frames()[0].width, kRight);
}

TEST(ServoFormat, WidthsInMillisecondsWithNanosecondDigits) {
    // The third width is one picosecond over 20 ms, too little to show in six decimals, and the
    // last one needs its leading zeros kept.
    const std::pair<sim::Time, const char*> cases[] = {{kRest, "1.497600 ms"},
                                                        {kRight, "1.548000 ms"},
                                                        {20 * sim::kMillisecond + 1, "20.000000 ms"},
                                                        {999 * sim::kNanosecond, "0.000999 ms"}};
    for (const auto& [width, text] : cases) EXPECT_EQ(sim::Servo::format_ms(width), text);
}

// A long run's reader drops the frames as it goes: the last two stay, so the width, the period
// and the timeline's change detection go on as before.
TEST_F(ServoTest, ForgettingFramesKeepsTheLastTwoAndTheWidthChangesTraced) {
    const sim::Time start = sim::kMillisecond;
    for (int i = 0; i < 4; ++i) pulse_at(start + i * kFrame, kRest);
    sched.advance_to(start + 4 * kFrame);
    servo.forget_frames();
    ASSERT_EQ(servo.frames().size(), 2u);
    // The two kept are frames 2 and 3, oldest first; their rises are what last_period() still
    // needs.
    EXPECT_EQ(servo.frames()[1].rise, start + 3 * kFrame);
    EXPECT_EQ(servo.width(), kRest);
    EXPECT_EQ(servo.last_period(), kFrame);
    // This pulse rises at the very time the scheduler already stands at, and the next advance_to()
    // still has to run it.
    pulse_at(start + 4 * kFrame, kRest);
    pulse_at(start + 5 * kFrame, kLeft);
    sched.advance_to(start + 6 * kFrame);
    // The two frames kept plus the two new ones.
    EXPECT_EQ(servo.frames().size(), 4u);
    ASSERT_EQ(timeline.entries().size(), 2u) << "the same width after the forget is no change";
    EXPECT_EQ(timeline.entries()[1].text, "servo 1.445600 ms");
    // The first call goes from four frames to two; the second finds just those two and must leave
    // them.
    servo.forget_frames();
    servo.forget_frames();
    EXPECT_EQ(servo.frames().size(), 2u);
    EXPECT_EQ(servo.width(), kLeft);
}

}  // namespace
