// Event queue of the virtual chip: the pending events' entries in one vector sorted latest
// first, over slots that hold the actions.
#include "scheduler.h"

#include <algorithm>
#include <stdexcept>

namespace sim {

void Scheduler::backwards() { throw std::logic_error("time cannot go backwards"); }

std::uint32_t Scheduler::claim(Time when) {
    if (when < now_) throw std::logic_error("event scheduled in the past");
    std::uint32_t index = free_head_;
    if (index != kNoSlot) {
        free_head_ = slot(index).next_free;
    } else {
        if (slot_count_ > kSlotMask) throw std::length_error("too many scheduled events");
        if ((slot_count_ >> kChunkBits) == chunks_.size()) {
            chunks_.push_back(std::make_unique<Slot[]>(std::size_t{1} << kChunkBits));
        }
        index = slot_count_++;
    }
    // The entry's two words are stored one by one in both places (the slot and the queue): a
    // copy of a whole entry just stored would wait for those stores to complete.
    const std::uint64_t key = (next_order_++ << kSlotBits) | index;
    const Entry entry{when, key};
    Slot& s = slot(index);
    s.live = true;
    s.entry.when = when;
    s.entry.key = key;
    // Behind every later entry: the new entry is the latest of its time (it was scheduled last).
    // Most new events come before most pending ones: look from the end first.
    auto place = queue_.end();
    for (int looked = 0; place != queue_.begin() && later(entry, place[-1]); ++looked) {
        if (looked == kNearEntries) {
            place = std::lower_bound(queue_.begin(), place, entry, later);
            break;
        }
        --place;
    }
    if (place == queue_.end()) {
        queue_.emplace_back();
        queue_.back().when = when;
        queue_.back().key = key;
    } else {
        queue_.insert(place, entry);
    }
    return index;
}

const Scheduler::Slot* Scheduler::live_slot(Id id) const {
    auto index = static_cast<std::uint32_t>(id & kSlotMask);
    if (index >= slot_count_) return nullptr;
    const Slot& s = slot(index);
    return s.live && s.generation == (id >> kSlotBits) ? &s : nullptr;
}

// The event is over for everyone: no longer pending, and cancelling it does nothing.
void Scheduler::release(Slot& s) {
    s.live = false;
    ++s.generation;
}

void Scheduler::free_slot(std::uint32_t index) {
    Slot& s = slot(index);
    s.action.reset();
    s.next_free = free_head_;
    free_head_ = index;
}

void Scheduler::cancel(Id id) {
    if (!live_slot(id)) return;
    auto index = static_cast<std::uint32_t>(id & kSlotMask);
    Slot& s = slot(index);
    queue_.erase(std::lower_bound(queue_.begin(), queue_.end(), s.entry, later));
    release(s);
    free_slot(index);
}

bool Scheduler::run_next(Time limit) {
    if (queue_.empty() || queue_.back().when > limit) return false;
    run_first();
    return true;
}

void Scheduler::run_first() {
    Entry first = queue_.back();
    queue_.pop_back();
    now_ = first.when;
    ++events_run_;
    // The slot is released before the action runs and freed only after it returns, so the
    // action runs in place while it schedules others.
    std::uint32_t index = slot_of(first);
    Slot& s = slot(index);
    release(s);
    if (s.action) s.action();  // empty only if building the callable threw
    free_slot(index);
}

}  // namespace sim
