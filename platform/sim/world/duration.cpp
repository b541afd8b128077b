// Parsing and printing of simulated durations.
#include "duration.h"

#include <cstdio>
#include <limits>

namespace sim {

// Digits are gathered as integers and scaled at the end. For "1.5ms", whole is 1, frac is 5 and
// frac_digits is 1, giving 10^9 + 5 * 10^9 / 10 = 1500000000 ps.
std::optional<Time> parse_duration(const std::string& text) {
    std::size_t i = 0;
    Time whole = 0;
    Time frac = 0;
    int frac_digits = 0;
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        whole = whole * 10 + (text[i] - '0');
        // Checked at every digit so that whole cannot overflow on long input. The bound applies
        // before the unit is known, so "2000000000ps" is refused too.
        if (whole > 1'000'000'000) return std::nullopt;
        digits = true;
        ++i;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            // Trailing zeros count towards the twelve, which keep frac and pow10 within 64 bits.
            if (frac_digits >= 12) return std::nullopt;
            frac = frac * 10 + (text[i] - '0');
            ++frac_digits;
            digits = true;
            ++i;
        }
    }
    // One digit on either side of the point is enough: "5.s" and ".5s" parse, while ".s" and "-1s"
    // stop here.
    if (!digits) return std::nullopt;
    // The whole remainder must equal a unit, so a space before it or text after it is refused.
    std::string unit = text.substr(i);
    Time scale;
    if (unit == "s") scale = kSecond;
    else if (unit == "ms") scale = kMillisecond;
    else if (unit == "us") scale = kMicrosecond;
    else if (unit == "ns") scale = kNanosecond;
    else if (unit == "ps") scale = kPicosecond;
    else return std::nullopt;
    Time pow10 = 1;
    for (int k = 0; k < frac_digits; ++k) pow10 *= 10;
    // In 128 bits: twelve decimals of seconds, or 10^9 whole seconds, in picoseconds pass 2^63.
    const __int128 scaled_frac = static_cast<__int128>(frac) * scale;
    // "0.5ps" gives 5 % 10 = 5 and is refused rather than rounded.
    if (scaled_frac % pow10 != 0) return std::nullopt;  // finer than a picosecond
    const __int128 total = static_cast<__int128>(whole) * scale + scaled_frac / pow10;
    if (total > std::numeric_limits<Time>::max()) return std::nullopt;
    return static_cast<Time>(total);
}

std::string format_time(Time t) {
    char buf[40];
    long long s = static_cast<long long>(t / kSecond);
    // Digits below a nanosecond are cut off, not rounded: 1999 ps prints as one nanosecond.
    long long ns = static_cast<long long>((t % kSecond) / kNanosecond);
    std::snprintf(buf, sizeof buf, "%4lld.%09lld", s, ns);
    return buf;
}

}  // namespace sim
