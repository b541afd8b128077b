// The GPS receiver model on its own: what it sends, byte by byte and in exact simulated time,
// heard at its transmit line. Checksums are recomputed here, not taken from the model.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/gps_receiver.h"
#include "board/nmea.h"

namespace {

using sim::kMillisecond;
using sim::kSecond;
using sim::Time;

// Stop-bit end of the n-th frame of a back-to-back run at 9600 baud, from the run's start.
Time frames(std::int64_t n) { return n * 10 * kSecond / 9600; }

// XORs the bytes of the body, which leaves out '$' and '*', and appends the result as two
// uppercase hex digits with CR LF. The XOR of single bytes cannot exceed 0xFF, so %02X gives
// exactly two digits, and the five characters with their terminator fit in hex.
std::string with_checksum(const std::string& body) {
    unsigned sum = 0;
    for (char c : body) sum ^= static_cast<unsigned char>(c);
    char hex[8];
    std::snprintf(hex, sizeof hex, "*%02X\r\n", sum);
    return "$" + body + hex;
}

// The line rebuilt from its own body: equal to the line exactly when its checksum is right.
std::string rechecked(const std::string& line) { return with_checksum(line.substr(1, line.size() - 6)); }

// One line as lines() cuts it out of the byte stream. If the run stopped in the middle of a line,
// text has no CR LF yet and last is the time of the newest byte so far.
struct Line {
    Time first;  // stop-bit end of '$'
    Time last;   // stop-bit end of LF
    std::string text;
};

// Listens on the receiver's transmit line and keeps every byte with its time.
struct Listener {
    sim::Scheduler sched;
    sim::Timeline timeline;
    // Built from references to sched and timeline, so it has to be declared after both of them.
    sim::GpsReceiver gps{sched, timeline};
    std::vector<std::pair<Time, char>> bytes;
    std::vector<double> bauds;

    Listener() {
        // The sink captures this, so a Listener has to stay where it was built: in a copy, the
        // receiver's sink would still fill the original's vectors. It is set before any time
        // passes, so the first byte is already caught.
        gps.set_sink([this](std::uint8_t b, double baud) {
            bytes.emplace_back(sched.now(), static_cast<char>(b));
            bauds.push_back(baud);
        });
    }
    void run_to(Time t) { sched.advance_to(t); }

    // Rebuilds the lines from the recorded bytes on each call. A new line is opened at the first
    // byte and after a CR LF; a lone CR or LF does not split. A line cut off by the end of the run
    // is returned as the last element.
    std::vector<Line> lines() const {
        std::vector<Line> out;
        for (const auto& [t, c] : bytes) {
            if (out.empty() || out.back().text.ends_with("\r\n")) out.push_back(Line{t, t, ""});
            out.back().text += c;
            out.back().last = t;
        }
        return out;
    }
    // The prefix includes '$' and the talker, so "$GPGGA" does not match a "$GNGGA" line.
    std::vector<Line> lines_of(const std::string& prefix) const {
        std::vector<Line> out;
        for (const Line& l : lines())
            if (l.text.starts_with(prefix)) out.push_back(l);
        return out;
    }
};

// Skips '$' and the two-letter talker: "$GPGGA,..." gives "GGA". The line needs at least three
// characters, or substr throws.
std::string type_of(const std::string& line) { return line.substr(3, 3); }

TEST(GpsReceiver, BurstsAreValidSentencesInReceiverOrder) {
    Listener l;
    // Takes in the bursts at 1, 2 and 3 s and stops before the one at 4 s. Eight sentences of at
    // most 82 bytes are 656 frames, about 683 ms at 9600 baud, so the third burst is complete by
    // 3.9 s.
    l.run_to(3900 * kMillisecond);
    const std::vector<Line> lines = l.lines();
    ASSERT_EQ(lines.size(), 3u * 8u);
    const char* order[] = {"RMC", "VTG", "GGA", "GSA", "GSV", "GSV", "GSV", "GLL"};
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& s = lines[i].text;
        SCOPED_TRACE(s);
        // 11 is the shortest framed sentence: '$', five address characters, '*', two digits, CR
        // and LF. Asserting it first keeps the substr calls and the size() - 5 index below within
        // the string.
        ASSERT_GE(s.size(), 11u);
        EXPECT_EQ(s.substr(0, 3), "$GP");
        EXPECT_EQ(type_of(s), order[i % 8]);
        // 82 characters is the NMEA 0183 limit for a sentence, counting '$' and CR LF.
        EXPECT_LE(s.size(), 82u);
        EXPECT_EQ(s[s.size() - 5], '*');
        EXPECT_EQ(rechecked(s), s);
    }
    // The three GSV lines number themselves 1..3 of 3 and agree on the count in view.
    for (int n = 0; n < 3; ++n) {
        // Indices 4 to 6 are the GSV places in the order above. Field 0 is the address, so the
        // line count is field 1, the line's own number field 2 and the satellites in view field 3.
        // A GSV line holds up to four satellites, so 11 need three lines.
        auto f = sim::nmea::fields(lines[4 + n].text);
        EXPECT_EQ(f[1], "3");
        EXPECT_EQ(f[2], std::to_string(n + 1));
        EXPECT_EQ(f[3], "11");
    }
    for (double baud : l.bauds) EXPECT_EQ(baud, 9600.0);
}

