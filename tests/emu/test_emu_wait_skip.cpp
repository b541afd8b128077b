// Skipping repetitions of waits on the emulator (wait_skip.cpp), on the probe image's waits
// (probe_waits.c): with skipping the chip sees the same writes at the same times, handlers are
// entered at the same times, the waits end at the same Count values and the instruction counts
// are the same as without; skips happen in the waits that allow them and never in the others;
// a time-out on the core timer ends at its time while the poll around it is being skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "emu/wait_skip.h"
#include "probe_support.h"

namespace {

using sim::kMicrosecond;
using sim::kMillisecond;
using sim::Time;

// probe_mode values of probe_waits.c, and probe.c's main loop that counts its passes in RAM.
enum WaitMode : std::uint32_t {
    kCountingLoop = 4,
    kPollFlag = 6,
    kDelays = 7,
    kTimeouts = 8,
    kMainLoop = 9,
    kCountBit = 10,
    kTimerCount = 11,
    kRamSpin = 12,
    kDmaRing = 13,
    kTwoHeadsBesideDma = 14,
};

using Handler = std::tuple<Time, int, int, bool, std::uint32_t, int>;
using Write = std::tuple<Time, std::uint32_t, std::uint32_t>;

// Everything of a run that the firmware or the chip could tell apart.
struct Trace {
    std::vector<Handler> handlers;
    std::vector<Write> writes;
    std::vector<std::uint32_t> marks;
    std::uint32_t main_loops = 0;  // probe.c's main loop passes
    std::vector<std::vector<std::uint64_t>> handler_instructions;  // per vector, per run
    std::uint64_t instructions = 0, main_instructions = 0, skipped = 0, skips = 0;
    Time now = 0;
};

Trace record(probe::Probe& p, std::vector<Write>& writes) {
    Trace t;
    for (const auto& e : p.handler_events) {
        t.handlers.emplace_back(e.time, e.vector, e.priority, e.entry, e.address.value_or(0), e.register_set.value_or(-1));
    }
    t.writes = writes;
    const std::uint32_t n = std::min(p.global("probe_wait_count"), 32u);
    for (std::uint32_t i = 0; i < n; ++i) t.marks.push_back(p.global("probe_wait_marks", i));
    t.main_loops = p.global("probe_main_loops");
    auto profile = p.engine.instruction_profile();
    for (const auto& [vector, h] : profile->handlers) t.handler_instructions.push_back(h.instructions);
    t.instructions = p.engine.instructions();
    t.main_instructions = profile->main;
    t.skipped = p.engine.skipped_instructions();
    t.skips = p.engine.wait_skips();
    t.now = p.chip.now();
    return t;
}

// `before` acts on the probe's chip before the run (schedules what the world does in it).
Trace run(WaitMode mode, bool skipping, Time until, const std::function<void(probe::Probe&)>& before = {}) {
    probe::Probe p(static_cast<probe::Mode>(mode));
    p.engine.set_wait_skipping(skipping);
    if (before) before(p);
    std::vector<Write> writes;
    p.chip.bus.write_observer = [&](std::uint32_t addr, std::uint32_t value) { writes.emplace_back(p.chip.now(), addr, value); };
    p.run_until(until);
    EXPECT_FALSE(p.engine.halted()) << p.engine.halt_reason();
    Trace t = record(p, writes);
    p.chip.bus.write_observer = nullptr;
    return t;
}

void expect_same(const Trace& skipped, const Trace& full) {
    EXPECT_EQ(skipped.marks, full.marks);
    EXPECT_EQ(skipped.main_loops, full.main_loops);
    EXPECT_EQ(skipped.handlers, full.handlers);
    EXPECT_EQ(skipped.writes, full.writes);
    EXPECT_EQ(skipped.instructions, full.instructions);
    EXPECT_EQ(skipped.main_instructions, full.main_instructions);
    EXPECT_EQ(skipped.handler_instructions, full.handler_instructions);
    EXPECT_EQ(skipped.now, full.now);
    EXPECT_EQ(full.skipped, 0u) << "nothing is skipped with skipping off";
}

struct WaitCase {
    WaitMode mode;
    const char* name;
    Time until;
    bool skippable;        // whether the wait's repetitions may be skipped
    std::size_t marks;     // marks the run records at least
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.name; }

class EmuWaitSkip : public ::testing::TestWithParam<WaitCase> {};

TEST_P(EmuWaitSkip, SkippingChangesNothingTheFirmwareOrTheChipSees) {
    REQUIRE_PROBE_IMAGE();
    const WaitCase& c = GetParam();
    const Trace with = run(c.mode, true, c.until);
    const Trace without = run(c.mode, false, c.until);
    ASSERT_GE(without.marks.size(), c.marks);
    expect_same(with, without);
    if (c.skippable) {
        // Most of the run is waiting; all but a few repetitions per wait and per event are skipped.
        EXPECT_GT(with.skipped, with.instructions / 2) << with.skips << " skips";
    } else {
        EXPECT_EQ(with.skipped, 0u) << "a wait on a moving input runs instruction by instruction";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Waits, EmuWaitSkip,
    ::testing::Values(WaitCase{kCountingLoop, "LoopThatCountsInRamIsNoWait", 1 * kMillisecond, false, 0},
                      WaitCase{kPollFlag, "PollOfATimerFlagWhileTheCoreTimerInterrupts", 2 * kMillisecond, true, 8},
                      WaitCase{kDelays, "DelaysOfOneToFiftyThousandTicks", 3 * kMillisecond, true, 9},
                      WaitCase{kTimeouts, "TimeOutsInTheirThreeForms", 1 * kMillisecond, true, 6},
                      WaitCase{kMainLoop, "MainLoopPassWithAStackFrameAndATimeOutInRam", 3 * kMillisecond, true, 10},
                      WaitCase{kCountBit, "WaitForACountBitIsNotATimeOut", 1 * kMillisecond, false, 20},
                      WaitCase{kTimerCount, "WaitForATimerCountThatMovesByItself", 1 * kMillisecond, false, 5},
                      WaitCase{kRamSpin, "SpinOnACounterTheHandlerAdvances", 2 * kMillisecond, true, 15}),
    [](const ::testing::TestParamInfo<WaitCase>& info) { return std::string(info.param.name); });

// A busy delay ends once Count has moved on by the ticks asked for, however much of it is
// skipped: the ticks asked for, and the same few of call and return (10 or 11) around them.
TEST(EmuWaitSkip, ADelayEndsAtItsTickCount) {
    REQUIRE_PROBE_IMAGE();
    const Trace t = run(kDelays, true, 3 * kMillisecond);
    const std::vector<std::uint32_t> lengths = {1, 2, 3, 5, 8, 100, 1000, 4001, 50000};
    ASSERT_EQ(t.marks.size(), lengths.size());
    for (std::size_t i = 0; i < lengths.size(); ++i) {
        EXPECT_GE(t.marks[i], lengths[i]) << lengths[i];
        EXPECT_LE(t.marks[i], lengths[i] + 12) << lengths[i];
    }
    EXPECT_GT(t.skips, 0u);
}

// A poll for a flag that never comes gives up at its time-out, in each of the forms the test
// compiles to (probe_waits.c: Count - start >= 3000 with the limit in a register, >= 1234 as an
// immediate, > 3000), while the poll's repetitions are being skipped.
TEST(EmuWaitSkip, ATimeOutOnTheCoreTimerFiresAtItsTimeWhileThePollIsSkipped) {
    REQUIRE_PROBE_IMAGE();
    const Trace t = run(kTimeouts, true, 1 * kMillisecond);
    ASSERT_EQ(t.marks.size(), 6u);
    // The first Count after the limit: one pass of the poll (8 instructions, 4 ticks) at most
    // past it, then the mark's own few instructions.
    const std::uint32_t limits[] = {3000, 1234, 3001};
    for (int i = 0; i < 3; ++i) {
        const std::uint32_t waited = t.marks[2 * i + 1] - t.marks[2 * i];
        EXPECT_GE(waited, limits[i]) << "form " << i;
        EXPECT_LE(waited, limits[i] + 12) << "form " << i;
    }
    EXPECT_GT(t.skipped, 12000u) << "most of the 7235 ticks (14470 instructions) of polling";
}

// The core timer's interrupt comes during skipped stretches of the spin and is taken where it
// would be without them: within the spin's block after Compare matches (as in test_emu_probe).
TEST(EmuWaitSkip, AnInterruptDueDuringASkippedStretchIsTakenAtItsTime) {
    REQUIRE_PROBE_IMAGE();
    probe::Probe p(static_cast<probe::Mode>(kRamSpin));
    p.run_until(2 * kMillisecond);
    ASSERT_GT(p.engine.skipped_instructions(), 0u);
    std::vector<Time> entries;
    for (const auto& e : p.handler_events) {
        if (e.entry) entries.push_back(e.time);
    }
    const std::uint32_t runs = p.global("probe_core_timer_runs");
    ASSERT_GE(runs, 15u);
    ASSERT_EQ(entries.size(), runs);
    const std::uint32_t next = p.chip.core_timer.compare();
    for (std::uint32_t k = 0; k < 8; ++k) {
        const std::uint32_t match = next - 4000u * (runs - k);
        const Time match_time = static_cast<Time>(match) * sim::kCoreTimerTick;
        EXPECT_GE(entries[k], match_time) << k;
        EXPECT_LE(entries[k], match_time + 100 * sim::kNanosecond) << k;
    }
}

// Turning skipping off and on again during a run leaves it as a run without skipping.
TEST(EmuWaitSkip, SkippingCanBeTurnedOffAndOnBetweenRuns) {
    REQUIRE_PROBE_IMAGE();
    const Trace without = run(kMainLoop, false, 3 * kMillisecond);
    probe::Probe p(static_cast<probe::Mode>(kMainLoop));
    std::vector<Write> writes;
    p.chip.bus.write_observer = [&](std::uint32_t addr, std::uint32_t value) { writes.emplace_back(p.chip.now(), addr, value); };
    const Time steps[] = {700 * kMicrosecond, 1300 * kMicrosecond, 2100 * kMicrosecond, 3 * kMillisecond};
    bool on = true;
    for (Time step : steps) {
        p.engine.set_wait_skipping(on);
        p.run_until(step);
        on = !on;
    }
    Trace toggled = record(p, writes);
    p.chip.bus.write_observer = nullptr;
    EXPECT_GT(toggled.skipped, 0u);
    toggled.skipped = 0;
    expect_same(toggled, without);
}

TEST(EmuWaitSkip, TheProbeImagesWaitsAreFoundWhereTheyAre) {
    REQUIRE_PROBE_IMAGE();
    const auto image = sim::ElfImage::load(probe::image_path());
    const auto sites = sim::emu::find_wait_sites(image);
    auto inside = [&](const std::string& function, std::uint32_t address) {
        auto f = image.find(function);
        return f && address >= f->value && address < f->value + f->size;
    };
    auto heads_in = [&](const std::string& function) {
        int n = 0;
        for (std::uint32_t a : sites.loop_heads) n += inside(function, a);
        return n;
    };
    auto tests_in = [&](const std::string& function) {
        std::vector<sim::emu::TimeoutComparison> found;
        for (const auto& [read, t] : sites.comparisons) {
            if (inside(function, read)) found.push_back(t);
        }
        return found;
    };
    EXPECT_EQ(heads_in("delay_ticks"), 1);
    EXPECT_GE(heads_in("poll_with_limit_in_register"), 1);
    // delay_ticks: its start read keeps a value (no test); the loop's read is the test.
    auto delay = tests_in("delay_ticks");
    ASSERT_EQ(delay.size(), 1u);
    EXPECT_TRUE(delay[0].elapsed_first);
    EXPECT_GE(delay[0].limit_reg, 1);
    auto in_register = tests_in("poll_with_limit_in_register");
    ASSERT_EQ(in_register.size(), 1u);
    EXPECT_TRUE(in_register[0].elapsed_first);
    auto immediate = tests_in("poll_with_immediate_limit");
    ASSERT_EQ(immediate.size(), 1u);
    EXPECT_EQ(immediate[0].limit_reg, -1);
    EXPECT_EQ(immediate[0].limit_imm, 1234u);
    auto past = tests_in("poll_until_past_limit");
    ASSERT_EQ(past.size(), 1u);
    EXPECT_FALSE(past[0].elapsed_first);
    EXPECT_TRUE(tests_in("probe_count_pair").empty()) << "Count reads that keep their values are no tests";
}

}  // namespace

namespace {

// What the world does in a run of modes 13 and 14: each byte arrives on UART6 at its time, and
// `ring` gets the first `length` bytes of the image's RAM ring, read back at `read_at`.
std::function<void(probe::Probe&)> uart6_bytes(const std::vector<std::pair<Time, char>>& arrivals, Time read_at,
                                               std::size_t length, std::string& ring) {
    return [&arrivals, read_at, length, &ring](probe::Probe& p) {
        for (const auto& [at, byte] : arrivals) {
            p.chip.sched.at(at, [&p, b = byte] { p.chip.uart6.receive(static_cast<std::uint8_t>(b), p.chip.uart6.baud()); });
        }
        p.chip.sched.at(read_at, [&p, &ring, length] {
            std::string bytes(length, '\0');
            EXPECT_TRUE(p.engine.read_global("probe_dma_ring", bytes.data(), length));
            ring = bytes;
        });
    };
}

// Runs `mode` to `until` with skipping and without, the bytes arriving as `arrivals` says:
// both runs the same, each ending with `expected` in the RAM ring. The run with skipping.
Trace same_with_bytes(WaitMode mode, Time until, const std::vector<std::pair<Time, char>>& arrivals,
                      const std::string& expected) {
    std::string ring;
    const auto bytes_arrive = uart6_bytes(arrivals, until - kMicrosecond, expected.size(), ring);
    const Trace with = run(mode, true, until, bytes_arrive);
    EXPECT_EQ(ring, expected);
    const Trace without = run(mode, false, until, bytes_arrive);
    EXPECT_EQ(ring, expected);
    expect_same(with, without);
    return with;
}

}  // namespace

// The DMA controller writes the RAM ring a wait spins on (mode 13), at the chip event of each
// byte's arrival on UART6: each spin on the ring, and each poll of DCH0DPTR, ends there and
// then, its repetitions skipped or not, and the bytes are in the image's RAM.
TEST(EmuWaitSkip, ASpinOnRamTheDmaControllerWritesEndsAtEachBytesArrival) {
    REQUIRE_PROBE_IMAGE();
    const std::vector<std::pair<Time, char>> arrivals = {
        {2 * kMillisecond, 'G'}, {2 * kMillisecond + 1042 * kMicrosecond, 'P'}, {7 * kMillisecond, 'S'}, {9 * kMillisecond, '!'}};
    const Trace with = same_with_bytes(kDmaRing, 10 * kMillisecond, arrivals, "GPS!");
    // Bytes 0 and 1 seen on the ring, 2 and 3 counted by DCH0DPTR (each mark then the byte).
    const std::vector<std::size_t> seen_at = {0, 1, 2, 4};
    ASSERT_EQ(with.marks.size(), 6u);
    EXPECT_EQ(with.marks[3], static_cast<std::uint32_t>('S')) << "in RAM as DCH0DPTR counts it";
    EXPECT_EQ(with.marks[5], static_cast<std::uint32_t>('!'));
    for (std::size_t k = 0; k < arrivals.size(); ++k) {
        const Time seen = static_cast<Time>(with.marks[seen_at[k]]) * sim::kCoreTimerTick;
        EXPECT_GE(seen + sim::kCoreTimerTick, arrivals[k].first) << "byte " << k;
        EXPECT_LE(seen, arrivals[k].first + kMicrosecond) << "byte " << k;
    }
    EXPECT_GT(with.skipped, with.instructions / 2) << "the waits between the bytes are skipped";
}

// A main-loop pass through two loop heads with a time-out against a start in RAM (mode 14),
// while the DMA controller writes bytes from UART6 into a RAM ring no pass reads: skipped or
// not, the time-outs fire at the same Count values, and a byte's arrival does not end the
// wait (a few instructions run for each).
TEST(EmuWaitSkip, TwoHeadsOfOneLoopBesideDmaWritesItDoesNotReadSkipAsNoneRan) {
    REQUIRE_PROBE_IMAGE();
    // A byte every 1.5 ms, as a GPS sentence's would come in bursts.
    std::vector<std::pair<Time, char>> arrivals;
    for (int k = 0; k < 12; ++k) arrivals.emplace_back(1 * kMillisecond + k * 1500 * kMicrosecond, static_cast<char>('A' + k));
    const Trace with = same_with_bytes(kTwoHeadsBesideDma, 20 * kMillisecond, arrivals, "ABCDEFGHIJKL");
    // The time-out every 500 us (the first 32 recorded), each 20000 ticks and a pass at most after the last.
    ASSERT_GE(with.marks.size(), 32u);
    for (std::size_t k = 1; k < with.marks.size(); ++k) {
        EXPECT_GE(with.marks[k] - with.marks[k - 1], 20000u) << k;
        EXPECT_LE(with.marks[k] - with.marks[k - 1], 20040u) << k;
    }
    // The same run without the bytes runs the time-outs' passes; each byte costs the pass it
    // came in and few instructions more (counted on this image: 55 a byte; 106 when each
    // byte ended the wait).
    const Trace quiet = run(kTwoHeadsBesideDma, true, 20 * kMillisecond);
    const std::uint64_t ran = with.instructions - with.skipped, ran_quiet = quiet.instructions - quiet.skipped;
    ASSERT_GE(ran, ran_quiet);
    EXPECT_LE(ran - ran_quiet, 80u * arrivals.size()) << with.skips << " skips";
    EXPECT_LT(ran, with.instructions / 100);
}
