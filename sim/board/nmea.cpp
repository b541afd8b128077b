// NMEA 0183 sentence framing and UTC fields for the GPS receiver model and its tests.
// The calendar conversion is the proleptic Gregorian day count (days since 1970-01-01).
#include "nmea.h"

#include <cstdio>

namespace sim::nmea {
namespace {

// Turns text into checksummed NMEA sentences and back, and converts between UTC calendar fields
// and epoch milliseconds. Building and checking share one checksum routine, so they agree on which
// characters count. The field splitter does not verify the checksum, so a caller that cares checks
// the line first. Time conversion splits milliseconds into a day number and a remainder, with
// floor division so that instants before 1970 work too.
constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::int64_t kMsPerDay = 86'400'000;

// C++ division truncates toward zero; this rounds down, so -1 ms falls in day -1, not day 0.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Counts years from March, which puts the leap day last. 1970-01-01 becomes year 1969, era 4, yoe
// 369, doy 306, doe 135080; 4 * 146097 + 135080 - 719468 = 0.
std::int64_t days_from_civil(std::int64_t y, int m, int d) {
    y -= m <= 2 ? 1 : 0;
    std::int64_t era = floor_div(y, 400);
    std::int64_t yoe = y - era * 400;
    std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    std::int64_t era = floor_div(z, 146097);
    std::int64_t doe = z - era * 146097;
    // Takes out the leap days before dividing by 365. On an era's last day, 146096, the final term
    // keeps the result at 399 instead of 400.
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;  // lower-case digits are not what a receiver sends
}

}  // namespace

std::uint8_t checksum(std::string_view body) {
    std::uint8_t sum = 0;
    for (char c : body) sum ^= static_cast<std::uint8_t>(c);
    return sum;
}

std::string sentence(std::string_view body) {
    std::uint8_t sum = checksum(body);
    std::string s;
    s.reserve(body.size() + 6);
    s += '$';
    s += body;
    s += '*';
    s += kHex[sum >> 4];
    s += kHex[sum & 0x0F];
    s += "\r\n";
    return s;
}

bool checksum_ok(std::string_view line) {
    if (line.size() >= 2 && line.substr(line.size() - 2) == "\r\n") line.remove_suffix(2);
    // The shortest accepted form is "$*00", an empty body; the size test also keeps the indexing
    // below in range.
    if (line.size() < 4 || line.front() != '$' || line[line.size() - 3] != '*') return false;
    int hi = hex_value(line[line.size() - 2]);
    int lo = hex_value(line[line.size() - 1]);
    if (hi < 0 || lo < 0) return false;
    return checksum(line.substr(1, line.size() - 4)) == static_cast<std::uint8_t>(hi * 16 + lo);
}

std::vector<std::string> fields(std::string_view line) {
    if (!line.empty() && line.front() == '$') line.remove_prefix(1);
    if (auto star = line.find('*'); star != std::string_view::npos) line = line.substr(0, star);
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = line.find(',', start);
        // Empty fields are kept: "GPGGA,,1" gives three elements, and an empty line gives one
        // empty element.
        out.emplace_back(line.substr(start, comma == std::string_view::npos ? line.npos : comma - start));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
    }
    return out;
}

std::int64_t to_epoch_ms(const UtcDateTime& t) {
    std::int64_t days = days_from_civil(t.year, t.month, t.day);
    // Fields are not range-checked: 23:59:60 comes out as the next day's midnight.
    std::int64_t ms_of_day = ((t.hour * 60 + t.minute) * 60 + t.second) * 1000LL + t.millisecond;
    return days * kMsPerDay + ms_of_day;
}

UtcDateTime from_epoch_ms(std::int64_t ms) {
    std::int64_t days = floor_div(ms, kMsPerDay);
    // Lies in 0..86399999 even for negative input: -1 gives 1969-12-31 23:59:59.999.
    std::int64_t rest = ms - days * kMsPerDay;
    UtcDateTime t;
    civil_from_days(days, t.year, t.month, t.day);
    t.millisecond = static_cast<int>(rest % 1000);
    rest /= 1000;
    t.second = static_cast<int>(rest % 60);
    rest /= 60;
    t.minute = static_cast<int>(rest % 60);
    t.hour = static_cast<int>(rest / 60);
    return t;
}

std::string time_field(const UtcDateTime& t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d.%03d", t.hour, t.minute, t.second, t.millisecond);
    return buf;
}

std::string date_field(const UtcDateTime& t) {
    char buf[32];
    // The century is lost: 1923 and 2023 both give "23".
    std::snprintf(buf, sizeof buf, "%02d%02d%02d", t.day, t.month, t.year % 100);
    return buf;
}

}  // namespace sim::nmea
