// Simulated time: one 64-bit count of picoseconds from power-up, and its units. Every model of
// the virtual chip schedules against it, so runs repeat exactly and tests can assert exact
// times; every layer of the bench shares it.
#pragma once

#include <cstdint>
#include <limits>

namespace sim {

using Time = std::int64_t;  // picoseconds since power-up

inline constexpr Time kNever = std::numeric_limits<Time>::max();
inline constexpr Time kPicosecond = 1;
inline constexpr Time kNanosecond = 1000;
inline constexpr Time kMicrosecond = 1000 * kNanosecond;
inline constexpr Time kMillisecond = 1000 * kMicrosecond;
inline constexpr Time kSecond = 1000 * kMillisecond;

inline constexpr double to_seconds(Time t) { return static_cast<double>(t) / kSecond; }

// Division by a positive divisor that stays the same over many divisions (a clock period, a
// baud rate), exact as `/` and without the hardware divide, which costs tens of cycles on the
// per-event paths: a floating-point estimate of the quotient, corrected by its remainder. Out
// of the range where the estimate is within a few units and its correction cannot overflow
// (negative dividends, or past 2^62 ps: 53 days), `/`.
class FixedDivisor {
public:
    FixedDivisor() = default;
    explicit FixedDivisor(std::int64_t divisor)
        : divisor_(divisor), inverse_(1.0 / static_cast<double>(divisor)),
          limit_(divisor >= (std::int64_t{1} << 12) ? std::int64_t{1} << 62 : divisor << 50) {}
    std::int64_t divisor() const { return divisor_; }
    std::int64_t quotient(std::int64_t n) const {
        if (n < 0 || n > limit_) return n / divisor_;
        auto q = static_cast<std::int64_t>(static_cast<double>(n) * inverse_);
        std::int64_t r = n - q * divisor_;
        while (r < 0) {
            --q;
            r += divisor_;
        }
        while (r >= divisor_) {
            ++q;
            r -= divisor_;
        }
        return q;
    }
    std::int64_t remainder(std::int64_t n) const { return n - quotient(n) * divisor_; }

private:
    std::int64_t divisor_ = 1;
    double inverse_ = 1.0;
    std::int64_t limit_ = std::int64_t{1} << 50;
};

}  // namespace sim
