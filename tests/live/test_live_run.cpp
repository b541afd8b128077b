// The live run in the world: typed lines parsed as the operator writes them, and applied at
// the simulated time they are read. The lines go into a pipe from the run's own pauses, so
// the simulated time each is read at is known exactly. A live run is the batch run's runner
// paced: its console lines and its calls' ends are the batch run's.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "emu_guard.h"
#include "board/pty_port.h"
#include "engines/engine_factory.h"
#include "world/duration.h"
#include "world/live_run.h"
#include "world/rover.h"
#include "world/scenario.h"
#include "world/scenario_run.h"

namespace {

using sim::kMillisecond;
using sim::kSecond;
using sim::LiveLine;
using sim::Time;

constexpr Time kAirOneByte = 827'392 * sim::kMicrosecond;  // SF12, 125 kHz, one byte

TEST(LiveLine, TypedLinesReadAsGroundCommandsActionsOrQuit) {
    struct Case {
        const char* typed;
        LiveLine::Kind kind;
        const char* action_or_error;  // the action as parsed, or the refusal
    };
    const std::vector<Case> cases = {
        {"D1", LiveLine::Kind::action, "ground send D1"},
        {"  af ", LiveLine::Kind::action, "ground send af"},
        {"send 0D78", LiveLine::Kind::action, "ground send 0D78"},
        {"lidar distance 60", LiveLine::Kind::action, "lidar distance 60"},
        {"gps nofix", LiveLine::Kind::action, "gps nofix"},
        {"radio bytes FF   # noise", LiveLine::Kind::action, "radio bytes FF"},
        {"call readAlt", LiveLine::Kind::action, "call readAlt"},
        {"quit", LiveLine::Kind::quit, ""},
        {"end", LiveLine::Kind::quit, ""},
        {"", LiveLine::Kind::nothing, ""},
        {"# a note", LiveLine::Kind::nothing, ""},
        {"G1", LiveLine::Kind::error, "unknown action 'G1'"},
        {"send", LiveLine::Kind::error, "'ground send': needs one payload of hex digit pairs, e.g. D1 (ground send HEX)"},
        {"lidar distance far", LiveLine::Kind::error,
         "'lidar distance far': distance must be 0..65535 cm (lidar distance CM | lidar absent | lidar present | lidar "
         "stuck on|off)"},
        {"at 1s lidar distance 60", LiveLine::Kind::error, "unknown action 'at'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        LiveLine l = sim::parse_live_line(c.typed);
        EXPECT_EQ(l.kind, c.kind);
        if (c.kind == LiveLine::Kind::action) {
            EXPECT_EQ(l.action.text, c.action_or_error);
            EXPECT_EQ(l.action.at, 0);
        }
        if (c.kind == LiveLine::Kind::error) {
            EXPECT_EQ(l.error, c.action_or_error);
        }
    }
}

class Live : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(::pipe(fds), 0);
        rover.radio.boot();
    }
    void TearDown() override {
        if (fds[0] >= 0) ::close(fds[0]);
        if (fds[1] >= 0) ::close(fds[1]);
    }
    // Types `text` into the run's input.
    void type(const std::string& text) { ASSERT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size())); }
    void end_input() {
        ::close(fds[1]);
        fds[1] = -1;
    }
    Time time_of(const std::string& source, const std::string& text) const {
        for (const auto& e : rover.timeline.entries()) {
            if (e.source == source && e.text == text) return e.time;
        }
        return -1;
    }
    bool console_has(const std::string& text) const {
        for (const auto& e : rover.timeline.entries()) {
            if (e.source == "console" && e.text.find(text) != std::string::npos) return true;
        }
        return false;
    }

    sim::Rover rover{sim::engine_maker(sim::EngineKind::Host)};
    int fds[2] = {-1, -1};
};

TEST_F(Live, LinesAreAppliedAtTheSimulatedTimeTheyAreRead) {
    // Fast: the pacing waits little, and nothing here depends on how long it waits.
    sim::LiveRun live(rover, {1000.0, 10 * kMillisecond, std::nullopt});
    std::vector<std::pair<std::string, std::string>> refused;
    live.read_lines(fds[0], [&](const std::string& l, const std::string& why) { refused.emplace_back(l, why); });
    auto ended = live.run([&](sim::Rover& r) {
        if (r.now() == 1 * kSecond) type("lidar distance 60\nD2\n");
        if (r.now() == 3 * kSecond) type("radio bytes FF\nbogus\n");
        if (r.now() == 4 * kSecond) end_input();
    });
    EXPECT_EQ(ended, sim::LiveRun::Ended::input_closed);
    EXPECT_EQ(rover.now(), 4 * kSecond);
    EXPECT_EQ(time_of("ground", "ground -> air: D2"), 1 * kSecond);
    EXPECT_EQ(time_of("radio", "radio -> rover: radio_rx  D2"), 1 * kSecond + kAirOneByte);
    EXPECT_TRUE(console_has("Current distance from target is 60 cm")) << "the distance set with D2 is the one read";
    EXPECT_EQ(time_of("radio", "radio -> rover (injected bytes): FF"), 3 * kSecond);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].first, "bogus");
    EXPECT_EQ(refused[0].second, "unknown action 'bogus'");
}

