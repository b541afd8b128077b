// A device's receiver judging its line's level: a low of more than one character while it
// listens is a break, recognised one character after the line fell (or after listening
// began); a shorter low, or one while the receiver does not listen, is none.
#include <gtest/gtest.h>

#include <vector>

#include "board/serial_break.h"
#include "chip/scheduler.h"

namespace {

using sim::kMicrosecond;
using sim::kMillisecond;
using sim::kSecond;
using sim::Time;

constexpr int kBaud = 57600;
constexpr Time kCharacter = 10 * kSecond / kBaud;  // 173.611 us

// One level or listening change at a time.
struct Step {
    Time at;
    enum { Low, High, Deaf, Listening } what;
};

struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Time> breaks;  // when each is recognised
    std::vector<Time> fell;    // the line's fall each reports
};

class Breaks : public ::testing::TestWithParam<Case> {};

TEST_P(Breaks, AreRecognisedOnceTheLineHasBeenLowForACharacterWhileListening) {
    const Case& c = GetParam();
    sim::Scheduler sched;
    std::vector<Time> breaks, fell;
    sim::BreakDetector detector(sched, kBaud, [&](Time f) {
        breaks.push_back(sched.now());
        fell.push_back(f);
    });
    for (const Step& s : c.steps) {
        sched.advance_to(s.at);
        if (s.what == Step::Low || s.what == Step::High) detector.line(s.what == Step::Low);
        if (s.what == Step::Deaf || s.what == Step::Listening) detector.listen(s.what == Step::Listening);
    }
    sched.advance_to(1 * kSecond);
    EXPECT_EQ(breaks, c.breaks);
    EXPECT_EQ(fell, c.fell);
    EXPECT_EQ(detector.breaks(), c.breaks.size());
}

const Time t0 = 1 * kMillisecond;
INSTANTIATE_TEST_SUITE_P(
    Lows, Breaks,
    ::testing::Values(
        Case{"OneCharacterIsNoBreak", {{t0, Step::Low}, {t0 + kCharacter - 1, Step::High}}, {}, {}},
        Case{"ALongLowIsOneBreak", {{t0, Step::Low}, {t0 + 50 * kMillisecond, Step::High}}, {t0 + kCharacter}, {t0}},
        Case{"ALowNeverReleasedIsABreakAllTheSame", {{t0, Step::Low}}, {t0 + kCharacter}, {t0}},
        Case{"EachReleaseEndsOne",
             {{t0, Step::Low}, {t0 + kMillisecond, Step::High}, {t0 + 2 * kMillisecond, Step::Low}},
             {t0 + kCharacter, t0 + 2 * kMillisecond + kCharacter},
             {t0, t0 + 2 * kMillisecond}},
        // A device booting does not listen: the line already low when it starts counts from then.
        Case{"ALowBeforeListeningCountsFromListening",
             {{0, Step::Deaf}, {t0, Step::Low}, {100 * kMillisecond, Step::Listening}},
             {100 * kMillisecond + kCharacter},
             {t0}},
        Case{"NoneWhileDeaf",
             {{0, Step::Deaf}, {t0, Step::Low}, {t0 + 10 * kMillisecond, Step::High}, {t0 + 20 * kMillisecond,
                                                                                     Step::Listening}},
             {},
             {}},
        // A reset in the middle of a break: the device listening again hears a new one.
        Case{"AResetMidBreakHearsItAgain",
             {{t0, Step::Low}, {t0 + kMillisecond, Step::Deaf}, {t0 + 2 * kMillisecond, Step::Listening}},
             {t0 + kCharacter, t0 + 2 * kMillisecond + kCharacter},
             {t0, t0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BreakText, GivesTheFallToTheNanosecond) {
    EXPECT_EQ(sim::BreakDetector::describe(4304 * kMicrosecond + 50),
              "break on its receive line (low since 0.004304000 s)");
    EXPECT_EQ(sim::BreakDetector::describe(12 * kSecond + 1500), "break on its receive line (low since 12.000000001 s)");
}

}  // namespace
