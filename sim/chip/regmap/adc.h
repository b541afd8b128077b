// The ADC module (ADC1) in the bench's register map. The chip facts file gives one of its
// registers, AD1PCFG (1 = the pin is digital, 0 = analog input; sixteen pins, port B); the
// others (AD1CON1 to AD1CON3, AD1CHS, AD1CSSL, the result buffers) and the block's base are not
// in it yet, so the bench maps AD1PCFG alone, and an access beside it is unmapped.
#pragma once

#include <cstdint>

#include "layout.h"
#include "memory.h"

namespace sim::regmap::adc {

inline constexpr std::uint32_t AD1PCFG = 0x1F809060;
inline constexpr Field AD1PCFG_PCFG{0, 16};  // bit n: pin ANn

// The stretch of the window the bus maps to the ADC's model.
inline constexpr Block kBlock{AD1PCFG, kRegisterStride};
static_assert(in_sfr_window(kBlock.base));

}  // namespace sim::regmap::adc
