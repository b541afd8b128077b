// The chip's soft-float routines (platform/pic32mx/softfloat.cpp, built here for the host under
// test names) against the host's IEEE 754 hardware arithmetic: bit-exact results over edge
// values and many random operands (uniform bit patterns, near-equal pairs, subnormal range).
// NaN results only have to be NaN: their payload is not specified.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "softfloat.h"

namespace {

float from_bits(std::uint32_t u) { return std::bit_cast<float>(u); }
std::uint32_t to_bits(float f) { return std::bit_cast<std::uint32_t>(f); }

std::string describe(float f) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%a (0x%08X)", static_cast<double>(f), to_bits(f));
    return buf;
}

bool same_result(float got, float want) {
    if (std::isnan(want)) return std::isnan(got);
    return to_bits(got) == to_bits(want);
}

const std::vector<std::uint32_t> kEdgeBits = {
    0x00000000, 0x80000000,              // zeros
    0x00000001, 0x80000001, 0x00000002,  // smallest subnormals
    0x007FFFFF, 0x807FFFFF, 0x00400000,  // largest subnormal, half of the smallest normal
    0x00800000, 0x80800000, 0x00800001,  // smallest normals
    0x3F800000, 0xBF800000, 0x3F800001, 0x3F7FFFFF,  // 1, -1 and their neighbours
    0x40000000, 0x3F000000, 0x40400000, 0x3EAAAAAB,  // 2, 0.5, 3, 1/3
    0x4B800000, 0x4B800001, 0x4B7FFFFF,  // 2^24 and neighbours (integer spacing 2)
    0x7F7FFFFF, 0xFF7FFFFF, 0x7F000000,  // largest finite, 2^127
    0x7F800000, 0xFF800000,              // infinities
    0x7FC00000, 0xFFC00000, 0x7F800001, 0x7FBFFFFF,  // quiet and signalling NaNs
    0x4F000000, 0xCF000000, 0x4EFFFFFF,  // 2^31, -2^31, just below 2^31
    0x4F800000, 0x4F7FFFFF,              // 2^32, just below
    0x33800000, 0x34000000, 0x3F800002,  // 2^-24, 2^-23: rounding half-ulp of 1
};

// Random operands: uniform bit patterns, near-equal pairs (cancellation, rounding ties) and
// operands around the subnormal range.
std::vector<std::pair<std::uint32_t, std::uint32_t>> random_pairs(std::uint32_t seed, int count) {
    std::mt19937 gen(seed);
    std::uniform_int_distribution<std::uint32_t> any;
    std::uniform_int_distribution<int> small(-64, 64);
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    pairs.reserve(static_cast<std::size_t>(count) * 3);
    for (int i = 0; i < count; ++i) {
        const std::uint32_t a = any(gen);
        pairs.emplace_back(a, any(gen));
        // b within a few ulps or a few binades of a, either sign.
        std::uint32_t b = static_cast<std::uint32_t>(static_cast<std::int64_t>(a & 0x7FFFFFFF) + small(gen));
        b = (b & 0x7FFFFFFF) + static_cast<std::uint32_t>(small(gen) / 16) * 0x00800000u;
        pairs.emplace_back(a, (b & 0x7FFFFFFF) | (any(gen) & 0x80000000u));
        // Exponents near the bottom of the range.
        const std::uint32_t lo = (any(gen) & 0x807FFFFF) | ((any(gen) % 40) << 23);
        const std::uint32_t hi = (any(gen) & 0x807FFFFF) | ((any(gen) % 40 + 100) << 23);
        pairs.emplace_back(lo, (i & 1) ? hi : (any(gen) & 0x80FFFFFF));
    }
    return pairs;
}

struct BinaryOp {
    const char* name;
    float (*soft)(float, float);
    std::function<float(float, float)> host;
};

const std::vector<BinaryOp> kBinaryOps = {
    {"add", rover_softfloat_addsf3, [](float a, float b) { return a + b; }},
    {"sub", rover_softfloat_subsf3, [](float a, float b) { return a - b; }},
    {"mul", rover_softfloat_mulsf3, [](float a, float b) { return a * b; }},
    {"div", rover_softfloat_divsf3, [](float a, float b) { return a / b; }},
};

void PrintTo(const BinaryOp& op, std::ostream* os) { *os << op.name; }

class Arithmetic : public ::testing::TestWithParam<BinaryOp> {};

