// The firmware's reports the bench knows, recognised once in each completed console line: the
// one place that knows the firmware's console words, so a reader (rover-soak's oracle, a test)
// learns what the firmware reported from typed records, not by reading the console back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "chip/time.h"

namespace sim {

struct ConsoleReport {
    enum class Kind : std::uint8_t {
        obstacle_range,      // the deploy drive's obstacle check read a distance
        obstacle_no_answer,  // the deploy drive's obstacle check had no answer: motors stopped
    };
    Time time = 0;  // when the line's last byte left UART1 (the line's timeline time)
    Kind kind = Kind::obstacle_range;
    // obstacle_range: the distance printed, in cm; none when the line's digits do not read as a
    // number (another message's bytes between them).
    std::optional<int> distance_cm;

    // An obstacle check, either way: the check has decided.
    bool obstacle_check() const { return kind == Kind::obstacle_range || kind == Kind::obstacle_no_answer; }
};

// The report a console line (without its line end) holds, stamped `time`; none for any other
// line. A line holds one report at most: its words may stand after other text (a handler's
// message printed into the middle of the main loop's line).
std::optional<ConsoleReport> console_report(const std::string& line, Time time);

}  // namespace sim
