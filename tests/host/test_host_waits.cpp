// The host front-end's skipped passes: a delay or an I2C event wait whose passes are skipped
// ends at the very clock it ends at read by read (the engine's pass skipping off), its time-out
// still fires at its time, no skip jumps past an interrupt, and a main loop whose passes read
// nothing but memory runs the same without them. Run on a probe module of our own and on the
// real firmware.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "chip/chip.h"
#include "engines/engine_factory.h"
#include "host/host_engine.h"
#include "world/demonstration.h"
#include "world/rover.h"
#include "world/scenario.h"
#include "world/scenario_run.h"

namespace {

using sim::kMicrosecond;
using sim::kMillisecond;
using sim::kSysclkPeriod;
using sim::Time;

// bench/working_day.txt, the scenario the benchmark runs.
std::string read_working_day() {
    std::ifstream in(ROVER_WORKING_DAY);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

constexpr Time kEntry = sim::HostEngine::kInterruptEntryCycles * kSysclkPeriod;
constexpr Time kAccess = sim::HostEngine::kSfrAccessCycles * kSysclkPeriod;

// One power-up of the probe module, with every handler entry it makes.
struct Probe {
    explicit Probe(bool skipping) : engine(chip, ROVER_HOST_PROBE) {
        engine.set_pass_skipping(skipping);
        engine.handler_observer = [this](const sim::HandlerEvent& e) {
            if (e.entry) entries.push_back(e.time);
        };
    }
    void set(const char* symbol, std::uint32_t value) { ASSERT_TRUE(engine.write_global(symbol, &value, sizeof value)); }
    std::uint32_t get(const char* symbol) {
        std::uint32_t value = 0;
        EXPECT_TRUE(engine.read_global(symbol, &value, sizeof value));
        return value;
    }
    // Calls a probe function; returns how long it took in simulated time.
    Time call(const char* function) {
        Time before = chip.now();
        EXPECT_TRUE(engine.call(function)) << function;
        return chip.now() - before;
    }

    sim::Chip chip;
    sim::HostEngine engine;
    std::vector<Time> entries;
};

struct WaitCase {
    const char* name;
    const char* function;  // the probe function that waits
    const char* argument;  // its argument's global
    std::uint32_t value;
    bool timer;            // Timer 2 interrupts every 100 us during the wait
    Time shortest;         // the wait it asks for
    Time longest;          // and the latest it may end: its last pass, handlers, the calls' own accesses
    bool skips;            // whether there are passes to skip at all
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class Waits : public ::testing::TestWithParam<WaitCase> {};

// What a wait does, seen from outside: when it ends, when each handler entered, how many ran.
struct Outcome {
    Time took;
    std::vector<Time> entries;
    std::uint32_t runs;
    std::uint64_t skipped;
};

Outcome run_wait(const WaitCase& c, bool skipping) {
    Probe p(skipping);
    p.set("probe_period", 999);
    p.call("probe_setup_timer");
    if (c.timer) p.call("probe_start_timer");
    p.set(c.argument, c.value);
    Time took = p.call(c.function);
    return Outcome{took, p.entries, p.get("probe_timer_runs"), p.engine.wait_passes_skipped()};
}

TEST_P(Waits, EndsAtTheClockItEndsAtReadByRead) {
    const WaitCase& c = GetParam();
    Outcome skipped = run_wait(c, true);
    Outcome read_by_read = run_wait(c, false);
    EXPECT_EQ(skipped.took, read_by_read.took);
    EXPECT_EQ(skipped.entries, read_by_read.entries) << "every handler enters at the same clock";
    EXPECT_EQ(skipped.runs, read_by_read.runs);
    EXPECT_GE(skipped.took, c.shortest);
    EXPECT_LE(skipped.took, c.longest);
    EXPECT_EQ(read_by_read.skipped, 0u);
    if (c.skips) {
        EXPECT_GT(skipped.skipped, 0u) << "the wait was skipped through, not read through";
    } else {
        EXPECT_EQ(skipped.skipped, 0u);
    }
    if (c.timer) {
        // One handler run per 100 us period of the wait, give or take the one at either end.
        Time periods = c.shortest / (100 * kMicrosecond);
        EXPECT_GE(static_cast<Time>(skipped.runs), periods - 1);
        EXPECT_LE(static_cast<Time>(skipped.runs), periods + 1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Waits,
    ::testing::Values(
        WaitCase{"delay_ms_250", "probe_delay_ms", "probe_ms", 250, false, 250 * kMillisecond,
                 250 * kMillisecond + 200 * sim::kNanosecond, true},
        WaitCase{"delay_ms_250_under_a_timer", "probe_delay_ms", "probe_ms", 250, true, 250 * kMillisecond,
                 250 * kMillisecond + kMicrosecond, true},
        WaitCase{"delay_ms_1", "probe_delay_ms", "probe_ms", 1, false, kMillisecond,
                 kMillisecond + 200 * sim::kNanosecond, true},
        WaitCase{"delay_us_10", "probe_delay_us", "probe_us", 10, false, 10 * kMicrosecond,
                 10 * kMicrosecond + 200 * sim::kNanosecond, true},
        WaitCase{"delay_ms_0_one_pass", "probe_delay_ms", "probe_ms", 0, false, 0, 200 * sim::kNanosecond, false},
        // The I2C driver's wait for an event that never ends: it gives up after 1000 us.
        WaitCase{"i2c_event_that_never_ends", "probe_start_on_a_module_that_is_off", "probe_ms", 0, false,
                 1000 * kMicrosecond, 1000 * kMicrosecond + kMicrosecond, true},
        WaitCase{"i2c_event_that_never_ends_under_a_timer", "probe_start_on_a_module_that_is_off", "probe_ms", 0,
                 true, 1000 * kMicrosecond, 1000 * kMicrosecond + 2 * kMicrosecond, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Delays and I2C time-outs begun at each phase of the core timer's tick and of the wait's
// pass, delays of lengths around whole numbers of passes: each ends where its read-by-read
// twin ends.
TEST(WaitSkip, EndsAtTheSameClockFromEveryPhase) {
    auto took = [](const char* function, std::uint32_t nops, std::uint32_t us, bool skipping) {
        Probe p(skipping);
        p.set("probe_nops", nops);
        p.set("probe_us", us);
        return p.call(function);
    };
    for (std::uint32_t nops = 0; nops < 6; ++nops) {
        for (std::uint32_t us : {1u, 2u, 3u, 7u, 50u}) {
            EXPECT_EQ(took("probe_shifted_delay_us", nops, us, true), took("probe_shifted_delay_us", nops, us, false))
                << "delay_us(" << us << ") " << nops << " clocks later";
        }
        const char* i2c = "probe_shifted_start_on_a_module_that_is_off";
        EXPECT_EQ(took(i2c, nops, 0, true), took(i2c, nops, 0, false)) << "I2C time-out " << nops << " clocks later";
    }
}

TEST(I2cWait, GivesUpAtItsTimeOutAndResetsTheModule) {
    Probe p(true);
    Time took = p.call("probe_start_on_a_module_that_is_off");
    bool timed_out = false;
    ASSERT_TRUE(p.engine.read_global("i2c_timed_out", &timed_out, sizeof timed_out));
    EXPECT_TRUE(timed_out);
    EXPECT_GE(took, 1000 * kMicrosecond);
    EXPECT_LE(took, 1001 * kMicrosecond);
    EXPECT_TRUE(p.chip.i2c4.peek(sim::regmap::i2c::CON) & (1u << 15)) << "the driver turned the module back on";
}

// U1STA polled while Timer 2's match is due: the poll's skip stops at the match, and the
// handler enters there, as it would at the poll's next read.
TEST(PollSkip, StopsAtAnInterruptAndTakesItThere) {
    Probe p(true);
    p.set("probe_period", 49999);  // 5 ms
    p.call("probe_setup_timer");
    p.call("probe_start_timer");
    Time match = p.chip.timer2.next_match_time();
    ASSERT_GT(match, p.chip.now() + 4 * kMillisecond);
    p.call("probe_poll_until_timer");
    ASSERT_EQ(p.entries.size(), 1u);
    EXPECT_GE(p.entries[0], match + kEntry);
    EXPECT_LT(p.entries[0], match + kAccess + kEntry) << "taken at the first access at or after the match";
    EXPECT_EQ(p.get("probe_timer_runs"), 1u);
}

// main's delays, run in slices: each slice ends at the same clock, after the same delays,
// whether the passes are skipped or read, at the first access at or after the slice's end.
TEST(WaitSkip, StopsAtTheEndOfEachRunSlice) {
    const std::vector<Time> ends = {kMillisecond, 7 * kMillisecond + 12345, 7 * kMillisecond + 12346, 20 * kMillisecond};
    auto slices = [&](bool skipping) {
        Probe p(skipping);
        p.set("probe_ms", 3);
        std::vector<std::pair<Time, std::uint32_t>> seen;  // past the slice's end, delays done
        for (Time t : ends) {
            p.engine.run_until(t);
            seen.emplace_back(p.chip.now() - t, p.get("probe_delays_done"));
        }
        return seen;
    };
    auto skipped = slices(true);
    EXPECT_EQ(skipped, slices(false));
    for (const auto& [past, done] : skipped) {
        EXPECT_GE(past, 0);
        EXPECT_LE(past, kAccess);
    }
    EXPECT_EQ(skipped.back().second, 6u) << "20 ms of 3 ms delays";
}

// The whole demonstration on the real firmware: the same bytes, timeline and handler entries,
// at the same picoseconds, with every wait's passes skipped or read.
TEST(WaitSkip, TheDemonstrationIsTheSameToThePicosecond) {
    struct Run {
        std::string console, radio;
        std::vector<std::pair<Time, std::string>> timeline;
        std::vector<std::pair<Time, int>> handlers;
        std::uint64_t skipped = 0, idle_skipped = 0;
    };
    auto demonstrate = [](bool skipping) {
        sim::Rover rover(sim::host_engine);
        auto& engine = dynamic_cast<sim::HostEngine&>(rover.engine());
        engine.set_pass_skipping(skipping);
        Run r;
        engine.handler_observer = [&](const sim::HandlerEvent& e) {
            if (e.entry) r.handlers.emplace_back(e.time, e.vector);
        };
        sim::ScenarioError error{};
        auto scenario = sim::parse_scenario_text(sim::kDemonstration, error);
        sim::run_scenario(rover, *scenario, 60 * sim::kSecond);
        r.console = rover.console();
        r.radio = rover.radio_tx();
        for (const auto& e : rover.timeline.entries()) r.timeline.emplace_back(e.time, e.source + " " + e.text);
        r.skipped = engine.wait_passes_skipped();
        r.idle_skipped = engine.idle_passes_skipped();
        return r;
    };
    Run skipped = demonstrate(true);
    Run read_by_read = demonstrate(false);
    EXPECT_GT(skipped.skipped, 0u);
    EXPECT_EQ(read_by_read.skipped + read_by_read.idle_skipped, 0u);
    EXPECT_EQ(skipped.console, read_by_read.console);
    EXPECT_EQ(skipped.radio, read_by_read.radio);
    EXPECT_EQ(skipped.timeline, read_by_read.timeline);
    EXPECT_EQ(skipped.handlers, read_by_read.handlers);
}

// The working day's first two minutes run in one piece and cut into slices of odd lengths (the
// bench pauses the firmware at each slice's end): the same bytes, timeline, motions, servo
// frames and handler entries, to the picosecond.
TEST(Slices, ARunInSlicesIsTheSameAsARunInOnePiece) {
    struct Run {
        std::string console, radio;
        std::vector<std::pair<Time, std::string>> timeline;
        std::vector<std::pair<Time, int>> handlers;
        std::vector<std::pair<Time, int>> motions;
        std::vector<std::pair<Time, Time>> frames;
    };
    const Time end = 120 * sim::kSecond;
    auto run = [&](Time slice) {
        sim::Rover rover(sim::host_engine);
        Run r;
        rover.engine().handler_observer = [&](const sim::HandlerEvent& e) {
            if (e.entry) r.handlers.emplace_back(e.time, e.vector);
        };
        sim::ScenarioError error{};
        auto scenario = sim::parse_scenario_text(read_working_day(), error);
        EXPECT_TRUE(scenario) << error.line << ": " << error.message;
        for (const auto& a : scenario->actions) {
            if (a.device) rover.chip.sched.at(a.at, [&rover, d = a.device] { d(rover); });
        }
        for (Time t = slice; t < end; t += slice) rover.engine().run_until(t);
        rover.run_until(end);
        r.console = rover.console();
        r.radio = rover.radio_tx();
        for (const auto& e : rover.timeline.entries()) r.timeline.emplace_back(e.time, e.source + " " + e.text);
        for (const auto& m : rover.motors.motion_changes()) r.motions.emplace_back(m.time, static_cast<int>(m.motion));
        for (const auto& f : rover.servo.frames()) r.frames.emplace_back(f.rise, f.width);
        return r;
    };
    Run whole = run(end);
    EXPECT_GT(whole.motions.size(), 100u);
    for (Time slice : {Time{123456789} * 1000, Time{7} * kMillisecond + 1}) {
        Run sliced = run(slice);
        EXPECT_EQ(sliced.console, whole.console) << "slices of " << slice << " ps";
        EXPECT_EQ(sliced.radio, whole.radio);
        EXPECT_EQ(sliced.timeline, whole.timeline);
        EXPECT_EQ(sliced.handlers, whole.handlers);
        EXPECT_EQ(sliced.motions, whole.motions);
        EXPECT_EQ(sliced.frames, whole.frames);
    }
}

}  // namespace

// The DMA controller writes a ring the probe's main loop waits on, reading nothing else, at the
// chip event of each byte's arrival on UART6 (the buffer's place given by platform_dma_address):
// the loop sees each byte there and then, its silent passes skipped or not, in one run piece.
namespace {
struct RingRun {
    std::vector<std::uint32_t> seen;  // core timer when the main loop saw bytes 0..3
    std::string ring;
    std::uint32_t address = 0;
};
}  // namespace

TEST(IdleSkip, AMainLoopReadingOnlyARingTheDmaFillsSeesEachByteAtItsArrival) {
    const std::vector<std::pair<Time, char>> arrivals = {
        {2 * kMillisecond, 'G'}, {2 * kMillisecond + 1042 * kMicrosecond, 'P'}, {7 * kMillisecond, 'S'}, {9 * kMillisecond, '!'}};
    auto watch = [&](bool skipping) {
        Probe p(skipping);
        p.set("probe_main_mode", 1);
        for (const auto& [at, byte] : arrivals) {
            p.chip.sched.at(at, [&p, b = byte] { p.chip.uart6.receive(static_cast<std::uint8_t>(b), p.chip.uart6.baud()); });
        }
        p.engine.run_until(10 * kMillisecond);
        RingRun r;
        r.seen.resize(4);
        EXPECT_TRUE(p.engine.read_global("probe_ring_seen", r.seen.data(), 16));
        char ring[4];
        EXPECT_TRUE(p.engine.read_global("probe_ring", ring, sizeof ring));
        r.ring.assign(ring, sizeof ring);
        r.address = p.get("probe_ring_address");
        EXPECT_TRUE(p.chip.faults.all().empty()) << sim::describe(p.chip.faults.all().front());
        return r;
    };
    const RingRun skipped = watch(true);
    const RingRun read_by_read = watch(false);
    EXPECT_EQ(skipped.ring, "GPS!");
    EXPECT_LT(skipped.address, sim::regmap::kDataRam.size) << "a physical address in the chip's RAM";
    EXPECT_EQ(skipped.seen, read_by_read.seen);
    for (std::size_t k = 0; k < arrivals.size(); ++k) {
        const Time seen = static_cast<Time>(skipped.seen[k]) * sim::kCoreTimerTick;
        EXPECT_GE(seen + sim::kCoreTimerTick, arrivals[k].first) << "byte " << k;
        EXPECT_LE(seen, arrivals[k].first + kMicrosecond) << "byte " << k;
    }
}
