// Clock tree of the virtual chip as the configuration words set it at power-up (the front-end
// hands them over from the image or the host module it runs): SYSCLK from FNOSC through the
// system PLL (FPLLIDIV, FPLLMUL, FPLLODIV), PBCLK = SYSCLK >> OSCCON.PBDIV (FPBDIV), and
// OSCCON as the firmware reads it. OSCCON is read-only to the firmware (no unlock sequence is
// modelled). A selection the bench has no frequency for is refused.
//
// The selections known: FRC 8 MHz nominal; FNOSC 001 = FRC through the
// PLL; FPLLIDIV 001 = /2 (the only code the facts give); FPLLMUL 15, 16, 17, 18, 19, 20, 21, 24;
// FPLLODIV 1, 2, 4, 8, 16, 32, 64, 256; FPBDIV /1, /2, /4, /8; POSCMOD 11 = primary oscillator
// off. The board's crystal: none known (the board has none fitted and the words leave the
// primary oscillator off), so a primary-oscillator selection has no frequency here.
#pragma once

#include <cstdint>
#include <string>

#include "system_regs.h"
#include "time.h"

namespace sim {

// DEVCFG3..DEVCFG0 as boot flash holds them, at 0xBFC02FF0..0xBFC02FFC.
struct ConfigurationWords {
    std::uint32_t devcfg3, devcfg2, devcfg1, devcfg0;
    bool operator==(const ConfigurationWords&) const = default;
};

class Oscillator {
public:
    static constexpr std::int64_t kFrcHz = 8'000'000;

    // The clock plan of the words (no register touched); empty `why` when the bench models it.
    struct Plan {
        std::int64_t sysclk_hz = 0;
        std::uint32_t osccon = 0;
        std::string why;  // what is not modelled, if anything
    };
    static Plan plan(const ConfigurationWords& words);

    // Sets SYSCLK and OSCCON from the words before the core runs; throws std::runtime_error,
    // saying why, for a selection the bench does not model.
    void configure(const ConfigurationWords& words);

    explicit Oscillator(RegisterBlock& regs) : regs_(regs) {}
    std::uint32_t osccon() const {
        if (!osccon_) osccon_ = regs_.value_of(regmap::sys::OSCCON - regmap::sys::kSystemOrigin);
        return osccon_ ? *osccon_ : 0;
    }
    int pbdiv() const { return static_cast<int>(regmap::sys::OSCCON_PBDIV.get(osccon())); }
    std::int64_t sysclk_hz() const { return sysclk_hz_; }
    // One system clock, to the picosecond (12500 ps at 80 MHz, exact).
    Time sysclk_period() const { return sysclk_period_; }
    Time pbclk_period() const { return sysclk_period_ << pbdiv(); }

private:
    RegisterBlock& regs_;
    // OSCCON's value in its block, found at the first look (the block gets it after this is made).
    mutable const std::uint32_t* osccon_ = nullptr;
    std::int64_t sysclk_hz_ = kSysclkHz;
    Time sysclk_period_ = kSysclkPeriod;
};

}  // namespace sim
