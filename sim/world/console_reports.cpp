// The firmware's console words for the reports the bench knows.
#include "console_reports.h"

#include <array>
#include <cctype>

namespace sim {

namespace {

// Searches a console line for each known phrase in table order and turns the first one found into
// a record stamped with the caller's time. Where a distance follows the phrase, number_at() reads
// it from just behind the words; if that fails, the report is still returned, without a distance.
struct Words {
    const char* text;
    ConsoleReport::Kind kind;
    bool distance_follows;  // "... is 50 cm"
};

// As the firmware prints them (its drive's obstacle check, Timer 4's interrupt).
constexpr std::array<Words, 2> kWords = {{
    {"Current distance from target is", ConsoleReport::Kind::obstacle_range, true},
    {"Range finder did not answer", ConsoleReport::Kind::obstacle_no_answer, false},
}};

std::optional<int> number_at(const std::string& line, std::size_t at) {
    while (at < line.size() && line[at] == ' ') ++at;
    bool negative = false;
    if (at < line.size() && line[at] == '-') {
        negative = true;
        ++at;
    }
    const std::size_t first = at;
    long value = 0;
    for (; at < line.size() && std::isdigit(static_cast<unsigned char>(line[at])); ++at) {
        value = value * 10 + (line[at] - '0');
        // Tested after each digit, so value never passes 10000009 and cannot overflow a long,
        // however many digits follow.
        if (value > 1000000) return std::nullopt;
    }
    // At least one digit and the unit are required: " 50 cm" gives 50, "5x0 cm" gives none.
    if (at == first || line.compare(at, 3, " cm") != 0) return std::nullopt;
    return static_cast<int>(negative ? -value : value);
}

}  // namespace

std::optional<ConsoleReport> console_report(const std::string& line, Time time) {
    for (const Words& w : kWords) {
        const std::size_t at = line.find(w.text);
        if (at == std::string::npos) continue;
        ConsoleReport r;
        r.time = time;
        r.kind = w.kind;
        if (w.distance_follows) r.distance_cm = number_at(line, at + std::char_traits<char>::length(w.text));
        return r;
    }
    return std::nullopt;
}

}  // namespace sim
