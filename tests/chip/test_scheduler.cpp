// The virtual chip's event queue: events run in time order, equal times in the order they
// were scheduled, each at its own time; cancelled, unknown and already run ids are ignored;
// actions of every size run once and are destroyed once.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "chip/scheduler.h"

namespace {

using sim::Scheduler;
using sim::Time;

TEST(Scheduler, RunsEventsInTimeOrderEqualTimesAsScheduled) {
    Scheduler s;
    std::vector<std::pair<Time, int>> ran;
    auto note = [&](int n) { return [&, n] { ran.emplace_back(s.now(), n); }; };
    s.at(30, note(1));
    s.at(10, note(2));
    s.at(30, note(3));
    s.at(20, note(4));
    s.at(10, note(5));
    s.advance_to(30);
    EXPECT_EQ(ran, (std::vector<std::pair<Time, int>>{{10, 2}, {10, 5}, {20, 4}, {30, 1}, {30, 3}}));
    EXPECT_EQ(s.now(), 30);
    EXPECT_EQ(s.events_run(), 5u);
}

TEST(Scheduler, AnEventScheduledByAnEventForNowRunsInTheSameAdvanceAfterThoseAlreadyDue) {
    Scheduler s;
    std::vector<int> ran;
    s.at(5, [&] {
        ran.push_back(1);
        s.at(5, [&] { ran.push_back(3); });
        s.after(10, [&] { ran.push_back(4); });
    });
    s.at(5, [&] { ran.push_back(2); });
    s.advance_to(14);
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(s.next_time(), 15);
    s.advance_to(15);
    EXPECT_EQ(ran.back(), 4);
    EXPECT_EQ(s.next_time(), sim::kNever);
}

TEST(Scheduler, CancelledUnknownAndRunIdsAreIgnoredAndIdsAreNeverReused) {
    Scheduler s;
    int runs = 0;
    Scheduler::Id a = s.at(10, [&] { ++runs; });
    Scheduler::Id b = s.at(20, [&] { ++runs; });
    EXPECT_NE(a, 0u);
    EXPECT_NE(a, b);
    EXPECT_TRUE(s.pending(a));
    s.cancel(a);
    EXPECT_FALSE(s.pending(a));
    s.cancel(a);
    s.cancel(0);
    s.cancel(~Scheduler::Id{0});
    // The slot of a is reused: the new event has an id of its own, and the old id stays dead.
    Scheduler::Id c = s.at(15, [&] { runs += 10; });
    EXPECT_NE(c, a);
    s.cancel(a);
    EXPECT_TRUE(s.pending(c));
    EXPECT_EQ(s.next_time(), 15);
    s.advance_to(20);
    EXPECT_EQ(runs, 11);
    EXPECT_FALSE(s.pending(b));
    EXPECT_FALSE(s.pending(c));
    s.cancel(b);  // already run
}

TEST(Scheduler, AnEventIsNoLongerPendingWhileItRunsAndCancellingItselfChangesNothing) {
    Scheduler s;
    Scheduler::Id id = 0;
    bool pending_inside = true;
    int later = 0;
    id = s.at(10, [&] {
        pending_inside = s.pending(id);
        s.cancel(id);
        s.at(10, [&] { ++later; });  // may take the slot just freed
    });
    s.advance_to(10);
    EXPECT_FALSE(pending_inside);
    EXPECT_EQ(later, 1);
}

TEST(Scheduler, RefusesThePast) {
    Scheduler s;
    s.advance_to(100);
    EXPECT_THROW(s.at(99, [] {}), std::logic_error);
    EXPECT_THROW(s.advance_to(50), std::logic_error);
    EXPECT_FALSE(s.run_next(1000));
    s.at(200, [] {});
    EXPECT_FALSE(s.run_next(199));
    EXPECT_TRUE(s.run_next(200));
    EXPECT_EQ(s.now(), 200);
}

// A large capture is kept outside the event: it still runs once, and every action, small or
// large, run or cancelled, is destroyed exactly once.
TEST(Scheduler, ActionsOfEverySizeRunOnceAndAreDestroyedOnce) {
    auto token = std::make_shared<int>(0);
    {
        Scheduler s;
        std::vector<int> ran;
        struct Big {
            std::shared_ptr<int> keep;
            char bytes[200];
        };
        Big big{token, {}};
        big.bytes[199] = 7;
        s.at(1, [&ran, token] { ran.push_back(static_cast<int>(token.use_count() > 0)); });
        s.at(2, [&ran, big] { ran.push_back(big.bytes[199]); });
        Scheduler::Id dropped = s.at(3, [&ran, big] { ran.push_back(-1); });
        s.at(4, [&ran, big, token] { ran.push_back(big.bytes[199] + 1); });  // still queued at the end
        s.cancel(dropped);
        s.advance_to(3);
        EXPECT_EQ(ran, (std::vector<int>{1, 7}));
        EXPECT_EQ(token.use_count(), 4) << "the test's, big's, and the queued event's two";
    }
    EXPECT_EQ(token.use_count(), 1) << "the scheduler let go of every copy";
}

// Many events scheduled and cancelled at random: the queue runs exactly what a plain ordered
// map of the live events says, in its order.
TEST(Scheduler, AgreesWithAnOrderedMapUnderRandomSchedulingAndCancelling) {
    Scheduler s;
    std::mt19937 random(12345);
    std::map<std::pair<Time, int>, Scheduler::Id> expected;  // (time, order) -> id
    std::vector<std::pair<Time, int>> ran;
    int order = 0;
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 20; ++i) {
            Time when = s.now() + static_cast<Time>(random() % 1000);
            int n = order++;
            Scheduler::Id id = s.at(when, [&ran, &s, n] { ran.emplace_back(s.now(), n); });
            expected.emplace(std::make_pair(when, n), id);
        }
        for (int i = 0; i < 8 && !expected.empty(); ++i) {
            auto it = expected.begin();
            std::advance(it, static_cast<long>(random() % expected.size()));
            s.cancel(it->second);
            expected.erase(it);
        }
        Time to = s.now() + static_cast<Time>(random() % 400);
        std::vector<std::pair<Time, int>> due;
        while (!expected.empty() && expected.begin()->first.first <= to) {
            due.push_back(expected.begin()->first);
            expected.erase(expected.begin());
        }
        ran.clear();
        s.advance_to(to);
        ASSERT_EQ(ran, due) << "round " << round;
        ASSERT_EQ(s.next_time(), expected.empty() ? sim::kNever : expected.begin()->first.first);
    }
}

}  // namespace
