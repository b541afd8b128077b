// The firmware's reports the world recognises in the console's lines (world/console_reports.h):
// each obstacle check of a deploy drive is one record, stamped with the time its console line
// ended, with the distance it printed or that the range finder did not answer.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "world/console_reports.h"

namespace {

using Kind = sim::ConsoleReport::Kind;
using support::kMillisecond;
using support::kSecond;
using support::Time;

TEST(ConsoleReports, TellsTheFirmwaresObstacleChecksFromOtherLines) {
    struct Case {
        const char* line;
        std::optional<Kind> kind;
        std::optional<int> distance_cm;
    };
    const std::vector<Case> cases = {
        {"Current distance from target is 50 cm ", Kind::obstacle_range, 50},
        {"Current distance from target is 0 cm ", Kind::obstacle_range, 0},
        {"Current distance from target is 65535 cm ", Kind::obstacle_range, 65535},
        // A handler's message printed into the middle of the main loop's line.
        {"$GPGGA,1234Current distance from target is 300 cm ", Kind::obstacle_range, 300},
        {"Current distance from target is 3$GP0 cm ", Kind::obstacle_range, std::nullopt},
        {"Current distance from target is", Kind::obstacle_range, std::nullopt},
        {"Range finder did not answer: motors stopped", Kind::obstacle_no_answer, std::nullopt},
        {"Accelerometer did not answer", std::nullopt, std::nullopt},
        {"Altimeter did not answer", std::nullopt, std::nullopt},
        {"Current distance", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = sim::console_report(c.line, 1234);
        ASSERT_EQ(r.has_value(), c.kind.has_value()) << c.line;
        if (!r) continue;
        EXPECT_EQ(r->kind, *c.kind) << c.line;
        EXPECT_EQ(r->time, 1234) << c.line;
        EXPECT_EQ(r->distance_cm, c.distance_cm) << c.line;
        EXPECT_TRUE(r->obstacle_check()) << c.line;
    }
}

// A deploy drive with the range finder at 50 cm, then stuck busy from 2.5 s: one record for each
// check, at the time of its console line's end (the line's timeline entry), 50 cm until the
// finder sticks and "no answer" after it.
TEST(ConsoleReports, HoldADeployDrivesChecksAtTheirLinesEnds) {
    auto r = support::scripted(
        "at 0s radio boot\nat 0s gps off\nat 0s lidar distance 50\nat 1s ground send D2\n"
        "at 2.5s lidar stuck on\n");
    const Time stuck = 2500 * kMillisecond;
    r.run_until(3500 * kMillisecond);

    // The console's lines that hold a check, read from the timeline's text.
    std::vector<std::pair<Time, std::string>> lines;
    for (const auto& e : r->timeline.entries()) {
        if (e.source != "console") continue;
        if (e.text.find("Current distance from target is 50 cm ") != std::string::npos ||
            e.text.find("Range finder did not answer") != std::string::npos) {
            lines.emplace_back(e.time, e.text);
        }
    }
    const auto& reports = r->console_reports();
    ASSERT_EQ(reports.size(), lines.size());
    int ranges = 0, no_answers = 0;
    for (std::size_t i = 0; i < reports.size(); ++i) {
        const auto& rep = reports[i];
        EXPECT_EQ(rep.time, lines[i].first) << lines[i].second;
        EXPECT_GT(rep.time, 1 * kSecond);
        if (rep.kind == Kind::obstacle_range) {
            ++ranges;
            EXPECT_EQ(no_answers, 0) << "a distance after the finder stuck, at " << sim::format_time(rep.time);
            EXPECT_LT(rep.time, stuck + 70 * kMillisecond) << "a distance long after the finder stuck";
            EXPECT_EQ(rep.distance_cm, 50);
            EXPECT_NE(lines[i].second.find("50 cm"), std::string::npos);
        } else {
            ASSERT_EQ(rep.kind, Kind::obstacle_no_answer);
            ++no_answers;
            EXPECT_GT(rep.time, stuck);
            EXPECT_EQ(rep.distance_cm, std::nullopt);
            EXPECT_NE(lines[i].second.find("Range finder did not answer"), std::string::npos);
        }
        // One check period (64.0256 ms) after the check before of the same kind, give or take the
        // line's printing (a check without an answer waits out the finder's time-out first).
        if (i > 0 && reports[i - 1].kind == rep.kind) {
            EXPECT_NEAR(static_cast<double>(rep.time - reports[i - 1].time), 64.0256e9, 15e9) << i;
        }
    }
    // Checks every 64 ms from about 1.9 s (the D2 heard) to 3.5 s.
    EXPECT_GE(ranges, 5);
    EXPECT_GE(no_answers, 10);

    // Forgotten once read: a long run's reader keeps memory flat, and later lines come anew.
    r->forget_console_reports();
    EXPECT_TRUE(r->console_reports().empty());
    r.run_until(4 * kSecond);
    ASSERT_FALSE(r->console_reports().empty());
    EXPECT_GT(r->console_reports().front().time, 3500 * kMillisecond - 70 * kMillisecond);
    EXPECT_EQ(r->console_reports().front().kind, Kind::obstacle_no_answer);
}

}  // namespace