TEST_F(Live, TheRunEndsAtItsTimeAtQuitOrWhenStopped) {
    {
        sim::LiveRun live(rover, {1000.0, 10 * kMillisecond, 500 * kMillisecond});
        live.read_lines(fds[0], {});
        EXPECT_EQ(live.run({}), sim::LiveRun::Ended::time);
        EXPECT_EQ(rover.now(), 500 * kMillisecond);
    }
    {
        sim::LiveRun live(rover, {1000.0, 10 * kMillisecond, std::nullopt});
        live.read_lines(fds[0], {});
        auto ended = live.run([&](sim::Rover& r) {
            if (r.now() == 700 * kMillisecond) type("D1\nquit\nD2\n");
        });
        EXPECT_EQ(ended, sim::LiveRun::Ended::quit);
        EXPECT_EQ(rover.now(), 700 * kMillisecond);
    }
    {
        volatile std::sig_atomic_t stop = 0;
        sim::LiveRun live(rover, {1000.0, 10 * kMillisecond, std::nullopt});
        auto ended = live.run(
            [&](sim::Rover& r) {
                if (r.now() == 900 * kMillisecond) stop = 1;
            },
            &stop);
        EXPECT_EQ(ended, sim::LiveRun::Ended::stopped);
        EXPECT_EQ(rover.now(), 900 * kMillisecond);
    }
}

TEST_F(Live, AScenarioRunsAlongsideAndItsEndEndsTheRun) {
    sim::ScenarioError error{};
    auto scenario = sim::parse_scenario_text("at 300ms ground send D1\nat 1.2s end\n", error);
    ASSERT_TRUE(scenario);
    sim::LiveRun live(rover, {1000.0, 10 * kMillisecond, std::nullopt});
    live.schedule(*scenario);
    EXPECT_EQ(live.run({}), sim::LiveRun::Ended::time);
    EXPECT_EQ(rover.now(), 1200 * kMillisecond);
    EXPECT_EQ(time_of("ground", "ground -> air: D1"), 300 * kMillisecond);
    EXPECT_EQ(time_of("radio", "radio -> rover: radio_rx  D1"), 300 * kMillisecond + kAirOneByte);
}

// Flight mode with reports: the firmware echoes each GGA sentence up to its capture, then is
// quiet for a while before its next line. The same scenario run live and as a batch gives the
// same console lines at the same times, such a half line among them as a line of its own.
TEST_F(Live, ALiveRunAndABatchRunSplitTheConsoleTheSameWay) {
    const char* text = "at 0s gps fix 5129.3051 N 00007.6543 W 41.7\nat 1s ground send AF\nat 9s end\n";
    sim::ScenarioError error{};
    auto scenario = sim::parse_scenario_text(text, error);
    ASSERT_TRUE(scenario);
    auto console_lines = [](const sim::Rover& r) {
        std::vector<std::pair<Time, std::string>> lines;
        for (const auto& e : r.timeline.entries()) {
            if (e.source == "console") lines.emplace_back(e.time, e.text);
        }
        return lines;
    };
    sim::LiveRun live(rover, {1000.0, 10 * kMillisecond, std::nullopt});
    live.schedule(*scenario);
    ASSERT_EQ(live.run({}), sim::LiveRun::Ended::time);
    sim::Rover batch{sim::engine_maker(sim::EngineKind::Host)};
    batch.radio.boot();
    sim::run_scenario(batch, *scenario, 9 * kSecond);
    const auto lines = console_lines(rover);
    EXPECT_EQ(lines, console_lines(batch));
    bool half_line = false;
    for (const auto& l : lines) half_line |= l.second == "$GPGGA,093015.000,5129.3051,N,00007.6543,W,";
    EXPECT_TRUE(half_line) << "the echo of the sentence captured, ended by the quiet after it";
}

