// A device's serial line on its own: the stop-bit end of every byte in exact simulated time,
// the queue behind a byte on the wire, and a cleared line losing what it had.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "board/serial_line.h"
#include "chip/scheduler.h"

namespace {

using sim::kMillisecond;
using sim::kSecond;
using sim::Time;

// Stop-bit end of the n-th frame of a back-to-back run at `baud`, from the run's start.
Time frames(std::int64_t n, int baud) { return n * 10 * kSecond / baud; }

// A line and what its far end heard: each byte with the time and rate it arrived at, and the
// order of bytes and `done` callbacks.
struct Listener {
    explicit Listener(int baud) : line(sched, baud) {
        line.set_sink([this](std::uint8_t b, double rate) {
            times.push_back(sched.now());
            heard += static_cast<char>(b);
            rates.push_back(rate);
            events += static_cast<char>(b);
        });
    }
    std::function<void()> done(char mark) {
        return [this, mark] {
            events += '<';
            events += mark;
            events += '>';
            done_times.push_back(sched.now());
        };
    }

    sim::Scheduler sched;
    sim::SerialLine line;
    std::vector<Time> times;
    std::string heard;
    std::vector<double> rates;
    std::string events;
    std::vector<Time> done_times;
};

class SerialLineAt : public ::testing::TestWithParam<int> {};

// Many bytes, some queued while the run is under way: byte k still ends exactly k frames after
// the run began, where a byte time rounded on its own would have drifted.
TEST_P(SerialLineAt, ByteTimesOverALongRunDoNotDrift) {
    const int baud = GetParam();
    constexpr std::int64_t kBytes = 100'000;
    Listener l(baud);
    const Time t0 = 3 * kMillisecond + 1;
    l.sched.advance_to(t0);
    std::string first(kBytes / 2, 'a');
    l.line.send(first);
    // The second half joins the run while the first is still on the line.
    l.sched.advance_to(t0 + frames(kBytes / 4, baud));
    l.line.send(std::string(kBytes / 2, 'b'));
    EXPECT_EQ(l.line.bytes_pending(), static_cast<std::size_t>(kBytes - kBytes / 4));
    l.sched.advance_to(t0 + frames(kBytes, baud) + kSecond);

    ASSERT_EQ(l.times.size(), static_cast<std::size_t>(kBytes));
    for (std::int64_t k = 0; k < kBytes; ++k) {
        ASSERT_EQ(l.times[k], t0 + frames(k + 1, baud)) << "byte " << k;
    }
    // Rounding each byte time down on its own would have lost this much by the end.
    const Time per_byte_rounded = kBytes * (10 * kSecond / baud);
    EXPECT_GT(l.times.back() - t0, per_byte_rounded);
    for (double rate : l.rates) ASSERT_EQ(rate, static_cast<double>(baud));
    EXPECT_EQ(l.heard, first + std::string(kBytes / 2, 'b'));
    EXPECT_EQ(l.line.bytes_sent(), static_cast<std::uint64_t>(kBytes));
    EXPECT_EQ(l.line.bytes_pending(), 0u);
    EXPECT_FALSE(l.line.busy());
}

TEST_P(SerialLineAt, BytesQueueBehindTheByteOnTheWire) {
    const int baud = GetParam();
    Listener l(baud);
    const Time t0 = 7 * kMillisecond;
    l.sched.advance_to(t0);
    l.line.send("A", l.done('1'));
    l.sched.advance_to(t0 + frames(1, baud) / 2);
    EXPECT_TRUE(l.line.busy());
    EXPECT_EQ(l.line.bytes_pending(), 1u);
    l.line.send("BC", l.done('2'));
    l.line.send("", l.done('0'));  // nothing to send: done at once, ahead of the rest
    EXPECT_EQ(l.line.bytes_pending(), 3u);
    l.sched.advance_to(t0 + kSecond);

    EXPECT_EQ(l.heard, "ABC");
    EXPECT_EQ(l.times, (std::vector<Time>{t0 + frames(1, baud), t0 + frames(2, baud), t0 + frames(3, baud)}));
    // Each chunk's done runs right after the far end heard its last byte.
    EXPECT_EQ(l.events, "<0>A<1>BC<2>");
    EXPECT_EQ(l.done_times, (std::vector<Time>{t0 + frames(1, baud) / 2, t0 + frames(1, baud), t0 + frames(3, baud)}));
    EXPECT_FALSE(l.line.busy());

    // Into an idle line again: a new run, its first stop bit one frame after the call.
    const Time t1 = l.sched.now() + 1;
    l.sched.advance_to(t1);
    l.line.send("D");
    l.sched.advance_to(t1 + kSecond);
    EXPECT_EQ(l.times.back(), t1 + frames(1, baud));
}

TEST_P(SerialLineAt, ClearDropsTheByteOnTheWireAndTheQueue) {
    const int baud = GetParam();
    Listener l(baud);
    const Time t0 = 2 * kMillisecond;
    l.sched.advance_to(t0);
    l.line.send("ABC", l.done('1'));
    l.line.send("DE", l.done('2'));
    // B's stop bit is one picosecond from its end.
    l.sched.advance_to(t0 + frames(2, baud) - 1);
    l.line.clear();
    EXPECT_FALSE(l.line.busy());
    EXPECT_EQ(l.line.bytes_pending(), 0u);
    l.sched.advance_to(t0 + kSecond);
    EXPECT_EQ(l.heard, "A");
    EXPECT_EQ(l.events, "A");  // neither chunk's done ran
    EXPECT_EQ(l.line.bytes_sent(), 1u);

    // The line works again afterwards, from a fresh run.
    const Time t1 = l.sched.now();
    l.line.send("X");
    l.sched.advance_to(t1 + kSecond);
    EXPECT_EQ(l.heard, "AX");
    EXPECT_EQ(l.times.back(), t1 + frames(1, baud));
}

INSTANTIATE_TEST_SUITE_P(Bauds, SerialLineAt, ::testing::Values(57600, 9600),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param); });

}  // namespace
