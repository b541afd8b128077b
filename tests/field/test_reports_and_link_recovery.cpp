// Field faults of the second round, as the operator meets them: a GGA sentence cut short, a
// receiver that writes more decimals than the report holds, a module that swallows a
// reception line or stops answering, noise that holds a reception line of its own, a busy
// module when a report is due, and a deploy drive given during a timed drive. Each is a
// scenario in; the ground station's packets, the motors and the console out, on both variants
// and (where the image is involved) on the emulator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu_guard.h"
#include "support/field.h"
#include "support/fixtures.h"

namespace {

using support::count_of;
using support::first_event;
using support::heard;
using support::kMillisecond;
using support::kSecond;
using support::only_motion;
using support::received;
using support::report;
using support::Time;
using sim::EngineKind;
using sim::FirmwareBuild;
using sim::Motion;

using Run = support::BuildOnEngine;

const std::vector<Run> kBothVariantsBothEngines = {
    {{"rover_firmware", "production"}, EngineKind::Host},
    {{"rover_firmware_two", "production"}, EngineKind::Host},
    {{"rover_firmware", "production"}, EngineKind::Emulator},
    {{"rover_firmware_two", "production"}, EngineKind::Emulator},
};

class Field : public ::testing::TestWithParam<Run> {
protected:
    void SetUp() override {
        if (GetParam().engine == EngineKind::Emulator) REQUIRE_EMULATED_IMAGES();
    }
    support::ScriptedRover scripted(const std::string& text) {
        return support::scripted(text, GetParam().build, GetParam().engine);
    }
};

// ---- Position reports ----------------------------------------------------------------------------

// A GGA sentence cut short, by its line end or by the receiver's power, is never joined to
// the next sentence: every report the ground receives is the receiver's whole fix.
TEST_P(Field, ACutShortSentenceNeverReachesTheGround) {
    for (const char* cut : {"at 3.6s gps line $GPGGA,093017.500,5129.30\n",  // the line ends after it
                            "at 4.15s gps off\nat 4.3s gps on\n"}) {           // power cut in a GGA
        auto r = scripted(std::string("at 0s radio boot\nat 0s gps fix 5129.3051 N 00007.6543 W 41.7\n"
                                      "at 2s ground send AF\n") +
                          cut + "at 19s end\n");
        r.run_until(19 * kSecond);
        const auto packets = received(*r);
        ASSERT_GE(packets.size(), 2u) << cut;
        for (const auto& p : packets) {
            EXPECT_EQ(p, report(GetParam().build, "5129.3051N00007.6543W", "41.7")) << cut;
        }
    }
}

// Five decimals, west then east: the ground tells the two apart; the altitude of five digits
// keeps its integer part, the latitude giving up a decimal for it.
TEST_P(Field, LongFieldsKeepTheHemispheresAndTheAltitude) {
    auto r = scripted(
        "at 0s radio boot\nat 0s gps fix 5129.30512 N 00007.65431 W 12345.6\nat 2s ground send AF\n"
        "at 20s gps fix 5129.30512 N 00007.65431 E 41.75\nat 60s end\n");
    r.run_until(60 * kSecond);
    const auto packets = received(*r);
    ASSERT_GE(packets.size(), 4u);
    const bool altitude = GetParam().build.payload_length() == 25;
    const auto west = support::bytes(altitude ? "5129.305N00007.6543W12345" : "5129.3051N00007.6543W");
    EXPECT_EQ(packets.front(), west);
    auto east = support::bytes(altitude ? "5129.3051N00007.6543E41.7" : "5129.3051N00007.6543E");
    EXPECT_EQ(packets.back(), east);
}

// Flight mode for 90 s, without a drive, with a deploy drive on a clear way (an obstacle check
// every 64 ms, about 12 ms at priority 6 each) and with the range finder stuck (each check
// waits out its time-out): the reports reach the ground at no less than 80 % of the rate
// without a drive, every one of them the receiver's whole fix, and nothing is lost at UART6.
TEST_P(Field, ReportsKeepComingDuringADeployDrive) {
    const std::string flight = "at 0s radio boot\nat 0s gps fix 5129.3051 N 00007.6543 W 41.7\n"
                               "at 0s lidar distance 150\nat 2s ground send AF\n";
    auto reports = [&](const std::string& drive) {
        auto r = scripted(flight + drive);
        r.run_until(92 * kSecond);
        EXPECT_EQ(r->chip.uart6.bytes_lost_to_overrun(), 0u) << drive;
        for (const auto& p : received(*r)) EXPECT_EQ(p, report(GetParam().build, "5129.3051N00007.6543W", "41.7"));
        if (!drive.empty()) {
            EXPECT_GT(count_of(r->console(), "Current distance from target is 150 cm") +
                          count_of(r->console(), "Range finder did not answer"),
                      1000)
                << "the drive ran to the end: " << drive;
        }
        return received(*r).size();
    };
    const std::size_t without = reports("");
    ASSERT_GE(without, 6u);
    for (const char* drive : {"at 6s ground send D2\n", "at 5s lidar stuck on\nat 6s ground send D2\n"}) {
        EXPECT_GE(reports(drive) * 5, without * 4) << drive;
    }
}

// ---- The link ------------------------------------------------------------------------------------

// The module takes a D1 off the air but its reception line is lost (silent for that second):
// it no longer listens. 20 s after its last line the link asks it to listen again; it answers
// "ok", and the D1 sent after that is obeyed. The swallowed D1 counts as not delivered.
TEST_P(Field, ASwallowedReceptionLineCostsAtMostTheQuietTime) {
    auto r = scripted(
        "at 0s radio boot\nat 0s gps off\nat 3s ground send D1\nat 3.5s radio silent on\n"
        "at 4.5s radio silent off\nat 10s ground send D1\nat 22s ground send D1\nat 26s end\n");
    r.run_until(26 * kSecond);
    ASSERT_EQ(r->ground.uplinks().size(), 3u);
    EXPECT_FALSE(r->ground.uplinks()[0].delivered) << "taken off the air, never handed to the rover";
    EXPECT_FALSE(r->ground.uplinks()[1].delivered) << "the module was not listening";
    EXPECT_TRUE(r->ground.uplinks()[2].delivered);
    // The quiet check: 20 s after "waiting to receive" (0.18 s), the receive command again.
    const auto check = first_event(*r, "radio", "rover -> radio: radio rx 0", 1 * kSecond);
    ASSERT_TRUE(check);
    EXPECT_GT(*check, 20 * kSecond);
    EXPECT_LT(*check, 20300 * kMillisecond);
    EXPECT_TRUE(first_event(*r, "radio", "radio -> rover: ok", *check));
    const Time d1 = heard(*r, "D1");
    EXPECT_GT(d1, 22 * kSecond);
    EXPECT_EQ(only_motion(*r, d1 + 20 * kMillisecond, d1 + 1500 * kMillisecond), Motion::Forward);
    EXPECT_EQ(only_motion(*r, 0, d1), Motion::Off);
}

// A module listening all along answers the quiet check "busy" and goes on listening: nothing
// is lost, and the command after the check is obeyed.
TEST_P(Field, AListeningModuleAnswersTheQuietCheckBusyAndLosesNothing) {
    auto r = scripted("at 0s radio boot\nat 0s gps off\nat 20.1s ground send D1\nat 23s end\n");
    r.run_until(23 * kSecond);
    const auto check = first_event(*r, "radio", "rover -> radio: radio rx 0", 1 * kSecond);
    ASSERT_TRUE(check);
    EXPECT_TRUE(first_event(*r, "radio", "radio -> rover: busy", *check));
    EXPECT_NE(r->console().find("[PIC32 -> LoRa]:\tradio rx 0\r\n[LoRa -> PIC32]:\tbusy\r\n"), std::string::npos);
    ASSERT_EQ(r->ground.uplinks().size(), 1u);
    EXPECT_TRUE(r->ground.uplinks()[0].delivered) << "the D1 was on the air when the check came";
    const Time d1 = heard(*r, "D1");
    EXPECT_EQ(only_motion(*r, d1 + 20 * kMillisecond, d1 + 1500 * kMillisecond), Motion::Forward);
}

// A module that stops answering altogether: the quiet check and its retry go unanswered, the
// link resets the module and runs the handshake again, retrying until the module answers; once
// it does, the rover is back in reception and obeys.
TEST_P(Field, AModuleThatAnswersNothingIsResetAndConfiguredAgain) {
    auto r = scripted("at 0s radio boot\nat 0s gps off\nat 5s radio silent on\nat 40s radio silent off\n"
                      "at 45s ground send D1\nat 48s end\n");
    r.run_until(48 * kSecond);
    const std::string console = r->console();
    EXPECT_EQ(count_of(console, "\t...LoRa time-out waiting for the answer to radio rx 0...\n\r"), 2) << console;
    EXPECT_EQ(count_of(console, "\t...LoRa module does not answer: resetting it...\n\r"
                                "[PIC32 -> LoRa]:\tradio rxstop\r\n[PIC32 -> LoRa]:\tsys reset\r\n"),
              1);
    // Back, the module was still listening from before its silence: it answers the handshake
    // "busy", and is reset again, then configured.
    EXPECT_EQ(count_of(console, "\t...LoRa module busy during configuration: resetting it...\n\r"), 1);
    const auto answered = first_event(*r, "radio", "rover -> radio: mac pause", 40 * kSecond);
    ASSERT_TRUE(answered) << "the handshake is retried until the module hears it";
    EXPECT_LT(*answered, 42100 * kMillisecond) << "within a retry period of the module's return";
    EXPECT_TRUE(first_event(*r, "console", "...LoRa configuration complete...", *answered));
    const Time d1 = heard(*r, "D1", 45 * kSecond);
    EXPECT_EQ(only_motion(*r, d1 + 20 * kMillisecond, d1 + 1500 * kMillisecond), Motion::Forward);
}

// Noise holding "radio_rx  D2" with no line end, glued before the module's real reception line
// of a D3: the rover obeys the D3 (stops) and starts no deploy drive.
TEST_P(Field, TheCommandIsTheLastReceptionOfTheLine) {
    auto r = scripted("at 0s radio boot\nat 0s gps off\nat 0s lidar distance 300\n"
                      "at 0.5s radio bytes 726164696f5f727820204432\nat 1s ground send D3\nat 3s end\n");
    r.run_until(3 * kSecond);
    EXPECT_NE(r->console().find("[LoRa -> PIC32]:\tradio_rx  D2radio_rx  D3\r\n"), std::string::npos);
    EXPECT_EQ(r->console().find("Current distance"), std::string::npos) << "no deploy drive";
    EXPECT_EQ(only_motion(*r, 0, r->now()), Motion::Off);
}

// A receive window ended early by a stray line: the report that follows meets "busy" and is
// sent again once the window's own end shows the module free; the ground receives it.
TEST_P(Field, ABusyAnswerToAReportIsRetriedWhenTheModuleIsFree) {
    auto r = scripted("at 0s radio boot\nat 0s gps fix 5129.3051 N 00007.6543 W 41.7\nat 1s ground send AF\n"
                      "at 9s radio line radio_err\nat 18s end\n");
    r.run_until(18 * kSecond);
    const auto busy = first_event(*r, "radio", "radio -> rover: busy", 9 * kSecond);
    ASSERT_TRUE(busy);
    const auto window_end = first_event(*r, "radio", "radio -> rover: radio_err", *busy);
    ASSERT_TRUE(window_end);
    const auto resent = first_event(*r, "radio", "rover -> radio: radio tx ", *window_end);
    ASSERT_TRUE(resent);
    EXPECT_LT(*resent - *window_end, 30 * kMillisecond) << "sent again as soon as the module is free";
    EXPECT_EQ(received(*r, *window_end).size(), 1u) << "the report reached the ground";
    EXPECT_EQ(received(*r, *window_end).front(), report(GetParam().build, "5129.3051N00007.6543W", "41.7"));
}

// A stray line ends a receive window early and the next report meets "busy" for seven seconds,
// the receiver moving meanwhile (9 s). The report that waited, and the next one after it, carry
// the new position: no report is older than the module's busy time.
TEST_P(Field, AReportThatWaitedForABusyModuleCarriesTheNewPosition) {
    auto r = scripted("at 0s radio boot\nat 0s gps fix 5129.3051 N 00007.6543 W 41.7\nat 1s ground send AF\n"
                      "at 7s radio line x\nat 9s gps fix 4807.0380 N 01131.0000 E 41.7\nat 31s end\n");
    r.run_until(31 * kSecond);
    const auto busy = first_event(*r, "radio", "radio -> rover: busy", 7 * kSecond);
    ASSERT_TRUE(busy);
    const auto moved = received(*r, 10 * kSecond);
    ASSERT_EQ(moved.size(), 2u) << "the report that waited and the next one";
    for (const auto& p : moved) EXPECT_EQ(p, report(GetParam().build, "4807.0380N01131.0000E", "41.7"));
}

// ---- Drives --------------------------------------------------------------------------------------

// D2 during a timed drive: Timer 4's count restarts, so the first obstacle check comes one
// check period (64.0256 ms) after the command, not after the count wraps through 65535.
TEST_P(Field, ADeployDriveGivenDuringATimedDriveChecksWithinOnePeriod) {
    auto r = scripted("at 0s radio boot\nat 0s gps off\nat 0s lidar distance 50\nat 2s ground send D1\n"
                      "at 2.9s ground send D2\nat 4.5s end\n");
    r.run_until(4500 * kMillisecond);
    const Time d2 = heard(*r, "D2");
    const auto check = first_event(*r, "console", "Current distance from target is 50 cm", d2);
    ASSERT_TRUE(check);
    // The reception line's end and the interpreter (about 7.6 ms), the period, the read and the
    // line's printing (about 11.6 ms).
    EXPECT_LT(*check - d2, 7600 * sim::kMicrosecond + 64026 * sim::kMicrosecond + 12 * kMillisecond);
    const auto left = first_event(*r, "motors", "left", d2);
    ASSERT_TRUE(left);
    EXPECT_LT(*left - *check, 1 * kMillisecond) << "turned away from the obstacle at once";
}

INSTANTIATE_TEST_SUITE_P(Runs, Field, ::testing::ValuesIn(kBothVariantsBothEngines), support::build_on_engine_name);

}  // namespace
