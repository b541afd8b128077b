// The virtual chip's clock tree from the configuration words.
#include "oscillator.h"

#include <stdexcept>

namespace sim {

// Turns the chip's configuration words into a system clock and the OSCCON value that firmware
// reads. plan() is pure: it decodes the fields and either fills in the clock or gives a reason in
// `why`. configure() runs plan() first and stores the result only when `why` is empty.
Oscillator::Plan Oscillator::plan(const ConfigurationWords& words) {
    using namespace regmap::sys;
    constexpr int kPllMultiplier[] = {15, 16, 17, 18, 19, 20, 21, 24};
    constexpr int kPllOutputDivider[] = {1, 2, 4, 8, 16, 32, 64, 256};
    constexpr std::uint32_t kFnoscFrcPll = 0b001, kFpllidivDiv2 = 0b001;
    const std::uint32_t fnosc = words.devcfg1 & 7u;
    const std::uint32_t fpbdiv = (words.devcfg1 >> 12) & 3u;
    const std::uint32_t fpllidiv = words.devcfg2 & 7u;
    const std::uint32_t fpllmul = (words.devcfg2 >> 4) & 7u;
    const std::uint32_t fpllodiv = (words.devcfg2 >> 16) & 7u;
    Plan p;
    if (fnosc != kFnoscFrcPll) {
        p.why = "DEVCFG1.FNOSC = " + std::to_string(fnosc) +
                ": the bench models the FRC through the PLL (FNOSC = 1) only; the board has no crystal it knows of";
        return p;
    }
    if (fpllidiv != kFpllidivDiv2) {
        p.why = "DEVCFG2.FPLLIDIV = " + std::to_string(fpllidiv) + ": the bench knows the PLL input divider /2 (code 1) only";
        return p;
    }
    // 8 MHz / 2 x FPLLMUL / FPLLODIV.
    p.sysclk_hz = kFrcHz / 2 * kPllMultiplier[fpllmul] / kPllOutputDivider[fpllodiv];
    p.osccon = OSCCON_PLLODIV.put(fpllodiv) | OSCCON_PBDIV.put(fpbdiv) | OSCCON_PLLMULT.put(fpllmul) |
               OSCCON_COSC.put(OSC_FRCPLL) | OSCCON_NOSC.put(OSC_FRCPLL) | OSCCON_SLOCK;
    return p;
}

void Oscillator::configure(const ConfigurationWords& words) {
    Plan p = plan(words);
    // Throws before any member or register changes, so a refused selection leaves the previous
    // clock in place.
    if (!p.why.empty()) throw std::runtime_error("configuration words the bench does not model: " + p.why);
    sysclk_hz_ = p.sysclk_hz;
    // Adding half the divisor rounds instead of truncating: 84 MHz gives 11905 ps, not 11904.
    sysclk_period_ = (kSecond + sysclk_hz_ / 2) / sysclk_hz_;  // to the nearest picosecond
    regs_.force(regmap::sys::OSCCON - regmap::sys::kSystemOrigin, p.osccon);
}

}  // namespace sim
