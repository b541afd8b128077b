// Output compare in PWM mode of the virtual chip.
#include "output_compare.h"

namespace sim {
namespace {
using namespace regmap::oc;
// Produces a PWM waveform on one pin from the period matches and count of the selected timer. A
// period match loads the next width, raises the pin and has plan_fall() schedule the falling edge;
// register writes and timer changes replan that edge. At most one fall is pending, held in
// fall_event_ with its time, and an id of 0 means none.
constexpr std::uint32_t ON = CON_ON, OCTSEL = CON_OCTSEL;
// OCFLT is read-only.
constexpr std::uint32_t kConWritable = CON_ON | CON_SIDL | CON_OC32 | CON_OCTSEL | CON_OCM.mask();
}  // namespace

// Subscribes to both timers once, because OCTSEL can switch between them later; each callback
// ignores the timer not in use. The callbacks capture `this`, so the object must stay at its
// address while the timers can call it.
OutputCompare::OutputCompare(Port port, int pin, Scheduler& sched, Ports& ports, Timer& timer2, Timer& timer3)
    : port_(port), pin_(pin), sched_(sched), ports_(ports), timer2_(timer2), timer3_(timer3) {
    timer2_.observe_period([this] { on_period(timer2_); });
    timer3_.observe_period([this] { on_period(timer3_); });
    timer2_.observe_change([this] {
        if (active_ && &time_base() == &timer2_) plan_fall();
    });
    timer3_.observe_change([this] {
        if (active_ && &time_base() == &timer3_) plan_fall();
    });
}

bool OutputCompare::pwm_active() const {
    std::uint32_t ocm = CON_OCM.get(con_);
    return (con_ & ON) && (ocm == OCM_PWM_NO_FAULT || ocm == OCM_PWM_FAULT);
}

Timer& OutputCompare::time_base() const { return (con_ & OCTSEL) ? timer3_ : timer2_; }

void OutputCompare::drive(bool level) {
    level_ = level;
    ports_.peripheral_output(port_, pin_, true, level);
}

void OutputCompare::activate(bool active) {
    if (fall_event_) sched_.cancel(fall_event_);
    fall_event_ = 0;
    fall_time_ = kNever;
    active_ = active;
    level_ = false;
    ports_.peripheral_output(port_, pin_, active, false);
}

// The order matters: catch_up() finishes the old pulse before ocr_ is overwritten, and drive()
// sets level_ before plan_fall(), which schedules nothing for a low pin.
void OutputCompare::on_period(const Timer& source) {
    if (!active_ || &source != &time_base()) return;
    catch_up();
    ocr_ = ocrs_;
    drive(ocr_ > 0);
    plan_fall();
}

// Carries out a due fall early and cancels its event, which would otherwise run later at this same
// time and pull down the pulse just started.
void OutputCompare::catch_up() {
    if (fall_event_ && fall_time_ <= sched_.now()) {
        sched_.cancel(fall_event_);
        fall_event_ = 0;
        fall_time_ = kNever;
        drive(false);
    }
}

void OutputCompare::plan_fall() {
    catch_up();
    if (fall_event_) sched_.cancel(fall_event_);
    fall_event_ = 0;
    fall_time_ = kNever;
    if (!level_) return;
    const Timer& base = time_base();
    Time reach = base.next_time_at_count(ocr_);
    // With a period of 100 ticks, OCxR = 25 falls after 25 ticks, while a count reached only at or
    // after the next match gets no event.
    if (reach == kNever || reach >= base.next_match_time()) return;  // high until the period ends
    fall_time_ = reach;
    fall_event_ = sched_.at(reach, [this] {
        // Forgets the id before driving the pin, so nothing later cancels an event that has
        // already run.
        fall_event_ = 0;
        fall_time_ = kNever;
        drive(false);
    });
}

std::uint32_t OutputCompare::peek(std::uint32_t offset) {
    switch (offset) {
    case CON: return con_;
    case R: return ocr_;
    case RS: return ocrs_;
    default: return 0;
    }
}

bool OutputCompare::write(std::uint32_t offset, const Write& w) {
    catch_up();
    switch (offset) {
    case CON: {
        std::uint32_t old = con_;
        con_ = (old & ~kConWritable) | (w.value & kConWritable);
        if (con_ == old) return false;
        bool base_changed = ((old ^ con_) & OCTSEL) != 0;
        // Changing OCM between the two PWM modes leaves the waveform alone; changing the timer
        // restarts the module low until the new timer's next period.
        if (pwm_active() != active_ || (active_ && base_changed)) activate(pwm_active());
        return true;
    }
    case R: {
        // Software writes OCxR before switching the module on; a write while running moves the
        // falling edge of the present period.
        std::uint16_t old = ocr_;
        ocr_ = static_cast<std::uint16_t>(w.value);
        if (ocr_ == old) return false;
        if (active_) plan_fall();
        return true;
    }
    case RS: {
        std::uint16_t old = ocrs_;
        ocrs_ = static_cast<std::uint16_t>(w.value);
        return ocrs_ != old;
    }
    default: return false;
    }
}

}  // namespace sim
