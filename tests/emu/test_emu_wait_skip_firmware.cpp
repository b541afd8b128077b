// The firmware images on the emulator with and without skipping repetitions of waits: the same
// scenario gives the same console, radio and ground bytes, the same motions, servo frames and
// register writes at the same simulated times, the same handler entries and instruction
// counts. And the waits the firmware spends its time in are the ones found in its code: the
// main loop, the console's transmitter polls, the I2C event waits, the delays, the time-outs.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "emu/elf_image.h"
#include "emu/emu_engine.h"
#include "emu/wait_skip.h"
#include "emu_guard.h"
#include "support/fixtures.h"

namespace {

using support::kMillisecond;
using support::kSecond;
using sim::FirmwareBuild;
using sim::Time;

using Handler = std::tuple<Time, int, int, bool, std::uint32_t, int>;
using Write = std::tuple<Time, std::uint32_t, std::uint32_t>;
using Motion = std::tuple<Time, int>;

struct Trace {
    std::string console, radio;
    std::vector<std::tuple<Time, std::vector<std::uint8_t>>> ground;
    std::vector<Motion> motions;
    std::vector<std::tuple<Time, Time>> frames;  // rise, width
    std::vector<Write> writes;                   // every SFR write that changed the chip
    std::vector<Handler> handlers;
    std::vector<std::vector<std::uint64_t>> handler_instructions;
    std::uint64_t instructions = 0, main_instructions = 0, skipped = 0;
    std::size_t faults = 0;
    std::string halt;
};

support::ScriptedRover rover_on_emulator(const std::string& scenario_text, const FirmwareBuild& build, bool skipping) {
    sim::ScenarioError error{};
    auto scenario = sim::parse_scenario_text(scenario_text, error);
    EXPECT_TRUE(scenario) << "scenario line " << error.line << ": " << error.message;
    auto make = [skipping](sim::Chip& chip, const FirmwareBuild& b) {
        auto engine = std::make_unique<sim::EmuEngine>(chip, sim::image_path(b));
        engine->set_wait_skipping(skipping);
        return engine;
    };
    return support::ScriptedRover{std::make_unique<sim::Rover>(make, build), scenario.value_or(sim::Scenario{})};
}

Trace run(const std::string& scenario, const FirmwareBuild& build, Time until, bool skipping) {
    auto r = rover_on_emulator(scenario, build, skipping);
    Trace t;
    // The observer hears each write before it takes effect; whether it changed the chip shows
    // in the bus's count of changes at the next write (or at the end).
    std::vector<std::uint64_t> changes_before;
    r->chip.bus.write_observer = [&](std::uint32_t addr, std::uint32_t value) {
        t.writes.emplace_back(r->now(), addr, value);
        changes_before.push_back(r->chip.bus.changes());
    };
    r->engine().handler_observer = [&](const sim::HandlerEvent& e) {
        t.handlers.emplace_back(e.time, e.vector, e.priority, e.entry, e.address.value_or(0), e.register_set.value_or(-1));
    };
    r.run_until(until);
    r->chip.bus.write_observer = nullptr;
    r->engine().handler_observer = nullptr;
    changes_before.push_back(r->chip.bus.changes());
    std::vector<Write> changed;
    for (std::size_t i = 0; i < t.writes.size(); ++i) {
        if (changes_before[i + 1] != changes_before[i]) changed.push_back(t.writes[i]);
    }
    t.writes = std::move(changed);
    t.console = r->console();
    t.radio = r->radio_tx();
    for (const auto& p : r->ground.packets()) t.ground.emplace_back(p.end, p.payload);
    for (const auto& m : r->motors.settled_motions()) t.motions.emplace_back(m.time, static_cast<int>(m.motion));
    for (const auto& f : r->servo.frames()) t.frames.emplace_back(f.rise, f.width);
    auto profile = r->engine().instruction_profile();
    for (const auto& [vector, h] : profile->handlers) t.handler_instructions.push_back(h.instructions);
    t.instructions = profile->total;
    t.main_instructions = profile->main;
    t.skipped = dynamic_cast<sim::EmuEngine&>(r->engine()).skipped_instructions();
    t.faults = r->chip.faults.all().size();
    if (r->engine().halted()) t.halt = r->engine().halt_reason();
    return t;
}

struct ScenarioCase {
    const char* name;
    FirmwareBuild build;
    std::string scenario;
    Time until;
    std::size_t min_ground_packets, min_motions;
    // The share of the instructions a run with skipping counts without running them, in
    // per mille at least (deterministic: the same image and scenario skip the same).
    std::uint64_t min_skipped_per_mille;
};

void PrintTo(const ScenarioCase& c, std::ostream* os) { *os << c.build.name() << ", " << c.name; }

class EmuWaitSkipFirmware : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(EmuWaitSkipFirmware, TheSameScenarioGivesTheSameRunWithSkippingAsWithout) {
    REQUIRE_EMULATED_IMAGES();
    const ScenarioCase& c = GetParam();
    const Trace with = run(c.scenario, c.build, c.until, true);
    const Trace without = run(c.scenario, c.build, c.until, false);
    ASSERT_EQ(without.halt, "");
    ASSERT_EQ(with.halt, "");
    EXPECT_EQ(without.skipped, 0u);
    EXPECT_GE(with.skipped * 1000, with.instructions * c.min_skipped_per_mille)
        << "the firmware mostly waits: " << with.skipped << " of " << with.instructions << " skipped";

