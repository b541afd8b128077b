// Flight mode on the virtual rover, end to end: AF from the ground, transmissions of each fresh
// GPS capture alternating with receive windows, the payload's hexadecimal text, the fall-back
// to continuous reception on A5, and the main loop's time-out on a receiver without a fix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/bench.h"

namespace {

using bench::build_name;
const std::vector<sim::FirmwareBuild>& kBuilds = bench::kAllBuilds;
using bench::count_of;
using bench::first_event;
using bench::kMicrosecond;
using bench::kMillisecond;
using bench::kSecond;
using bench::Time;
using sim::FirmwareBuild;
using sim::RadioModule;

constexpr std::uint32_t kIec2 = 0xBF881080, kIec2Clr = kIec2 + 4, kIec2Set = kIec2 + 8;
constexpr std::uint32_t kU6RxIe = 1u << 7;
constexpr std::uint32_t kU2TxReg = 0xBF806820;
constexpr std::uint32_t kT3Con = 0xBF800A00, kT4Con = 0xBF800C00, kTimerOn = 1u << 15;
constexpr Time kCaptureTimeout = 3500 * kMillisecond;
constexpr Time kTransmitDelay = 250 * kMillisecond;

const std::string kHandshake = "mac pause\r\nradio set pwr 20\r\nradio set wdt 0\r\n";
const std::string kTimedOut = "GPS position capture timed out: no GGA sentence with a position\n\r";

std::vector<std::uint8_t> bytes(const std::string& s) { return {s.begin(), s.end()}; }
std::string text(const std::vector<std::uint8_t>& b) { return {b.begin(), b.end()}; }

// What a capture of this fix stores in a payload of `length` characters.
std::string position(int length, const std::string& lat_ns_lon_ew, const std::string& altitude) {
    return length == 25 ? lat_ns_lon_ew + altitude : lat_ns_lon_ew;
}

// The arming and disarming of the GPS capture and the first byte of each "radio tx" command,
// seen as the firmware writes them.
struct LinkWatch {
    std::vector<Time> armed, disarmed, transmit;

    void attach(sim::Rover& rover) {
        rover.chip.bus.write_observer = [this, &rover](std::uint32_t addr, std::uint32_t value) {
            if (addr == kIec2Set && (value & kU6RxIe)) armed.push_back(rover.now());
            if (addr == kIec2Clr && (value & kU6RxIe)) disarmed.push_back(rover.now());
            if (addr == kU2TxReg) {
                line += static_cast<char>(value);
                if (line == "r") line_start = rover.now();
                if (line == "radio tx") transmit.push_back(line_start);
                if (value == '\n') line.clear();
            }
        };
    }

