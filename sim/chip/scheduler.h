// Event queue of the virtual chip: callbacks at absolute simulated times, run in time order
// (equal times in the order they were scheduled). Single-threaded; models call it from
// their own callbacks and from register accesses. A front-end calls advance_to at every
// register access, so the case of no event due is inline and allocation-free; scheduling and
// running an event allocate nothing either once the queue has grown to its working size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "time.h"

namespace sim {

// What an event runs: any callable without arguments, kept inside the event itself when it is
// small (a lambda capturing a pointer and a few values) and on the heap otherwise. Move-only.
class EventAction {
    template <typename F, typename Fn = std::decay_t<F>>
    static constexpr bool kIsCallable = !std::is_same_v<Fn, EventAction> && std::is_invocable_v<Fn&>;

public:
    EventAction() = default;
    template <typename F, typename = std::enable_if_t<kIsCallable<F>>>
    EventAction(F&& f) {  // NOLINT: converts from any callable, as std::function does
        construct(std::forward<F>(f));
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

    // Replaces the callable with `f`, built in place.
    template <typename F, typename = std::enable_if_t<kIsCallable<F>>>
    void assign(F&& f) {
        reset();
        construct(std::forward<F>(f));
    }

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
    template <typename F>
    void construct(F&& f) {
        using Fn = std::decay_t<F>;
        if constexpr (kFitsInside<Fn>) {
            ::new (static_cast<void*>(storage_)) Fn(std::forward<F>(f));
            ops_ = &kInsideOps<Fn>;
        } else {
            ::new (static_cast<void*>(storage_)) Fn*(new Fn(std::forward<F>(f)));
            ops_ = &kOutsideOps<Fn>;
        }
    }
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

    // Schedules `action` (any callable without arguments) at absolute time `when` (not before
    // now); the callable is built in its event's slot.
    template <typename F>
    Id at(Time when, F&& action) {
        std::uint32_t index = claim(when);
        Slot& s = slot(index);
        if constexpr (std::is_same_v<std::decay_t<F>, Action>) {
            s.action = std::forward<F>(action);
        } else {
            s.action.assign(std::forward<F>(action));
        }
        return (s.generation << kSlotBits) | index;
    }
    template <typename F>
    Id after(Time delay, F&& action) {
        return at(now_ + delay, std::forward<F>(action));
    }
    // Cancels a scheduled event; unknown or already run ids are ignored.
    void cancel(Id id);
    bool pending(Id id) const { return live_slot(id) != nullptr; }

    // Time of the earliest scheduled event, kNever when there is none.
    Time next_time() const { return queue_.empty() ? kNever : queue_.back().when; }

    // Moves the clock to `when`, running every event due at or before it in order; each
    // event runs with now() equal to its own time. `when` must not lie in the past.
    void advance_to(Time when) {
        if (when < now_) backwards();
        while (!queue_.empty() && queue_.back().when <= when) run_first();
        now_ = when;
    }
    // Runs the earliest event only (if any lies at or before `limit`); returns whether one ran.
    bool run_next(Time limit);
    // Events run since power-up (a front-end tells by it whether anything happened meanwhile).
    std::uint64_t events_run() const { return events_run_; }

private:
    static constexpr int kSlotBits = 24;  // up to 16 million events pending at once
    static constexpr Id kSlotMask = (Id{1} << kSlotBits) - 1;
    static constexpr int kChunkBits = 8;  // slots are allocated 256 at a time and never move
    static constexpr int kNearEntries = 8;  // looked at one by one before a binary search

    // An event's place in the queue: its time, then the order it was scheduled in (above
    // kSlotBits) and its slot (below), so one comparison of `key` breaks a tie of times.
    struct Entry {
        Time when;
        std::uint64_t key;
    };
    static bool later(const Entry& a, const Entry& b) {
        return a.when > b.when || (a.when == b.when && a.key > b.key);
    }
    // Where a scheduled event's action lives, and its entry. A slot is reused once its event
    // has run or been cancelled; its generation tells the ids apart. Slots never move, so an
    // event's action runs in place; free slots are chained through `next_free`.
    struct Slot {
        Action action;
        std::uint64_t generation = 1;
        Entry entry{};
        std::uint32_t next_free = kNoSlot;
        bool live = false;
    };
    static constexpr std::uint32_t kNoSlot = ~std::uint32_t{0};

    static std::uint32_t slot_of(const Entry& e) { return static_cast<std::uint32_t>(e.key & kSlotMask); }
    Slot& slot(std::uint32_t index) { return chunks_[index >> kChunkBits][index & ((1u << kChunkBits) - 1)]; }
    const Slot& slot(std::uint32_t index) const {
        return chunks_[index >> kChunkBits][index & ((1u << kChunkBits) - 1)];
    }
    [[noreturn]] static void backwards();
    // A free slot, live, with its entry in the queue at `when`; the caller puts the action in.
    std::uint32_t claim(Time when);
    const Slot* live_slot(Id id) const;
    void release(Slot& s);
    void free_slot(std::uint32_t index);
    void run_first();

    Time now_ = 0;
    std::uint64_t next_order_ = 0;
    std::uint64_t events_run_ = 0;
    // Every pending event's entry, latest first: the next event is the last. The pending
    // events are few and most new ones come soon, so an insertion or a cancel moves the few
    // entries behind its place and a run takes the last.
    std::vector<Entry> queue_;
    std::vector<std::unique_ptr<Slot[]>> chunks_;
    std::uint32_t slot_count_ = 0;
    std::uint32_t free_head_ = kNoSlot;  // the slot to reuse first
};

}  // namespace sim
