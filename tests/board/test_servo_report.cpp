// The servo's timeline with repeating alternations summarised, fed synthetic pulse trains on
// RD1 at exact simulated times: the start and stop lines where the alternation begins and
// ends, and every other change as its own line, none lost.
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/servo.h"
#include "board/timeline.h"
#include "chip/bus.h"

namespace {

using sim::Port;
using sim::Time;

constexpr std::uint32_t kTrisD = sim::Ports::offset(Port::D, sim::regmap::ports::TRIS);
constexpr std::uint32_t kLatD = sim::Ports::offset(Port::D, sim::regmap::ports::LAT);
constexpr Time kFrame = 19'980'800 * sim::kNanosecond;
constexpr Time kStart = sim::kMillisecond;  // rising edge of frame 0

// Widths by letter: R resting 1.4976 ms, L 1.4456 ms, H 1.548 ms.
Time width_of(char c) {
    switch (c) {
    case 'L': return 1'445'600 * sim::kNanosecond;
    case 'H': return 1'548'000 * sim::kNanosecond;
    default: return 1'497'600 * sim::kNanosecond;
    }
}

// Falling edge of frame `i` of `frames`.
Time fall(const std::string& frames, std::size_t i) {
    return kStart + static_cast<Time>(i) * kFrame + width_of(frames[i]);
}

struct Expected {
    std::size_t frame;  // the line is stamped with this frame's falling edge
    const char* text;
};

struct ReportCase {
    const char* name;
    const char* frames;  // one letter per frame
    std::vector<Expected> lines;
};

class ServoReportBench : public ::testing::Test {
protected:
    ServoReportBench() {
        sim::Bus::write_register(ports, kTrisD, sim::WriteOp::Clr, 1u << 1);
        servo.summarize_alternations();
    }
    void play(const std::string& frames) {
        for (std::size_t i = 0; i < frames.size(); ++i) {
            Time rise = kStart + static_cast<Time>(i) * kFrame;
            sched.at(rise, [this] { sim::Bus::write_register(ports, kLatD, sim::WriteOp::Set, 1u << 1); });
            sched.at(rise + width_of(frames[i]),
                     [this] { sim::Bus::write_register(ports, kLatD, sim::WriteOp::Clr, 1u << 1); });
        }
        sched.advance_to(kStart + static_cast<Time>(frames.size()) * kFrame);
    }
    // The timeline as a reader gets it: sorted by time.
    std::vector<sim::TimelineEntry> sorted() const {
        auto e = timeline.entries();
        std::stable_sort(e.begin(), e.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
        return e;
    }

    sim::Scheduler sched;
    sim::Ports ports;
    sim::Timeline timeline;
    sim::Servo servo{ports, sched, &timeline};
};

class ServoReportTest : public ServoReportBench, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(ServoReportTest, LinesAtTheirExactTimes) {
    const ReportCase& c = GetParam();
    play(c.frames);
    servo.finish_report();
    auto lines = sorted();
    ASSERT_EQ(lines.size(), c.lines.size()) << c.frames;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].source, "servo");
        EXPECT_EQ(lines[i].text, c.lines[i].text) << "line " << i;
        EXPECT_EQ(lines[i].time, fall(c.frames, c.lines[i].frame)) << "line " << i << ": " << lines[i].text;
    }
}

const char* kRest = "servo 1.497600 ms";
const char* kLow = "servo 1.445600 ms";
const char* kHigh = "servo 1.548000 ms";
const char* kFlight = "servo alternating between 1.445600 ms and 1.497600 ms, frame period 19.980800 ms";
const char* kStoppedRest = "servo alternation stopped at 1.497600 ms";
const char* kStoppedLow = "servo alternation stopped at 1.445600 ms";