TEST(GpsReceiver, OneBurstASecondWithBackToBackBytesAndNoDrift) {
    Listener l;
    l.run_to(3900 * kMillisecond);
    ASSERT_FALSE(l.bytes.empty());
    // Bursts start 1 s after power on and then every second; within a burst the bytes follow
    // one another without a gap, so byte k ends exactly k frames after the burst started.
    std::vector<std::size_t> burst_first;
    // Stop-bit ends within a burst lie one frame apart, give or take rounding, so a step of more
    // than two frames can only be the pause between bursts.
    for (std::size_t i = 0; i < l.bytes.size(); ++i)
        if (i == 0 || l.bytes[i].first - l.bytes[i - 1].first > 2 * frames(1)) burst_first.push_back(i);
    ASSERT_EQ(burst_first.size(), 3u);
    for (std::size_t b = 0; b < burst_first.size(); ++b) {
        const Time start = sim::GpsReceiver::kFirstBurstDelay + static_cast<Time>(b) * kSecond;
        // One past the burst's last byte: the start of the next burst, or the end of the recording
        // for the last one.
        const std::size_t end = b + 1 < burst_first.size() ? burst_first[b + 1] : l.bytes.size();
        // The + 1 is there because times are stop-bit ends: the first byte ends one frame after
        // the start. A frame is 1/960 s, which is rounded down, so the expected time is computed
        // from the byte count; adding up rounded frames would drift and miss the exact comparison.
        for (std::size_t i = burst_first[b]; i < end; ++i)
            ASSERT_EQ(l.bytes[i].first, start + frames(static_cast<std::int64_t>(i - burst_first[b]) + 1)) << i;
        EXPECT_LT(l.bytes[end - 1].first, start + kSecond);
    }
    const std::vector<Line> gga = l.lines_of("$GPGGA");
    ASSERT_EQ(gga.size(), 3u);
    // The default clock stands at 09:30:14 at time zero, so the burst at 1 s reports second 15.
    const char* times[] = {"093015.000", "093016.000", "093017.000"};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(sim::nmea::fields(gga[i].text)[1], times[i]);
    EXPECT_EQ(l.gps.next_burst_time(), 4 * kSecond);
}

TEST(GpsReceiver, TimelineHasOneEntryPerSentenceWhenItsLastByteIsSent) {
    Listener l;
    l.run_to(1900 * kMillisecond);
    std::vector<sim::TimelineEntry> gps;
    for (const auto& e : l.timeline.entries())
        if (e.source == "gps") gps.push_back(e);
    const std::vector<Line> lines = l.lines();
    // One more than the lines, for the power-on entry that comes first. That entry is why sentence
    // i is compared with gps[i + 1] below, and the assertion keeps that index in range.
    ASSERT_EQ(gps.size(), lines.size() + 1);
    EXPECT_EQ(gps[0].time, 0);
    EXPECT_EQ(gps[0].text, "power on");
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(gps[i + 1].time, lines[i].last);
        EXPECT_EQ(gps[i + 1].text + "\r\n", lines[i].text);
    }
}

TEST(GpsReceiver, GgaWithFixByteForByte) {
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything; they work
        // only on the receiver passed in.
        void (*setup)(sim::GpsReceiver&);
        std::string line;
    };
    // Two rows spell out the checksum 4F, so they hold independently of with_checksum. An altitude
    // given as text must appear unchanged, while one given as a number is printed in metres, here
    // with one decimal.
    const Case cases[] = {
        {"default fix", [](sim::GpsReceiver&) {},
         "$GPGGA,093015.000,5129.3051,N,00007.6543,W,1,09,0.95,41.7,M,47.0,M,,*4F\r\n"},
        {"altitude as text",
         [](sim::GpsReceiver& g) { g.set_fix("4807.0380", 'S', "01131.0000", 'E', std::string("-3.5")); },
         with_checksum("GPGGA,093015.000,4807.0380,S,01131.0000,E,1,09,0.95,-3.5,M,47.0,M,,")},
        {"altitude in metres", [](sim::GpsReceiver& g) { g.set_fix("5129.3051", 'N', "00007.6543", 'W', 545.4); },
         with_checksum("GPGGA,093015.000,5129.3051,N,00007.6543,W,1,09,0.95,545.4,M,47.0,M,,")},
        {"fix after no fix",
         [](sim::GpsReceiver& g) {
             // Goes into the no-fix state first to show that set_fix alone leaves it again: the
             // line must equal the default one.
             g.set_no_fix(true);
             g.set_fix("5129.3051", 'N', "00007.6543", 'W', 41.7);
         },
         "$GPGGA,093015.000,5129.3051,N,00007.6543,W,1,09,0.95,41.7,M,47.0,M,,*4F\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Listener l;
        // Runs at time zero, before the first burst, so the single GGA of this run already carries
        // the setting.
        c.setup(l.gps);
        l.run_to(1900 * kMillisecond);
        const std::vector<Line> gga = l.lines_of("$GPGGA");
        ASSERT_EQ(gga.size(), 1u);
        EXPECT_EQ(gga[0].text, c.line);
        EXPECT_TRUE(l.gps.has_fix());
    }
}

