// The MIPS core timer of the virtual chip.
#include "core_timer.h"

namespace sim {

void CoreTimer::write_count(std::uint32_t value) {
    // Re-base on the current tick boundary so later reads count on from `value`.
    epoch_ += ticks_since(epoch_) * tick();
    base_ = value;
    arm();
}

void CoreTimer::write_compare(std::uint32_t value) {
    compare_ = value;
    // Clearing the pending request is the software's job through IFS0 on this chip; the
    // architecture also drops Cause.TI, which the front-ends model on their side.
    arm();
}

void CoreTimer::arm() {
    if (match_) sched_.cancel(match_);
    std::uint32_t now_count = count();
    Time ticks = static_cast<std::uint32_t>(compare_ - now_count);  // modulo 2^32
    if (ticks == 0) ticks = Time{1} << 32;  // Count equals Compare now: the next match is a whole wrap away
    Time boundary = epoch_ + ticks_since(epoch_) * tick();
    match_ = sched_.at(boundary + ticks * tick(), [this] {
        match_ = 0;
        intc_.raise(irq::kCoreTimer);
        arm();
    });
}

}  // namespace sim
