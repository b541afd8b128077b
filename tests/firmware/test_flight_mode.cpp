// Flight mode on the virtual rover, end to end: AF from the ground, transmissions of each fresh
// GPS capture alternating with receive windows, the payload's hexadecimal text, the fall-back
// to continuous reception on A5, and the skipped reports of a receiver without a fix.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "support/addresses.h"
#include "support/fixtures.h"

namespace {

using support::build_name;
const std::vector<sim::FirmwareBuild>& kBuilds = support::kAllBuilds;
using support::count_of;
using support::first_event;
using support::kMicrosecond;
using support::kMillisecond;
using support::kSecond;
using support::Time;
using sim::FirmwareBuild;
using sim::RadioModule;

namespace map = sim::regmap;
using support::reg::kIec2;
constexpr std::uint32_t kIec2Clr = kIec2 + support::reg::kClr, kIec2Set = kIec2 + support::reg::kSet;
constexpr std::uint32_t kU6RxIe = map::intc::mask_of(map::intc::irq::kU6Rx);
constexpr std::uint32_t kU2TxReg = support::reg::uart(2, map::uart::TXREG);
constexpr std::uint32_t kT3Con = support::reg::timer_con(3), kT4Con = support::reg::timer_con(4),
                        kTimerOn = map::timer::CON_ON;
constexpr Time kCaptureTimeout = 3500 * kMillisecond;
constexpr Time kTransmitDelay = 250 * kMillisecond;

const std::string kHandshake = "mac pause\r\nradio set pwr 20\r\nradio set wdt 0\r\n";
const std::string kNoPosition = "No GPS position available: report not sent\n\r";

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
Time run_until_event(support::ScriptedRover& r, const std::string& source, const std::string& text, Time after,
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
void run_until_console(support::ScriptedRover& r, const std::string& text, std::size_t from, Time limit) {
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
    auto r = support::scripted("at 0s radio boot\nat 250ms ground send AF", GetParam());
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
    EXPECT_EQ(count_of(r->console(), kNoPosition), 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, FlightMode, ::testing::ValuesIn(kBuilds), build_name);

struct PayloadCase {
    const char* name;
    std::vector<std::uint8_t> latitude;  // the bytes the receiver writes as its latitude field
};

class PayloadText : public ::testing::TestWithParam<PayloadCase> {};

// A GGA whose latitude field holds the case's bytes, the only one with a position: the report
// is its fields as captured, two upper-case hexadecimal digits a byte, zeros after the altitude.
TEST_P(PayloadText, IsTwoHexDigitsOfEachByte) {
    const FirmwareBuild two{"rover_firmware_two", "production"};
    auto r = support::scripted("at 0s radio boot\nat 0s gps nofix\nat 250ms ground send AF", two);
    run_until_event(r, "radio", "radio -> rover: radio_rx  AF", 0, 3 * kSecond);
    r.run_until(r->now() + 50 * kMillisecond);
    const std::string latitude(GetParam().latitude.begin(), GetParam().latitude.end());
    r->gps.send_raw_line("$GPGGA,093015.000," + latitude + ",N,00007.6543,W,1,09,0.95,41.7,M,47.0,M,,*00");
    run_until_event(r, "radio", "rover -> radio: radio tx", 0, 4 * kSecond);
    r.run_until(r->now() + 50 * kMillisecond);
    std::vector<std::uint8_t> payload = bytes(latitude + "N00007.6543W41.7");
    payload.resize(25, 0);
    std::string digits;
    for (std::uint8_t b : payload) {
        char pair[3];
        std::snprintf(pair, sizeof pair, "%02X", b);
        digits += pair;
    }
    const std::string line = "radio tx " + digits + "\r\n";
    EXPECT_EQ(r->radio_tx(), kHandshake + "radio rx 0\r\n" + line);
    EXPECT_NE(r->console().find(line), std::string::npos) << "echoed on the console after the command";
    r.run_until(r->now() + 2 * kSecond);
    ASSERT_EQ(r->ground.packets().size(), 1u);
    EXPECT_EQ(r->ground.packets()[0].payload, payload);
}

INSTANTIATE_TEST_SUITE_P(Cases, PayloadText,
                         ::testing::Values(PayloadCase{"Printable", bytes("12.5")},
                                           PayloadCase{"HighBytesAreTwoDigitsToo", {0x80, 0xFF, 0x7F}},
                                           PayloadCase{"SmallBytesHaveALeadingZero", {0x10, 0x0F, 0x01}}),
                         [](const auto& info) { return std::string(info.param.name); });

// A receiver that loses its fix after the first report: the capture armed by that report
// gives up after its time-out, and from then on every transmit slot is skipped with one
// console line and opens the next receive window at once; the ground station's commands in
// those windows are obeyed.
class WithoutFix : public ::testing::TestWithParam<FirmwareBuild> {};

TEST_P(WithoutFix, NoMoreReportsAndTheWindowsStillCarryA9D3AndA5) {
    const int n = GetParam().payload_length();
    auto r = support::scripted("at 0s radio boot\nat 250ms ground send AF", GetParam());
    r.run_until(200 * kMillisecond);  // past start-up and its interrupt configuration
    LinkWatch watch;
    watch.attach(*r);
    const Time first_tx = run_until_event(r, "radio", "rover -> radio: radio tx", 0, 3 * kSecond);
    r->gps.set_no_fix(true);
    ASSERT_EQ(r->chip.bus.peek(kT3Con) & kTimerOn, kTimerOn) << "AF runs the flight-mode servo timer";

    std::vector<Time> windows;
    Time after = first_tx;
    for (std::uint8_t command : {0xA9, 0xD3, 0xA5}) {
        const Time window = run_until_event(r, "radio", "rover -> radio: radio rx 333", after, after + 8 * kSecond);
        windows.push_back(window);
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

    // One report, the position captured with the fix; then three windows and continuous
    // reception.
    const std::string a = position(n, "5129.3051N00007.6543W", "41.7");
    const std::string tx = "radio tx " + RadioModule::hex(bytes(a)) + "\r\n";
    EXPECT_EQ(r->radio_tx(), kHandshake + "radio rx 0\r\n" + tx + "radio rx 333\r\nradio rx 333\r\nradio rx 333\r\n" +
                                 "radio rx 0\r\n");
    ASSERT_EQ(r->ground.packets().size(), 1u);
    EXPECT_EQ(text(r->ground.packets()[0].payload), a);
    EXPECT_EQ(count_of(r->console(), kNoPosition), 2) << "the slots before the second and third windows";

    // The capture armed by the report is given up 3.5 s later by the main loop, which polls
    // the core timer between chip events (within one servo frame, 20 ms, of the limit); the
    // first window follows. The later windows follow their skipped slot at once.
    ASSERT_GE(watch.armed.size(), 2u);
    ASSERT_GE(watch.disarmed.size(), 2u);
    EXPECT_GE(watch.disarmed[1] - watch.armed[1], kCaptureTimeout);
    EXPECT_LT(watch.disarmed[1] - watch.armed[1], kCaptureTimeout + 20 * kMillisecond);
    EXPECT_GT(windows[0], watch.disarmed[1]);
    EXPECT_LT(windows[0] - watch.disarmed[1], 50 * kMillisecond);
    for (std::size_t i = 1; i < 3; ++i) {
        auto skipped = first_event(*r, "console", "No GPS position available", windows[i - 1] + 1);
        ASSERT_TRUE(skipped) << i;
        EXPECT_LT(windows[i] - *skipped, 50 * kMillisecond) << i;
    }
    EXPECT_TRUE(r->chip.bus.peek(kIec2) & kU6RxIe) << "a capture is still armed for the next report";
}

INSTANTIATE_TEST_SUITE_P(Variants, WithoutFix,
                         ::testing::Values(FirmwareBuild{"rover_firmware", "production"},
                                           FirmwareBuild{"rover_firmware_two", "production"}),
                         build_name);

// rover_firmware arms a capture at start-up and keeps the link running while it waits: a
// receiver without a fix does not stop D3 in continuous reception. D3 arrives at about 2.33 s,
// inside D1's timed drive (1.08 s to 2.62 s), and ends it early.
TEST(NoFixContinuousReception, RoverFirmwareObeysD3) {
    auto r = support::scripted(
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
    auto r = support::scripted(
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
