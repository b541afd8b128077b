// UARTs in the bench's register map. Mind the numbering: the blocks are 0x200 apart, but in the
// order of the chip's old names (1A, 1B, 2A, 2B, 3A, 3B = UART1, 4, 3, 6, 2, 5), so UART2 is the
// block at 0x1F806800.
#pragma once

#include <cstdint>

#include "layout.h"
#include "memory.h"

namespace sim::regmap::uart {

inline constexpr std::uint32_t kSpan = 0x200;
// Block of UART `n` (1 to 6).
constexpr std::uint32_t base(int n) {
    constexpr int kSlot[] = {0, 0, 4, 2, 1, 5, 3};  // UARTn's place in address order
    return 0x1F806000u + kSpan * static_cast<std::uint32_t>(kSlot[n]);
}

inline constexpr std::uint32_t MODE = 0x00;
inline constexpr std::uint32_t STA = 0x10;
inline constexpr std::uint32_t TXREG = 0x20;  // no companions
inline constexpr std::uint32_t RXREG = 0x30;  // no companions
inline constexpr std::uint32_t BRG = 0x40;
inline constexpr auto kLayout =
    layout(Register{MODE}, Register{STA}, Register{TXREG, false}, Register{RXREG, false}, Register{BRG});
static_assert(kLayout.fits(kSpan));

// UxMODE
inline constexpr std::uint32_t MODE_ON = bit(15);
inline constexpr std::uint32_t MODE_SIDL = bit(13);
inline constexpr std::uint32_t MODE_IREN = bit(12);
inline constexpr std::uint32_t MODE_RTSMD = bit(11);
inline constexpr Field MODE_UEN{8, 2};
inline constexpr std::uint32_t MODE_WAKE = bit(7);
inline constexpr std::uint32_t MODE_LPBACK = bit(6);
inline constexpr std::uint32_t MODE_ABAUD = bit(5);
inline constexpr std::uint32_t MODE_RXINV = bit(4);
inline constexpr std::uint32_t MODE_BRGH = bit(3);  // 1: rate = PBCLK / (4 (BRG + 1)), else / 16
inline constexpr Field MODE_PDSEL{1, 2};            // 00 = 8N, 01 = 8E, 10 = 8O, 11 = 9N
inline constexpr std::uint32_t MODE_STSEL = bit(0);
static_assert(disjoint({MODE_ON, MODE_SIDL, MODE_IREN, MODE_RTSMD, MODE_UEN.mask(), MODE_WAKE, MODE_LPBACK,
                        MODE_ABAUD, MODE_RXINV, MODE_BRGH, MODE_PDSEL.mask(), MODE_STSEL}));

// UxSTA
inline constexpr std::uint32_t STA_URXDA = bit(0);  // receive FIFO holds a character
inline constexpr std::uint32_t STA_OERR = bit(1);   // receive overrun; clearing it empties the FIFO
inline constexpr std::uint32_t STA_FERR = bit(2);
inline constexpr std::uint32_t STA_PERR = bit(3);
inline constexpr std::uint32_t STA_RIDLE = bit(4);
inline constexpr std::uint32_t STA_ADDEN = bit(5);
inline constexpr Field STA_URXISEL{6, 2};  // 00: 1 character, 01: half full, 10: 3/4 full
inline constexpr std::uint32_t STA_TRMT = bit(8);   // shift register and FIFO empty
inline constexpr std::uint32_t STA_UTXBF = bit(9);  // transmit FIFO full
inline constexpr std::uint32_t STA_UTXEN = bit(10);
inline constexpr std::uint32_t STA_UTXBRK = bit(11);
inline constexpr std::uint32_t STA_URXEN = bit(12);
inline constexpr std::uint32_t STA_UTXINV = bit(13);
inline constexpr Field STA_UTXISEL{14, 2};  // 00: a free slot, 01: all sent, 10: buffer empty
inline constexpr Field STA_ADDR{16, 8};
inline constexpr std::uint32_t STA_ADM_EN = bit(24);
static_assert(disjoint({STA_URXDA, STA_OERR, STA_FERR, STA_PERR, STA_RIDLE, STA_ADDEN, STA_URXISEL.mask(), STA_TRMT,
                        STA_UTXBF, STA_UTXEN, STA_UTXBRK, STA_URXEN, STA_UTXINV, STA_UTXISEL.mask(),
                        STA_ADDR.mask(), STA_ADM_EN}));

// UxBRG: the 16-bit baud rate divisor.
inline constexpr Field BRG_BRG{0, 16};

inline constexpr int kFifoDepth = 8;  // transmit and receive, each

constexpr Block block(int n) { return Block{base(n), kSpan}; }
static_assert(base(1) == 0x1F806000 && base(2) == 0x1F806800 && base(6) == 0x1F806600);
static_assert(in_sfr_window(base(1)) && in_sfr_window(block(5).end() - 1));

}  // namespace sim::regmap::uart
