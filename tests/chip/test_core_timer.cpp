// The core timer: Count at half the system clock, Compare matches raising the core-timer flag.
#include <gtest/gtest.h>

#include "chip/chip.h"
#include "support/addresses.h"

namespace {

using sim::Chip;

TEST(CoreTimer, CountsAtHalfTheSystemClock) {
    Chip chip;
    chip.advance_to(1 * sim::kMillisecond);
    EXPECT_EQ(chip.core_timer.count(), 40000u);
    chip.advance(24 * sim::kNanosecond);  // less than one 25 ns tick
    EXPECT_EQ(chip.core_timer.count(), 40000u);
    chip.advance(1 * sim::kNanosecond);
    EXPECT_EQ(chip.core_timer.count(), 40001u);
}

TEST(CoreTimer, CompareMatchRaisesTheFlagAtTheMatchingCountAndAgainAWrapLater) {
    Chip chip;
    chip.core_timer.write_compare(1000);
    chip.advance_to(1000 * sim::kCoreTimerTick - 1);
    EXPECT_FALSE(chip.intc.flag(sim::irq::kCoreTimer));
    chip.advance_to(1000 * sim::kCoreTimerTick);
    EXPECT_TRUE(chip.intc.flag(sim::irq::kCoreTimer));
    EXPECT_EQ(chip.core_timer.count(), 1000u);
    // Re-arming at the match: the next match is 2^32 ticks away, not one tick less.
    chip.write32(support::reg::intc(sim::regmap::intc::IFS(0)) + support::reg::kClr, 1u);  // core-timer flag
    chip.core_timer.write_compare(1000);
    sim::Time wrap = (sim::Time{1} << 32) * sim::kCoreTimerTick;
    chip.advance_to(1000 * sim::kCoreTimerTick + wrap - 1);
    EXPECT_FALSE(chip.intc.flag(sim::irq::kCoreTimer));
    chip.advance_to(1000 * sim::kCoreTimerTick + wrap);
    EXPECT_TRUE(chip.intc.flag(sim::irq::kCoreTimer));
}

}  // namespace
