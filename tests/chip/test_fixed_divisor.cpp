// The exact division by a fixed divisor the per-event paths use instead of `/`: the same
// quotient as `/` at the edges of its estimate (tick and frame boundaries, the largest times,
// divisors small and large).
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "util/time.h"

namespace {

TEST(FixedDivisor, GivesTheQuotientOfDivisionAtTheEdges) {
    const std::int64_t max = std::numeric_limits<std::int64_t>::max();
    const std::int64_t divisors[] = {1, 2, 3, 7, 9600, 25'000, 12'500 << 3, 4'095, 4'096, 1'000'000'007,
                                     std::int64_t{1} << 40, max};
    for (std::int64_t d : divisors) {
        const sim::FixedDivisor div(d);
        EXPECT_EQ(div.divisor(), d);
        // Multiples of the divisor and their neighbours, up to the largest time.
        for (std::int64_t k : {std::int64_t{0}, std::int64_t{1}, std::int64_t{1000}, std::int64_t{1} << 30,
                               std::int64_t{1} << 45, std::int64_t{1} << 52, max / d - 1, max / d}) {
            if (k < 0 || k > max / d) continue;
            const std::int64_t multiple = k * d;
            for (std::int64_t delta : {-1, 0, 1}) {
                if ((delta < 0 && multiple == 0) || (delta > 0 && multiple > max - delta)) continue;
                const std::int64_t n = multiple + delta;
                EXPECT_EQ(div.quotient(n), n / d) << n << " / " << d;
                EXPECT_EQ(div.remainder(n), n % d) << n << " % " << d;
            }
        }
        EXPECT_EQ(div.quotient(max), max / d) << d;
    }
}

}  // namespace
