// The bench's register map of the PIC32MX695F512H: each block's base, each register's offset and each field's bits, declared once, with their layout
// checked at compile time. The chip's models, its wiring, the emulator and the tests take their
// addresses and bits from here. (The firmware has its own map, platform/include/pic32mx/
// registers.h; a test holds the two against each other.)
#pragma once

#include <array>

#include "adc.h"
#include "dma.h"
#include "i2c.h"
#include "intc.h"
#include "layout.h"
#include "memory.h"
#include "output_compare.h"
#include "ports.h"
#include "system.h"
#include "timer.h"
#include "uart.h"

namespace sim::regmap {

// Every block of the map that has a place in the window: none overlaps another.
inline constexpr std::array kAllBlocks{
    sys::kOscillator, sys::kDebugPort, Block{sys::RSWRST, kRegisterStride},
    ports::kBlock,    intc::kBlock,    adc::kBlock,
    timer::block(1),  timer::block(2), timer::block(3), timer::block(4), timer::block(5),
    oc::block(2),     dma::block(),
    uart::block(1),   uart::block(2),  uart::block(3),  uart::block(4),  uart::block(5), uart::block(6),
    i2c::block(1),    i2c::block(3),   i2c::block(4),   i2c::block(5),
};
static_assert(apart(kAllBlocks));

}  // namespace sim::regmap
