// The GPS receiver model: builds each second's burst of sentences from its fix and clock and
// hands them to its transmit line. Runs in scheduler callbacks and in scenario calls.
#include "gps_receiver.h"

#include <cstdio>
#include <iterator>

namespace sim {
namespace {

// Satellites in view with a fix: PRN, elevation, azimuth, SNR (empty: tracked, not used).
struct Satellite {
    // Kept as text so that leading zeros such as "098" and an empty SNR go into the sentence
    // unchanged.
    const char* prn;
    const char* elevation;
    const char* azimuth;
    const char* snr;
};
// Nine of the eleven entries have an SNR, and kSatellitesUsed must equal that count because GSA
// lists just those nine.
constexpr Satellite kInView[] = {
    {"10", "63", "137", "17"}, {"07", "61", "098", "15"}, {"05", "59", "290", "20"}, {"08", "54", "157", "30"},
    {"02", "39", "223", "19"}, {"13", "28", "070", "17"}, {"26", "23", "252", ""},   {"04", "14", "186", "14"},
    {"29", "09", "301", "24"}, {"16", "09", "020", ""},   {"30", "05", "040", "18"},
};
constexpr int kSatellitesPerGsv = 4;
constexpr int kGsaSlots = 12;

// The fix's quality figures, consistent across the sentences of a burst.
constexpr const char* kSatellitesUsed = "09";
constexpr const char* kPdop = "1.72";
constexpr const char* kHdop = "0.95";
constexpr const char* kVdop = "1.43";
constexpr const char* kGeoidSeparation = "47.0";
constexpr const char* kSpeedKnots = "0.02";
// The same speed as kSpeedKnots: 0.02 knots x 1.852 = 0.037, rounded to 0.04; change both
// together.
constexpr const char* kSpeedKmh = "0.04";
constexpr const char* kCourse = "31.66";

// Empty fields still get their comma, so each later field keeps its position in the sentence.
std::string join(const std::vector<std::string>& fields) {
    std::string body;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) body += ',';
        body += fields[i];
    }
    return body;
}

// Division rounding towards minus infinity, where C++ rounds towards zero: for -1 and 1000, a / b
// gives 0, the remainder is not zero and the signs differ, so the result is -1.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// A power-on or power-off entry (not a sentence or a break on the line).
TimelineFacts power_facts() {
    TimelineFacts f;
    f.what = TimelineFacts::What::gps_power;
    return f;
}

}  // namespace

GpsReceiver::GpsReceiver(Scheduler& sched, Timeline& timeline)
    : sched_(sched),
      timeline_(timeline),
      line_(sched, kBaud),
      rx_break_(sched, kBaud,
                [this](Time fell) {
                    // The entry is stamped with the moment the detector reports the break; the
                    // time the line fell goes only to the description.
                    timeline_.add(sched_.now(), "gps", BreakDetector::describe(fell));
                }),
      clock_ms_(nmea::to_epoch_ms(nmea::UtcDateTime{})) {
    // powered_ is still false here, so power_on() below runs in full: it turns listening on, logs
    // the power entry and schedules the first burst.
    rx_break_.listen(false);
    power_on();
}

GpsReceiver::~GpsReceiver() {
    // The pending callback captures this, so it must not outlive the receiver; 0 means nothing is
    // scheduled.
    if (burst_event_) sched_.cancel(burst_event_);
}

void GpsReceiver::power_on() {
    // A second pass would start another chain of bursts and overwrite the id needed to cancel the
    // first.
    if (powered_) return;
    powered_ = true;
    rx_break_.listen(true);
    timeline_.add(sched_.now(), "gps", "power on", power_facts());
    next_burst_ = sched_.now() + kFirstBurstDelay;
    burst_event_ = sched_.at(next_burst_, [this] { burst(); });
}

void GpsReceiver::power_off() {
    if (!powered_) return;
    powered_ = false;
    rx_break_.listen(false);
    if (burst_event_) sched_.cancel(burst_event_);
    // Forgets the cancelled id so the destructor does not cancel it again; next_burst_ keeps its
    // old value, which next_burst_time() hides while powered off.
    burst_event_ = 0;
    line_.clear();
    timeline_.add(sched_.now(), "gps", "power off", power_facts());
}

void GpsReceiver::set_fix(std::string latitude, char north_south, std::string longitude, char east_west,
                          std::string altitude_m) {
    fix_ = true;
    latitude_ = std::move(latitude);
    north_south_ = north_south;
    longitude_ = std::move(longitude);
    east_west_ = east_west;
    altitude_ = std::move(altitude_m);
}

void GpsReceiver::set_fix(std::string latitude, char north_south, std::string longitude, char east_west,
                          double altitude_m) {
    char buf[32];
    // One decimal, rounded: 41.68 becomes "41.7".
    std::snprintf(buf, sizeof buf, "%.1f", altitude_m);
    set_fix(std::move(latitude), north_south, std::move(longitude), east_west, std::string(buf));
}

void GpsReceiver::set_no_fix(bool with_time) {
    fix_ = false;
    no_fix_time_ = with_time;
}

// The reading and its reference time form a pair: utc_at() adds the time elapsed since clock_ref_,
// so both must change together.
void GpsReceiver::set_utc(const nmea::UtcDateTime& utc, Time at) {
    clock_ms_ = nmea::to_epoch_ms(utc);
    clock_ref_ = at;
}

