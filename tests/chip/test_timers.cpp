// Timers 2 to 5 of the virtual chip, driven through their registers (KSEG1 addresses) and
// checked in exact simulated time: period flags at each prescaler, the lazily computed count,
// stop and resume, a period written below the count, count writes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "chip/chip.h"
#include "support/addresses.h"

namespace {

using sim::Chip;
using sim::kMicrosecond;
using sim::kMillisecond;
using sim::kNanosecond;
using sim::kSecond;
using sim::Time;

namespace map = sim::regmap;
using support::reg::kClr;
using support::reg::kInv;
using support::reg::kSet;
constexpr std::uint32_t kIfs0 = support::reg::intc(map::intc::IFS(0)), kIfs0Clr = kIfs0 + kClr;
constexpr std::uint32_t kOn = map::timer::CON_ON;

std::uint32_t con_addr(int n) { return support::reg::timer(n, map::timer::CON); }
std::uint32_t tmr_addr(int n) { return support::reg::timer(n, map::timer::TMR); }
std::uint32_t pr_addr(int n) { return support::reg::timer(n, map::timer::PR); }
int flag_bit(int n) { return 8 + 4 * (n - 2); }  // T2IF 8, T3IF 12, T4IF 16, T5IF 20

// Runs events one at a time until the timer's flag reads 1 in IFS0; returns the time it
// was raised, or sim::kNever when it is not raised by `limit`.
Time run_until_flag(Chip& chip, int timer, Time limit) {
    // The flag is tested before any event runs, so a flag left over from an earlier match ends the
    // wait at once with the present time. Clear it before waiting for the next match.
    while (!(chip.read32(kIfs0) & (1u << flag_bit(timer)))) {
        if (!chip.sched.run_next(limit)) return sim::kNever;
    }
    return chip.now();
}

// Sets prescaler, count and period, and leaves ON as it is; the tests call it on a stopped timer
// and start it afterwards. TCKPS is three bits wide from bit 4, so it is cleared first: SET alone
// would merge the new code with the old one.
void configure(Chip& chip, int timer, std::uint32_t tckps, std::uint32_t pr) {
    chip.write32(con_addr(timer) + kClr, 7u << 4);
    chip.write32(con_addr(timer) + kSet, tckps << 4);
    chip.write32(tmr_addr(timer), 0);
    chip.write32(pr_addr(timer), pr);
}

// Goes through the CLR companion, so the other flags in IFS0 keep their state.
void clear_flag(Chip& chip, int timer) { chip.write32(kIfs0Clr, 1u << flag_bit(timer)); }

struct PeriodCase {
    int timer;
    std::uint32_t tckps;
    std::uint32_t pr;
    Time period;
};

class TimerPeriod : public ::testing::TestWithParam<PeriodCase> {};

TEST_P(TimerPeriod, FlagComesPrPlusOneTicksAfterStartAndEveryPeriodAfter) {
    const PeriodCase& c = GetParam();
    Chip chip;
    const Time t0 = 1'234'567;  // not on a peripheral clock edge: ticks count from the start
    chip.advance_to(t0);
    configure(chip, c.timer, c.tckps, c.pr);
    chip.write32(con_addr(c.timer) + kSet, kOn);

    // The limit of three periods makes a missing flag end the wait with kNever, which then fails
    // the comparison.
    Time first = run_until_flag(chip, c.timer, t0 + 3 * c.period);
    EXPECT_EQ(first - t0, c.period);
    EXPECT_EQ(chip.read32(kIfs0), 1u << flag_bit(c.timer));  // no other timer's flag
    EXPECT_EQ(chip.read32(tmr_addr(c.timer)), 0u);
    clear_flag(chip, c.timer);

    // Measured from the first match, which shows that the timer reloads by itself without drift.
    // Without the clear above, this call would return at once and the difference would be 0.
    Time second = run_until_flag(chip, c.timer, t0 + 3 * c.period);
    EXPECT_EQ(second - first, c.period);
}

INSTANTIATE_TEST_SUITE_P(
    Prescalers, TimerPeriod,
    ::testing::Values(PeriodCase{4, 7, 40000, 1'024'025'600 * kNanosecond},  // 1:256, 25.6 us
                      PeriodCase{4, 7, 60000, 1'536'025'600 * kNanosecond},
                      PeriodCase{2, 3, 24975, 19'980'800 * kNanosecond},  // 1:8, servo frame
                      PeriodCase{3, 0, 3000, 300'100 * kNanosecond},      // 1:1
                      PeriodCase{5, 7, 10000, 256'025'600 * kNanosecond},
                      PeriodCase{5, 3, 20000, 16'000'800 * kNanosecond},
                      PeriodCase{3, 1, 99, 20 * kMicrosecond},     // 1:2
                      PeriodCase{2, 2, 0, 400 * kNanosecond},      // 1:4, PR 0: every tick
                      PeriodCase{3, 4, 9, 16 * kMicrosecond},      // 1:16
                      PeriodCase{4, 5, 65535, 209'715'200 * kNanosecond},  // 1:32, full range
                      PeriodCase{5, 6, 1, 12'800 * kNanosecond}));        // 1:64

TEST(Timer, CountReadsCorrectlyAtAnyTime) {
    Chip chip;
    configure(chip, 3, 0, 3000);  // 0.1 us a tick
    chip.write32(con_addr(3) + kSet, kOn);
    // 1234.56 ticks have passed; the count shows whole ticks, rounded down.
    chip.advance_to(123'456 * kNanosecond);
    EXPECT_EQ(chip.read32(tmr_addr(3)), 1234u);
    chip.advance_to(300 * kMicrosecond);
    EXPECT_EQ(chip.read32(tmr_addr(3)), 3000u);  // equal to PR: the match is the next tick
    EXPECT_EQ(chip.read32(kIfs0), 0u);
    chip.advance_to(300'100 * kNanosecond);
    EXPECT_EQ(chip.read32(tmr_addr(3)), 0u);
    EXPECT_NE(chip.read32(kIfs0) & (1u << 12), 0u);
    // 16661 periods of 3001 ticks make 49,999,661 ticks, so the count expected at 50,000,000 is
    // 339.
    chip.advance_to(5 * kSecond + 50 * kNanosecond);  // 16661 periods later, half a tick in
    EXPECT_EQ(chip.read32(tmr_addr(3)), (50'000'000u % 3001u));
}

TEST(Timer, StoppedTimerHoldsItsCountAndRaisesNothing) {
    Chip chip;
    EXPECT_EQ(chip.read32(pr_addr(2)), 0xFFFFu);  // reset value
    configure(chip, 2, 0, 10);
    chip.advance_to(1 * kSecond);
    EXPECT_EQ(chip.read32(tmr_addr(2)), 0u);
    EXPECT_EQ(chip.read32(kIfs0), 0u);
    // With the timer off, nothing at all is scheduled. An event left pending here would mean that
    // a stopped timer still costs simulation steps.
    EXPECT_EQ(chip.sched.next_time(), sim::kNever);
}

TEST(Timer, StopFreezesTheCountAndStartResumesWithTheRemainingTicks) {
    Chip chip;
    configure(chip, 4, 7, 40000);
    chip.write32(con_addr(4) + kSet, kOn);
    chip.advance_to(500 * kMillisecond);  // 19531.25 ticks of 25.6 us
    chip.write32(con_addr(4) + kClr, kOn);
    EXPECT_EQ(chip.read32(tmr_addr(4)), 19531u);
    chip.advance_to(2 * kSecond);
    EXPECT_EQ(chip.read32(tmr_addr(4)), 19531u);
    EXPECT_EQ(chip.read32(kIfs0), 0u);

    chip.write32(con_addr(4) + kSet, kOn);
    Time flag = run_until_flag(chip, 4, 10 * kSecond);
    // The quarter tick that had passed at the stop is dropped: the wait is 20470 whole ticks from
    // the restart. Keeping the fraction would bring the flag 6.4 us earlier.
    EXPECT_EQ(flag, 2 * kSecond + (40001 - 19531) * 25'600 * kNanosecond);  // 2.524032 s
}

TEST(Timer, PeriodWrittenBelowTheCountWrapsThrough65535WithoutAFlag) {
    Chip chip;
    configure(chip, 5, 3, 20000);  // 1:8, 0.8 us a tick
    chip.write32(con_addr(5) + kSet, kOn);
    Time match = run_until_flag(chip, 5, kSecond);
    ASSERT_EQ(match, 16'000'800 * kNanosecond);
    clear_flag(chip, 5);

    // 12 ms at 0.8 us a tick is 15000 ticks since the match set the count to 0.
    chip.advance_to(match + 12 * kMillisecond);  // count 15000, above the new period
    chip.write32(pr_addr(5), 10000);
    EXPECT_EQ(chip.read32(tmr_addr(5)), 15000u);

    chip.advance_to(match + 65536 * 800 * kNanosecond);  // the wrap to 0
    EXPECT_EQ(chip.read32(tmr_addr(5)), 0u);
    EXPECT_EQ(chip.read32(kIfs0), 0u);

    // The new period is first met after the wrap: 65536 ticks to come back to 0, then 10001 more
    // to pass 10000, 75537 in all. The wait after that is an ordinary period of 10001 ticks.
    Time next = run_until_flag(chip, 5, 10 * kSecond);
    EXPECT_EQ(next - match, 75537 * 800 * kNanosecond);  // 60.4296 ms
    clear_flag(chip, 5);
    EXPECT_EQ(run_until_flag(chip, 5, 10 * kSecond) - next, 10001 * 800 * kNanosecond);
}

TEST(Timer, PeriodWrittenAboveTheCountTakesEffectAtOnceKeepingThePrescalerPhase) {
    Chip chip;
    configure(chip, 3, 0, 3000);
    chip.write32(con_addr(3) + kSet, kOn);
    chip.advance_to(100'050 * kNanosecond);  // count 1000, half a tick in
    chip.write32(pr_addr(3), 1500);
    // The match falls 1501 ticks after the start. If the period write restarted the current tick,
    // the flag would come half a tick later, at 150.15 us.
    EXPECT_EQ(run_until_flag(chip, 3, kSecond), 150'100 * kNanosecond);
}

TEST(Timer, WritingTheCountRestartsCountingFromIt) {
    Chip chip;
    configure(chip, 4, 7, 40000);
    chip.write32(con_addr(4) + kSet, kOn);
    const Time t = 300 * kMillisecond + 7 * kMicrosecond;
    chip.advance_to(t);
    chip.write32(tmr_addr(4), 39000);
    EXPECT_EQ(chip.read32(tmr_addr(4)), 39000u);
    // From 39000 to the match after 40000 is 1001 ticks, counted from the write itself. Unlike a
    // period write, a count write restarts the prescaler, so the part of a tick already run is
    // lost.
    EXPECT_EQ(run_until_flag(chip, 4, 10 * kSecond) - t, 1001 * 25'600 * kNanosecond);
}

TEST(Timer, SettingOnWhenAlreadyOnChangesNothing) {
    Chip chip;
    configure(chip, 2, 3, 24975);
    chip.write32(con_addr(2) + kSet, kOn);
    chip.advance_to(7'777'777);
    // The bus's change counter must stay put over the second write, and the flag must still come
    // one period after the first start, at time 0. A model that restarted on each write of ON
    // would be late by the time already run.
    std::uint64_t changes = chip.bus.changes();
    chip.write32(con_addr(2) + kSet, kOn);
    EXPECT_EQ(chip.bus.changes(), changes);
    EXPECT_EQ(run_until_flag(chip, 2, kSecond), 19'980'800 * kNanosecond);
}

TEST(Timer, ControlBitsThroughCompanionsAndT32OnlyInEvenTimers) {
    Chip chip;
    chip.write32(con_addr(2) + kSet, kOn | (3u << 4) | (1u << 3));
    EXPECT_EQ(chip.read32(con_addr(2)), kOn | (3u << 4) | (1u << 3));
    // INV flips bits 4 and 6, turning TCKPS from 3 (011) into 6 (110), and leaves ON and T32
    // alone.
    chip.write32(con_addr(2) + kInv, (1u << 4) | (1u << 6));
    EXPECT_EQ(chip.read32(con_addr(2)), kOn | (6u << 4) | (1u << 3));
    chip.write32(con_addr(3), 0xFFFFFFFFu);
    EXPECT_EQ(chip.read32(con_addr(3)), 0xA0F0u);  // ON, SIDL, TGATE, TCKPS; no T32
    // The count is 16 bits wide, so the upper part of the value is dropped.
    chip.write32(tmr_addr(4), 0x12345u);
    EXPECT_EQ(chip.read32(tmr_addr(4)), 0x2345u);
    EXPECT_EQ(chip.read32(con_addr(2) + kSet), 0u);  // companions read as 0
}

TEST(Timer, PeriodObserverHearsEachMatchAtItsTime) {
    Chip chip;
    std::vector<Time> matches;
    // The flag is not cleared in this test, and the observer must still hear the later matches: it
    // follows the match, not the flag's change from 0 to 1. The fourth match, at 400 us, lies past
    // the end of the run.
    chip.timer3.observe_period([&] { matches.push_back(chip.now()); });
    configure(chip, 3, 0, 999);
    chip.write32(con_addr(3) + kSet, kOn);
    chip.advance_to(350 * kMicrosecond);
    EXPECT_EQ(matches, (std::vector<Time>{100 * kMicrosecond, 200 * kMicrosecond, 300 * kMicrosecond}));
}

TEST(Timer, PeriodWrittenAtTheInstantOfAMatchKeepsThatMatchsFlag) {
    Chip chip;
    std::vector<Time> matches;
    chip.timer3.observe_period([&] { matches.push_back(chip.now()); });
    // Scheduled before the timer's own event for the same time, so it runs first.
    chip.sched.at(100 * kMicrosecond, [&] { chip.write32(pr_addr(3), 499); });
    configure(chip, 3, 0, 999);
    chip.write32(con_addr(3) + kSet, kOn);
    chip.advance_to(210 * kMicrosecond);
    // The match at 100 us belongs to the old period of 1000 ticks and survives the write made at
    // that same instant. The new period of 500 ticks, 50 us, counts from there, and the next match
    // would be at 250 us.
    EXPECT_EQ(matches, (std::vector<Time>{100 * kMicrosecond, 150 * kMicrosecond, 200 * kMicrosecond}));
    EXPECT_EQ(chip.timer3.period_matches(), 3u);
}

}  // namespace
