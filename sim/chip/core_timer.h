// The MIPS core timer (CP0 Count and Compare) as the virtual chip keeps it: Count rises once
// every two system clock cycles; Count reaching Compare raises the core-timer interrupt.
// Count is not an SFR: front-ends read it for the CPU (mfc0 $9).
#pragma once

#include <cstdint>

#include "intc.h"
#include "oscillator.h"
#include "scheduler.h"

namespace sim {

class CoreTimer {
public:
    CoreTimer(Scheduler& sched, InterruptController& intc, const Oscillator& osc)
        : sched_(sched), intc_(intc), osc_(osc) {}

    std::uint32_t count() const { return base_ + static_cast<std::uint32_t>(ticks_since(epoch_)); }
    // One tick: two system clocks.
    Time tick() const { return 2 * osc_.sysclk_period(); }
    void write_count(std::uint32_t value);
    std::uint32_t compare() const { return compare_; }
    // Writing Compare clears the pending core-timer interrupt and arms the next match.
    void write_compare(std::uint32_t value);

private:
    void arm();
    // Whole ticks from `from` to now (the tick as the oscillator gives it now).
    Time ticks_since(Time from) const {
        const Time t = tick();
        if (t != tick_.divisor()) tick_ = FixedDivisor(t);
        return tick_.quotient(sched_.now() - from);
    }
    mutable FixedDivisor tick_;
    Scheduler& sched_;
    InterruptController& intc_;
    const Oscillator& osc_;
    Time epoch_ = 0;
    std::uint32_t base_ = 0;
    std::uint32_t compare_ = 0;
    Scheduler::Id match_ = 0;
};

}  // namespace sim
