// Event queue of the virtual chip: callbacks at absolute simulated times, run in time order
// (equal times in the order they were scheduled). Single-threaded; models call it from
// their own callbacks and from register accesses.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_map>
#include <utility>

#include "time.h"

namespace sim {

class Scheduler {
public:
    using Id = std::uint64_t;
    using Action = std::function<void()>;

    Time now() const { return now_; }

    // Schedules `action` at absolute time `when` (not before now).
    Id at(Time when, Action action);
    Id after(Time delay, Action action) { return at(now_ + delay, std::move(action)); }
    // Cancels a scheduled event; unknown or already run ids are ignored.
    void cancel(Id id);
    bool pending(Id id) const { return index_.count(id) != 0; }

    // Time of the earliest scheduled event, kNever when there is none.
    Time next_time() const { return queue_.empty() ? kNever : queue_.begin()->first.first; }

    // Moves the clock to `when`, running every event due at or before it in order; each
    // event runs with now() equal to its own time. `when` must not lie in the past.
    void advance_to(Time when);
    // Runs the earliest event only (if any lies at or before `limit`); returns whether one ran.
    bool run_next(Time limit);
    // Events run since power-up (a front-end tells by it whether anything happened meanwhile).
    std::uint64_t events_run() const { return events_run_; }

private:
    using Key = std::pair<Time, Id>;
    Time now_ = 0;
    Id next_id_ = 1;
    std::uint64_t events_run_ = 0;
    std::map<Key, Action> queue_;
    std::unordered_map<Id, Time> index_;
};

}  // namespace sim
