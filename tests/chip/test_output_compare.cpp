// Output compare 2 of the virtual chip in PWM mode on pin RD1, driven through its registers
// as the firmware's servo output uses it, checked by the pin's edge history in exact
// simulated time: pulse widths, the OC2RS to OC2R copy at each period start, switching on
// mid-frame, the full-duty and zero-width ends, release of the pin, Timer 3 as time base.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "chip/chip.h"
#include "support/addresses.h"

namespace {

using sim::Chip;
using sim::kMicrosecond;
using sim::kMillisecond;
using sim::kNanosecond;
using sim::Port;
using sim::Time;

namespace map = sim::regmap;
using support::reg::kClr;
using support::reg::kSet;
using support::reg::oc;
using support::reg::port;
using support::reg::timer;
constexpr std::uint32_t kT2Con = timer(2, map::timer::CON), kTmr2 = timer(2, map::timer::TMR),
                        kPr2 = timer(2, map::timer::PR);
constexpr std::uint32_t kT3Con = timer(3, map::timer::CON), kPr3 = timer(3, map::timer::PR);
constexpr std::uint32_t kOc2Con = oc(2, map::oc::CON), kOc2R = oc(2, map::oc::R), kOc2Rs = oc(2, map::oc::RS);
constexpr std::uint32_t kTrisD = port(Port::D, map::ports::TRIS), kPortD = port(Port::D, map::ports::PORT),
                        kLatD = port(Port::D, map::ports::LAT);
constexpr std::uint32_t kOn = map::oc::CON_ON, kOctsel = map::oc::CON_OCTSEL;
constexpr Time kFrame = 19'980'800 * kNanosecond;  // (24975 + 1) x 0.8 us
constexpr Time kTick2 = 800 * kNanosecond;         // Timer 2 at 1:8 of 10 MHz

using Edges = std::vector<std::pair<Time, bool>>;

// Records every change of RD1 with its time.
Edges& watch_rd1(Chip& chip, Edges& edges) {
    chip.ports.observe([&chip, &edges](Port p, std::uint32_t before, std::uint32_t after) {
        if (p == Port::D && ((before ^ after) & 2u)) edges.emplace_back(chip.now(), (after & 2u) != 0);
    });
    return edges;
}

// The firmware's set-up: Timer 2 at 1:8 with PR2 = 24975, OC2 in PWM mode with both width
// registers at `width`, then Timer 2 and OC2 switched on at the present time.
void start_servo(Chip& chip, std::uint32_t width) {
    chip.write32(kT2Con + kSet, 3u << 4);
    chip.write32(kTmr2, 0);
    chip.write32(kPr2, 24975);
    chip.write32(kOc2Con + kClr, kOn);
    chip.write32(kOc2Rs, width);
    chip.write32(kOc2R, width);
    chip.write32(kOc2Con + kSet, 6);
    chip.write32(kT2Con + kSet, kOn);
    chip.write32(kOc2Con + kSet, kOn);
}

Edges pulses(Time first_rise, Time width, int frames) {
    Edges e;
    for (int k = 0; k < frames; ++k) {
        e.emplace_back(first_rise + k * kFrame, true);
        e.emplace_back(first_rise + k * kFrame + width, false);
    }
    return e;
}

struct WidthCase {
    std::uint32_t oc2rs;
    Time pulse;
};

class ServoWidth : public ::testing::TestWithParam<WidthCase> {};

TEST_P(ServoWidth, PulseStartsAtEachPeriodStartAndLastsOc2rTicks) {
    Chip chip;
    Edges edges;
    watch_rd1(chip, edges);
    const Time t0 = 3 * kMillisecond + 123;
    chip.advance_to(t0);
    start_servo(chip, GetParam().oc2rs);
    chip.advance_to(t0 + 4 * kFrame - 1);  // just before the fourth frame
    EXPECT_EQ(edges, pulses(t0 + kFrame, GetParam().pulse, 3));
}

INSTANTIATE_TEST_SUITE_P(FirmwareWidths, ServoWidth,
                         ::testing::Values(WidthCase{1807, 1'445'600 * kNanosecond},
                                           WidthCase{1872, 1'497'600 * kNanosecond},
                                           WidthCase{1935, 1'548 * kMicrosecond},
                                           WidthCase{1, 800 * kNanosecond},
                                           WidthCase{24975, kFrame - kTick2}));  // low one tick

TEST(OutputCompare, WidthWrittenMidFrameShowsFromTheNextFrame) {
    Chip chip;
    Edges edges;
    watch_rd1(chip, edges);
    start_servo(chip, 1872);
    chip.advance_to(kFrame + 500 * kMicrosecond);  // inside the first pulse
    chip.write32(kOc2Rs, 1935);
    EXPECT_EQ(chip.read32(kOc2R), 1872u);
    chip.advance_to(2 * kFrame - kNanosecond);
    EXPECT_EQ(chip.read32(kOc2R), 1872u);
    chip.advance_to(2 * kFrame);
    EXPECT_EQ(chip.read32(kOc2R), 1935u);
    chip.advance_to(3 * kFrame + 5 * kMillisecond);
    Edges expected = pulses(kFrame, 1'497'600 * kNanosecond, 1);
    for (auto e : pulses(2 * kFrame, 1'548 * kMicrosecond, 2)) expected.push_back(e);
    EXPECT_EQ(edges, expected);
}

TEST(OutputCompare, SwitchedOnMidFrameDrivesLowUntilTheNextPeriodStart) {
    Chip chip;
    Edges edges;
    watch_rd1(chip, edges);
    chip.write32(kOc2Rs, 1872);
    chip.write32(kOc2R, 1872);
    chip.write32(kOc2Con, 6);
    chip.write32(kT2Con, 3u << 4);
    chip.write32(kPr2, 24975);
    chip.write32(kT2Con + kSet, kOn);
    chip.advance_to(5 * kMillisecond);
    chip.write32(kOc2Con + kSet, kOn);
    EXPECT_FALSE(chip.ports.pin(Port::D, 1));
    chip.advance_to(2 * kFrame + 2 * kMillisecond);
    EXPECT_EQ(edges, pulses(kFrame, 1'497'600 * kNanosecond, 2));
}

TEST(OutputCompare, WidthAbovePeriodKeepsThePinHighAndZeroKeepsItLow) {
    Chip chip;
    Edges edges;
    watch_rd1(chip, edges);
    start_servo(chip, 24976);  // PR2 + 1: the count never reaches it
    chip.advance_to(4 * kFrame);
    EXPECT_EQ(edges, (Edges{{kFrame, true}}));
    EXPECT_TRUE(chip.ports.pin(Port::D, 1));

    chip.write32(kOc2Rs, 0);
    chip.advance_to(6 * kFrame);
    EXPECT_EQ(edges, (Edges{{kFrame, true}, {5 * kFrame, false}}));
}

TEST(OutputCompare, SwitchedOffReleasesThePinToItsLatch) {
    Chip chip;
    chip.write32(kTrisD + kClr, 2u);  // RD1 output, latch high
    chip.write32(kLatD + kSet, 2u);
    ASSERT_TRUE(chip.ports.pin(Port::D, 1));
    Edges edges;
    watch_rd1(chip, edges);
    start_servo(chip, 1872);
    EXPECT_EQ(chip.read32(kPortD) & 2u, 0u);  // the module drives it low until the first frame
    chip.advance_to(kFrame + kMillisecond);
    chip.write32(kOc2Con + kClr, kOn);
    EXPECT_TRUE(chip.ports.pin(Port::D, 1));
    chip.advance_to(3 * kFrame);
    EXPECT_EQ(edges, (Edges{{0, false}, {kFrame, true}}));
}

TEST(OutputCompare, TimerStoppedMidPulseHoldsThePinUntilItResumes) {
    Chip chip;
    Edges edges;
    watch_rd1(chip, edges);
    start_servo(chip, 1872);
    chip.advance_to(kFrame + 1000 * kTick2);  // 872 ticks of the pulse left
    chip.write32(kT2Con + kClr, kOn);
    chip.advance_to(kFrame + 50 * kMillisecond);
    EXPECT_TRUE(chip.ports.pin(Port::D, 1));
    chip.write32(kT2Con + kSet, kOn);
    chip.advance_to(kFrame + 60 * kMillisecond);
    EXPECT_EQ(edges, (Edges{{kFrame, true}, {kFrame + 50 * kMillisecond + 872 * kTick2, false}}));
}

TEST(OutputCompare, OctselPicksTimer3AsTimeBase) {
    Chip chip;
    Edges edges;
    watch_rd1(chip, edges);
    chip.write32(kT3Con, 0);  // 1:1, 0.1 us a tick
    chip.write32(kPr3, 2999);
    chip.write32(kOc2Rs, 1000);
    chip.write32(kOc2Con, kOn | kOctsel | 7);
    chip.write32(kT3Con + kSet, kOn);
    chip.write32(kPr2, 99);     // Timer 2 running too, a period every 10 us: it must not matter
    chip.write32(kT2Con, kOn);
    chip.advance_to(650 * kMicrosecond);
    EXPECT_EQ(edges, (Edges{{300 * kMicrosecond, true},
                            {400 * kMicrosecond, false},
                            {600 * kMicrosecond, true}}));
}

}  // namespace
