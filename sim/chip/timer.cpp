// Timers 2 to 5 of the virtual chip: lazy count, one scheduled event per period match.
#include "timer.h"

#include "oscillator.h"

namespace sim {
namespace {
using namespace regmap::timer;
constexpr std::uint32_t ON = CON_ON;
constexpr std::uint32_t kTckpsMask = CON_TCKPS.mask();
// T32 exists in T2CON and T4CON only.
constexpr std::uint32_t kConWritableOdd = CON_ON | CON_SIDL | CON_TGATE | CON_TCKPS.mask();
constexpr std::uint32_t kConWritableEven = kConWritableOdd | CON_T32;
constexpr std::int64_t kCountRange = std::int64_t{COUNT.mask()} + 1;

// Ticks from count `c` until the tick that returns the count to 0 through the period match.
std::int64_t ticks_to_match(std::int64_t c, std::int64_t pr) {
    if (c <= pr) return pr - c + 1;
    return (kCountRange - c) + pr + 1;  // on to 65535, wrap to 0 without a match, then up to PR
}

// Count reached `n` ticks after count `c`.
std::uint16_t count_after(std::int64_t c, std::int64_t pr, std::int64_t n) {
    if (c > pr) {
        std::int64_t to_wrap = kCountRange - c;
        if (n < to_wrap) return static_cast<std::uint16_t>(c + n);
        n -= to_wrap;
        c = 0;
    }
    std::int64_t to_match = pr - c + 1;
    if (n < to_match) return static_cast<std::uint16_t>(c + n);
    return static_cast<std::uint16_t>((n - to_match) % (pr + 1));
}

// Ticks (at least one) from count `c` until the count becomes `v`; -1 when it never does.
std::int64_t ticks_to_value(std::int64_t c, std::int64_t pr, std::int64_t v) {
    if (c <= pr) {
        if (v > pr) return -1;
        return v > c ? v - c : (pr - c + 1) + v;
    }
    if (v > c) return v - c;
    if (v <= pr) return (kCountRange - c) + v;
    return -1;
}
}  // namespace

Timer::Timer(int number, int flag_irq, Scheduler& sched, InterruptController& intc, const Oscillator& osc)
    : number_(number), irq_(flag_irq), sched_(sched), intc_(intc), osc_(osc) {
    tick_ = tick();
}

bool Timer::running() const { return (con_ & ON) != 0; }
int Timer::prescale() const { return kPrescale[CON_TCKPS.get(con_)]; }
Time Timer::tick() const { return prescale() * osc_.pbclk_period(); }

Timer::Position Timer::position_at(Time now) const {
    if (!running()) return Position{count_, now};
    std::int64_t n = (now - sync_time_) / tick_;
    return Position{count_after(count_, pr_, n), sync_time_ + n * tick_};
}

std::uint16_t Timer::count() const { return position_at(sched_.now()).count; }

Time Timer::next_match_time() const {
    if (!running()) return kNever;
    Position pos = position_at(sched_.now());
    return pos.boundary + ticks_to_match(pos.count, pr_) * tick_;
}

Time Timer::next_time_at_count(std::uint16_t value) const {
    if (!running()) return kNever;
    Position pos = position_at(sched_.now());
    std::int64_t ticks = ticks_to_value(pos.count, pr_, value);
    return ticks < 0 ? kNever : pos.boundary + ticks * tick_;
}

void Timer::sync() {
    Position pos = position_at(sched_.now());
    count_ = pos.count;
    if (running()) sync_time_ = pos.boundary;
}

void Timer::catch_up() {
    if (match_event_ && match_time_ <= sched_.now()) {
        sched_.cancel(match_event_);
        on_match();
    }
}

void Timer::plan_match() {
    if (match_event_) sched_.cancel(match_event_);
    match_event_ = 0;
    match_time_ = next_match_time();
    if (match_time_ == kNever) return;
    match_event_ = sched_.at(match_time_, [this] { on_match(); });
}

void Timer::on_match() {
    match_event_ = 0;
    sync();  // the count is 0 at this tick
    ++matches_;
    intc_.raise(irq_);
    plan_match();
    for (auto& obs : period_observers_) obs();
}

std::uint32_t Timer::peek(std::uint32_t offset) {
    switch (offset) {
    case CON: return con_;
    case TMR: return count();
    case PR: return pr_;
    default: return 0;
    }
}

bool Timer::write(std::uint32_t offset, const Write& w) {
    catch_up();
    Time now = sched_.now();
    switch (offset) {
    case CON: {
        std::uint32_t writable = number_ % 2 == 0 ? kConWritableEven : kConWritableOdd;
        std::uint32_t old = con_;
        std::uint32_t next = (old & ~writable) | (w.value & writable);
        if (next == old) return false;
        bool was_on = (old & ON) != 0;
        bool on = (next & ON) != 0;
        bool prescaler_changed = ((old ^ next) & kTckpsMask) != 0;
        sync();  // ticks so far at the old setting; a stop freezes the count here
        con_ = next;
        tick_ = tick();
        // Starting, or changing the prescaler while running, begins a fresh prescaler cycle:
        // the first tick comes one whole tick later. The part of a tick counted before a
        // stop is lost.
        if (on && (!was_on || prescaler_changed)) sync_time_ = now;
        if (was_on == on && !(on && prescaler_changed)) return true;  // SIDL, TGATE, T32 only
        break;
    }
    case TMR: {
        Position pos = position_at(now);
        std::uint16_t next = static_cast<std::uint16_t>(w.value);
        // Writing the count restarts the prescaler cycle as well.
        bool changed = next != pos.count || (running() && pos.boundary != now);
        count_ = next;
        sync_time_ = now;
        if (!changed) return false;
        break;
    }
    case PR: {
        std::uint16_t next = static_cast<std::uint16_t>(w.value);
        if (next == pr_) return false;
        sync();  // the new period takes effect at once, from the count reached so far
        pr_ = next;
        break;
    }
    default: return false;
    }
    plan_match();
    for (auto& obs : change_observers_) obs();
    return true;
}

}  // namespace sim
