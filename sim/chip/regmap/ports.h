// I/O ports in the bench's register map: one block of four registers per port, 0x40 apart
// from port A's place at 0x1F886000. The 695F512H has no port A: its block is part of the
// ports' stretch of the window, but holds no register (an access there is a fault).
// kLayout: the registers of the whole stretch, offsets from port A's place.
#pragma once

#include <cstdint>

#include "layout.h"
#include "memory.h"

namespace sim::regmap::ports {

// Port letters in address order; A (index 0) does not exist on this part.
inline constexpr int kFirstPort = 1;  // B
inline constexpr int kPortCount = 6;  // B to G

inline constexpr std::uint32_t kPortA = 0x1F886000;
inline constexpr std::uint32_t kPortSpan = 0x40;
// Block of port `index` (0 = A, 1 = B, ... 6 = G).
constexpr std::uint32_t base(int index) { return kPortA + kPortSpan * static_cast<std::uint32_t>(index); }

inline constexpr std::uint32_t TRIS = 0x00;  // 1 = input (all inputs at reset)
inline constexpr std::uint32_t PORT = 0x10;  // pin levels; a write goes to the latch
inline constexpr std::uint32_t LAT = 0x20;   // output latches
inline constexpr std::uint32_t ODC = 0x30;   // open-drain control
inline constexpr auto kPortLayout = layout(Register{TRIS}, Register{PORT}, Register{LAT}, Register{ODC});
static_assert(kPortLayout.fits(kPortSpan));

inline constexpr std::uint32_t kPinMask = 0xFFFF;  // 16 pins a port

// Ports A to G, as the bus maps them to the ports' model: port A's place holds no register.
inline constexpr Block kBlock{kPortA, kPortSpan * (kFirstPort + kPortCount)};
inline constexpr auto kLayout = with_copies<kPortCount>(Layout<0>{}, kPortLayout, kPortSpan * kFirstPort, kPortSpan);
static_assert(kLayout.fits(kBlock.span));
static_assert(in_sfr_window(kBlock.base) && in_sfr_window(kBlock.end() - 1));

}  // namespace sim::regmap::ports
