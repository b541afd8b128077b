// System registers of the bench's register map (physical addresses): the oscillator control,
// the debug port control, the device id, the unlock key and the software reset register.
// Each stands alone in the SFR window, so each is named by its address.
#pragma once

#include <cstdint>

#include "layout.h"
#include "memory.h"

namespace sim::regmap::sys {

// ---- Oscillator -----------------------------------------------------------------------------
inline constexpr std::uint32_t OSCCON = 0x1F80F000;
inline constexpr std::uint32_t OSCTUN = 0x1F80F010;
inline constexpr Field OSCCON_PLLODIV{27, 3};  // PLL output divider, 0 = /1
inline constexpr Field OSCCON_PBDIV{19, 2};    // peripheral bus clock = SYSCLK >> PBDIV
inline constexpr Field OSCCON_PLLMULT{16, 3};  // PLL multiplier, 5 = x20
inline constexpr Field OSCCON_COSC{12, 3};     // current oscillator
inline constexpr Field OSCCON_NOSC{8, 3};      // new oscillator
inline constexpr std::uint32_t OSCCON_SLOCK = bit(5);  // PLL locked
// COSC / NOSC codes.
inline constexpr std::uint32_t OSC_FRCPLL = 1;  // fast RC oscillator through the PLL
inline constexpr std::uint32_t OSC_SOSC = 4;    // secondary oscillator (32.768 kHz)
static_assert(disjoint({OSCCON_PLLODIV.mask(), OSCCON_PBDIV.mask(), OSCCON_PLLMULT.mask(), OSCCON_COSC.mask(),
                        OSCCON_NOSC.mask(), OSCCON_SLOCK}));

// ---- Debug port, device id -----------------------------------------------------------------------
inline constexpr std::uint32_t DDPCON = 0x1F80F200;  // no companions
inline constexpr std::uint32_t DDPCON_JTAGEN = bit(3);  // 1 at reset: the JTAG pins belong to the port
inline constexpr std::uint32_t DDPCON_TROEN = bit(2);
inline constexpr std::uint32_t DEVID = 0x1F80F220;  // read-only, no companions

// ---- Unlock key and software reset --------------------------------------------------------------
// Two key writes to SYSKEY unlock RSWRST; setting RSWRST.SWRST then arms a software reset,
// which happens at the next read of RSWRST.
inline constexpr std::uint32_t SYSKEY = 0x1F80F230;
inline constexpr std::uint32_t SYSKEY_UNLOCK_1 = 0xAA996655;
inline constexpr std::uint32_t SYSKEY_UNLOCK_2 = 0x556699AA;
inline constexpr std::uint32_t RSWRST = 0x1F80F610;
inline constexpr std::uint32_t RSWRST_SWRST = bit(0);

// ---- Speed settings: prefetch cache and bus matrix control ---------------------------------------
inline constexpr std::uint32_t CHECON = 0x1F884000;
inline constexpr Field CHECON_PFMWS{0, 3};   // program flash wait states, 7 at reset
inline constexpr Field CHECON_PREFEN{4, 2};  // predictive prefetch: 0 off (reset), 1 cacheable regions
inline constexpr std::uint32_t CHECON_RESET = 7;
inline constexpr std::uint32_t BMXCON = 0x1F882000;
inline constexpr std::uint32_t BMXCON_BMXWSDRM = bit(6);  // a wait state on data RAM, 1 at reset
static_assert(disjoint({CHECON_PFMWS.mask(), CHECON_PREFEN.mask()}));

// The stretches of the window as the bus maps them: the oscillator and the debug port to the
// system registers' model, SYSKEY and RSWRST to the software reset's, CHECON and BMXCON each
// with its companions.
inline constexpr Block kOscillator{OSCCON, 0x10};
inline constexpr Block kDebugPort{DDPCON, 0x30};  // DDPCON, DEVID
inline constexpr Block kUnlockKey{SYSKEY, 0x10};
inline constexpr Block kResetControl{RSWRST, 0x10};
inline constexpr Block kPrefetchCache{CHECON, 0x10};
inline constexpr Block kBusMatrix{BMXCON, 0x10};

// Their layouts. The system registers' model sees offsets from OSCCON across both its
// stretches, the software reset's from SYSKEY; CHECON and BMXCON each start their stretch.
inline constexpr std::uint32_t kSystemOrigin = OSCCON;
inline constexpr auto kSystemLayout = layout(Register{OSCCON - kSystemOrigin}, Register{DDPCON - kSystemOrigin, false},
                                             Register{DEVID - kSystemOrigin, false});
static_assert(kSystemLayout.fits(kDebugPort.end() - kSystemOrigin));
inline constexpr std::uint32_t kResetOrigin = SYSKEY;
inline constexpr auto kResetLayout = layout(Register{SYSKEY - kResetOrigin}, Register{RSWRST - kResetOrigin});
static_assert(kResetLayout.fits(kResetControl.end() - kResetOrigin));
inline constexpr auto kSingleLayout = layout(Register{0});  // CHECON, BMXCON

static_assert(in_sfr_window(OSCCON) && in_sfr_window(RSWRST) && in_sfr_window(CHECON) && in_sfr_window(BMXCON));
static_assert(DEVID - kDebugPort.base < kDebugPort.span && SYSKEY == kDebugPort.base + kDebugPort.span);

}  // namespace sim::regmap::sys
