// NMEA 0183 helpers for the GPS receiver model and its tests: sentence framing with the XOR
// checksum, field splitting, and the UTC date and time fields. Plain functions, no state.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim::nmea {

// Longest sentence the standard allows, from '$' to LF inclusive.
inline constexpr std::size_t kMaxSentenceLength = 82;

// XOR of every character of `body`, the text between '$' and '*'.
std::uint8_t checksum(std::string_view body);

// "$" + body + "*" + two upper-case hex digits of the checksum + CR LF.
std::string sentence(std::string_view body);

// True when `line` (CR LF optional) is '$' + body + '*' + the body's checksum in upper-case hex.
bool checksum_ok(std::string_view line);

// The comma-separated fields of a sentence: element 0 is talker and type ("GPGGA"), then
// field 1, 2, ... The '$', the checksum and CR LF are left out.
std::vector<std::string> fields(std::string_view line);

// A UTC calendar date and time of day, millisecond resolution.
struct UtcDateTime {
    int year = 2023, month = 5, day = 12;
    int hour = 9, minute = 30, second = 15, millisecond = 0;
};

// Milliseconds since 1970-01-01 00:00:00.000 UTC, and back.
std::int64_t to_epoch_ms(const UtcDateTime& t);
UtcDateTime from_epoch_ms(std::int64_t ms);

// "hhmmss.sss" and "ddmmyy" as NMEA time and date fields carry them.
std::string time_field(const UtcDateTime& t);
std::string date_field(const UtcDateTime& t);

}  // namespace sim::nmea
