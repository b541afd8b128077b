// A long run's records taken out as it goes (what rover-sim does so its memory stays flat):
// the timeline handed over at each pause comes out in the very order of the whole run's sorted
// timeline (each entry's facts with it), a console line left open for seconds included; the
// byte traces and the value-change dump taken piece by piece add up to those of a run kept
// whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "engines/engine_factory.h"
#include "world/rover.h"
#include "world/scenario.h"
#include "world/scenario_run.h"
#include "world/timeline_stream.h"
#include "world/vcd.h"

namespace {

using sim::kSecond;
using sim::Time;

std::string working_day() {
    std::ifstream in(ROVER_WORKING_DAY);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The quiet rover: handshake, continuous reception, a GPS burst every second. The first GPS
// capture's echo stops in the middle of a sentence, so one console line stays open until the
// link's quiet check (20 s into reception) echoes its command behind it.
const char* kQuiet = "at 0s radio boot\nat 0s gps fix 5129.3051 N 00007.6543 W 41.7\n";

struct Record {
    std::vector<std::pair<Time, std::string>> timeline;
    std::vector<std::string> facts;  // each entry's facts, written out
    std::string console, radio, vcd;
};

std::pair<Time, std::string> flat(const sim::TimelineEntry& e) { return {e.time, e.source + " " + e.text}; }

std::string facts_text(const sim::TimelineFacts& f) {
    std::ostringstream out;
    out << static_cast<int>(f.what) << " " << static_cast<int>(f.motion) << " " << static_cast<int>(f.motor) << " "
        << f.width << " " << f.other_width << " " << f.period << " [" << std::string(f.bytes.begin(), f.bytes.end())
        << "] " << f.host << "|" << f.line << "|" << f.injected << "|" << f.code << "|" << f.channel;
    return out.str();
}

// The run kept whole: its timeline sorted as rover-sim always printed it. `summarise`: the
// servo's alternations summarised, as rover-sim prints them.
Record whole(const std::string& scenario_text, Time until, const sim::TimelineStream::Filter& keep,
             bool summarise = false) {
    sim::Rover rover(sim::host_engine);
    if (summarise) rover.servo.summarize_alternations();
    sim::VcdRecorder vcd(rover.chip.ports, rover.chip.sched, sim::VcdRecorder::rover_pins());
    sim::ScenarioError error{};
    auto scenario = sim::parse_scenario_text(scenario_text, error);
    EXPECT_TRUE(scenario);
    sim::run_scenario(rover, *scenario, until);
    rover.servo.finish_report();
    Record r;
    std::vector<sim::TimelineEntry> entries = rover.timeline.entries();
    std::stable_sort(entries.begin(), entries.end(),
                     [](const sim::TimelineEntry& a, const sim::TimelineEntry& b) { return a.time < b.time; });
    for (const auto& e : entries) {
        if (keep && !keep(e)) continue;
        r.timeline.push_back(flat(e));
        r.facts.push_back(facts_text(e.facts));
    }
    r.console = rover.console();
    r.radio = rover.radio_tx();
    std::ostringstream out;
    vcd.write(out, rover.now());
    r.vcd = out.str();
    return r;
}

// The same run paused every `slice`, everything taken out at each pause.
Record streamed(const std::string& scenario_text, Time until, Time slice, const sim::TimelineStream::Filter& keep,
                std::size_t* longest_timeline = nullptr, bool summarise = false) {
    sim::Rover rover(sim::host_engine);
    if (summarise) rover.servo.summarize_alternations();
    sim::VcdRecorder vcd(rover.chip.ports, rover.chip.sched, sim::VcdRecorder::rover_pins());
    Record r;
    std::ostringstream vcd_out;
    vcd.write_header(vcd_out);
    sim::TimelineStream stream(
        rover,
        [&](const sim::TimelineEntry& e) {
            r.timeline.push_back(flat(e));
            r.facts.push_back(facts_text(e.facts));
        },
        keep);
    auto take_out = [&](sim::Rover& rv) {
        if (longest_timeline) *longest_timeline = std::max(*longest_timeline, rv.timeline.entries().size());
        stream.take();
        r.console += rv.take_console();
        r.radio += rv.take_radio_tx();
        vcd.write_changes(vcd_out);
        EXPECT_EQ(vcd.changes(), 0u);
    };
    sim::ScenarioError error{};
    auto scenario = sim::parse_scenario_text(scenario_text, error);
    EXPECT_TRUE(scenario);
    sim::run_scenario(rover, *scenario, until, slice, take_out);
    take_out(rover);
    stream.finish();
    EXPECT_TRUE(rover.timeline.entries().empty());
    vcd.write_end(vcd_out, rover.now());
    r.vcd = vcd_out.str();
    return r;
}

void expect_same(const Record& a, const Record& b) {
    ASSERT_EQ(a.timeline.size(), b.timeline.size());
    for (std::size_t i = 0; i < a.timeline.size(); ++i) ASSERT_EQ(a.timeline[i], b.timeline[i]) << "entry " << i;
    // The facts beside each entry's text come through too, those of entries held back included.
    ASSERT_EQ(a.facts, b.facts);
    EXPECT_EQ(a.console, b.console);
    EXPECT_EQ(a.radio, b.radio);
    EXPECT_EQ(a.vcd, b.vcd);
}

TEST(LongRuns, TheWorkingDayTakenOutEverySecondIsTheWholeRunInItsOrder) {
    const Time until = 200 * kSecond;  // the first shift and a half: drives, servo moves, flight mode
    Record kept = whole(working_day(), until, {});
    EXPECT_GT(kept.timeline.size(), 2000u);
    std::size_t longest = 0;
    expect_same(streamed(working_day(), until, kSecond, {}, &longest), kept);
    EXPECT_LT(longest, kept.timeline.size() / 20) << "the timeline stays short";
}

TEST(LongRuns, AConsoleLineLeftOpenAcrossSlicesTakesItsPlaceAmongEntriesAlreadyTakenOut) {
    const Time until = 180 * kSecond;
    Record kept = whole(kQuiet, until, {});
    // The firmware echoes a GGA sentence up to its capture and says nothing more for seconds:
    // the half line is entered once quiet, with the time of its last byte, and the quiet check's
    // receive command comes as a line of its own.
    bool half_line = false;
    for (const auto& entry : kept.timeline) {
        half_line |= entry.second.rfind("console $GPGGA", 0) == 0 && entry.second.back() == ',';
    }
    EXPECT_TRUE(half_line);
    // Slices shorter than the quiet time: the open line is taken out slices after entries that
    // came after its last byte.
    std::size_t longest = 0;
    expect_same(streamed(kQuiet, until, 7 * sim::kMillisecond + 12345, {}, &longest), kept);
    EXPECT_LT(longest, 50u) << "the entries after the open line wait outside the timeline";
}

TEST(LongRuns, AFilterDropsEntriesWithoutMovingTheOthers) {
    sim::TimelineStream::Filter no_gps = [](const sim::TimelineEntry& e) { return e.source != "gps"; };
    const Time until = 60 * kSecond;
    for (const std::string& text : {std::string(kQuiet), working_day()}) {
        Record kept = whole(text, until, no_gps);
        expect_same(streamed(text, until, 3 * kSecond + 12345, no_gps), kept);
    }
}

// With the servo's alternations summarised, its lines come up to a few frames late: the
// stream waits for them, and the working day (five flight modes, servo moves) comes out as the
// whole run's summarised timeline, whatever the slices.
TEST(LongRuns, TheServoSummaryStreamedIsTheWholeRunsSummary) {
    const Time until = 200 * kSecond;
    Record kept = whole(working_day(), until, {}, true);
    int starts = 0, stops = 0;
    for (const auto& [time, text] : kept.timeline) {
        starts += text.rfind("servo servo alternating between", 0) == 0;
        stops += text.rfind("servo servo alternation stopped at", 0) == 0;
    }
    EXPECT_EQ(starts, 2) << "the flight modes of the first two shifts";
    EXPECT_EQ(stops, 1) << "the second one still runs at 200 s";
    for (Time slice : {kSecond, 7 * sim::kMillisecond + 12345}) {
        expect_same(streamed(working_day(), until, slice, {}, nullptr, true), kept);
    }
}

}  // namespace