    EXPECT_FALSE(without.radio.empty());
    EXPECT_EQ(with.console, without.console);
    EXPECT_EQ(with.radio, without.radio);
    ASSERT_GE(without.ground.size(), c.min_ground_packets);
    EXPECT_EQ(with.ground, without.ground);
    ASSERT_GE(without.motions.size(), c.min_motions);
    EXPECT_EQ(with.motions, without.motions);
    EXPECT_EQ(with.frames, without.frames);
    EXPECT_EQ(with.writes.size(), without.writes.size());
    EXPECT_TRUE(with.writes == without.writes) << "every SFR write that changed the chip, at the same time";
    EXPECT_EQ(with.handlers.size(), without.handlers.size());
    EXPECT_TRUE(with.handlers == without.handlers) << "every handler entered and left at the same time";
    EXPECT_EQ(with.handler_instructions, without.handler_instructions);
    EXPECT_EQ(with.instructions, without.instructions);
    EXPECT_EQ(with.main_instructions, without.main_instructions);
    EXPECT_EQ(with.faults, without.faults);
}

const std::string kBoot = "at 0s radio boot\n";

INSTANTIATE_TEST_SUITE_P(
    Scenarios, EmuWaitSkipFirmware,
    ::testing::Values(
        // Handshake (console lines: transmitter polls), a timed drive, the deploy drive with an
        // obstacle (lidar reads over I2C in the measure timer's handler, their event waits and
        // time-outs), idle main-loop passes in between.
        ScenarioCase{"drives", FirmwareBuild{"rover_firmware", "production"},
                     kBoot + "at 0s lidar distance 300\nat 1s ground send D1\nat 2.7s ground send D2\n"
                             "at 3.2s lidar distance 80\nat 3.8s lidar distance 250\n",
                     4500 * kMillisecond, 0, 3, 990},
        // Flight mode: the GPS capture and its time-out in the main loop, the 250 ms delay
        // before each report, receive windows with their time-outs, the servo alternation.
        ScenarioCase{"flight", FirmwareBuild{"rover_firmware_two", "production"},
                     kBoot + "at 0s gps fix 5129.3051 N 00007.6543 W 41.7\nat 1.5s ground send AF\n", 5 * kSecond, 1, 0, 990},
        // Continuous reception with the GPS receiver silent: the first capture times out.
        ScenarioCase{"capture_time_out", FirmwareBuild{"rover_firmware", "debug"}, kBoot + "at 0s gps off\n",
                     4500 * kMillisecond, 0, 0, 990}),
    [](const ::testing::TestParamInfo<ScenarioCase>& info) { return std::string(info.param.name); });

// The module's reception is re-armed ("radio rx 0") after each quiet time in which no packet
// came. The main loop notices that time-out within a pass, its repetitions skipped until
// then, across chip events, and with the skips of its other loop heads inside its own
// repetitions: every quiet time with no packet in it ends as long after the arm before it
// as the others (the second here after a packet heard at 30 s).
TEST(EmuWaitSkipQuietTime, EveryQuietTimeEndsAsLongAfterItsArmAsTheOthers) {
    REQUIRE_EMULATED_IMAGES();
    const std::string scenario = kBoot +
                                 "at 3s ground send D1\nat 3.5s radio silent on\nat 4.5s radio silent off\n"
                                 "at 30s ground send D1\n";
    for (const char* link : {"production", "debug"}) {
        auto r = support::scripted(scenario, FirmwareBuild{"rover_firmware", link}, sim::EngineKind::Emulator);
        r.run_until(55 * kSecond);
        ASSERT_FALSE(r->engine().halted()) << r->engine().halt_reason();
        std::vector<Time> arms;
        for (const auto& e : r->timeline.entries()) {
            if (e.source == "radio" && e.text == "rover -> radio: radio rx 0") arms.push_back(e.time);
        }
        std::vector<Time> quiet;  // the spacings of about 20 s: the quiet times
        for (std::size_t i = 1; i < arms.size(); ++i) {
            const Time gap = arms[i] - arms[i - 1];
            if (gap > 19 * kSecond && gap < 21 * kSecond) quiet.push_back(gap);
        }
        ASSERT_EQ(quiet.size(), 2u) << link << ": " << arms.size() << " arms";
        EXPECT_NEAR(quiet[1], quiet[0], 50 * support::kMicrosecond) << link;
    }
}

// The loops the firmware waits in, found in each image where the source has them: heads of
// the main loop and of the polls, and the time-out tests on the core timer.
class EmuWaitSites : public ::testing::TestWithParam<FirmwareBuild> {};

TEST_P(EmuWaitSites, TheFirmwaresWaitsAreFoundInItsCode) {
    REQUIRE_EMULATED_IMAGES();
    const auto image = sim::ElfImage::load(sim::image_path(GetParam()));
    const auto sites = sim::emu::find_wait_sites(image);
    auto range = [&](const std::string& function) {
        auto f = image.find(function);
        EXPECT_TRUE(f) << function;
        return f ? std::pair{f->value, f->value + f->size} : std::pair{0u, 0u};
    };
    auto heads_in = [&](const std::string& function) {
        auto [begin, end] = range(function);
        int n = 0;
        for (std::uint32_t a : sites.loop_heads) n += a >= begin && a < end;
        return n;
    };
    auto tests_in = [&](const std::string& function) {
        auto [begin, end] = range(function);
        int n = 0;
        for (const auto& [read, t] : sites.comparisons) n += read >= begin && read < end;
        return n;
    };
    EXPECT_GE(heads_in("main"), 1) << "the main loop";
    EXPECT_GE(heads_in("console_write_byte"), 1) << "the wait for the transmitter (TRMT)";
    // putU1, putU2 and putU6 share one wait for room in the transmit buffer; delay_ms and
    // delay_us one busy-wait on the core timer; the I2C bus events one event wait.
    EXPECT_GE(heads_in("_ZN12_GLOBAL__N_18put_byteERKNS_8UartRegsEh"), 1) << "the wait for room in the transmit buffer";
    EXPECT_EQ(heads_in("_ZL15wait_core_ticksm"), 1) << "the delays' busy-wait";
    EXPECT_EQ(tests_in("_ZL15wait_core_ticksm"), 1) << "its loop's Count read; the start's is none";
    EXPECT_EQ(tests_in("_Z17watch_gps_capturev"), 1) << "the capture's time-out";
    EXPECT_EQ(tests_in("_ZN12_GLOBAL__N_114wait_for_eventEv"), 1) << "the bus events' time-out";
    EXPECT_GE(heads_in("_ZN12_GLOBAL__N_114wait_for_eventEv"), 1) << "the bus events' wait";
    EXPECT_GE(tests_in("_Z4LoRav"), 1) << "the link's answer time-outs";
}

INSTANTIATE_TEST_SUITE_P(Builds, EmuWaitSites, ::testing::ValuesIn(support::kAllBuilds),
                         [](const ::testing::TestParamInfo<FirmwareBuild>& info) {
                             std::string n = info.param.name();
                             for (char& ch : n) {
                                 if (ch == '-') ch = '_';
                             }
                             return n;
                         });

}  // namespace
