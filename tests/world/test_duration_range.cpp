// Durations at the ends of their range: every digit the syntax allows is converted exactly,
// and a value past the longest run (kMaxDuration, inside what simulated time can hold) is
// refused rather than wrapped.
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "world/duration.h"

namespace {

struct DurationCase {
    const char* text;
    std::optional<sim::Time> ps;
};

void PrintTo(const DurationCase& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class DurationRange : public ::testing::TestWithParam<DurationCase> {};

TEST_P(DurationRange, ConvertsExactlyOrRefuses) {
    EXPECT_EQ(sim::parse_duration(GetParam().text), GetParam().ps) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DurationRange,
    ::testing::Values(DurationCase{"1.02402540256s", 1'024'025'402'560}, DurationCase{"0.999999999999s", 999'999'999'999},
                      DurationCase{"1.0000000000001s", std::nullopt}, DurationCase{"0.5ps", std::nullopt},
                      DurationCase{"9000000s", 9'000'000'000'000'000'000},
                      DurationCase{"8999999.999999999999s", 8'999'999'999'999'999'999},
                      DurationCase{"9000000.000000000001s", std::nullopt}, DurationCase{"9223372s", std::nullopt},
                      DurationCase{"1000000000s", std::nullopt}, DurationCase{"1000000000ms", 1'000'000'000'000'000'000},
                      DurationCase{"999999999.999999999ms", 999'999'999'999'999'999},
                      DurationCase{"999999999.999999999999ms", std::nullopt}));

}  // namespace
