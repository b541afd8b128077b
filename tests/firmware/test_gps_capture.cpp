// The GPS capture on the virtual rover: the UART6 handler's echo of the NMEA stream, the GGA
// position fields it records into totalAttempt in each build, sentences it abandons or ignores,
// its bound on the payload, a receiver that never overruns, and the main loop's capture time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "board/nmea.h"
#include "support/addresses.h"
#include "support/fixtures.h"

namespace {

using support::build_name;
const std::vector<sim::FirmwareBuild>& kBuilds = support::kAllBuilds;
using support::kMicrosecond;
using support::kMillisecond;
using support::kSecond;
using support::Time;
using sim::FirmwareBuild;

namespace map = sim::regmap;
using support::reg::kIec2;
constexpr std::uint32_t kIec2Clr = kIec2 + support::reg::kClr, kIec2Set = kIec2 + support::reg::kSet;
constexpr std::uint32_t kIfs2Clr = support::reg::intc(map::intc::IFS(2)) + support::reg::kClr;
constexpr std::uint32_t kU6Sta = support::reg::uart(6, map::uart::STA);
constexpr std::uint32_t kU6RxIe = map::intc::mask_of(map::intc::irq::kU6Rx), kOerr = map::uart::STA_OERR;

// One 8N1 character at the receiver's 9600 baud.
constexpr Time kGpsChar = 10 * kSecond / 9600;

const char* const kLondonFix = "$GPGGA,093015.000,5129.3051,N,00007.6543,W,1,09,0.95,41.7,M,47.0,M,,*4F";

// A sentence with its checksum, as the receiver writes it (without CR LF).
std::string sentence(const std::string& body) {
    std::string s = sim::nmea::sentence(body);
    return s.substr(0, s.size() - 2);
}

std::string text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A rover of one build with its GPS capture armed as the firmware arms it (rover_firmware at
// start-up, rover_firmware_two by the ground command AF) and the receiver switched off, so
// that the sentences a test sends are all the UART6 handler hears.
class Capture {
public:
    static constexpr Time kArmed = 1200 * kMillisecond;

    explicit Capture(FirmwareBuild b)
        : build(b),
          r(support::scripted(b.variant_two() ? "at 0s radio boot\nat 0s gps off\nat 250ms ground send AF"
                                            : "at 0s radio boot\nat 0s gps off",
                            b)) {
        r.rover->chip.bus.write_observer = [this](std::uint32_t addr, std::uint32_t value) { observe(addr, value); };
        r.run_until(kArmed);
    }

    // The receiver, powered just for it, sends `line` + CR LF; runs until its last character
    // has been handled.
    void send(const std::string& line) {
        line_start = r->now();
        console_mark = r->console().size();
        r->gps.power_on();
        r->gps.send_raw_line(line);
        run_for(static_cast<Time>(line.size() + 2) * kGpsChar + 1 * kMillisecond);
        r->gps.power_off();
    }

    // When the `n`-th character (from 1) of the last line sent had arrived at UART6.
    Time arrival(std::size_t n) const { return line_start + static_cast<Time>(n) * kGpsChar; }

    // Runs until the capture is armed again (rover_firmware: by AF from the ground).
    void rearm() {
        if (!build.variant_two()) r->ground.send({0xAF});
        for (Time limit = r->now() + 5 * kSecond; r->now() < limit && !armed();) run_for(1 * kMillisecond);
        ASSERT_TRUE(armed());
    }

    bool armed() { return r->chip.bus.peek(kIec2) & kU6RxIe; }
    std::string payload() { return text(r->global_bytes("totalAttempt", build.payload_length())); }
    void run_for(Time dt) { r.run_until(r->now() + dt); }
    std::string echo() { return r->console().substr(console_mark); }

    // The capture state is at its initial values.
    void expect_initial_state() {
        EXPECT_FALSE(r->global<bool>("readGPSData"));
        EXPECT_EQ(r->global<int>("countCommas"), 0);
        EXPECT_FALSE(r->global<bool>("startRecording"));
        EXPECT_EQ(r->global<int>("readDataIndex"), 0);
    }

    FirmwareBuild build;
    support::ScriptedRover r;
    Time line_start = 0;
    std::size_t console_mark = 0;
    Time disarmed_at = -1;  // the last write clearing U6RXIE
    int max_index = 0;      // largest readDataIndex seen as the handler ends a character

private:
    void observe(std::uint32_t addr, std::uint32_t value) {
        if (addr == kIec2Clr && (value & kU6RxIe)) disarmed_at = r->now();
        if (addr == kIfs2Clr && (value & kU6RxIe)) max_index = std::max(max_index, r->global<int>("readDataIndex"));
    }
};

class CaptureInEveryBuild : public ::testing::TestWithParam<FirmwareBuild> {};

TEST_P(CaptureInEveryBuild, WorkedExampleRecordsThePositionFieldsAndCompletesAtItsComma) {
    Capture c(GetParam());
    ASSERT_TRUE(c.armed());
    EXPECT_EQ(c.payload(), std::string(GetParam().payload_length(), '\0'));
    c.send(kLondonFix);
    const bool altitude = GetParam().payload_length() == 25;
    EXPECT_EQ(c.payload(), altitude ? "5129.3051N00007.6543W41.7" : "5129.3051N00007.6543W");
    c.expect_initial_state();
    EXPECT_FALSE(c.armed());
    EXPECT_TRUE(c.r->global<bool>("newDataRead"));
    // Echoed up to the completing comma (the 10th, or the 6th), then nothing more is taken.
    const std::string echoed = altitude ? "$GPGGA,093015.000,5129.3051,N,00007.6543,W,1,09,0.95,41.7,"
                                        : "$GPGGA,093015.000,5129.3051,N,00007.6543,W,";
    EXPECT_EQ(c.echo(), echoed);
    // Disarmed in the handler that took the completing comma, right after its stop bit: the
    // interrupt entry, the echo and a dozen register accesses (about 0.6 us).
    EXPECT_GE(c.disarmed_at, c.arrival(echoed.size()));
    EXPECT_LT(c.disarmed_at, c.arrival(echoed.size()) + 1 * kMicrosecond);
}

TEST_P(CaptureInEveryBuild, OtherSentenceTypesAreEchoedByteForByteAndNeverStored) {
    Capture c(GetParam());
    const std::vector<std::string> lines = {
        sentence("GPRMC,093015.000,A,5129.3051,N,00007.6543,W,0.02,31.66,120523,,,A"),
        sentence("GPVTG,31.66,T,,M,0.02,N,0.04,K,A"),
        sentence("GPGSA,A,3,04,05,09,12,24,,,,,,,,2.5,1.3,2.1"),
        sentence("GPGSV,3,1,11,04,76,049,44,05,11,292,38,09,53,123,46,12,31,205,41"),
        sentence("GPGLL,5129.3051,N,00007.6543,W,093015.000,A,A"),
    };
    const std::size_t mark = c.r->console().size();
    std::string all;
    for (const std::string& line : lines) {
        c.send(line);
        all += line + "\r\n";
    }
    EXPECT_EQ(c.r->console().substr(mark), all);
    EXPECT_EQ(c.payload(), std::string(GetParam().payload_length(), '\0'));
    c.expect_initial_state();
    EXPECT_TRUE(c.armed()) << "still waiting for a GGA sentence";
    if (GetParam().variant_two()) {
        EXPECT_FALSE(c.r->global<bool>("newDataRead"));
    }
}

TEST_P(CaptureInEveryBuild, NoFixGgaStoresNothingAndTheNextFixIsRecordedFromPositionZero) {
    Capture c(GetParam());
    const std::size_t n = GetParam().payload_length();
    // Time only: the second comma starts recording, the empty latitude abandons at once.
    c.send(sentence("GPGGA,093015.000,,,,,0,00,,,M,,M,,"));
    EXPECT_EQ(c.payload(), std::string(n, '\0'));
    EXPECT_TRUE(c.armed());
    c.expect_initial_state();
    // The latitude arrives, the longitude does not: abandoned, and the payload keeps nothing
    // of the half sentence.
    c.send(sentence("GPGGA,093016.000,5129.3051,N,,,0,00,,,M,,M,,"));
    EXPECT_EQ(c.payload(), std::string(n, '\0'));
    EXPECT_TRUE(c.armed());
    c.expect_initial_state();
    c.send(sentence("GPGGA,093017.000,4807.0380,N,01131.0000,E,1,08,0.9,45.4,M,46.9,M,,"));
    EXPECT_EQ(c.payload(), n == 25 ? "4807.0380N01131.0000E45.4" : "4807.0380N01131.0000E");
    EXPECT_FALSE(c.armed());
    EXPECT_TRUE(c.r->global<bool>("newDataRead"));
}

TEST_P(CaptureInEveryBuild, AnEmptyAltitudeAbandonsOnlyTheCaptureThatRecordsIt) {
    Capture c(GetParam());
    c.send(sentence("GPGGA,093015.000,5129.3051,N,00007.6543,W,1,09,0.95,,M,47.0,M,,"));
    if (GetParam().payload_length() == 21) {
        // Complete at the sixth comma, before the altitude field.
        EXPECT_EQ(c.payload(), "5129.3051N00007.6543W");
        EXPECT_FALSE(c.armed());
        return;
    }
    EXPECT_EQ(c.payload(), std::string(25, '\0')) << "nothing of the abandoned sentence";
    EXPECT_TRUE(c.armed());
    EXPECT_FALSE(c.r->global<bool>("newDataRead"));
    c.expect_initial_state();
    c.send(sentence("GPGGA,093016.000,4807.0380,N,01131.0000,E,1,08,0.9,45.4,M,46.9,M,,"));
    EXPECT_EQ(c.payload(), "4807.0380N01131.0000E45.4");
    EXPECT_FALSE(c.armed());
    EXPECT_TRUE(c.r->global<bool>("newDataRead"));
}

// A report never carries the tail of an earlier, longer one.
TEST_P(CaptureInEveryBuild, AShorterCaptureClearsTheLaterPositions) {
    Capture c(GetParam());
    c.send(kLondonFix);
    ASSERT_FALSE(c.armed());
    c.rearm();
    c.send(sentence("GPGGA,093016.000,4807.03,N,01131.00,E,1,08,0.9,5.4,M,46.9,M,,"));
    EXPECT_FALSE(c.armed());
    // 17 (or 20) new characters, then zeros where the worked example had written.
    const int n = GetParam().payload_length();
    const std::string fields = n == 25 ? "4807.03N01131.00E5.4" : "4807.03N01131.00E";
    EXPECT_EQ(c.payload(), fields + std::string(static_cast<std::size_t>(n) - fields.size(), '\0'));
    EXPECT_TRUE(c.r->global<bool>("positionCaptured"));
}

TEST_P(CaptureInEveryBuild, TheWindowStartsAsThreeXSoTheFirstCharactersCannotMatchGga) {
    sim::Rover fresh(sim::host_engine, GetParam());
    EXPECT_EQ(text(fresh.global_bytes("GPS_state_check", 3)), "XXX");
    Capture c(GetParam());
    EXPECT_EQ(text(c.r->global_bytes("GPS_state_check", 3)), "XXX") << "nothing received yet";
    // The stream begins in the middle of a sentence name: X, G, A is no GGA.
    c.send("GA,093015.000,5129.3051,N,00007.6543,W,1,09,0.95,41.7,M,47.0,M,,*4F");
    EXPECT_EQ(c.echo(), "GA,093015.000,5129.3051,N,00007.6543,W,1,09,0.95,41.7,M,47.0,M,,*4F\r\n");
    EXPECT_EQ(c.payload(), std::string(GetParam().payload_length(), '\0'));
    EXPECT_TRUE(c.armed());
    EXPECT_EQ(text(c.r->global_bytes("GPS_state_check", 3)), "F\r\n") << "the window slides on";
}

// The prefix of `line` up to and including its n-th comma.
std::string through_comma(const std::string& line, int n) {
    std::size_t p = 0;
    for (int k = 0; k < n; ++k) p = line.find(',', p) + 1;
    return line.substr(0, p);
}

TEST_P(CaptureInEveryBuild, MoreDecimalsThanThePayloadHoldsAreCutAndTheHemispheresStay) {
    Capture c(GetParam());
    const std::size_t n = GetParam().payload_length();
    const std::string line = sentence("GPGGA,093015.000,5129.305123,N,00007.654321,W,1,09,0.95,41.7,M,47.0,M,,");
    c.send(line);
    EXPECT_EQ(c.payload(), n == 25 ? "5129.3051N00007.6543W41.7" : "5129.3051N00007.6543W");
    EXPECT_FALSE(c.armed());
    EXPECT_TRUE(c.r->global<bool>("newDataRead"));
    c.expect_initial_state();
    const std::string echoed = through_comma(line, n == 25 ? 10 : 6);
    EXPECT_EQ(c.echo(), echoed);
    EXPECT_GE(c.disarmed_at, c.arrival(echoed.size()));
    EXPECT_LT(c.disarmed_at, c.arrival(echoed.size()) + 1 * kMicrosecond);
}

// A cut-short GGA sentence never completes a capture, whatever follows it: its line end, the
// next sentence's '$', or a receiver switched off in the middle (the next burst starts with
// '$'). The next whole GGA sentence is captured alone.
TEST_P(CaptureInEveryBuild, ACutShortSentenceIsAbandonedAtItsLineEndOrTheNextDollar) {
    Capture c(GetParam());
    const std::size_t n = GetParam().payload_length();
    const std::string rmc = sentence("GPRMC,093018.000,A,5129.3051,N,00007.6543,W,0.02,31.66,120523,,,A");
    for (const std::string& cut : {std::string("$GPGGA,093017.500,5129.30"), std::string("$GPGGA,093017.500,5129.3051,N,0000")}) {
        c.send(cut);  // its CR LF follows
        c.send(rmc);
        EXPECT_TRUE(c.armed()) << cut;
        EXPECT_EQ(c.payload(), std::string(n, '\0')) << cut;
        c.expect_initial_state();
    }
    // No line end at all: the receiver is switched off in the middle of a GGA sentence, and
    // the next sentence's '$' comes straight after the cut.
    c.r->gps.power_on();
    c.r->gps.send_raw_line(kLondonFix);
    c.run_for(30 * kGpsChar);
    c.r->gps.power_off();
    c.send(rmc);
    EXPECT_EQ(c.echo().substr(0, 1), "$") << "the cut sentence's rest never came";
    EXPECT_TRUE(c.armed());
    EXPECT_EQ(c.payload(), std::string(n, '\0'));
    c.send(kLondonFix);
    EXPECT_EQ(c.payload(), n == 25 ? "5129.3051N00007.6543W41.7" : "5129.3051N00007.6543W");
    EXPECT_FALSE(c.armed());
}

// The payload the ground receives for fields longer than it holds: coordinate decimals beyond
// four go first, then (25 characters) the altitude's decimals, then coordinate decimals down
// to one each, the coordinate with more first, the latitude on a tie; the hemisphere letters
// always stay. A hemisphere field of more than one character refuses the sentence.
struct LongFieldCase {
    const char* name;
    const char* fields;   // latitude to altitude, as the sentence carries them
    const char* of21;     // the payload of the 21-character builds ("" refused: still armed)
    const char* of25;     // of the 25-character build
};

void PrintTo(const LongFieldCase& c, std::ostream* os) { *os << c.name; }

class LongFields : public ::testing::TestWithParam<std::tuple<FirmwareBuild, LongFieldCase>> {};

TEST_P(LongFields, TheReportKeepsEveryFieldItsGroundStationReads) {
    const auto& [build, lc] = GetParam();
    Capture c(build);
    c.send(sentence(std::string("GPGGA,093015.000,") + lc.fields + ",M,47.0,M,,"));
    const bool altitude = build.payload_length() == 25;
    const std::string want = altitude ? lc.of25 : lc.of21;
    if (want.empty()) {
        EXPECT_TRUE(c.armed()) << "refused";
        EXPECT_EQ(c.payload(), std::string(build.payload_length(), '\0'));
        return;
    }
    EXPECT_FALSE(c.armed());
    EXPECT_EQ(c.payload(), want + std::string(build.payload_length() - want.size(), '\0'));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LongFields,
    ::testing::Combine(
        ::testing::ValuesIn(kBuilds),
        ::testing::Values(
            LongFieldCase{"FiveDecimalsWest", "5129.30512,N,00007.65431,W,1,09,0.95,41.7", "5129.3051N00007.6543W",
                          "5129.3051N00007.6543W41.7"},
            LongFieldCase{"FiveDecimalsEast", "5129.30512,S,00007.65431,E,1,09,0.95,41.7", "5129.3051S00007.6543E",
                          "5129.3051S00007.6543E41.7"},
            LongFieldCase{"AltitudeOfFiveDigits", "5129.3051,N,00007.6543,W,1,09,0.95,12345.6",
                          "5129.3051N00007.6543W", "5129.305N00007.6543W12345"},
            LongFieldCase{"AltitudeOfFiveDigitsAndFiveDecimals", "5129.30512,N,00007.65431,W,1,09,0.95,12345.6",
                          "5129.3051N00007.6543W", "5129.305N00007.6543W12345"},
            LongFieldCase{"AltitudeDecimalsGoFirst", "5129.3051,N,00007.6543,W,1,09,0.95,123.45",
                          "5129.3051N00007.6543W", "5129.3051N00007.6543W123"},
            LongFieldCase{"NegativeAltitude", "5129.3051,N,00007.6543,W,1,09,0.95,-12.5", "5129.3051N00007.6543W",
                          "5129.3051N00007.6543W-12"},
            LongFieldCase{"AltitudeOfSevenDigits", "5129.3051,N,00007.6543,W,1,09,0.95,1234567",
                          "5129.3051N00007.6543W", "5129.30N00007.654W1234567"},
            LongFieldCase{"TwoLetterHemisphere", "5129.3051,NN,00007.6543,W,1,09,0.95,41.7", "", ""},
            LongFieldCase{"NoRoomEvenWithOneDecimal", "5129.3051,N,00007.6543,W,1,09,0.95,12345678901", "5129.3051N00007.6543W",
                          ""})),
    [](const auto& info) {
        return support::build_name({std::get<0>(info.param), info.index}) + "_" + std::get<1>(info.param).name;
    });

INSTANTIATE_TEST_SUITE_P(Builds, CaptureInEveryBuild, ::testing::ValuesIn(kBuilds), build_name);

// The receiver's stream goes on while the capture is disarmed: the DMA moves it into the ring,
// so UART6 never overruns. The receiver has fallen silent when AF arms the capture: the
// handler takes nothing of what the ring held before, and the main loop goes on after its
// time-out without a report.
TEST(CaptureWhileDisarmed, TheReceiverNeverOverrunsAndASilentReceiverHoldsNothing) {
    const FirmwareBuild two{"rover_firmware_two", "production"};
    auto r = support::scripted("at 0s radio boot\nat 1200ms gps off\nat 1300ms ground send AF", two);
    Time armed_at = -1;
    r->chip.bus.write_observer = [&](std::uint32_t addr, std::uint32_t value) {
        if (addr == kIec2Set && (value & kU6RxIe) && armed_at < 0) armed_at = r->now();
    };
    r.run_until(1300 * kMillisecond);
    EXPECT_EQ(r->chip.bus.peek(kU6Sta) & kOerr, 0u) << "the first burst went into the ring";
    EXPECT_EQ(r->chip.uart6.bytes_lost_to_overrun(), 0u);
    r.run_until(2500 * kMillisecond);
    ASSERT_GE(armed_at, 0) << "AF armed the capture";
    const std::size_t mark = r->console().size();
    r.run_until(armed_at + 3600 * kMillisecond);
    EXPECT_EQ(r->console().substr(mark, 44), "No GPS position available: report not sent\n\r")
        << "the main loop ran its time-out; nothing was echoed";
    r.run_until(armed_at + 4 * kSecond);
    EXPECT_EQ(r->radio_tx().find("radio tx"), std::string::npos) << "nothing captured, nothing sent";
    EXPECT_NE(support::first_event(*r, "radio", "rover -> radio: radio rx 333", armed_at + 3500 * kMillisecond),
              std::nullopt)
        << "the link runs again";
}

}  // namespace
