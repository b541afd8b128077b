// Event queue of the virtual chip: a binary heap of (time, order) entries over slots that hold
// the actions and know where their entry stands, so a cancel removes its entry at once.
#include "scheduler.h"

#include <stdexcept>

namespace sim {

void Scheduler::backwards() { throw std::logic_error("time cannot go backwards"); }

Scheduler::Id Scheduler::at(Time when, Action action) {
    if (when < now_) throw std::logic_error("event scheduled in the past");
    std::uint32_t slot_index;
    if (!free_.empty()) {
        slot_index = free_.back();
        free_.pop_back();
    } else {
        if (slots_.size() > kSlotMask) throw std::length_error("too many scheduled events");
        slot_index = static_cast<std::uint32_t>(slots_.size());
        slots_.emplace_back();
    }
    Slot& slot = slots_[slot_index];
    slot.action = std::move(action);
    slot.live = true;
    heap_.push_back(Entry{});
    sift_up(static_cast<std::uint32_t>(heap_.size() - 1), Entry{when, next_order_++, slot_index});
    return (slot.generation << kSlotBits) | slot_index;
}

const Scheduler::Slot* Scheduler::live_slot(Id id) const {
    Id index = id & kSlotMask;
    if (index >= slots_.size()) return nullptr;
    const Slot& slot = slots_[index];
    return slot.live && slot.generation == (id >> kSlotBits) ? &slot : nullptr;
}

void Scheduler::cancel(Id id) {
    const Slot* found = live_slot(id);
    if (!found) return;
    std::uint32_t slot_index = static_cast<std::uint32_t>(id & kSlotMask);
    Slot& slot = slots_[slot_index];
    remove_at(slot.heap_index);
    slot.live = false;
    ++slot.generation;
    slot.action.reset();
    free_.push_back(slot_index);
}

bool Scheduler::run_next(Time limit) {
    if (heap_.empty() || heap_.front().when > limit) return false;
    run_first();
    return true;
}

void Scheduler::run_first() {
    Entry first = heap_.front();
    remove_at(0);
    now_ = first.when;
    ++events_run_;
    // The event is over for everyone before it runs: it is no longer pending, cancelling it
    // does nothing, and its slot is free for the events it schedules.
    Slot& slot = slots_[first.slot];
    Action action = std::move(slot.action);
    slot.live = false;
    ++slot.generation;
    free_.push_back(first.slot);
    action();
}

void Scheduler::remove_at(std::uint32_t index) {
    Entry last = heap_.back();
    heap_.pop_back();
    if (index == heap_.size()) return;
    // The last entry fills the hole, then moves up or down to where it belongs.
    if (index > 0 && earlier(last, heap_[(index - 1) / 2])) {
        sift_up(index, last);
    } else {
        sift_down(index, last);
    }
}

void Scheduler::place(std::uint32_t index, Entry entry) {
    heap_[index] = entry;
    slots_[entry.slot].heap_index = index;
}

void Scheduler::sift_up(std::uint32_t index, Entry entry) {
    while (index > 0) {
        std::uint32_t parent = (index - 1) / 2;
        if (!earlier(entry, heap_[parent])) break;
        place(index, heap_[parent]);
        index = parent;
    }
    place(index, entry);
}

void Scheduler::sift_down(std::uint32_t index, Entry entry) {
    const auto size = static_cast<std::uint32_t>(heap_.size());
    for (;;) {
        std::uint32_t child = 2 * index + 1;
        if (child >= size) break;
        if (child + 1 < size && earlier(heap_[child + 1], heap_[child])) ++child;
        if (!earlier(heap_[child], entry)) break;
        place(index, heap_[child]);
        index = child;
    }
    place(index, entry);
}

}  // namespace sim
