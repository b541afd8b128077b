// Event queue of the virtual chip.
#include "scheduler.h"

#include <stdexcept>

namespace sim {

Scheduler::Id Scheduler::at(Time when, Action action) {
    if (when < now_) throw std::logic_error("event scheduled in the past");
    Id id = next_id_++;
    queue_.emplace(Key{when, id}, std::move(action));
    index_.emplace(id, when);
    return id;
}

void Scheduler::cancel(Id id) {
    auto it = index_.find(id);
    if (it == index_.end()) return;
    queue_.erase(Key{it->second, id});
    index_.erase(it);
}

bool Scheduler::run_next(Time limit) {
    if (queue_.empty()) return false;
    auto it = queue_.begin();
    if (it->first.first > limit) return false;
    now_ = it->first.first;
    Action action = std::move(it->second);
    index_.erase(it->first.second);
    queue_.erase(it);
    ++events_run_;
    action();
    return true;
}

void Scheduler::advance_to(Time when) {
    if (when < now_) throw std::logic_error("time cannot go backwards");
    while (run_next(when)) {
    }
    now_ = when;
}

}  // namespace sim
