// The DMA controller in the bench's register map: the controller's own registers (DMACON,
// DMASTAT, DMAADDR), its CRC block, and eight channel blocks of twelve registers each, every
// register with its CLR/SET/INV companions. Addresses given to a channel are physical.
#pragma once

#include <cstdint>

#include "layout.h"
#include "memory.h"

namespace sim::regmap::dma {

// The controller's block: DMACON up to the last register of channel 7.
inline constexpr std::uint32_t kBase = 0x1F883000;
inline constexpr std::uint32_t CON = 0x00;
inline constexpr std::uint32_t STAT = 0x10;
inline constexpr std::uint32_t ADDR = 0x20;
inline constexpr std::uint32_t CRCCON = 0x30;
inline constexpr std::uint32_t CRCDATA = 0x40;
inline constexpr std::uint32_t CRCXOR = 0x50;

inline constexpr int kChannels = 8;
inline constexpr std::uint32_t kChannelSpan = 0xC0;
inline constexpr std::uint32_t kFirstChannel = 0x60;  // channel 0's block, from kBase
// Offset of channel `n`'s block from kBase.
constexpr std::uint32_t channel(int n) { return kFirstChannel + kChannelSpan * static_cast<std::uint32_t>(n); }
inline constexpr std::uint32_t kSpan = channel(kChannels);

// Registers of a channel block, from its start.
inline constexpr std::uint32_t CHCON = 0x00;
inline constexpr std::uint32_t CHECON = 0x10;
inline constexpr std::uint32_t CHINT = 0x20;
inline constexpr std::uint32_t CHSSA = 0x30;   // source start (physical)
inline constexpr std::uint32_t CHDSA = 0x40;   // destination start (physical)
inline constexpr std::uint32_t CHSSIZ = 0x50;  // source size in bytes
inline constexpr std::uint32_t CHDSIZ = 0x60;  // destination size in bytes
inline constexpr std::uint32_t CHSPTR = 0x70;  // bytes read from the source block so far
inline constexpr std::uint32_t CHDPTR = 0x80;  // bytes written into the destination block so far
inline constexpr std::uint32_t CHCSIZ = 0x90;  // bytes per cell transfer
inline constexpr std::uint32_t CHCPTR = 0xA0;  // bytes of the current cell moved
inline constexpr std::uint32_t CHDAT = 0xB0;   // pattern-match data

// DMACON
inline constexpr std::uint32_t CON_ON = bit(15);
inline constexpr std::uint32_t CON_SUSPEND = bit(12);
inline constexpr std::uint32_t CON_DMABUSY = bit(11);
static_assert(disjoint({CON_ON, CON_SUSPEND, CON_DMABUSY}));

// DCHxCON
inline constexpr Field CHCON_CHPRI{0, 2};
inline constexpr std::uint32_t CHCON_CHEDET = bit(2);
inline constexpr std::uint32_t CHCON_CHAEN = bit(4);  // re-armed at each block end: the block is a ring
inline constexpr std::uint32_t CHCON_CHCHN = bit(5);
inline constexpr std::uint32_t CHCON_CHAED = bit(6);
inline constexpr std::uint32_t CHCON_CHEN = bit(7);
inline constexpr std::uint32_t CHCON_CHCHNS = bit(8);
inline constexpr std::uint32_t CHCON_CHBUSY = bit(15);
static_assert(disjoint({CHCON_CHPRI.mask(), CHCON_CHEDET, CHCON_CHAEN, CHCON_CHCHN, CHCON_CHAED, CHCON_CHEN,
                        CHCON_CHCHNS, CHCON_CHBUSY}));

// DCHxECON
inline constexpr std::uint32_t CHECON_AIRQEN = bit(3);
inline constexpr std::uint32_t CHECON_SIRQEN = bit(4);  // a cell transfer at each event of CHSIRQ
inline constexpr std::uint32_t CHECON_PATEN = bit(5);
inline constexpr std::uint32_t CHECON_CABORT = bit(6);
inline constexpr std::uint32_t CHECON_CFORCE = bit(7);
inline constexpr Field CHECON_CHSIRQ{8, 8};  // the IRQ whose event starts a cell transfer
inline constexpr Field CHECON_CHAIRQ{16, 8};
static_assert(disjoint({CHECON_AIRQEN, CHECON_SIRQEN, CHECON_PATEN, CHECON_CABORT, CHECON_CFORCE,
                        CHECON_CHSIRQ.mask(), CHECON_CHAIRQ.mask()}));

// DCHxINT: the channel's event flags, and their interrupt enables 16 bits above.
inline constexpr std::uint32_t CHINT_CHERIF = bit(0);  // address error
inline constexpr std::uint32_t CHINT_CHTAIF = bit(1);  // transfer aborted
inline constexpr std::uint32_t CHINT_CHCCIF = bit(2);  // cell transfer done
inline constexpr std::uint32_t CHINT_CHBCIF = bit(3);  // block transfer done
inline constexpr std::uint32_t CHINT_CHDHIF = bit(4);  // destination half full
inline constexpr std::uint32_t CHINT_CHDDIF = bit(5);  // destination done
inline constexpr std::uint32_t CHINT_CHSHIF = bit(6);  // source half read
inline constexpr std::uint32_t CHINT_CHSDIF = bit(7);  // source done
inline constexpr Field CHINT_FLAGS{0, 8};
inline constexpr Field CHINT_ENABLES{16, 8};
static_assert(disjoint({CHINT_CHERIF, CHINT_CHTAIF, CHINT_CHCCIF, CHINT_CHBCIF, CHINT_CHDHIF, CHINT_CHDDIF,
                        CHINT_CHSHIF, CHINT_CHSDIF, CHINT_ENABLES.mask()}));

// DCHxSSIZ, DCHxDSIZ, DCHxCSIZ: 8 bits, 0 meaning 256 bytes.
inline constexpr Field SIZE{0, 8};
inline constexpr std::uint32_t kSizeOfZero = 256;

// The layouts, with what the bench's model leaves out: suspend, chaining, auto-enable on
// abort, the abort IRQ, pattern match, abort and forced transfers, the channel interrupts'
// enables, sizes above 8 bits (bits set there are faults); DMASTAT, DMAADDR, the CRC block
// and DCHxDAT (every access a fault).
inline constexpr auto kControllerLayout =
    layout(Register{CON, true, CON_SUSPEND}, Register{.offset = STAT, .modelled = false},
           Register{.offset = ADDR, .modelled = false}, Register{.offset = CRCCON, .modelled = false},
           Register{.offset = CRCDATA, .modelled = false}, Register{.offset = CRCXOR, .modelled = false});
static_assert(kControllerLayout.fits(kFirstChannel));
inline constexpr auto kChannelLayout = layout(
    Register{CHCON, true, CHCON_CHCHN | CHCON_CHAED | CHCON_CHCHNS},
    Register{CHECON, true, CHECON_AIRQEN | CHECON_PATEN | CHECON_CABORT | CHECON_CFORCE},
    Register{CHINT, true, CHINT_ENABLES.mask()}, Register{CHSSA}, Register{CHDSA}, Register{CHSSIZ, true, ~SIZE.mask()},
    Register{CHDSIZ, true, ~SIZE.mask()}, Register{CHSPTR}, Register{CHDPTR}, Register{CHCSIZ, true, ~SIZE.mask()},
    Register{CHCPTR}, Register{.offset = CHDAT, .modelled = false});
static_assert(kChannelLayout.fits(kChannelSpan));
// The whole block, offsets from kBase.
inline constexpr auto kLayout = with_copies<kChannels>(kControllerLayout, kChannelLayout, kFirstChannel, kChannelSpan);
static_assert(kLayout.fits(kSpan));

constexpr Block block() { return Block{kBase, kSpan}; }
static_assert(kBase + channel(0) == 0x1F883060 && kBase + channel(1) == 0x1F883120 &&
              kBase + channel(7) == 0x1F8835A0);
static_assert(in_sfr_window(kBase) && in_sfr_window(block().end() - 1));

}  // namespace sim::regmap::dma
