// Event queue of the virtual chip: callbacks at absolute simulated times, run in time order
// (equal times in the order they were scheduled). Single-threaded; models call it from
// their own callbacks and from register accesses. A front-end calls advance_to at every
// register access, so the case of no event due is inline and allocation-free; scheduling and
// running an event allocate nothing either once the queue has grown to its working size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "time.h"

namespace sim {

// What an event runs: any callable without arguments, kept inside the event itself when it is
// small (a lambda capturing a pointer and a few values) and on the heap otherwise. Move-only.
class EventAction {
public:
    EventAction() = default;
    template <typename F, typename Fn = std::decay_t<F>,
              typename = std::enable_if_t<!std::is_same_v<Fn, EventAction> && std::is_invocable_v<Fn&>>>
    EventAction(F&& f) {  // NOLINT: converts from any callable, as std::function does
        if constexpr (kFitsInside<Fn>) {
            ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(f));
            ops_ = &kInsideOps<Fn>;
        } else {
            ::new (static_cast<void*>(storage_)) Fn*(new Fn(std::forward<F>(f)));
            ops_ = &kOutsideOps<Fn>;
        }
    }
    EventAction(EventAction&& other) noexcept { take(other); }
    EventAction& operator=(EventAction&& other) noexcept {
        if (this != &other) {
            reset();
            take(other);
        }
        return *this;
    }
    EventAction(const EventAction&) = delete;
    EventAction& operator=(const EventAction&) = delete;
    ~EventAction() { reset(); }

    explicit operator bool() const { return ops_ != nullptr; }
    void operator()() { ops_->invoke(storage_); }
    void reset() {
        if (ops_ && ops_->destroy) ops_->destroy(storage_);
        ops_ = nullptr;
    }

private:
    static constexpr std::size_t kInsideSize = 48;
    // A callable that is trivially copyable (most lambdas) has no move nor destroy: its bytes
    // are copied and forgotten.
    struct Ops {
        void (*invoke)(void* self);
        void (*move)(void* to, void* from);  // constructs at `to`, leaves `from` destroyed
        void (*destroy)(void* self);
    };
    template <typename Fn>
    static constexpr bool kTrivial = std::is_trivially_copyable_v<Fn> && std::is_trivially_destructible_v<Fn>;
    template <typename Fn>
    static constexpr bool kFitsInside = sizeof(Fn) <= kInsideSize && alignof(Fn) <= alignof(std::max_align_t) &&
                                        std::is_nothrow_move_constructible_v<Fn>;
    template <typename Fn>
    static constexpr Ops kInsideOps = {
        [](void* self) { (*static_cast<Fn*>(self))(); },
        kTrivial<Fn> ? nullptr
                     : +[](void* to, void* from) {
                           ::new (to) Fn(std::move(*static_cast<Fn*>(from)));
                           static_cast<Fn*>(from)->~Fn();
                       },
        kTrivial<Fn> ? nullptr : +[](void* self) { static_cast<Fn*>(self)->~Fn(); },
    };
    template <typename Fn>
    static constexpr Ops kOutsideOps = {
        [](void* self) { (**static_cast<Fn**>(self))(); },
        [](void* to, void* from) { ::new (to) Fn*(*static_cast<Fn**>(from)); },
        [](void* self) { delete *static_cast<Fn**>(self); },
    };
    void take(EventAction& other) {
        if (!other.ops_) return;
        if (other.ops_->move) {
            other.ops_->move(storage_, other.storage_);
        } else {
            std::memcpy(storage_, other.storage_, kInsideSize);
        }
        ops_ = other.ops_;
        other.ops_ = nullptr;
    }

    alignas(std::max_align_t) unsigned char storage_[kInsideSize];
    const Ops* ops_ = nullptr;
};

class Scheduler {
public:
    using Id = std::uint64_t;  // never 0: models keep 0 for "no event"
    using Action = EventAction;

    Time now() const { return now_; }

    // Schedules `action` at absolute time `when` (not before now).
    Id at(Time when, Action action);
    Id after(Time delay, Action action) { return at(now_ + delay, std::move(action)); }
    // Cancels a scheduled event; unknown or already run ids are ignored.
    void cancel(Id id);
    bool pending(Id id) const { return live_slot(id) != nullptr; }

    // Time of the earliest scheduled event, kNever when there is none.
    Time next_time() const { return heap_.empty() ? kNever : heap_.front().when; }

    // Moves the clock to `when`, running every event due at or before it in order; each
    // event runs with now() equal to its own time. `when` must not lie in the past.
    void advance_to(Time when) {
        if (when < now_) backwards();
        while (!heap_.empty() && heap_.front().when <= when) run_first();
        now_ = when;
    }
    // Runs the earliest event only (if any lies at or before `limit`); returns whether one ran.
    bool run_next(Time limit);
    // Events run since power-up (a front-end tells by it whether anything happened meanwhile).
    std::uint64_t events_run() const { return events_run_; }

private:
    // An event's place in the queue: its time, the order it was scheduled in, its slot.
    struct Entry {
        Time when;
        std::uint64_t order;
        std::uint32_t slot;
    };
    // Where a scheduled event's action lives, and where its entry stands in the heap. A slot
    // is reused once its event has run or been cancelled; its generation tells the ids apart.
    // An event's action is moved out of its slot to run, so the slots may move meanwhile.
    struct Slot {
        Action action;
        std::uint64_t generation = 1;
        std::uint32_t heap_index = 0;
        bool live = false;
    };
    static constexpr int kSlotBits = 24;  // up to 16 million events pending at once
    static constexpr Id kSlotMask = (Id{1} << kSlotBits) - 1;

    static bool earlier(const Entry& a, const Entry& b) {
        return a.when < b.when || (a.when == b.when && a.order < b.order);
    }
    [[noreturn]] static void backwards();
    const Slot* live_slot(Id id) const;
    void run_first();
    void remove_at(std::uint32_t index);
    void place(std::uint32_t index, Entry entry);
    void sift_up(std::uint32_t index, Entry entry);
    void sift_down(std::uint32_t index, Entry entry);

    Time now_ = 0;
    std::uint64_t next_order_ = 0;
    std::uint64_t events_run_ = 0;
    std::vector<Entry> heap_;        // a binary min-heap by (when, order)
    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;  // slots to reuse
};

}  // namespace sim
