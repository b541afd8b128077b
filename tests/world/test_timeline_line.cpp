// The timeline's text line, as rover-sim, its live runs and the soak's trace all write it: the
// time stamp cut to whole nanoseconds, the kind padded to eight characters (a longer one
// kept whole), the text as printf's %s reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip/time.h"
#include "util/timeline_line.h"

namespace {

using namespace std::string_literals;

TEST(TimelineLine, TimeStampKindAndTextInTheirColumns) {
    struct Case {
        sim::Time t;
        std::string kind, text, line;
    };
    const std::vector<Case> cases = {
        {0, "radio", "radio boot", "   0.000000000 s  radio    radio boot\n"},
        {3'834'986'905'999, "motors", "forward", "   3.834986905 s  motors   forward\n"},
        {12'345 * sim::kSecond + 1, "scenario", "call readAlt", "12345.000000000 s  scenario call readAlt\n"},
        {sim::kMillisecond, "console", "", "   0.001000000 s  console  \n"},
        {sim::kSecond, "console", "A\0B"s, "   1.000000000 s  console  A\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(sim::util::timeline_line(c.t, c.kind, c.text), c.line);
    }
}

}  // namespace
