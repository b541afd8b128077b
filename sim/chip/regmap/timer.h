// Timers in the bench's register map: Timer n's block at 0x1F800600 + 0x200 (n - 1). Timers 2
// to 5 are type B (16 bits, prescaler 1 to 256, T32 pairing in T2CON and T4CON); Timer 1 is
// type A and not modelled.
#pragma once

#include <cstdint>

#include "layout.h"
#include "memory.h"

namespace sim::regmap::timer {

inline constexpr std::uint32_t kSpan = 0x200;
// Block of Timer `n` (1 to 5).
constexpr std::uint32_t base(int n) { return 0x1F800600u + kSpan * static_cast<std::uint32_t>(n - 1); }

inline constexpr std::uint32_t CON = 0x00;
inline constexpr std::uint32_t TMR = 0x10;  // the count
inline constexpr std::uint32_t PR = 0x20;   // the period
inline constexpr auto kLayout = layout(Register{CON}, Register{TMR}, Register{PR});
static_assert(kLayout.fits(kSpan));

// TxCON (type B)
inline constexpr std::uint32_t CON_ON = bit(15);
inline constexpr std::uint32_t CON_SIDL = bit(13);
inline constexpr std::uint32_t CON_TGATE = bit(7);
inline constexpr Field CON_TCKPS{4, 3};  // prescale 1, 2, 4, 8, 16, 32, 64, 256
inline constexpr std::uint32_t CON_T32 = bit(3);  // T2CON and T4CON only
inline constexpr std::uint32_t CON_TCS = bit(1);  // absent on this package (no TxCK pins)
static_assert(disjoint({CON_ON, CON_SIDL, CON_TGATE, CON_TCKPS.mask(), CON_T32, CON_TCS}));
inline constexpr int kPrescale[8] = {1, 2, 4, 8, 16, 32, 64, 256};  // by TCKPS

// TMRx and PRx: 16 bits (type B, T32 off).
inline constexpr Field COUNT{0, 16};

constexpr Block block(int n) { return Block{base(n), kSpan}; }
static_assert(base(2) == 0x1F800800 && base(5) == 0x1F800E00);
static_assert(in_sfr_window(base(1)) && in_sfr_window(block(5).end() - 1));

}  // namespace sim::regmap::timer
