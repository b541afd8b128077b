// What rover-sim shows its user: the timeline's kinds chosen with --show, the servo's flight
// mode alternation summarised (every change with --all), the ground file's reception times,
// the scenario actions listed by --actions and in the README, the valid build names.
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/rover_sim_run.h"

namespace {

using support::Outcome;

class RoverSimShow : public support::RoverSimRun {};

using support::lines_of;
using support::source_at;
using support::timeline_of;

std::string kind_of(const std::string& timeline_line) {
    std::size_t at = source_at(timeline_line);
    std::string source = timeline_line.substr(at, timeline_line.find(' ', at) - at);
    return source.rfind("ble", 0) == 0 ? "ble" : source;
}

// The demonstration's servo: the resting width from start-up; the flight mode's alternation
// from AF to A5 summarised in two lines; A5's timed move.
TEST_F(RoverSimShow, TheDemonstrationsServoInFiveLines) {
    Outcome r = run("--show servo");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> expected = {
        "   0.053490600 s  servo    servo 1.497600 ms",
        "  14.839230600 s  servo    servo alternating between 1.445600 ms and 1.497600 ms, frame period 19.980800 ms",
        "  40.834303400 s  servo    servo alternation stopped at 1.497600 ms",
        "  40.854334600 s  servo    servo 1.548000 ms",
        "  41.593573800 s  servo    servo 1.497600 ms",
    };
    EXPECT_EQ(timeline_of(r.out), expected);
    EXPECT_NE(r.out.find("faults seen: none"), std::string::npos) << "the summary still ends the output";
}

// --all: every width change, the alternation's first ones at their own times.
TEST_F(RoverSimShow, AllShowsEveryServoWidthChange) {
    Outcome r = run("--show servo --all --for 15s");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto timeline = timeline_of(r.out);
    ASSERT_GE(timeline.size(), 4u);
    EXPECT_EQ(timeline[1], "  14.839230600 s  servo    servo 1.445600 ms");
    EXPECT_EQ(timeline[2], "  14.879244200 s  servo    servo 1.497600 ms");
    EXPECT_EQ(timeline[3], "  14.899173000 s  servo    servo 1.445600 ms");
    EXPECT_EQ(r.out.find("alternat"), std::string::npos);
}

// The chosen kinds are the whole run's lines of those kinds, in the same order, nothing else.
TEST_F(RoverSimShow, ShowKeepsTheChosenKindsOnly) {
    Outcome all = run("");
    ASSERT_EQ(all.status, 0) << all.err;
    const std::vector<std::set<std::string>> choices = {
        {"console", "radio"}, {"ground", "motors", "mux"}, {"gps"}, {"servo", "console", "ground"}};
    for (const auto& kinds : choices) {
        std::string list;
        for (const auto& k : kinds) list += (list.empty() ? "" : ",") + k;
        Outcome r = run("--show " + list);
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> expected;
        for (const auto& l : timeline_of(all.out)) {
            if (kinds.count(kind_of(l))) expected.push_back(l);
        }
        EXPECT_FALSE(expected.empty()) << list;
        EXPECT_EQ(timeline_of(r.out), expected) << list;
    }
}

struct BadShow {
    const char* list;
    const char* message;
};

class RoverSimBadShow : public RoverSimShow, public ::testing::WithParamInterface<BadShow> {};

TEST_P(RoverSimBadShow, IsRefusedWithTheKinds) {
    Outcome r = run(std::string("--show ") + GetParam().list);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("(kinds: console,radio,ground,motors,servo,mux,gps,ble,scenario,cpu)"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, RoverSimBadShow,
                         ::testing::Values(BadShow{"lidar", "unknown kind 'lidar'"},
                                           BadShow{"console,Radio", "unknown kind 'Radio'"},
                                           BadShow{"console,", "an empty kind"}, BadShow{"''", "an empty kind"}));

// One line per packet: its reception time, the very time the timeline shows it received, in
// seconds with nanosecond digits, then its hex.
TEST_F(RoverSimShow, TheGroundFileCarriesEachPacketsReceptionTime) {
    Outcome r = run("--show ground --ground " + path("ground.txt"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string report = "353132392E333035314E30303030372E3635343357";
    std::string expected;
    for (const auto& l : timeline_of(r.out)) {
        std::size_t received = l.find(" s  ground   ground <- air: " + report + " (");
        if (received == std::string::npos) continue;
        std::string time = l.substr(l.find_first_not_of(' '), received - l.find_first_not_of(' '));
        EXPECT_EQ(time.size(), std::string("16.900207433").size()) << l;
        expected += time + " " + report + "\n";
    }
    EXPECT_EQ(lines_of(expected).size(), 2u) << "the demonstration's two reports\n" << r.out;
    EXPECT_EQ(read(path("ground.txt")), expected);
}

// Every action with its one-line description, and the README's list the same.
TEST_F(RoverSimShow, ActionsAreListedAndTheReadmeListsThemAll) {
    Outcome r = run("--actions");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto lines = lines_of(r.out);
    ASSERT_EQ(lines.size() % 2, 0u) << r.out;
    std::ifstream in(ROVER_README);
    std::stringstream readme;
    readme << in.rdbuf();
    std::set<std::string> names;
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        const std::string& usage = lines[i];
        const std::string& what = lines[i + 1];
        EXPECT_NE(usage[0], ' ') << usage;
        EXPECT_EQ(what.rfind("    ", 0), 0u) << what;
        EXPECT_GT(what.size(), 20u) << usage << ": a description";
        names.insert(usage.substr(0, usage.find(' ')));
        EXPECT_NE(readme.str().find("\n    " + usage + "\n    " + what + "\n"), std::string::npos)
            << "README: " << usage;
    }
    for (const char* name : {"radio", "ground", "gps", "ble", "lidar", "accel", "altitude", "altimeter", "call", "end"}) {
        EXPECT_EQ(names.count(name), 1u) << name;
    }
    EXPECT_EQ(r.err, "");
}

// A build that does not exist: the names that do.
TEST_F(RoverSimShow, AnUnknownBuildListsTheValidNames) {
    for (const char* args : {"--firmware rover_firmware_3", "--link release"}) {
        Outcome r = run(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("(--firmware rover_firmware, rover_firmware_two; --link production, debug)"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(r.out, "");
    }
}

}  // namespace