// Each train begins with the rest width held for six frames (0 to 5).
INSTANTIATE_TEST_SUITE_P(
    Trains, ServoReportTest,
    ::testing::Values(
        // The flight mode's flips every frame or two, then the rest width held.
        ReportCase{"AlternationThenRest", "RRRRRR" "LRLLRLRRLR" "RRRRR", {{0, kRest}, {6, kFlight}, {15, kStoppedRest}}},
        // It ends on the low width; then the timed move's high width, and the rest again.
        ReportCase{"AlternationThenThirdWidth",
                   "RRRRRR" "LRRLRLL" "HHHHHHH" "RRRRRR",
                   {{0, kRest}, {6, kFlight}, {11, kStoppedLow}, {13, kHigh}, {20, kRest}}},
        // Three changes back and forth are not yet an alternation: each is a line.
        ReportCase{"ThreeChangesAreLines", "RRRRRR" "LRL" "LLLLL", {{0, kRest}, {6, kLow}, {7, kRest}, {8, kLow}}},
        // Back and forth between two widths, but six frames apart: changes, not an alternation.
        ReportCase{"SlowFlipsAreLines",
                   "RRRRRR" "LLLLLL" "RRRRRR" "LLLLLL" "RRRRRR",
                   {{0, kRest}, {6, kLow}, {12, kRest}, {18, kLow}, {24, kRest}}},
        // Quick changes through three widths in turn never go back to the width before.
        ReportCase{"ThreeWidthsInTurn",
                   "RRRRRR" "LHRLHR" "RRRRR",
                   {{0, kRest}, {6, kLow}, {7, kHigh}, {8, kRest}, {9, kLow}, {10, kHigh}, {11, kRest}}},
        // A quick change just before the alternation that does not belong to it stays a line.
        ReportCase{"LineBeforeTheAlternation",
                   "RRRRRR" "HLRLRLR" "RRRRR",
                   {{0, kRest}, {6, kHigh}, {7, kFlight}, {12, kStoppedRest}}},
        // The run ends during the alternation: its start, no stop line.
        ReportCase{"RunEndsWhileAlternating", "RRRRRR" "LRLLRL", {{0, kRest}, {6, kFlight}}},
        // The run ends with changes still undecided: they are lines.
        ReportCase{"RunEndsUndecided", "RRRRRRR" "LH", {{0, kRest}, {7, kLow}, {8, kHigh}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Until the frames after a change are known, the change is held, and the servo says how far
// back its line can lie; the width held for six frames settles it.
TEST_F(ServoReportBench, HeldBackUntilTheFramesAfterItAreKnown) {
    const std::string frames = std::string("RRRRRR") + "LRLR" + "RRRRR";
    for (std::size_t i = 0; i < frames.size(); ++i) {
        Time rise = kStart + static_cast<Time>(i) * kFrame;
        sched.at(rise, [this] { sim::Bus::write_register(ports, kLatD, sim::WriteOp::Set, 1u << 1); });
        sched.at(rise + width_of(frames[i]),
                 [this] { sim::Bus::write_register(ports, kLatD, sim::WriteOp::Clr, 1u << 1); });
    }
    sched.advance_to(fall(frames, 8));
    ASSERT_EQ(timeline.entries().size(), 1u) << "three changes, none decided yet";
    EXPECT_EQ(servo.report_undecided_since(), fall(frames, 6));
    sched.advance_to(fall(frames, 9));
    ASSERT_EQ(timeline.entries().size(), 2u);
    EXPECT_EQ(timeline.entries()[1].text, kFlight);
    EXPECT_EQ(timeline.entries()[1].time, fall(frames, 6));
    EXPECT_EQ(servo.report_undecided_since(), fall(frames, 9)) << "the last change may be where it stops";
    sched.advance_to(fall(frames, 13));
    EXPECT_EQ(timeline.entries().size(), 2u) << "five frames of one width are still the alternation";
    sched.advance_to(fall(frames, 14));
    ASSERT_EQ(timeline.entries().size(), 3u);
    EXPECT_EQ(timeline.entries()[2].text, kStoppedRest);
    EXPECT_EQ(timeline.entries()[2].time, fall(frames, 9));
    EXPECT_FALSE(servo.report_undecided_since().has_value());
}

TEST(ServoReportSetUp, NeedsATimeline) {
    sim::Scheduler sched;
    sim::Ports ports;
    sim::Servo servo{ports, sched};
    EXPECT_THROW(servo.summarize_alternations(), std::logic_error);
}

}  // namespace