TEST(GpsReceiver, NoFixFormsLeavePositionFieldsEmpty) {
    struct Case {
        bool with_time;
        std::string rmc, gga, gll;
    };
    // The two no-fix forms differ in more than the time: without it GGA reports 00 satellites and
    // 99.99, with it a single 0 and an empty field, but keeps the M units. RMC then carries the
    // date as well.
    const Case cases[] = {
        {false, with_checksum("GPRMC,,V,,,,,,,,,,N"), "$GPGGA,,,,,,0,00,99.99,,,,,,*48\r\n",
         with_checksum("GPGLL,,,,,,V,N")},
        {true, with_checksum("GPRMC,093015.000,V,,,,,,,120523,,,N"), with_checksum("GPGGA,093015.000,,,,,0,0,,,M,,M,,"),
         with_checksum("GPGLL,,,,,093015.000,V,N")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.with_time ? "time filled" : "no time");
        Listener l;
        l.gps.set_no_fix(c.with_time);
        l.run_to(1900 * kMillisecond);
        EXPECT_FALSE(l.gps.has_fix());
        const std::vector<Line> lines = l.lines();
        // Two fewer than with a fix, because the three GSV lines shrink to one that reports 00 in
        // view. The assertion also covers the fixed indices used below.
        ASSERT_EQ(lines.size(), 6u);
        const char* order[] = {"RMC", "VTG", "GGA", "GSA", "GSV", "GLL"};
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(type_of(lines[i].text), order[i]);
            EXPECT_EQ(rechecked(lines[i].text), lines[i].text);
        }
        EXPECT_EQ(lines[0].text, c.rmc);
        EXPECT_EQ(lines[2].text, c.gga);
        EXPECT_EQ(lines[4].text, with_checksum("GPGSV,1,1,00"));
        EXPECT_EQ(lines[5].text, c.gll);
    }
}

TEST(GpsReceiver, TalkerGnOnEverySentenceButSatellitesInView) {
    Listener l;
    l.gps.set_talker("GN");
    l.run_to(1900 * kMillisecond);
    const std::vector<Line> lines = l.lines();
    ASSERT_EQ(lines.size(), 8u);
    for (const Line& line : lines) {
        SCOPED_TRACE(line.text);
        // GSV keeps GP even after set_talker. On the other sentences the talker is part of the
        // checksum: P to N flips 0x1E, so the default GGA's 4F becomes 51.
        EXPECT_EQ(line.text.substr(0, 3), type_of(line.text) == "GSV" ? "$GP" : "$GN");
        EXPECT_EQ(rechecked(line.text), line.text);
    }
    EXPECT_EQ(lines[2].text, with_checksum("GNGGA,093015.000,5129.3051,N,00007.6543,W,1,09,0.95,41.7,M,47.0,M,,"));
}

TEST(GpsReceiver, PowerOffSilencesAtOnceAndPowerOnWaitsForTheFirstBurst) {
    Listener l;
    // 100 ms into the burst is exactly 96 frames at 9600 baud, so the 96th byte ends at this very
    // instant and still counts as sent.
    const Time off = 1100 * kMillisecond;  // inside the first burst's VTG
    l.run_to(off);
    l.gps.power_off();
    const std::size_t before = l.bytes.size();
    ASSERT_GT(before, 0u);
    EXPECT_EQ(l.bytes.back().first, kSecond + frames(static_cast<std::int64_t>(before)));
    // The next byte would have ended after the power-off, so it must never arrive: the frame in
    // progress is lost along with the rest of the burst.
    EXPECT_GT(kSecond + frames(static_cast<std::int64_t>(before) + 1), off);
    l.gps.send_raw_line("ignored while off");
    EXPECT_EQ(l.gps.next_burst_time(), sim::kNever);
    l.run_to(5 * kSecond);
    EXPECT_EQ(l.bytes.size(), before);
    EXPECT_FALSE(l.gps.powered());

    l.gps.power_on();
    // Power came back at 5 s, so the burst starts at 6 s and its first byte is heard one frame
    // later. This stops one time unit short of that.
    l.run_to(6 * kSecond + frames(1) - 1);
    EXPECT_EQ(l.bytes.size(), before);
    l.run_to(6900 * kMillisecond);
    ASSERT_GT(l.bytes.size(), before);
    EXPECT_EQ(l.bytes[before].first, 6 * kSecond + frames(1));
    // A '$' here shows that neither the raw line sent while off nor the rest of the cut sentence
    // was kept for later.
    EXPECT_EQ(l.bytes[before].second, '$');
    // The clock kept running while the receiver was off.
    EXPECT_EQ(sim::nmea::fields(l.lines_of("$GPGGA").back().text)[1], "093020.000");
}