// Checks every pair; stops after a few reported mismatches so a broken routine stays readable.
void check_pairs(const BinaryOp& op, const std::vector<std::pair<std::uint32_t, std::uint32_t>>& pairs) {
    int failures = 0;
    for (auto [ab, bb] : pairs) {
        const float a = from_bits(ab), b = from_bits(bb);
        const float want = op.host(a, b);
        const float got = op.soft(a, b);
        if (!same_result(got, want)) {
            ADD_FAILURE() << op.name << "(" << describe(a) << ", " << describe(b) << ") = " << describe(got)
                          << ", expected " << describe(want);
            if (++failures == 5) return;
        }
    }
}

TEST_P(Arithmetic, MatchesTheHostOnEveryPairOfEdgeValues) {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> pairs;
    for (std::uint32_t a : kEdgeBits) {
        for (std::uint32_t b : kEdgeBits) pairs.emplace_back(a, b);
    }
    check_pairs(GetParam(), pairs);
}

TEST_P(Arithmetic, MatchesTheHostOnRandomOperands) { check_pairs(GetParam(), random_pairs(20240611u, 400000)); }

INSTANTIATE_TEST_SUITE_P(SoftFloat, Arithmetic, ::testing::ValuesIn(kBinaryOps),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SoftFloatArithmetic, RoundsHalfwayCasesToEven) {
    // 1 + 2^-24 is exactly half an ulp above 1: stays 1. (1 + 2^-23) + 2^-24 is half way
    // between two floats whose even neighbour is 1 + 2^-22.
    EXPECT_EQ(to_bits(rover_softfloat_addsf3(1.0f, 0x1p-24f)), 0x3F800000u);
    EXPECT_EQ(to_bits(rover_softfloat_addsf3(0x1.000002p0f, 0x1p-24f)), 0x3F800002u);
    // The sum of the two largest floats overflows to infinity; their difference is exactly 0.
    EXPECT_EQ(to_bits(rover_softfloat_addsf3(from_bits(0x7F7FFFFF), from_bits(0x7F7FFFFF))), 0x7F800000u);
    EXPECT_EQ(to_bits(rover_softfloat_subsf3(from_bits(0x7F7FFFFF), from_bits(0x7F7FFFFF))), 0x00000000u);
    // The smallest subnormal halved is a tie between 0 and itself: rounds to 0 (even).
    EXPECT_EQ(to_bits(rover_softfloat_mulsf3(from_bits(0x00000001), 0.5f)), 0x00000000u);
    EXPECT_EQ(to_bits(rover_softfloat_mulsf3(from_bits(0x00000003), 0.5f)), 0x00000002u);
    EXPECT_TRUE(std::isnan(rover_softfloat_mulsf3(std::numeric_limits<float>::infinity(), 0.0f)));
    EXPECT_EQ(to_bits(rover_softfloat_divsf3(-1.0f, 0.0f)), 0xFF800000u);
}

TEST(SoftFloatConversions, IntegerToFloatMatchesTheHost) {
    std::vector<std::int32_t> values = {0, 1, -1, 7, -7, 16777216, 16777217, 16777219, -16777217, 2147483647,
                                        -2147483647 - 1, 2147483583, 2147483584, 123456789, -987654321};
    std::mt19937 gen(77);
    std::uniform_int_distribution<std::uint32_t> any;
    for (int i = 0; i < 200000; ++i) values.push_back(static_cast<std::int32_t>(any(gen) >> (any(gen) % 32)));
    for (std::int32_t v : values) {
        ASSERT_EQ(to_bits(rover_softfloat_floatsisf(v)), to_bits(static_cast<float>(v))) << v;
        const auto u = static_cast<std::uint32_t>(v);
        ASSERT_EQ(to_bits(rover_softfloat_floatunsisf(u)), to_bits(static_cast<float>(u))) << u;
    }
}

