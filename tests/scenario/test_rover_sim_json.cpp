// rover-sim --json: the timeline as JSON Lines, read back with a JSON parser and held against
// the text timeline of the same run: one event per timeline line, same time, source and text,
// the fields of each kind, and the summary as the last line.
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/rover_sim_run.h"

namespace {

using nlohmann::json;
using support::Outcome;

// Adds a reader to the shared run fixture: events() turns a JSON Lines file into a vector whose
// index is the line's place in the file, so a test can lay it beside the text timeline entry by
// entry and take back() as the summary.
class RoverSimJson : public support::RoverSimRun {
protected:
    // Every line of the file, parsed (a line that is not JSON fails the test).
    std::vector<json> events(const std::string& file) {
        std::vector<json> out;
        for (const auto& line : support::lines_of(read(file))) {
            // With exceptions switched off by the last argument, text that is not JSON gives a
            // discarded value, which the check below reports together with the line itself.
            json j = json::parse(line, nullptr, false);
            EXPECT_FALSE(j.is_discarded()) << line;
            // Pushed even after a failed check, which does not end the test, so counts and indices
            // stay in step with the file's lines.
            out.push_back(j);
        }
        return out;
    }
};

// "  3.834986905 s  motors   forward" as the text timeline writes an event: whole nanoseconds,
// cut; the source padded to 8.
std::string as_text_line(const json& e) {
    const long long ps = e.at("time_ps").get<long long>();
    char time[40];
    // Integer division cuts where floating point would round: 14839230600000 ps gives 14 s, and
    // the remainder 839230600000 / 1000 gives 839230600 ns, so "14.839230600". The %09 keeps
    // leading zeros, as in 0.053490600.
    std::snprintf(time, sizeof time, "%lld.%09lld", ps / 1000000000000LL, ps % 1000000000000LL / 1000);
    char line[64];
    std::snprintf(line, sizeof line, "%s s  %-8s ", time, e.at("source").get<std::string>().c_str());
    // The text is appended outside the fixed buffer, so its length does not matter; the buffer
    // holds just the time and the padded source.
    return line + e.at("text").get<std::string>();
}

// The timeline right-aligns its times with leading spaces and as_text_line writes none, so they
// are dropped before comparing. The string needs a character other than a space: substr throws on
// npos.
std::string trimmed(const std::string& s) { return s.substr(s.find_first_not_of(' ')); }

// One run is checked three ways: each event against its timeline line, then the fields of each
// kind with a count of the events met, then the summary against both the printed summary and those
// counts.
TEST_F(RoverSimJson, TheDemonstrationsEventsAreItsTimelineLinesWithTheirFieldsAndTheSummaryLast) {
    Outcome r = run("--json " + path("run.jsonl"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> timeline = support::timeline_of(r.out);
    const std::vector<json> all = events(path("run.jsonl"));
    // Fatal, because the loop below indexes the events by the timeline's positions, and back()
    // further down needs at least one element.
    ASSERT_EQ(all.size(), timeline.size() + 1) << "one event per timeline line, and the summary";
    for (std::size_t i = 0; i < timeline.size(); ++i) {
        EXPECT_EQ(as_text_line(all[i]), trimmed(timeline[i])) << all[i].dump();
        EXPECT_DOUBLE_EQ(all[i].at("time_s").get<double>(), all[i].at("time_ps").get<double>() / 1e12);
    }

    int left = 0, forward = 0, positions = 0, ups = 0, to_module = 0;
    // Stops short of the last element, the summary. Adding 1 to i, rather than taking 1 from the
    // unsigned size, cannot wrap round.
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        const json& e = all[i];  // a key it lacks: value() in a condition, at() (which throws) in a check
        const std::string kind = e.at("kind");
        if (kind == "motors" && e.value("motion", "") == "left") {
            ++left;
            // Pairs that begin with a string make a JSON object, so this compares the whole set of
            // motors: a missing or additional key fails too.
            EXPECT_EQ(e.at("motors"), json({{"A", "backward"}, {"B", "forward"}, {"C", "forward"}, {"D", "backward"}}));
        }
        if (kind == "motors" && e.value("motion", "") == "forward") {
            ++forward;
            EXPECT_EQ(e.at("motors").at("C"), "forward");
        }
        if (kind == "ground" && e.value("direction", "") == "up") {
            ++ups;
            // The bytes field must appear as written within the event's text, so the two cannot
            // name different packets.
            EXPECT_NE(e.at("text").get<std::string>().find(e.at("bytes").get<std::string>()), std::string::npos);
        }
        if (kind == "ground" && e.contains("position")) {
            ++positions;
            EXPECT_EQ(e.at("direction"), "down");
            EXPECT_EQ(e.at("payload"), "5129.3051N00007.6543W");
            // The payload holds degrees and minutes run together: 5129.3051N is 51 degrees 29.3051
            // minutes, about 51.48842 degrees. 00007.6543W is 0 degrees 7.6543 minutes, negative
            // for west, about -0.12757.
            EXPECT_NEAR(e.at("position").at("latitude").get<double>(), 51 + 29.3051 / 60, 1e-9);
            EXPECT_NEAR(e.at("position").at("longitude").get<double>(), -(7.6543 / 60), 1e-9);
        }
        if (kind == "radio" && e.value("direction", "") == "to_module") {
            ++to_module;
            EXPECT_EQ(e.at("host"), "rover");
            EXPECT_EQ(e.at("text"), "rover -> radio: " + e.at("line").get<std::string>());
        }
        if (kind == "servo" && e.contains("widths_ms")) {
            // Braces round plain numbers make a JSON array, so the order counts as well: the
            // narrower width comes first.
            EXPECT_EQ(e.at("widths_ms"), json({1.4456, 1.4976}));
        }
        if (kind == "servo" && e.value("text", "") == "servo 1.548000 ms") {
            EXPECT_DOUBLE_EQ(e.at("width_ms").get<double>(), 1.548);
        }
        if (kind == "mux" && e.value("text", "") == "code 11: gps") {
            EXPECT_EQ(e.at("channel"), "gps");
        }
    }
    // These counts show that the conditional checks above really ran; without them a kind or
    // motion missing from the file would pass unnoticed.
    EXPECT_EQ(left, 1);
    EXPECT_GT(forward, 100);
    EXPECT_EQ(ups, 5);
    EXPECT_GT(to_module, 10);

    const json& summary = all.back();
    EXPECT_EQ(summary.at("kind"), "summary");
    // The demonstration's 60 s at 10^12 ps a second.
    EXPECT_EQ(summary.at("time_ps"), 60000000000000LL);
    EXPECT_EQ(summary.at("build"), "rover_firmware-production");
    int sent = 0, delivered = 0, lost = 0, reports = 0;
    const auto at = r.out.find("summary: ");
    // Fatal, since the next statement uses the position as an offset into the output.
    ASSERT_NE(at, std::string::npos) << r.out;
    // Four conversions must succeed before the numbers are used. The words after the last %d do
    // not affect sscanf's result.
    ASSERT_EQ(std::sscanf(r.out.c_str() + at,
                          "summary: %d ground commands sent (%d delivered to the rover, %d lost on the air); %d position",
                          &sent, &delivered, &lost, &reports),
              4)
        << r.out;
    EXPECT_EQ(summary.at("commands_sent"), sent);
    EXPECT_EQ(summary.at("commands_delivered"), delivered);
    EXPECT_EQ(summary.at("commands_lost"), lost);
    EXPECT_EQ(summary.at("reports"), reports);
    // Ties the events to the summary: as many ground events carry a position as the summary counts
    // reports.
    EXPECT_EQ(positions, reports);
    // A run without faults must still have the key, holding an empty array; at() would throw if it
    // were absent.
    EXPECT_EQ(summary.at("faults"), json::array());
}

// --show chooses the JSON events as it chooses the timeline's lines.
TEST_F(RoverSimJson, ShowChoosesTheEvents) {
    Outcome r = run("--show motors,ground --for 20s --json " + path("run.jsonl"));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<json> all = events(path("run.jsonl"));
    // The summary is written whatever kinds are chosen, hence one more event than timeline lines.
    ASSERT_EQ(all.size(), support::timeline_of(r.out).size() + 1);
    for (std::size_t i = 0; i + 1 < all.size(); ++i) EXPECT_TRUE(all[i].at("kind") == "motors" || all[i].at("kind") == "ground");
    EXPECT_EQ(all.back().at("time_ps"), 20000000000000LL);
}

TEST_F(RoverSimJson, AFileThatCannotBeWrittenIsRefusedBeforeTheRunAndSoIsALiveRun) {
    Outcome r = run("--for 1s --json " + path("no/such/dir/run.jsonl"));
    EXPECT_EQ(r.status, 2) << "refused before the run";
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("cannot write " + path("no/such/dir/run.jsonl")), std::string::npos) << r.err;
    // The path can be written this time, so the refusal comes from combining the two options.
    // Input from /dev/null keeps the program from waiting on a terminal.
    Outcome live = run("--interactive --json " + path("run.jsonl") + " </dev/null");
    EXPECT_EQ(live.status, 2);
    EXPECT_NE(live.err.find("--json"), std::string::npos) << live.err;
}

}  // namespace