// A firmware call is given up at the run's end, live as in a batch run: a busy range finder
// keeps readLidar polling for its 25 ms time-out, past the run's end 10 ms after the call. Both
// runs stop there (the emulator at the instruction that reaches it), with the same timeline.
// A live run with no end gives the call its time-out: it returns, and the run goes on.
TEST(LiveCall, ACallIsCutShortByTheRunsEndAsInABatchRun) {
    REQUIRE_EMULATED_IMAGES();
    sim::ScenarioError error{};
    auto scenario = sim::parse_scenario_text("at 0s lidar stuck on\nat 1s call readLidar\n", error);
    ASSERT_TRUE(scenario);
    const Time end = 1010 * kMillisecond;
    // The timeline as its reader gets it: in time order, equal times as entered.
    auto timeline = [](const sim::Rover& r) {
        std::vector<std::pair<Time, std::string>> all;
        for (const auto& e : r.timeline.entries()) all.emplace_back(e.time, e.source + " " + e.text);
        std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        return all;
    };
    auto time_of = [](const std::vector<std::pair<Time, std::string>>& lines, const std::string& text) {
        for (const auto& l : lines) {
            if (l.second == text) return l.first;
        }
        return Time{-1};
    };
    const std::string call = "scenario call readLidar", cut = call + " cut short by the end of the run";
    // The emulator stops at the first instruction at or after a time it is given.
    auto near = [](Time t, Time at) { return t >= at && t < at + sim::kMicrosecond; };

    sim::Rover batch{sim::engine_maker(sim::EngineKind::Emulator)};
    sim::run_scenario(batch, *scenario, end);
    sim::Rover live_rover{sim::engine_maker(sim::EngineKind::Emulator)};
    sim::LiveRun live(live_rover, {1000.0, 10 * kMillisecond, end});
    live.schedule(*scenario);
    EXPECT_EQ(live.run({}), sim::LiveRun::Ended::time);
    EXPECT_EQ(live_rover.now(), batch.now());
    EXPECT_TRUE(near(live_rover.now(), end)) << live_rover.now();
    const auto lines = timeline(live_rover);
    EXPECT_EQ(lines, timeline(batch));
    EXPECT_TRUE(near(time_of(lines, call), 1 * kSecond)) << time_of(lines, call);
    EXPECT_EQ(time_of(lines, cut), live_rover.now());

    sim::Rover open{sim::engine_maker(sim::EngineKind::Emulator)};
    sim::LiveRun until_told(open, {1000.0, 10 * kMillisecond, std::nullopt});
    until_told.schedule(*scenario);
    volatile std::sig_atomic_t stop = 0;
    auto ended = until_told.run(
        [&](sim::Rover& r) {
            if (r.now() >= 1100 * kMillisecond) stop = 1;
        },
        &stop);
    EXPECT_EQ(ended, sim::LiveRun::Ended::stopped);
    EXPECT_TRUE(near(open.now(), 1100 * kMillisecond)) << open.now();
    const auto open_lines = timeline(open);
    EXPECT_TRUE(near(time_of(open_lines, call), 1 * kSecond)) << time_of(open_lines, call);
    for (const auto& l : open_lines) EXPECT_EQ(l.second.find("cut short"), std::string::npos) << l.second;
}

// The live rover: its radio module booted with it unless a scenario says when, and the
// pseudo-terminals asked for, the console's carrying the rover's console bytes out.
TEST(LiveRover, BootsTheRadioWithoutAScenarioAndOpensThePseudoTerminalsAskedFor) {
    struct Case {
        sim::LiveRover::Wiring wiring;
        bool boots;
    };
    const std::vector<Case> cases = {
        {{false, false, false}, true},
        {{false, false, true}, false},
        {{true, true, false}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.wiring.ground_pty) + std::to_string(c.wiring.console_pty) +
                     std::to_string(c.wiring.scenario));
        sim::LiveRover live(sim::engine_maker(sim::EngineKind::Host), {}, c.wiring);
        bool reset = false;
        for (const auto& e : live.rover.timeline.entries()) reset |= e.source == "radio" && e.text == "radio: reset";
        EXPECT_EQ(reset, c.boots);
        EXPECT_EQ(live.ground_pty() != nullptr, c.wiring.ground_pty);
        EXPECT_EQ(live.console_pty() != nullptr, c.wiring.console_pty);
        if (!live.console_pty()) continue;
        int fd = ::open(live.console_pty()->path().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(fd, 0) << live.console_pty()->path();
        live.to_console_pty("Configure UART Complete \r\n");
        std::string got;
        char buffer[64];
        pollfd ready{fd, POLLIN, 0};
        // The wall-clock limit only ends a test that would hang.
        while (got.size() < 26 && ::poll(&ready, 1, 2000) > 0) {
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            got.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
        EXPECT_EQ(got, "Configure UART Complete \r\n");
    }
}

}  // namespace
