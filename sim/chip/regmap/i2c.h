// I2C modules in the bench's register map. Mind the numbering: the blocks are 0x100 apart in
// the order I2C3, I2C4, I2C5, I2C1, I2C2 (old names 1A, 2A, 3A, 1, 2) from 0x1F805000; I2C2 is
// absent on this 64-pin part. The board uses I2C4 as master.
#pragma once

#include <cstdint>

#include "layout.h"
#include "memory.h"

namespace sim::regmap::i2c {

inline constexpr std::uint32_t kSpan = 0x100;
// Block of I2Cn (1, 3, 4 or 5).
constexpr std::uint32_t base(int n) {
    constexpr int kSlot[] = {0, 3, 4, 0, 1, 2};  // I2Cn's place in address order
    return 0x1F805000u + kSpan * static_cast<std::uint32_t>(kSlot[n]);
}

inline constexpr std::uint32_t CON = 0x00;
inline constexpr std::uint32_t STAT = 0x10;
inline constexpr std::uint32_t ADD = 0x20;  // slave address
inline constexpr std::uint32_t MSK = 0x30;  // slave address mask
inline constexpr std::uint32_t BRG = 0x40;  // baud rate generator reload
inline constexpr std::uint32_t TRN = 0x50;  // transmit byte
inline constexpr std::uint32_t RCV = 0x60;  // received byte; no companions
inline constexpr auto kLayout = layout(Register{CON}, Register{STAT}, Register{ADD}, Register{MSK}, Register{BRG},
                                       Register{TRN}, Register{RCV, false});
static_assert(kLayout.fits(kSpan));

// I2CxCON
inline constexpr std::uint32_t CON_ON = bit(15);
inline constexpr std::uint32_t CON_SIDL = bit(13);
inline constexpr std::uint32_t CON_SCLREL = bit(12);
inline constexpr std::uint32_t CON_STRICT = bit(11);
inline constexpr std::uint32_t CON_A10M = bit(10);
inline constexpr std::uint32_t CON_DISSLW = bit(9);
inline constexpr std::uint32_t CON_SMEN = bit(8);
inline constexpr std::uint32_t CON_GCEN = bit(7);
inline constexpr std::uint32_t CON_STREN = bit(6);
inline constexpr std::uint32_t CON_ACKDT = bit(5);  // 1 = answer with NACK
inline constexpr std::uint32_t CON_ACKEN = bit(4);  // send the acknowledge
inline constexpr std::uint32_t CON_RCEN = bit(3);   // receive a byte
inline constexpr std::uint32_t CON_PEN = bit(2);    // STOP
inline constexpr std::uint32_t CON_RSEN = bit(1);   // repeated START
inline constexpr std::uint32_t CON_SEN = bit(0);    // START
static_assert(disjoint({CON_ON, CON_SIDL, CON_SCLREL, CON_STRICT, CON_A10M, CON_DISSLW, CON_SMEN, CON_GCEN,
                        CON_STREN, CON_ACKDT, CON_ACKEN, CON_RCEN, CON_PEN, CON_RSEN, CON_SEN}));

// I2CxSTAT
inline constexpr std::uint32_t STAT_ACKSTAT = bit(15);  // 1 = last byte not acknowledged
inline constexpr std::uint32_t STAT_TRSTAT = bit(14);   // master transmit in progress
inline constexpr std::uint32_t STAT_BCL = bit(10);      // bus collision
inline constexpr std::uint32_t STAT_GCSTAT = bit(9);
inline constexpr std::uint32_t STAT_ADD10 = bit(8);
inline constexpr std::uint32_t STAT_IWCOL = bit(7);  // write collision
inline constexpr std::uint32_t STAT_I2COV = bit(6);  // receive overflow
inline constexpr std::uint32_t STAT_D_A = bit(5);
inline constexpr std::uint32_t STAT_P = bit(4);  // STOP seen last
inline constexpr std::uint32_t STAT_S = bit(3);  // START seen last
inline constexpr std::uint32_t STAT_R_W = bit(2);
inline constexpr std::uint32_t STAT_RBF = bit(1);  // receive buffer full
inline constexpr std::uint32_t STAT_TBF = bit(0);  // transmit buffer full
static_assert(disjoint({STAT_ACKSTAT, STAT_TRSTAT, STAT_BCL, STAT_GCSTAT, STAT_ADD10, STAT_IWCOL, STAT_I2COV,
                        STAT_D_A, STAT_P, STAT_S, STAT_R_W, STAT_RBF, STAT_TBF}));

// Widths the model keeps: I2CxADD and I2CxMSK 10 bits, I2CxBRG 16 bits.
inline constexpr Field ADDRESS{0, 10};
inline constexpr Field BRG_BRG{0, 16};

constexpr Block block(int n) { return Block{base(n), kSpan}; }
static_assert(base(3) == 0x1F805000 && base(4) == 0x1F805100 && base(1) == 0x1F805300);
static_assert(in_sfr_window(base(3)) && in_sfr_window(block(1).end() - 1));

}  // namespace sim::regmap::i2c