nmea::UtcDateTime GpsReceiver::utc_at(Time t) const {
    // t may lie before clock_ref_; rounding down then makes half a millisecond earlier read as the
    // previous millisecond, so the clock steps evenly across the reference.
    return nmea::from_epoch_ms(clock_ms_ + floor_div(t - clock_ref_, kMillisecond));
}

Time GpsReceiver::next_burst_time() const {
    return powered_ ? next_burst_ : kNever;
}

void GpsReceiver::send_raw_line(std::string text) {
    if (!powered_) return;
    send_line(std::move(text));
}

void GpsReceiver::send_line(std::string line) {
    // A separate copy with the line ending, made before the text itself is moved into the callback
    // for the timeline.
    std::string bytes = line + "\r\n";
    line_.send(std::move(bytes), [this, line = std::move(line)] { timeline_.add(sched_.now(), "gps", line); });
}

void GpsReceiver::burst() {
    next_burst_ = sched_.now() + kBurstPeriod;
    // Rescheduled from the start of this burst, so the period does not depend on how long the
    // sentences take to send.
    burst_event_ = sched_.at(next_burst_, [this] { burst(); });
    // The clock is read once, so all sentences of a burst carry the same time even though they
    // leave one after another.
    for (const auto& f : burst_fields(utc_at(sched_.now()))) {
        std::string s = nmea::sentence(join(f));
        s.resize(s.size() - 2);  // send_line adds CR LF
        send_line(std::move(s));
    }
}

// The first field is talker plus sentence type. fix_ chooses the form first; no_fix_time_ matters
// only without a fix.
std::vector<std::vector<std::string>> GpsReceiver::burst_fields(const nmea::UtcDateTime& utc) const {
    const std::string& t = talker_;
    const std::string time = nmea::time_field(utc);
    const std::string date = nmea::date_field(utc);
    const std::string ns(1, north_south_), ew(1, east_west_);
    std::vector<std::vector<std::string>> out;

    if (fix_) {
        out.push_back({t + "RMC", time, "A", latitude_, ns, longitude_, ew, kSpeedKnots, kCourse, date, "", "", "A"});
        out.push_back({t + "VTG", kCourse, "T", "", "M", kSpeedKnots, "N", kSpeedKmh, "K", "A"});
        out.push_back({t + "GGA", time, latitude_, ns, longitude_, ew, "1", kSatellitesUsed, kHdop, altitude_, "M",
                       kGeoidSeparation, "M", "", ""});
        std::vector<std::string> gsa{t + "GSA", "A", "3"};
        // Takes satellites with an SNR until the slots are full. Three fields precede the slots,
        // so the limit is 15: nine satellites make 12 fields, and three blanks fill the rest.
        for (const Satellite& s : kInView)
            if (*s.snr && static_cast<int>(gsa.size()) < 3 + kGsaSlots) gsa.emplace_back(s.prn);
        while (static_cast<int>(gsa.size()) < 3 + kGsaSlots) gsa.emplace_back();
        gsa.insert(gsa.end(), {kPdop, kHdop, kVdop});
        out.push_back(std::move(gsa));
        const int in_view = static_cast<int>(std::size(kInView));
        // Rounds up: (11 + 3) / 4 = 3 lines.
        const int lines = (in_view + kSatellitesPerGsv - 1) / kSatellitesPerGsv;
        for (int n = 0; n < lines; ++n) {
            std::vector<std::string> gsv{"GPGSV", std::to_string(lines), std::to_string(n + 1), std::to_string(in_view)};
            // The last line may be short: for n = 2, i runs from 8 to 10, giving three satellites
            // and no padding.
            for (int i = n * kSatellitesPerGsv; i < in_view && i < (n + 1) * kSatellitesPerGsv; ++i)
                gsv.insert(gsv.end(), {kInView[i].prn, kInView[i].elevation, kInView[i].azimuth, kInView[i].snr});
            out.push_back(std::move(gsv));
        }
        out.push_back({t + "GLL", latitude_, ns, longitude_, ew, time, "A", "A"});
    } else if (no_fix_time_) {
        out.push_back({t + "RMC", time, "V", "", "", "", "", "", "", date, "", "", "N"});
        out.push_back({t + "VTG", "", "T", "", "M", "", "N", "", "K", "N"});
        out.push_back({t + "GGA", time, "", "", "", "", "0", "0", "", "", "M", "", "M", "", ""});
        std::vector<std::string> gsa{t + "GSA", "A", "1"};
        // Blank slots and blank dilution figures, keeping the 18 fields of a GSA with a fix.
        gsa.resize(3 + kGsaSlots + 3);
        out.push_back(std::move(gsa));
        out.push_back({"GPGSV", "1", "1", "00"});
        out.push_back({t + "GLL", "", "", "", "", time, "V", "N"});
    } else {
        out.push_back({t + "RMC", "", "V", "", "", "", "", "", "", "", "", "", "N"});
        out.push_back({t + "VTG", "", "", "", "", "", "", "", "", "N"});
        out.push_back({t + "GGA", "", "", "", "", "", "0", "00", "99.99", "", "", "", "", "", ""});
        std::vector<std::string> gsa{t + "GSA", "A", "1"};
        // Only the slots are blank here; the three dilution figures follow as 99.99.
        gsa.resize(3 + kGsaSlots);
        gsa.insert(gsa.end(), {"99.99", "99.99", "99.99"});
        out.push_back(std::move(gsa));
        out.push_back({"GPGSV", "1", "1", "00"});
        out.push_back({t + "GLL", "", "", "", "", "", "V", "N"});
    }
    return out;
}

}  // namespace sim
