// Clock tree of the virtual chip as the configuration words set it: SYSCLK 80 MHz from the
// FRC through the PLL, PBCLK = SYSCLK >> OSCCON.PBDIV. OSCCON itself is read-only to the
// firmware (no unlock sequence is modelled); tests may force it.
#pragma once

#include <cstdint>

#include "system_regs.h"
#include "time.h"

namespace sim {

class Oscillator {
public:
    explicit Oscillator(RegisterBlock& regs) : regs_(regs) {}
    std::uint32_t osccon() const { return regs_.peek(regmap::sys::OSCCON); }
    int pbdiv() const { return static_cast<int>(regmap::sys::OSCCON_PBDIV.get(osccon())); }
    Time pbclk_period() const { return kSysclkPeriod << pbdiv(); }

private:
    RegisterBlock& regs_;
};

}  // namespace sim
