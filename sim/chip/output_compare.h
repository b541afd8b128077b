// One output compare module of the virtual chip in PWM mode (OCxCON, OCxR, OCxRS), timed by
// Timer 2 or Timer 3 and driving its pin through the ports (OC2 drives RD1). It follows its
// timer's period matches and count; it runs inside the timer's and the scheduler's callbacks
// and the bus accesses of the CPU front-end. It sees offsets within its block (the bus maps it
// with regmap::oc::kLayout).
#pragma once

#include <cstdint>

#include "peripheral.h"
#include "ports.h"
#include "regmap/output_compare.h"
#include "scheduler.h"
#include "timer.h"

namespace sim {

// PWM as the chip does it: at each period start of the time base (count back to 0) OCxRS is
// copied into OCxR and the pin goes high, unless OCxR is 0; the pin goes low when the count
// reaches OCxR, so a pulse lasts OCxR ticks, and OCxR above PR keeps the pin high all period.
// A module switched on mid-period drives the pin low until the next period start.
//
// Not modelled: the single-compare and pulse modes (OCM 1 to 5: the pin is left to its port),
// the fault input of OCM 7 (it behaves as OCM 6, OCFLT reads 0), OC32 (32-bit compare against
// a paired timer; the bit is stored and ignored) and SIDL. The OCx interrupt flag is never
// raised: in PWM mode it belongs to the fault input; the frame interrupt is the timer's own.
class OutputCompare : public Peripheral {
public:
    OutputCompare(Port port, int pin, Scheduler& sched, Ports& ports, Timer& timer2, Timer& timer3);
    // ON with OCM 6 or 7: the module owns its pin.
    bool pwm_active() const;
    bool output() const { return level_; }
    std::uint16_t duty() const { return ocr_; }           // OCxR, the width of this period
    std::uint16_t next_duty() const { return ocrs_; }     // OCxRS, the width from the next one
    Timer& time_base() const;

    std::uint32_t read(std::uint32_t offset) override { return peek(offset); }
    std::uint32_t peek(std::uint32_t offset) override;
    bool write(std::uint32_t offset, const Write& w) override;

private:
    void on_period(const Timer& source);
    // Falls due at this very time whose event has not run yet take place first.
    void catch_up();
    // Schedules the falling edge at the time the count reaches OCxR, if that comes before
    // the next period start.
    void plan_fall();
    void drive(bool level);
    void activate(bool active);

    Port port_;
    int pin_;
    Scheduler& sched_;
    Ports& ports_;
    Timer& timer2_;
    Timer& timer3_;

    std::uint32_t con_ = 0;
    std::uint16_t ocr_ = 0;
    std::uint16_t ocrs_ = 0;
    bool active_ = false;
    bool level_ = false;
    Scheduler::Id fall_event_ = 0;
    Time fall_time_ = kNever;
};

}  // namespace sim
