// The soak's oracle on made-up runs: each case feeds it what a rover did and names the
// violation it must find, or that it must find none (and how it counts the commands).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "soak_checker.h"

namespace {

using sim::kMillisecond;
using sim::kSecond;
using sim::Motion;
using soak::Checker;
using soak::Time;

// Payloads as the radio would deliver them, a single command byte each, shared by the cases below.
const std::vector<std::uint8_t> kD1{0xD1}, kD2{0xD2}, kD3{0xD3}, kA1{0xA1}, kC1{0xC1}, kC3{0xC3};
// The report the checker should accept once the receiver has sent this fix. The 21 is the same
// value the checker is constructed with in JudgeTheRun.
const std::vector<std::uint8_t> kFix = soak::expected_payload("5129.3051", 'N', "00007.6543", 'W', "41.7", 21, false);

// One made-up run and its verdict. The feed adds to the starting state JudgeTheRun sets up, so a
// case spells out just what differs from a rover with a fix, a clear range and no commands.
struct CheckerCase {
    const char* name;
    std::function<void(Checker&)> feed;  // observations of a minute's run
    const char* violation;               // a violation must contain this; nullptr: none at all
    // Commands the checker must count as carried out. One that led to a violation is in neither
    // this count nor the not-obeyed reasons.
    std::int64_t obeyed;
    const char* not_obeyed = nullptr;     // the reason a delivered command was not counted
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in CheckerCase's namespace;
// without it a failing case would be printed as raw bytes.
void PrintTo(const CheckerCase& c, std::ostream* os) { *os << c.name; }

class CheckerCases : public ::testing::TestWithParam<CheckerCase> {};

// Feeds one case to a fresh checker between a fixed start and a fixed end, then compares
// violations, obeyed commands and excuses. A failed comparison prints the violations found.
TEST_P(CheckerCases, JudgeTheRun) {
    Checker checker(21);
    // Every case starts with a known position and nothing in the way; a case that needs an
    // obstacle reports a later range of its own.
    checker.gps(0, kFix);
    checker.range(0, Checker::Range::Clear);
    GetParam().feed(checker);
    // Closes the run at one minute, which lets things that did not happen be judged too, such as a
    // drive that was not started or ended.
    checker.finish(60 * kSecond);
    const auto& out = checker.outcomes();
    std::string all;
    // Joined into one text so that the expected words may stand in whichever violation carries
    // them; other violations beside it are allowed.
    for (const auto& v : out.violations) all += v + "\n";
    if (GetParam().violation) {
        EXPECT_GT(out.violation_count, 0);
        EXPECT_NE(all.find(GetParam().violation), std::string::npos) << all;
    } else {
        EXPECT_EQ(out.violation_count, 0) << all;
    }
    EXPECT_EQ(out.obeyed, GetParam().obeyed) << all;
    if (GetParam().not_obeyed) {
        // Fatal, because begin() is dereferenced next. Exactly one reason is expected, and it is
        // the map's key.
        ASSERT_EQ(out.not_obeyed.size(), 1u);
        EXPECT_NE(out.not_obeyed.begin()->first.find(GetParam().not_obeyed), std::string::npos);
    } else {
        EXPECT_TRUE(out.not_obeyed.empty());
    }
}

// The name at the head of each case also becomes the test's name, so it must be unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckerCases,
    ::testing::Values(
        CheckerCase{"TimedDriveAndStopObeyed",
                    [](Checker& c) {
                        // The first drive runs its full time and ends by itself; the second is cut
                        // short by D3 a second after its command. Two D1 and one D3 make the three
                        // obeyed.
                        c.delivered(1 * kSecond, kD1);
                        c.motion(1 * kSecond + 10 * kMillisecond, Motion::Forward);
                        c.motion(1 * kSecond + 10 * kMillisecond + soak::kTimedDrive, Motion::Off);
                        c.delivered(4 * kSecond, kD1);
                        c.motion(4 * kSecond + 10 * kMillisecond, Motion::Forward);
                        c.delivered(5 * kSecond, kD3);
                        c.motion(5 * kSecond + 10 * kMillisecond, Motion::Off);
                    },
                    nullptr, 3},
        CheckerCase{"MotorsRunAfterAStop",
                    [](Checker& c) {
                        c.delivered(1 * kSecond, kD3);
                        // Two seconds after the stop nothing has asked for motion, so the
                        // violation carries the time of this movement and names the D3 that set
                        // the expectation.
                        c.motion(3 * kSecond, Motion::Forward);
                    },
                    "3.000000000 s: motors forward, expected off (D3 delivered at 1.000000000 s)", 0},
        CheckerCase{"ATimedDriveThatNeverDrives",
                    [](Checker& c) { c.delivered(1 * kSecond, kD1); },
                    "motors off a grace time after the command, expected forward", 0},
        CheckerCase{"TheSameWithNoiseOnTheLineAsItWasDelivered",
                    [](Checker& c) {
                        // The noise lasts until 1.0 s, the very moment D1 is delivered, so the
                        // missing drive is excused: no violation, and the command is listed as not
                        // obeyed with its reason.
                        c.radio_fault(900 * kMillisecond, 1000 * kMillisecond, "noise");
                        c.delivered(1 * kSecond, kD1);
                    },
                    nullptr, 0, "as it was delivered"},
        CheckerCase{"ATimedDriveThatDoesNotEnd",
                    [](Checker& c) {
                        c.delivered(1 * kSecond, kD1);
                        // No Motion::Off follows, so the motors still count as running forward
                        // when the timed drive should be over.
                        c.motion(1 * kSecond + 10 * kMillisecond, Motion::Forward);
                    },
                    "motors forward after the timed drive's end, expected off", 0},
        CheckerCase{"AnUnknownCommandChangesNothing",
                    [](Checker& c) {
                        c.delivered(1 * kSecond, kD1);
                        c.motion(1 * kSecond + 10 * kMillisecond, Motion::Forward);
                        // C3 must not replace what D1 led the checker to expect, or the stop at
                        // the drive's normal end would be judged wrongly. Both commands count as
                        // obeyed.
                        c.delivered(2 * kSecond, kC3);  // the drive goes on and ends on time
                        c.motion(1 * kSecond + 10 * kMillisecond + soak::kTimedDrive, Motion::Off);
                    },
                    nullptr, 2},
        CheckerCase{"AServoHeldAtTheWrongWidth",
                    [](Checker& c) {
                        c.delivered(1 * kSecond, kA1);
                        c.servo_frame(1200 * kMillisecond, soak::kWidthLow);
                        // The frame at 1.200 s has the width A1 asks for, but the next falls back
                        // to the resting width. The violation bears the second frame's time, and
                        // one right frame does not make A1 obeyed.
                        c.servo_frame(1220 * kMillisecond, soak::kWidthRest);
                    },
                    "1.220000000 s: servo pulse 1.497600 ms, expected 1.445600 ms", 0},
        CheckerCase{"C1LeavesItsPinLow",
                    [](Checker& c) { c.delivered(1 * kSecond, kC1); }, "RE0 is not high", 0},
        CheckerCase{"C1SetsItsPin",
                    [](Checker& c) {
                        c.delivered(1 * kSecond, kC1);
                        // The rising pin within 10 ms is all that separates this from the case
                        // before, where the same command without it is a violation.
                        c.pin(1 * kSecond + 10 * kMillisecond, "RE0", true);
                    },
                    nullptr, 1},
        CheckerCase{"AReportOfNoPositionTheReceiverSent",
                    [](Checker& c) {
                        c.report(5 * kSecond, kFix);
                        // A copy that can be changed, since auto drops the const of kFix. Altering
                        // the fourth character turns 5129 into 5128, a position the receiver did
                        // not send.
                        auto wrong = kFix;
                        wrong[3] = '8';
                        c.report(6 * kSecond, wrong);
                    },
                    "6.000000000 s: position report \"5128.3051N00007.6543W\"", 0},
        CheckerCase{"TheLinkNotBackInReception",
                    [](Checker& c) {
                        c.listening(1 * kSecond, true);
                        // The reset is over at 2.1 s, and the violation counts from there, not
                        // from the first failed sample at 3 s.
                        c.radio_fault(2 * kSecond, 2 * kSecond + 100 * kMillisecond, "reset");
                        for (Time t = 3 * kSecond; t <= 10 * kSecond; t += kSecond) c.listening(t, false);
                        // Carries on from the loop above without a gap, so the module is seen out
                        // of reception once a second from 3 s to 35 s.
                        for (Time t = 11 * kSecond; t <= 35 * kSecond; t += kSecond) c.listening(t, false);
                    },
                    "the radio module has not been back in reception since 2.100000000 s", 0},
        CheckerCase{"ADeployDriveIntoAnObstacle",
                    [](Checker& c) {
                        // Replaces the clear range from the start of the run before D2 arrives, so
                        // the check at 1.064 s should make the rover turn left; driving forward 1
                        // ms later is the violation.
                        c.range(500 * kMillisecond, Checker::Range::Obstacle);
                        c.delivered(1 * kSecond, kD2);
                        c.obstacle_check(1064 * kMillisecond);
                        c.motion(1065 * kMillisecond, Motion::Forward);
                    },
                    "motors forward, expected left", 0},
        CheckerCase{"ADeployDriveThatTurnsAwayAndGoesOnChecking",
                    [](Checker& c) {
                        c.range(500 * kMillisecond, Checker::Range::Obstacle);
                        c.delivered(1 * kSecond, kD2);
                        // Ten checks one period apart, the first at 1.064 s, keep the deploy drive
                        // supervised until D3 ends it. The turn itself is fed after them.
                        for (int k = 0; k < 10; ++k) c.obstacle_check(1064 * kMillisecond + k * soak::kCheckPeriod);
                        c.motion(1065 * kMillisecond, Motion::Left);
                        // D3 ends the deploy drive and with it the need for further checks, so the
                        // rest of the minute stays quiet and both D2 and D3 are obeyed.
                        c.delivered(1700 * kMillisecond, kD3);
                        c.motion(1710 * kMillisecond, Motion::Off);
                    },
                    nullptr, 2},
        CheckerCase{"ADeployDriveWhoseChecksStop",
                    [](Checker& c) {
                        c.delivered(1 * kSecond, kD2);
                        // The range is still clear, so driving forward is right; what fails is
                        // that no second check follows. The violation names the time of this last
                        // one.
                        c.obstacle_check(1064 * kMillisecond);
                        c.motion(1065 * kMillisecond, Motion::Forward);
                    },
                    "no obstacle check since 1.064000000 s", 0},
        CheckerCase{"SeenByTheSoakItself",
                    [](Checker& c) { c.violation(2 * kSecond, "motor A: both direction lines high"); },
                    "2.000000000 s: motor A: both direction lines high", 0}),
    [](const ::testing::TestParamInfo<CheckerCase>& info) { return std::string(info.param.name); });

}  // namespace