TEST(SoftFloatConversions, FloatToIntegerTruncatesTowardZero) {
    std::vector<float> values = {0.0f, -0.0f, 0.999999f, -0.999999f, 1.0f, -1.5f, 2.5f, 16777215.0f,
                                 2147483520.0f, -2147483648.0f, 4294967040.0f, 1e-40f};
    std::mt19937 gen(91);
    std::uniform_real_distribution<float> wide(-2.1e9f, 2.1e9f);
    std::uniform_real_distribution<float> narrow(-300.0f, 300.0f);
    for (int i = 0; i < 100000; ++i) {
        values.push_back(wide(gen));
        values.push_back(narrow(gen));
    }
    // The host cast is only defined where the result fits.
    for (float f : values) {
        if (f >= -2147483648.0f && f < 2147483648.0f) {
            ASSERT_EQ(rover_softfloat_fixsfsi(f), static_cast<std::int32_t>(f)) << describe(f);
        }
        if (f > -1.0f && f < 4294967296.0f) {
            ASSERT_EQ(rover_softfloat_fixunssfsi(f), static_cast<std::uint32_t>(f)) << describe(f);
        }
    }
    EXPECT_EQ(rover_softfloat_fixsfsi(3e9f), 2147483647);
    EXPECT_EQ(rover_softfloat_fixsfsi(-3e9f), -2147483647 - 1);
    EXPECT_EQ(rover_softfloat_fixunssfsi(5e9f), 4294967295u);
    EXPECT_EQ(rover_softfloat_fixunssfsi(-5.0f), 0u);
}

TEST(SoftFloatConversions, FloatToDoubleIsExactForEveryClass) {
    std::vector<std::uint32_t> values = kEdgeBits;
    std::mt19937 gen(5);
    std::uniform_int_distribution<std::uint32_t> any;
    for (int i = 0; i < 300000; ++i) values.push_back(any(gen));
    for (std::uint32_t s = 0; s < 23; ++s) values.push_back(1u << s);  // every subnormal binade
    for (std::uint32_t b : values) {
        const float f = from_bits(b);
        const double got = rover_softfloat_extendsfdf2(f);
        const double want = static_cast<double>(f);
        if (std::isnan(want)) {
            ASSERT_TRUE(std::isnan(got)) << describe(f);
        } else {
            ASSERT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(want)) << describe(f);
        }
    }
}

TEST(SoftFloatConversions, NegationFlipsOnlyTheSign) {
    for (std::uint32_t b : kEdgeBits) EXPECT_EQ(to_bits(rover_softfloat_negsf2(from_bits(b))), b ^ 0x80000000u);
}

// Each comparison routine's result, tested against 0 the way the compiler does, must give the
// host's relation, NaNs (unordered) included.
struct Comparison {
    const char* name;
    std::function<bool(float, float)> soft;
    std::function<bool(float, float)> host;
};

const std::vector<Comparison> kComparisons = {
    {"eq", [](float a, float b) { return rover_softfloat_eqsf2(a, b) == 0; }, [](float a, float b) { return a == b; }},
    {"ne", [](float a, float b) { return rover_softfloat_nesf2(a, b) != 0; }, [](float a, float b) { return a != b; }},
    {"lt", [](float a, float b) { return rover_softfloat_ltsf2(a, b) < 0; }, [](float a, float b) { return a < b; }},
    {"le", [](float a, float b) { return rover_softfloat_lesf2(a, b) <= 0; }, [](float a, float b) { return a <= b; }},
    {"gt", [](float a, float b) { return rover_softfloat_gtsf2(a, b) > 0; }, [](float a, float b) { return a > b; }},
    {"ge", [](float a, float b) { return rover_softfloat_gesf2(a, b) >= 0; }, [](float a, float b) { return a >= b; }},
    {"unord", [](float a, float b) { return rover_softfloat_unordsf2(a, b) != 0; },
     [](float a, float b) { return std::isnan(a) || std::isnan(b); }},
};

void PrintTo(const Comparison& c, std::ostream* os) { *os << c.name; }

class Comparisons : public ::testing::TestWithParam<Comparison> {};

TEST_P(Comparisons, MatchTheHostRelation) {
    const Comparison& c = GetParam();
    auto pairs = random_pairs(99u, 50000);
    for (std::uint32_t a : kEdgeBits) {
        for (std::uint32_t b : kEdgeBits) pairs.emplace_back(a, b);
    }
    for (std::uint32_t a : kEdgeBits) pairs.emplace_back(a, a);
    for (auto [ab, bb] : pairs) {
        const float a = from_bits(ab), b = from_bits(bb);
        ASSERT_EQ(c.soft(a, b), c.host(a, b)) << c.name << "(" << describe(a) << ", " << describe(b) << ")";
    }
}

INSTANTIATE_TEST_SUITE_P(SoftFloat, Comparisons, ::testing::ValuesIn(kComparisons),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
