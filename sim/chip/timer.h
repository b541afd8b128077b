// Timers 2 to 5 of the virtual chip (type B, 16 bits): TxCON, TMRx and PRx. Each counts the
// peripheral bus clock through its prescaler; the count is worked out from the time since the
// last register write, and one scheduler event is kept for the next period match only. It sees
// offsets within its block (the bus maps it with regmap::timer::kLayout).
// Runs inside the scheduler's callbacks and the bus accesses of the CPU front-end.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "intc.h"
#include "peripheral.h"
#include "regmap/timer.h"
#include "scheduler.h"

namespace sim {

class Oscillator;

// Counting as the chip does it: TMR rises by one per tick; when it equals PR the next tick
// returns it to 0 and raises the flag, so one period is PR + 1 ticks. A count above PR runs on
// to 65535, wraps to 0 without a flag and then meets PR.
//
// Not modelled, since the firmware leaves these bits 0: T32 (pairing Timer 2 with 3 and
// 4 with 5 into one 32-bit timer; the bit is stored and ignored), TGATE (the 64-pin part has no
// TxCK pins to gate with) and SIDL (the CPU never enters idle mode).
class Timer : public Peripheral {
public:
    using Observer = std::function<void()>;

    // `number` is 2..5; `flag_irq` the TxIF this timer raises at each period match.
    Timer(int number, int flag_irq, Scheduler& sched, InterruptController& intc, const Oscillator& osc);

    int number() const { return number_; }

    bool running() const;
    int prescale() const;
    // Duration of one count at the current prescaler and peripheral bus clock.
    Time tick() const;
    // TMRx at the current simulated time.
    std::uint16_t count() const;
    std::uint16_t period() const { return pr_; }
    // Absolute time of the next period match (count returning to 0), kNever while stopped.
    Time next_match_time() const;
    // Absolute time at which the count next becomes `value` (strictly after now), kNever
    // while stopped or when the count never passes through `value` with the present period.
    Time next_time_at_count(std::uint16_t value) const;
    std::uint64_t period_matches() const { return matches_; }

    // Called at each period match, after the flag is raised, with the count at 0 (output
    // compare starts its pulse here).
    void observe_period(Observer obs) { period_observers_.push_back(std::move(obs)); }
    // Called after a register write changed the counting (start, stop, count, period,
    // prescaler), so that a model timing itself against the count can re-plan.
    void observe_change(Observer obs) { change_observers_.push_back(std::move(obs)); }

    std::uint32_t read(std::uint32_t offset) override { return peek(offset); }
    std::uint32_t peek(std::uint32_t offset) override;
    bool write(std::uint32_t offset, const Write& w) override;
    bool moves_between_events(std::uint32_t offset) const override { return offset == regmap::timer::TMR; }

private:
    struct Position {
        std::uint16_t count;
        Time boundary;  // time of the last tick at or before now
    };
    // Count and last tick time at `now`, counted on from the state of the last sync.
    Position position_at(Time now) const;
    // Folds the ticks since the last sync into count_; keeps the prescaler phase.
    void sync();
    // A period match due at this very time whose event has not run yet is handled first, so
    // a write at the same time neither loses nor repeats its flag.
    void catch_up();
    void plan_match();
    void on_match();

    int number_;
    int irq_;
    Scheduler& sched_;
    InterruptController& intc_;
    const Oscillator& osc_;

    std::uint32_t con_ = 0;
    std::uint16_t pr_ = 0xFFFF;  // PRx resets to all ones
    std::uint16_t count_ = 0;    // count at sync_time_
    Time sync_time_ = 0;         // a tick boundary while running
    Time tick_ = 0;              // tick length fixed at the last sync
    Scheduler::Id match_event_ = 0;
    Time match_time_ = kNever;
    std::uint64_t matches_ = 0;
    std::vector<Observer> period_observers_;
    std::vector<Observer> change_observers_;
};

}  // namespace sim
