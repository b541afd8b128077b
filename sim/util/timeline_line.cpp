// The timeline's line format: its one implementation, for every tool that writes the
// timeline as text.
#include "timeline_line.h"

#include <cstdio>
#include <cstring>

namespace sim::util {

std::string format_time(Time t) {
    char buf[40];
    long long s = static_cast<long long>(t / kSecond);
    // Picoseconds below a whole nanosecond are cut off, not rounded: 1500000001999 ps prints as
    // 1.500000001, padded to four places before the point.
    long long ns = static_cast<long long>((t % kSecond) / kNanosecond);
    std::snprintf(buf, sizeof buf, "%4lld.%09lld", s, ns);
    return buf;
}

std::string seconds_text(Time t) {
    std::string text = format_time(t);
    text.erase(0, text.find_first_not_of(' '));
    return text + " s";
}

std::string timeline_line(Time t, const std::string& kind, const std::string& text) {
    constexpr std::size_t kKindWidth = 8;
    std::string line = format_time(t) + " s  ";
    // The length stops at the first null character, as the text's does below.
    const std::size_t kind_length = std::strlen(kind.c_str());
    line.append(kind.c_str(), kind_length);
    // A longer kind is kept whole and shifts the text right; without the test the unsigned
    // subtraction would wrap.
    if (kind_length < kKindWidth) line.append(kKindWidth - kind_length, ' ');
    line += ' ';
    line.append(text.c_str());
    line += '\n';
    return line;
}

}  // namespace sim::util
