// Parsing of simulated durations as users write them.
#include "duration.h"

namespace sim {

std::optional<Time> parse_duration(const std::string& text, DurationProblem* problem) {
    auto fail = [problem](DurationProblem why) -> std::optional<Time> {
        if (problem) *problem = why;
        return std::nullopt;
    };
    if (problem) *problem = DurationProblem::none;
    std::size_t i = 0;
    Time whole = 0;
    bool too_long = false;  // more digits than any unit allows; the number is still read to its end
    Time frac = 0;
    int frac_digits = 0;
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        if (!too_long) {
            Time digit = text[i] - '0';
            if (whole > (kMaxDuration - digit) / 10) too_long = true;  // checked before it could overflow
            else whole = whole * 10 + digit;
        }
        digits = true;
        ++i;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            if (frac_digits >= 12) return fail(DurationProblem::malformed);
            frac = frac * 10 + (text[i] - '0');
            ++frac_digits;
            digits = true;
            ++i;
        }
    }
    if (!digits) return fail(DurationProblem::malformed);
    std::string unit = text.substr(i);
    int unit_digits;  // the unit is 10^unit_digits ps
    if (unit == "s") unit_digits = 12;
    else if (unit == "ms") unit_digits = 9;
    else if (unit == "us") unit_digits = 6;
    else if (unit == "ns") unit_digits = 3;
    else if (unit == "ps") unit_digits = 0;
    else return fail(DurationProblem::malformed);
    auto pow10 = [](int n) {
        Time p = 1;
        for (int k = 0; k < n; ++k) p *= 10;
        return p;
    };
    // The fraction in picoseconds: frac / 10^frac_digits units, exact or refused.
    Time frac_ps;
    if (unit_digits >= frac_digits) {
        frac_ps = frac * pow10(unit_digits - frac_digits);  // below one unit, at most 10^12
    } else {
        Time divisor = pow10(frac_digits - unit_digits);
        if (frac % divisor != 0) return fail(DurationProblem::malformed);  // finer than a picosecond
        frac_ps = frac / divisor;
    }
    Time scale = pow10(unit_digits);
    if (too_long || whole > (kMaxDuration - frac_ps) / scale) return fail(DurationProblem::too_long);
    Time total = whole * scale + frac_ps;
    if (total > kMaxDuration) return fail(DurationProblem::too_long);
    return total;
}

std::string max_duration_text() { return std::to_string(kMaxDuration / kSecond) + " s"; }

}  // namespace sim
