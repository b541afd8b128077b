// Output compare modules in the bench's register map: OCn's block at 0x1F803000 + 0x200 (n - 1).
// The board uses OC2 (the servo pulse on RD1) in PWM mode.
#pragma once

#include <cstdint>

#include "layout.h"
#include "memory.h"

namespace sim::regmap::oc {

inline constexpr std::uint32_t kSpan = 0x200;
// Block of OCn.
constexpr std::uint32_t base(int n) { return 0x1F803000u + kSpan * static_cast<std::uint32_t>(n - 1); }

inline constexpr std::uint32_t CON = 0x00;
inline constexpr std::uint32_t R = 0x10;   // compare value (in PWM mode: this period's width)
inline constexpr std::uint32_t RS = 0x20;  // secondary compare (in PWM mode: the next width)
inline constexpr auto kLayout = layout(Register{CON}, Register{R}, Register{RS});
static_assert(kLayout.fits(kSpan));

// OCxCON
inline constexpr std::uint32_t CON_ON = bit(15);
inline constexpr std::uint32_t CON_SIDL = bit(13);
inline constexpr std::uint32_t CON_OC32 = bit(5);
inline constexpr std::uint32_t CON_OCFLT = bit(4);   // read-only fault status
inline constexpr std::uint32_t CON_OCTSEL = bit(3);  // 0: Timer 2, 1: Timer 3
inline constexpr Field CON_OCM{0, 3};
static_assert(disjoint({CON_ON, CON_SIDL, CON_OC32, CON_OCFLT, CON_OCTSEL, CON_OCM.mask()}));
// OCM codes.
inline constexpr std::uint32_t OCM_PWM_NO_FAULT = 6;
inline constexpr std::uint32_t OCM_PWM_FAULT = 7;

// OCxR and OCxRS: 16 bits (OC32 off).
inline constexpr Field COMPARE{0, 16};

constexpr Block block(int n) { return Block{base(n), kSpan}; }
static_assert(base(2) == 0x1F803200);
static_assert(in_sfr_window(block(2).base) && in_sfr_window(block(2).end() - 1));

}  // namespace sim::regmap::oc