    std::string line;
    Time line_start = 0;
};

// Runs until the timeline shows `text` from `source` after `after`; the time of that entry.
Time run_until_event(bench::ScriptedRover& r, const std::string& source, const std::string& text, Time after,
                     Time limit) {
    for (;;) {
        if (auto t = first_event(*r, source, text, after)) return *t;
        if (r->now() >= limit) {
            ADD_FAILURE() << "no \"" << text << "\" from " << source << " by " << sim::to_seconds(limit) << " s";
            return limit;
        }
        r.run_until(std::min(limit, r->now() + 5 * kMillisecond));
    }
}

// Runs until the console bytes from offset `from` on contain `text`.
void run_until_console(bench::ScriptedRover& r, const std::string& text, std::size_t from, Time limit) {
    while (r->console().find(text, from) == std::string::npos) {
        if (r->now() >= limit) {
            ADD_FAILURE() << "no \"" << text << "\" on the console by " << sim::to_seconds(limit) << " s";
            return;
        }
        r.run_until(std::min(limit, r->now() + 5 * kMillisecond));
    }
}

class FlightMode : public ::testing::TestWithParam<FirmwareBuild> {};

// AF in continuous reception; a transmission of the capture that follows; a receive window in
// which the ground sends AF again (the next transmission waits for a capture made after it);
// a second window in which A5 brings back continuous reception.
TEST_P(FlightMode, TransmitsEachFreshCaptureBetweenReceiveWindowsUntilA5) {
    const int n = GetParam().payload_length();
    auto r = bench::scripted("at 0s radio boot\nat 250ms ground send AF", GetParam());
    r.run_until(200 * kMillisecond);  // past start-up and its interrupt configuration
    LinkWatch watch;
    watch.attach(*r);

    const Time first_tx = run_until_event(r, "radio", "rover -> radio: radio tx", 0, 3 * kSecond);
    // Captured by the arming that follows the transmission, then overwritten after AF.
    r->gps.set_fix("4807.0380", 'N', "01131.0000", 'E', "45.4");
    const Time window1 = run_until_event(r, "radio", "rover -> radio: radio rx 333", first_tx, 6 * kSecond);
    r->gps.set_fix("3346.1852", 'S', "15112.8410", 'E', "12.5");
    r->ground.send({0xAF});
    const Time second_tx = run_until_event(r, "radio", "rover -> radio: radio tx", window1, 10 * kSecond);
    const Time window2 = run_until_event(r, "radio", "rover -> radio: radio rx 333", second_tx, 14 * kSecond);
    r->ground.send({0xA5});
    run_until_event(r, "radio", "rover -> radio: radio rx 0", window2, 18 * kSecond);
    r.run_until(r->now() + 100 * kMillisecond);

    const std::string a = position(n, "5129.3051N00007.6543W", "41.7");
    const std::string c = position(n, "3346.1852S15112.8410E", "12.5");
    EXPECT_EQ(r->radio_tx(), kHandshake + "radio rx 0\r\n" + "radio tx " + RadioModule::hex(bytes(a)) + "\r\n" +
                                 "radio rx 333\r\n" + "radio tx " + RadioModule::hex(bytes(c)) + "\r\n" +
                                 "radio rx 333\r\n" + "radio rx 0\r\n");
    ASSERT_EQ(r->ground.packets().size(), 2u);
    EXPECT_EQ(text(r->ground.packets()[0].payload), a);
    EXPECT_EQ(text(r->ground.packets()[1].payload), c);
    EXPECT_EQ(r->global<int>("SWITCH_COMMAND"), 0);
    EXPECT_NE(r->console().find("[LoRa -> PIC32]:\tradio_rx  A5\r\n"), std::string::npos);

    // Each transmission begins 250 ms after the capture that resumed the main loop; the
    // rest is a few register accesses of the main loop (under 1 us).
    ASSERT_EQ(watch.transmit.size(), 2u);
    ASSERT_GE(watch.disarmed.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        auto completed = std::find_if(watch.disarmed.rbegin(), watch.disarmed.rend(),
                                      [&](Time t) { return t < watch.transmit[i]; });
        ASSERT_NE(completed, watch.disarmed.rend());
        EXPECT_GE(watch.transmit[i] - *completed, kTransmitDelay) << "transmission " << i;
        EXPECT_LT(watch.transmit[i] - *completed, kTransmitDelay + 1 * kMicrosecond) << "transmission " << i;
    }
    // AF armed the capture behind the second transmission once its packet had arrived.
    EXPECT_GT(*std::find_if(watch.armed.begin(), watch.armed.end(), [&](Time t) { return t > window1; }),
              window1 + 800 * kMillisecond);
    EXPECT_EQ(count_of(r->console(), kTimedOut), 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, FlightMode, ::testing::ValuesIn(kBuilds), build_name);

struct PayloadCase {
    const char* name;
    std::vector<std::uint8_t> payload;  // the first bytes; 'A' fills the rest
    std::string digits;                 // their hexadecimal text
    bool two_digits_a_byte = true;      // then the ground station hears the payload itself
};

class PayloadText : public ::testing::TestWithParam<PayloadCase> {};

// A payload written into totalAttempt before AF; the receiver is off, so the capture armed by
// AF times out and the link transmits the payload as it is.
TEST_P(PayloadText, IsWrittenWithPercentXOfEachSignedByte) {
    const FirmwareBuild two{"rover_firmware_two", "production"};
    auto r = bench::scripted("at 0s radio boot\nat 0s gps off\nat 250ms ground send AF", two);
    r.run_until(500 * kMillisecond);
    std::vector<std::uint8_t> payload = GetParam().payload;
    payload.resize(25, 'A');
    ASSERT_TRUE(r->engine().write_global("totalAttempt", payload.data(), payload.size()));
    run_until_event(r, "radio", "rover -> radio: radio tx", 0, 6 * kSecond);
    r.run_until(r->now() + 50 * kMillisecond);
    std::string fill;
    for (std::size_t i = GetParam().payload.size(); i < 25; ++i) fill += "41";
    const std::string line = "radio tx " + GetParam().digits + fill + "\r\n";
    EXPECT_EQ(r->radio_tx(), kHandshake + "radio rx 0\r\n" + line);
    EXPECT_NE(r->console().find(line), std::string::npos) << "echoed on the console after the command";
    EXPECT_EQ(count_of(r->console(), kTimedOut), 1) << "the capture armed by AF gave up first";
    if (GetParam().two_digits_a_byte) {
        r.run_until(r->now() + 2 * kSecond);
        ASSERT_EQ(r->ground.packets().size(), 1u);
        EXPECT_EQ(r->ground.packets()[0].payload, payload);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PayloadText,
    ::testing::Values(PayloadCase{"Printable", bytes("12.5"), "31322E35"},
                      PayloadCase{"HighBytesSignExtend", {0x80, 0xFF, 0x7F}, "FFFFFF80FFFFFFFF7F", false},
                      PayloadCase{"SmallBytesOneDigit", {0x10, 0x0F, 0x01}, "10F1", false}),
    [](const auto& info) { return std::string(info.param.name); });

// An all-zero payload (nothing ever captured): one '0' per byte, an odd number of digits, which
// the module refuses; the link gets back to its windows by its own time-out.
TEST(ZeroPayload, AllZeroPayloadGivesOneZeroDigitPerByteAndTheLinkRecovers) {
    const FirmwareBuild two{"rover_firmware_two", "production"};
    auto r = bench::scripted("at 0s radio boot\nat 0s gps off\nat 250ms ground send AF", two);
    const Time tx = run_until_event(r, "radio", "rover -> radio: radio tx", 0, 6 * kSecond);
    EXPECT_TRUE(first_event(*r, "radio", "rover -> radio: radio tx " + std::string(25, '0'), tx).has_value());
    EXPECT_TRUE(first_event(*r, "radio", "radio -> rover: invalid_param", tx).has_value());
    const Time window = run_until_event(r, "radio", "rover -> radio: radio rx 333", tx, tx + 6 * kSecond);
    EXPECT_EQ(r->radio_tx(), kHandshake + "radio rx 0\r\nradio tx " + std::string(25, '0') + "\r\nradio rx 333\r\n");
    EXPECT_TRUE(r->ground.packets().empty());
    // The capture time-out resumes the main loop, which drops the refusal and leaves the
    // transmission to the link's own answer time-out.
    EXPECT_GT(window, tx + kCaptureTimeout);
    EXPECT_EQ(count_of(r->console(), "\t...LoRa time-out waiting for the answer to radio tx...\n\r"), 1);
    EXPECT_EQ(count_of(r->console(), kTimedOut), 2)
        << "the capture armed by AF, then the one armed by the transmission";
}

// A receiver without a fix after the first capture: every later capture times out, the link
// sends the last position again and keeps opening receive windows, and the ground station's
// commands in those windows are obeyed.
class WithoutFix : public ::testing::TestWithParam<FirmwareBuild> {};

TEST_P(WithoutFix, CaptureTimesOutAndTheWindowsStillCarryA9D3AndA5) {
    const int n = GetParam().payload_length();
    auto r = bench::scripted("at 0s radio boot\nat 250ms ground send AF", GetParam());
    r.run_until(200 * kMillisecond);  // past start-up and its interrupt configuration
    LinkWatch watch;
    watch.attach(*r);
    const Time first_tx = run_until_event(r, "radio", "rover -> radio: radio tx", 0, 3 * kSecond);
    r->gps.set_no_fix(true);
    ASSERT_EQ(r->chip.bus.peek(kT3Con) & kTimerOn, kTimerOn) << "AF runs the flight-mode servo timer";

    // One window per command; each opens after the capture armed by the transmission before
    // it has timed out.
    Time after = first_tx;
    for (std::uint8_t command : {0xA9, 0xD3, 0xA5}) {
        const Time window = run_until_event(r, "radio", "rover -> radio: radio rx 333", after, after + 8 * kSecond);
        ASSERT_FALSE(watch.armed.empty());
        EXPECT_GE(window, watch.armed.back() + kCaptureTimeout);
        EXPECT_EQ(count_of(r->console(), kTimedOut), static_cast<int>(watch.disarmed.size()) - 1)
            << "one line per timed-out capture";
        EXPECT_FALSE(r->chip.bus.peek(kIec2) & kU6RxIe) << "disarmed";
        const std::size_t mark = r->console().size();
        r->ground.send({command});
        const std::string heard = "[LoRa -> PIC32]:\tradio_rx  " + RadioModule::hex({command}) + "\r\n";
        run_until_console(r, heard, mark, window + 2 * kSecond);
        if (command == 0xA9) {
            EXPECT_EQ(r->chip.bus.peek(kT3Con) & kTimerOn, 0u) << "A9 halted the servo timer";
        }
        if (command == 0xD3) {
            EXPECT_EQ(r->global<int>("SWITCH_MODE"), 4) << "D3 coasted the motors";
        }
        after = window + 1;
    }
    run_until_event(r, "radio", "rover -> radio: radio rx 0", after, after + 2 * kSecond);
    EXPECT_EQ(r->global<int>("SWITCH_COMMAND"), 0);
    EXPECT_EQ(r->global<int>("MEASURE_TIMER_CONDITION"), 4) << "A5's servo move";

    // Three transmissions, every one the position captured with the fix.
    const std::string a = position(n, "5129.3051N00007.6543W", "41.7");
    const std::string tx = "radio tx " + RadioModule::hex(bytes(a)) + "\r\n";
    EXPECT_EQ(r->radio_tx(), kHandshake + "radio rx 0\r\n" + tx + "radio rx 333\r\n" + tx + "radio rx 333\r\n" + tx +
                                 "radio rx 333\r\nradio rx 0\r\n");
    ASSERT_EQ(r->ground.packets().size(), 3u);
    for (const auto& p : r->ground.packets()) EXPECT_EQ(text(p.payload), a);
    EXPECT_EQ(text(r->global_bytes("totalAttempt", static_cast<std::size_t>(n))), a);

    // Each capture armed by a transmission is given up 3.5 s later by the main loop; it
    // polls the core timer between chip events, so the disarm comes within one servo frame
    // (20 ms) of the limit.
    ASSERT_EQ(watch.armed.size(), 4u) << "AF, then after each of three transmissions";
    ASSERT_EQ(watch.disarmed.size(), 4u) << "the fix capture, then three time-outs";
    for (std::size_t i = 1; i < 4; ++i) {
        EXPECT_GE(watch.disarmed[i] - watch.armed[i], kCaptureTimeout) << i;
        EXPECT_LT(watch.disarmed[i] - watch.armed[i], kCaptureTimeout + 20 * kMillisecond) << i;
    }
    EXPECT_EQ(count_of(r->console(), kTimedOut), 3);
}

INSTANTIATE_TEST_SUITE_P(Variants, WithoutFix,
                         ::testing::Values(FirmwareBuild{"rover_firmware", "production"},
                                           FirmwareBuild{"rover_firmware_two", "production"}),
                         build_name);

// rover_firmware arms a capture at start-up and keeps the link running while it waits: a
// receiver without a fix does not stop D3 in continuous reception. D3 arrives at about 2.33 s,
// inside D1's timed drive (1.08 s to 2.62 s), and ends it early.
TEST(NoFixContinuousReception, RoverFirmwareObeysD3) {
    auto r = bench::scripted(
        "at 0s radio boot\nat 0s gps nofix time\nat 250ms ground send D1\nat 1500ms ground send D3",
        {"rover_firmware", "production"});
    r.run_until(2450 * kMillisecond);
    EXPECT_TRUE(r->chip.bus.peek(kIec2) & kU6RxIe) << "the start-up capture is still waiting";
    EXPECT_NE(r->console().find("[LoRa -> PIC32]:\tradio_rx  D3\r\n"), std::string::npos);
    EXPECT_EQ(r->global<int>("SWITCH_MODE"), 4) << "coasting";
    EXPECT_EQ(r->chip.bus.peek(kT4Con) & kTimerOn, 0u) << "D1's timed drive halted";
    EXPECT_EQ(r->radio_tx(), kHandshake + "radio rx 0\r\nradio rx 0\r\nradio rx 0\r\n");
}

// As rover-sim runs a scenario file: the position reports show in the timeline.
TEST(FlightScenario, GroundStationTimelineShowsThePositionReports) {
    auto r = bench::scripted(
        "at 0s radio boot\n"
        "at 0s gps fix 5129.3051 N 00007.6543 W 41.7\n"
        "at 250ms ground send AF\n"
        "at 20s end\n",
        {"rover_firmware", "production"});
    r.run_until(20 * kSecond);
    const std::string report = "ground <- air: " + RadioModule::hex(bytes("5129.3051N00007.6543W")) +
                               " (\"5129.3051N00007.6543W\")";
    int reports = 0;
    for (const auto& e : r->timeline.entries()) {
        if (e.source == "ground" && e.text.rfind("ground <- air", 0) == 0) {
            EXPECT_EQ(e.text, report);
            ++reports;
        }
    }
    // The first report, then one after each empty 333-symbol window (10.9 s).
    EXPECT_EQ(reports, 2);
}

}  // namespace