TEST(GpsReceiver, RawLinesGoOutAsTheyAreBehindWhatIsQueued) {
    Listener l;
    l.run_to(1050 * kMillisecond);
    l.gps.send_raw_line("$GPGGA,broken*00");
    l.run_to(2800 * kMillisecond);
    l.gps.send_raw_line("noise");
    l.run_to(2900 * kMillisecond);
    const std::vector<Line> lines = l.lines();
    // First burst, raw line, second burst, raw line: the raw lines are at indices 8 and 17. The
    // wrong checksum of the first goes out untouched; just CR LF is added.
    ASSERT_EQ(lines.size(), 8u + 1u + 8u + 1u);
    // Behind the whole first burst, without a gap.
    EXPECT_EQ(lines[8].text, "$GPGGA,broken*00\r\n");
    EXPECT_EQ(lines[8].first, lines[7].last + frames(1));
    // Into an idle line: its first byte ends one frame after the call.
    EXPECT_EQ(lines[17].text, "noise\r\n");
    EXPECT_EQ(lines[17].first, 2800 * kMillisecond + frames(1));
}

TEST(GpsReceiver, ClockRunsWithSimulatedTimeAcrossMidnight) {
    Listener l;
    // The second argument is the simulated time at which the given UTC holds: 23:59:58.5 at 1 s,
    // so the burst at 1.25 s reads 58.750. The power cycle below moves the bursts but not the
    // clock.
    l.gps.set_utc(sim::nmea::UtcDateTime{2023, 12, 31, 23, 59, 58, 500}, 1 * kSecond);
    l.run_to(250 * kMillisecond);
    l.gps.power_off();
    l.gps.power_on();  // bursts now start at 1.25 s, 2.25 s, ...
    l.run_to(3900 * kMillisecond);
    const std::vector<Line> rmc = l.lines_of("$GPRMC");
    ASSERT_EQ(rmc.size(), 3u);
    const char* times[] = {"235958.750", "235959.750", "000000.750"};
    const char* dates[] = {"311223", "311223", "010124"};
    for (int i = 0; i < 3; ++i) {
        // In RMC, field 1 is the time and field 9 the date as ddmmyy. The third burst has to roll
        // over day, month and year together.
        auto f = sim::nmea::fields(rmc[i].text);
        EXPECT_EQ(f[1], times[i]);
        EXPECT_EQ(f[9], dates[i]);
    }
}

TEST(Nmea, SentenceFramingAndChecksumCheck) {
    EXPECT_EQ(sim::nmea::sentence("GPGSV,1,1,00"), with_checksum("GPGSV,1,1,00"));
    const std::string good = "$GPGGA,093015.000,5129.3051,N,00007.6543,W,1,09,0.95,41.7,M,47.0,M,,*4F";
    EXPECT_TRUE(sim::nmea::checksum_ok(good));
    EXPECT_TRUE(sim::nmea::checksum_ok(good + "\r\n"));
    std::string wrong = good;
    // Index 20 is the 2 in 5129; turning it into 8 changes the XOR by 0x0A, from 4F to 45, so the
    // check must fail.
    wrong[20] = '8';
    EXPECT_FALSE(sim::nmea::checksum_ok(wrong));
    std::string lower = good;
    lower.back() = 'f';
    EXPECT_FALSE(sim::nmea::checksum_ok(lower));
    // The check also refuses a line without its '$' and, below, one with a single checksum digit.
    EXPECT_FALSE(sim::nmea::checksum_ok(good.substr(1)));
    EXPECT_FALSE(sim::nmea::checksum_ok(good.substr(0, good.size() - 1)));
    // '$', the checksum and the line end are stripped, and empty fields are kept, so field numbers
    // stay fixed when values are missing.
    EXPECT_EQ(sim::nmea::fields("$GPGLL,,,,,093015.000,V,N*74\r\n"),
              (std::vector<std::string>{"GPGLL", "", "", "", "", "093015.000", "V", "N"}));
}

}  // namespace
