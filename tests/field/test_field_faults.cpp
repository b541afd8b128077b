// The rover as a flight team flies and drives it: scenarios of the operator's sequences
// (flight mode with a lost fix or a deploy drive, a short altitude, a drive stopped by a
// non-motion command, a module that resets, noise on the radio line), checked on what the
// operator sees: the ground station's packets, the motor pins and the console.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "emu_guard.h"
#include "support/field.h"
#include "support/fixtures.h"

namespace {

using support::count_of;
using support::first_event;
using support::kMillisecond;
using support::kSecond;
using support::Time;
using sim::EngineKind;
using sim::FirmwareBuild;
using sim::Motion;
using sim::RadioModule;
using support::bytes;
using support::heard;
using support::only_motion;
using support::received;
using support::report;

const std::string kNoPosition = "No GPS position available: report not sent\n\r";
const std::string kRestarted = "\t...LoRa module restarted: configuring it again...\n\r";
const std::string kHandshake = "mac pause\r\nradio set pwr 20\r\nradio set wdt 0\r\n";

using Run = support::BuildOnEngine;
using support::build_on_engine_name;

std::vector<Run> host_runs() {
    std::vector<Run> runs;
    for (const auto& b : support::kAllBuilds) runs.push_back({b, EngineKind::Host});
    return runs;
}

// The host runs of every build, and the emulated images of both variants' production links.
std::vector<Run> host_and_emu_runs() {
    std::vector<Run> runs = host_runs();
    runs.push_back({{"rover_firmware", "production"}, EngineKind::Emulator});
    runs.push_back({{"rover_firmware_two", "production"}, EngineKind::Emulator});
    return runs;
}

#define SKIP_WITHOUT_ENGINE(run)                                            \
    do {                                                                    \
        if ((run).engine == EngineKind::Emulator) REQUIRE_EMULATED_IMAGES(); \
    } while (0)

// ---- Position reports ------------------------------------------------------------------------

class PositionReports : public ::testing::TestWithParam<Run> {};

// The fix is lost before AF: no report goes out while there is no position (each transmit
// slot says so on the console and opens the receive window instead); once the fix is back,
// the reports carry the new position, never the old one.
TEST_P(PositionReports, NoReportWithoutAFixThenTheNewPositionOnly) {
    const FirmwareBuild& b = GetParam().build;
    auto r = support::scripted(
        "at 0s radio boot\n"
        "at 0s gps fix 5129.3051 N 00007.6543 W 41.7\n"
        "at 1.5s gps nofix\n"
        "at 3s ground send AF\n"
        "at 30s gps fix 4807.0380 N 01131.0000 E 45.4\n",
        b);
    r.run_until(30 * kSecond);
    EXPECT_TRUE(r->ground.packets().empty()) << "no position after 1.5 s, no report";
    EXPECT_EQ(r->radio_tx().find("radio tx"), std::string::npos);
    const int skipped = count_of(r->console(), kNoPosition);
    EXPECT_GE(skipped, 2);
    EXPECT_EQ(count_of(r->radio_tx(), "radio rx 333\r\n"), skipped) << "each skipped report opens a window";
    EXPECT_FALSE(first_event(*r, "radio", "invalid_param"));

    r.run_until(45 * kSecond);
    const auto reports = received(*r);
    ASSERT_GE(reports.size(), 1u) << "reports come again with the fix";
    for (const auto& p : reports) EXPECT_EQ(p, report(b, "4807.0380N01131.0000E", "45.4"));
    EXPECT_EQ(count_of(r->console(), kNoPosition), skipped) << "no more skipped reports once the fix is back";
}

// No fix from power-up: the all-zero payload never goes out (the module would refuse it).
TEST_P(PositionReports, NoFixFromPowerUpSendsNothing) {
    auto r = support::scripted("at 0s radio boot\nat 0s gps nofix time\nat 1s ground send AF\n", GetParam().build);
    r.run_until(20 * kSecond);
    EXPECT_TRUE(r->ground.packets().empty());
    EXPECT_EQ(r->radio_tx().find("radio tx"), std::string::npos);
    EXPECT_FALSE(first_event(*r, "radio", "invalid_param"));
    EXPECT_GE(count_of(r->console(), kNoPosition), 1);
    EXPECT_EQ(r->radio_tx(), kHandshake + "radio rx 0\r\n" + "radio rx 333\r\n" + "radio rx 333\r\n");
}

INSTANTIATE_TEST_SUITE_P(Builds, PositionReports, ::testing::ValuesIn(host_runs()), build_on_engine_name);

// Flight mode, then the deploy drive: the obstacle check holds priority 6 longer than UART6's
// receive FIFO lasts, but the DMA moves every character into the capture's ring meanwhile.
// Nothing is lost, every report the ground station receives is the GPS receiver's own
// position, whole, reports come during the drive, and after D3 as well.
class DeployDriveReports : public ::testing::TestWithParam<Run> {};

TEST_P(DeployDriveReports, EveryReportIsWholeAndReportsResumeAfterD3) {
    SKIP_WITHOUT_ENGINE(GetParam());
    const FirmwareBuild& b = GetParam().build;
    auto r = support::scripted(
        "at 0s radio boot\n"
        "at 0s lidar distance 300\n"
        "at 0s gps fix 5129.3051 N 00007.6543 W 41.7\n"
        "at 1s ground send AF\n"
        "at 4.2s ground send D2\n"
        "at 10s ground send D3\n",
        b, GetParam().engine);
    r.run_until(26 * kSecond);
    ASSERT_EQ(r->engine().halted() ? r->engine().halt_reason() : "", "");
    const Time d2 = heard(*r, "D2"), d3 = heard(*r, "D3");
    EXPECT_EQ(r->chip.uart6.bytes_lost_to_overrun(), 0u) << "the DMA keeps pace with the receiver";
    EXPECT_GE(count_of(r->console(), "Current distance from target is 300 cm"), 50) << "the drive ran";
    const auto whole = report(b, "5129.3051N00007.6543W", "41.7");
    const auto all = received(*r);
    ASSERT_GE(all.size(), 2u);
    for (std::size_t i = 0; i < all.size(); ++i) EXPECT_EQ(all[i], whole) << "report " << i;
    EXPECT_GT(received(*r, d2).size(), received(*r, d3).size()) << "a report during the drive";
    EXPECT_FALSE(received(*r, d3).empty()) << "a report after the drive was stopped";
    EXPECT_EQ(only_motion(*r, d3 + 20 * kMillisecond, r->now()), Motion::Off);
    EXPECT_GT(d3, d2);
}

INSTANTIATE_TEST_SUITE_P(Builds, DeployDriveReports, ::testing::ValuesIn(host_and_emu_runs()), build_on_engine_name);

struct ShortFieldCase {
    const char* name;
    FirmwareBuild build;
    const char* first_fix;   // scenario arguments of "gps fix"
    const char* second_fix;  // set after the first report
    std::string first, second;
};

void PrintTo(const ShortFieldCase& c, std::ostream* os) { *os << c.name; }

class ShortFields : public ::testing::TestWithParam<ShortFieldCase> {};

// Two hexadecimal digits per byte, so the module takes every report; a shorter capture after
// a longer one leaves zeros, not the longer one's tail.
TEST_P(ShortFields, EveryReportIsWholeBytesAndCarriesNoEarlierTail) {
    const ShortFieldCase& c = GetParam();
    auto r = support::scripted(std::string("at 0s radio boot\nat 0s gps fix ") + c.first_fix +
                                 "\nat 1s ground send AF\nat 2.6s gps fix " + c.second_fix + "\n",
                             c.build);
    r.run_until(18 * kSecond);
    EXPECT_FALSE(first_event(*r, "radio", "invalid_param"));
    const std::size_t n = static_cast<std::size_t>(c.build.payload_length());
    std::string first = c.first, second = c.second;
    first.resize(n, '\0');
    second.resize(n, '\0');
    ASSERT_EQ(received(*r).size(), 2u);
    EXPECT_EQ(received(*r)[0], bytes(first));
    EXPECT_EQ(received(*r)[1], bytes(second));
    const std::string tx = "radio tx " + RadioModule::hex(bytes(second)) + "\r\n";
    EXPECT_NE(r->radio_tx().find(tx), std::string::npos) << "2 x " << n << " digits";
    EXPECT_NE(r->console().find(tx), std::string::npos) << "echoed on the console";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShortFields,
    ::testing::Values(
        ShortFieldCase{"ShortAltitude", {"rover_firmware_two", "production"}, "5129.3051 N 00007.6543 W 41.7",
                       "5129.3051 N 00007.6543 W 5.2", "5129.3051N00007.6543W41.7", "5129.3051N00007.6543W5.2"},
        ShortFieldCase{"LongThenShortAltitude", {"rover_firmware_two", "production"},
                       "5129.3051 N 00007.6543 W 123.4", "4807.0380 N 01131.0000 E 5.2", "5129.3051N00007.6543W123",
                       "4807.0380N01131.0000E5.2"},
        ShortFieldCase{"ShortCoordinates", {"rover_firmware", "production"}, "5129.3051 N 00007.6543 W 41.7",
                       "5129.3 N 00007.6 W 41.7", "5129.3051N00007.6543W", "5129.3N00007.6W"},
        ShortFieldCase{"ShortCoordinatesDebugLink", {"rover_firmware_two", "debug"}, "5129.3051 N 00007.6543 W 41.7",
                       "5129.30 N 00007.65 W 41.7", "5129.3051N00007.6543W", "5129.30N00007.65W"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- A drive stopped by a command that starts no motion -------------------------------------

struct StopCase {
    std::uint8_t drive;    // D1 or D2
    std::uint8_t command;  // sent while it runs
    bool stops;            // the motors stop with the command
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << RadioModule::hex({c.drive}) << " then " << RadioModule::hex({c.command});
}

class DriveCutShort : public ::testing::TestWithParam<StopCase> {};

// Any command that halts the timers during a drive and starts no motion stops the motors too:
// nothing would end the drive or check for obstacles. An obstacle at 20 cm after the command
// must not matter. An unrecognised second character halts nothing and the drive goes on.
TEST_P(DriveCutShort, TheMotorsStopWithTheTimers) {
    const StopCase& c = GetParam();
    support::RadioRover bench;
    sim::Rover& r = bench.rover;
    r.lidar.set_distance(300);
    bench.command(c.drive);
    r.run_for(c.drive == 0xD1 ? 200 * kMillisecond : 600 * kMillisecond);
    const Time line = bench.command(c.command);
    r.lidar.set_distance(20);
    const std::size_t mark = r.console().size();
    r.run_for(3 * kSecond);
    EXPECT_TRUE(r.motors.faults().empty());
    if (c.stops) {
        EXPECT_EQ(only_motion(r, line + 20 * kMillisecond, r.now()), Motion::Off);
        EXPECT_EQ(r.console().find("Current distance", mark), std::string::npos) << "no obstacle check runs";
    } else {
        // D2 goes on: it meets the obstacle and turns.
        auto left = first_event(r, "motors", "left", line);
        EXPECT_TRUE(left);
    }
}

std::vector<StopCase> stop_cases() {
    std::vector<StopCase> cases;
    for (std::uint8_t drive : {0xD1, 0xD2}) {
        for (std::uint8_t command : {0xC1, 0xC2, 0xA1, 0xA2, 0xA5, 0xA9, 0xAD, 0xAF}) {
            cases.push_back({drive, command, true});
        }
    }
    cases.push_back({0xD2, 0xC3, false});
    cases.push_back({0xD2, 0xD4, false});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Commands, DriveCutShort, ::testing::ValuesIn(stop_cases()), [](const auto& info) {
    return RadioModule::hex({info.param.drive}) + "_then_" + RadioModule::hex({info.param.command});
});

// ---- The link through a module reset and noise on the line ----------------------------------

class ModuleReset : public ::testing::TestWithParam<Run> {};

// The module resets in continuous reception: its version line starts the handshake again and
// the link listens again; both D1 commands after it are obeyed.
TEST_P(ModuleReset, TheHandshakeRunsAgainAndLaterCommandsAreObeyed) {
    auto r = support::scripted("at 0s radio boot\nat 3s radio boot\nat 5s ground send D1\nat 10s ground send D1\n",
                             GetParam().build);
    r.run_until(13 * kSecond);
    EXPECT_EQ(r->radio_tx(), kHandshake + "radio rx 0\r\n" + kHandshake + "radio rx 0\r\nradio rx 0\r\nradio rx 0\r\n");
    EXPECT_EQ(count_of(r->console(), kRestarted), 1);
    for (Time sent : {5 * kSecond, 10 * kSecond}) {
        const Time t = heard(*r, "D1", sent);
        EXPECT_EQ(only_motion(*r, t + 20 * kMillisecond, t + 1500 * kMillisecond), Motion::Forward);
        EXPECT_EQ(only_motion(*r, t + 1560 * kMillisecond, t + 2 * kSecond), Motion::Off);
    }
}

// In flight mode: the module resets during a receive window; after the new handshake the link
// goes on alternating reports and windows.
TEST_P(ModuleReset, FlightModeGoesOnAfterTheNewHandshake) {
    const FirmwareBuild& b = GetParam().build;
    auto r = support::scripted(
        "at 0s radio boot\nat 0s gps fix 5129.3051 N 00007.6543 W 41.7\nat 1s ground send AF\nat 6s radio boot\n", b);
    r.run_until(30 * kSecond);
    EXPECT_EQ(count_of(r->console(), kRestarted), 1);
    EXPECT_EQ(count_of(r->radio_tx(), kHandshake), 2);
    const auto after = received(*r, 6 * kSecond);
    ASSERT_GE(after.size(), 1u) << "reports after the reset";
    for (const auto& p : after) EXPECT_EQ(p, report(b, "5129.3051N00007.6543W", "41.7"));
    EXPECT_EQ(r->global<int>("SWITCH_COMMAND"), 2);
}

INSTANTIATE_TEST_SUITE_P(Builds, ModuleReset, ::testing::ValuesIn(host_runs()), build_on_engine_name);

class HalfLineAtATimeOut : public ::testing::TestWithParam<Run> {};

// D3 is delivered at 1.827 s and the rover asks for the next reception (1.840 s) of a module
// that has just gone silent; a noise byte of no line follows. The answer's time-out (3.852 s
// on the image, 3.858 s on the host) drops the half line with the wait: the module, answering
// again, is asked once more, its "ok" is read as it is and the link listens from 3.876 s
// (3.870 s on the image) until D1, which is obeyed. Were the half line kept, "~ok" would be no
// answer: a second time-out, then "busy" once a second from a module already listening.
TEST_P(HalfLineAtATimeOut, OneTimeOutThenTheAnswerIsReadWholeAndTheLinkListensUntilD1) {
    SKIP_WITHOUT_ENGINE(GetParam());
    auto r = support::scripted(
        "at 0s radio boot\n"
        "at 1s ground send D3\n"
        "at 1.835s radio silent on\n"
        "at 1.9s radio bytes 7E\n"
        "at 2.5s radio silent off\n"
        "at 9s ground send D1\n",
        GetParam().build, GetParam().engine);
    r.run_until(12 * kSecond);
    ASSERT_EQ(r->engine().halted() ? r->engine().halt_reason() : "", "");
    const std::string timed_out = "\t...LoRa time-out waiting for the answer to radio rx 0...\n\r";
    EXPECT_EQ(count_of(r->console(), "time-out waiting"), 1) << r->console();
    EXPECT_NE(r->console().find(timed_out +
                                "[PIC32 -> LoRa]:\tradio rx 0\r\n"
                                "[LoRa -> PIC32]:\tok\r\n"
                                "\t...LoRa module waiting to receive...\n\r"),
              std::string::npos)
        << r->console();
    const auto time_out = first_event(*r, "console", "time-out waiting");
    const auto listening = first_event(*r, "console", "waiting to receive", 3 * kSecond);
    ASSERT_TRUE(time_out && listening);
    EXPECT_GE(*time_out, 3850 * kMillisecond);
    EXPECT_LT(*time_out, 3860 * kMillisecond);
    EXPECT_GE(*listening, 3865 * kMillisecond);
    EXPECT_LT(*listening, 3880 * kMillisecond);
    EXPECT_FALSE(first_event(*r, "radio", "radio -> rover: busy")) << "the module was never asked while listening";
    // One receive command at the handshake, one after D3, one after the time-out, one after D1.
    EXPECT_EQ(r->radio_tx(), kHandshake + "radio rx 0\r\nradio rx 0\r\nradio rx 0\r\nradio rx 0\r\n");
    const Time d1 = heard(*r, "D1", 9 * kSecond);
    EXPECT_LT(d1, 9900 * kMillisecond);
    EXPECT_EQ(only_motion(*r, 2 * kSecond, d1), Motion::Off);
    EXPECT_EQ(only_motion(*r, d1 + 10 * kMillisecond, d1 + 1500 * kMillisecond), Motion::Forward);
    EXPECT_EQ(only_motion(*r, d1 + 1560 * kMillisecond, r->now()), Motion::Off);
}

INSTANTIATE_TEST_SUITE_P(Builds, HalfLineAtATimeOut, ::testing::ValuesIn(host_and_emu_runs()), build_on_engine_name);

struct NoiseCase {
    const char* name;
    const char* hex;  // bytes on the radio line, no line feed unless written
    EngineKind engine;
};

void PrintTo(const NoiseCase& c, std::ostream* os) { *os << c.name << " (" << c.hex << ")"; }

class RadioNoise : public ::testing::TestWithParam<NoiseCase> {};

// Noise on the radio line in continuous reception, then two commands: both are obeyed.
TEST_P(RadioNoise, NoCommandIsLost) {
    const NoiseCase& c = GetParam();
    if (c.engine == EngineKind::Emulator) REQUIRE_EMULATED_IMAGES();
    auto r = support::scripted(std::string("at 0s radio boot\nat 1s radio bytes ") + c.hex +
                                 "\nat 2s ground send D1\nat 5s ground send A1\n",
                             FirmwareBuild{"rover_firmware_two", "production"}, c.engine);
    r.run_until(7 * kSecond);
    const Time d1 = heard(*r, "D1");
    EXPECT_EQ(only_motion(*r, d1 + 20 * kMillisecond, d1 + 1500 * kMillisecond), Motion::Forward);
    EXPECT_EQ(only_motion(*r, d1 + 1560 * kMillisecond, r->now()), Motion::Off);
    const Time a1 = heard(*r, "A1");
    bool rested_low = false;
    for (const auto& f : r->servo.frames()) {
        if (f.rise > a1 + 40 * kMillisecond) rested_low = f.width == 1807 * 800 * sim::kNanosecond;
    }
    EXPECT_TRUE(rested_low) << "A1 holds the servo at 1807";
    EXPECT_EQ(r->global<int>("lora_transceiver_state"), 5) << "listening again";
    EXPECT_EQ(count_of(r->console(), "Unexpected Command"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Bytes, RadioNoise,
    ::testing::Values(NoiseCase{"Backspace", "08", EngineKind::Host}, NoiseCase{"Letter", "78", EngineKind::Host},
                      NoiseCase{"HighByte", "FF", EngineKind::Host},
                      NoiseCase{"LetterR", "52", EngineKind::Host}, NoiseCase{"LoneCarriageReturn", "0D", EngineKind::Host},
                      NoiseCase{"SeveralBytes", "78FF0852", EngineKind::Host},
                      NoiseCase{"AnEmptyLine", "0D0A", EngineKind::Host},
                      NoiseCase{"GarbageLine", "E0FF0D0A", EngineKind::Host},
                      NoiseCase{"BackspaceOnTheImage", "08", EngineKind::Emulator},
                      NoiseCase{"GarbageLineOnTheImage", "E0FF0D0A", EngineKind::Emulator}),
    [](const auto& info) { return std::string(info.param.name); });

// A line in reception that is not a reception line puts the module back to listening; the
// module, still listening, answers "busy": in continuous reception that is listening, so the
// link asks nothing more until the quiet check, 20 s on. The command that arrives meanwhile
// is obeyed, and the link listens again.
TEST(RadioNoise, ABusyAnswerInContinuousReceptionIsTakenAsListening) {
    auto r = support::scripted("at 0s radio boot\nat 1s radio line hello\nat 3.5s ground send D1\n",
                             FirmwareBuild{"rover_firmware", "production"});
    r.run_until(6 * kSecond);
    const auto busy = first_event(*r, "radio", "radio -> rover: busy");
    ASSERT_TRUE(busy);
    const Time d1 = heard(*r, "D1");
    const auto next = first_event(*r, "radio", "rover -> radio: radio rx 0", *busy + 1);
    ASSERT_TRUE(next);
    EXPECT_GT(*next, d1) << "no command between the busy answer and the reception line";
    int busy_answers = 0;
    for (const auto& e : r->timeline.entries()) busy_answers += e.text == "radio -> rover: busy";
    EXPECT_EQ(busy_answers, 1);
    EXPECT_EQ(only_motion(*r, d1 + 20 * kMillisecond, d1 + 1500 * kMillisecond), Motion::Forward);
    EXPECT_EQ(r->global<int>("lora_transceiver_state"), 5);
}

}  // namespace
