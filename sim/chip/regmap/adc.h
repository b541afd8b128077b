// The ADC module (ADC1) in the bench's register map: AD1PCFG alone (1 = the pin is digital,
// 0 = analog input; sixteen pins, port B). The firmware uses no other ADC register (AD1CON1 to
// AD1CON3, AD1CHS, AD1CSSL, the result buffers), and the bench knows no address for them, so an
// access beside AD1PCFG is unmapped.
#pragma once

#include <cstdint>

#include "layout.h"
#include "memory.h"

namespace sim::regmap::adc {

inline constexpr std::uint32_t AD1PCFG = 0x1F809060;
inline constexpr Field AD1PCFG_PCFG{0, 16};  // bit n: pin ANn

// The stretch of the window the bus maps to the ADC's model.
inline constexpr Block kBlock{AD1PCFG, kRegisterStride};
inline constexpr auto kLayout = layout(Register{0});  // AD1PCFG, at the block's start
static_assert(kLayout.fits(kBlock.span));
static_assert(in_sfr_window(kBlock.base));

}  // namespace sim::regmap::adc
