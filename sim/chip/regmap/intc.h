// The interrupt controller in the bench's register map: its registers, and the chip's table of
// interrupt sources. A source (IRQ) k has its flag in IFS k/32 and its enable in IEC k/32, both
// at bit k%32, and is served by one vector; vector v has its priority and subpriority in
// IPC v/4, in the slot v%4. Several sources share a vector (a UART's error, receive and
// transmit), and some flag bits belong to more than one module (UART3, SPI2 and I2C4 share
// IRQs 37 to 39): a chip uses one of them.
//
// The table holds the sources the bench knows (the chip's interrupt table for the modules it
// models, and the modules that share those bits); the chip's other sources are unknown here, and a write that
// sets their flag or enable bits is reported as a fault.
#pragma once

#include <array>
#include <cstdint>

#include "layout.h"
#include "memory.h"

namespace sim::regmap::intc {

inline constexpr std::uint32_t kBase = 0x1F881000;

inline constexpr std::uint32_t INTCON = 0x00;
inline constexpr std::uint32_t INTSTAT = 0x10;  // read-only, no companions
inline constexpr std::uint32_t IPTMR = 0x20;
inline constexpr int kFlagWords = 3;   // IFS0..2, IEC0..2
inline constexpr int kPriorityWords = 13;  // IPC0..12
constexpr std::uint32_t IFS(int n) { return 0x30 + kRegisterStride * static_cast<std::uint32_t>(n); }
constexpr std::uint32_t IEC(int n) { return 0x60 + kRegisterStride * static_cast<std::uint32_t>(n); }
constexpr std::uint32_t IPC(int n) { return 0x90 + kRegisterStride * static_cast<std::uint32_t>(n); }
inline constexpr std::uint32_t kSpan = IPC(kPriorityWords - 1) + kRegisterStride;

// INTCON
constexpr std::uint32_t INTCON_INTEP(int n) { return bit(static_cast<unsigned>(n)); }  // INT0EP..INT4EP
inline constexpr Field INTCON_TPC{8, 3};
inline constexpr std::uint32_t INTCON_MVEC = bit(12);  // multi-vector mode
inline constexpr std::uint32_t INTCON_FRZ = bit(14);
inline constexpr std::uint32_t INTCON_SS0 = bit(16);  // shadow set in single-vector mode
static_assert(disjoint({INTCON_INTEP(0), INTCON_INTEP(1), INTCON_INTEP(2), INTCON_INTEP(3), INTCON_INTEP(4),
                        INTCON_TPC.mask(), INTCON_MVEC, INTCON_FRZ, INTCON_SS0}));

// INTSTAT
inline constexpr Field INTSTAT_VEC{0, 6};
inline constexpr Field INTSTAT_SRIPL{8, 3};

// IPCn: priority (IP, 3 bits; 0 disables the vector) and subpriority (IS, 2 bits) of vector v.
constexpr int ipc_of(int vector) { return vector / 4; }
constexpr Field IP(int vector) { return Field{2u + 8u * static_cast<unsigned>(vector % 4), 3}; }
constexpr Field IS(int vector) { return Field{8u * static_cast<unsigned>(vector % 4), 2}; }
static_assert(disjoint({IP(0).mask(), IS(0).mask(), IP(1).mask(), IS(1).mask(), IP(2).mask(), IS(2).mask(),
                        IP(3).mask(), IS(3).mask()}));

inline constexpr int kIrqCount = 32 * kFlagWords;
inline constexpr int kLastVector = 51;

// IRQ numbers (flag and enable bit positions) of the sources in the table.
namespace irq {
inline constexpr int kCoreTimer = 0;
inline constexpr int kTimer2 = 8;
inline constexpr int kOc2 = 10;
inline constexpr int kTimer3 = 12;
inline constexpr int kTimer4 = 16;
inline constexpr int kTimer5 = 20;
inline constexpr int kU1Error = 26, kU1Rx = 27, kU1Tx = 28;
inline constexpr int kSpi3Error = 26, kSpi3Rx = 27, kSpi3Tx = 28;
inline constexpr int kI2c3Bus = 26, kI2c3Slave = 27, kI2c3Master = 28;
inline constexpr int kU3Error = 37, kU3Rx = 38, kU3Tx = 39;
inline constexpr int kSpi2Error = 37, kSpi2Rx = 38, kSpi2Tx = 39;
inline constexpr int kI2c4Bus = 37, kI2c4Slave = 38, kI2c4Master = 39;
inline constexpr int kU2Error = 40, kU2Rx = 41, kU2Tx = 42;
inline constexpr int kSpi4Error = 40, kSpi4Rx = 41, kSpi4Tx = 42;
inline constexpr int kI2c5Bus = 40, kI2c5Slave = 41, kI2c5Master = 42;
inline constexpr int kU6Error = 70, kU6Rx = 71, kU6Tx = 72;
inline constexpr int kCount = kIrqCount;
}  // namespace irq

// Vector numbers of the table's sources.
namespace vec {
inline constexpr int kCoreTimer = 0;
inline constexpr int kTimer2 = 8;
inline constexpr int kOc2 = 10;
inline constexpr int kTimer3 = 12;
inline constexpr int kTimer4 = 16;
inline constexpr int kTimer5 = 20;
inline constexpr int kUart1 = 24;  // shared with SPI3 and I2C3
inline constexpr int kI2c4 = 31;   // shared with UART3 and SPI2
inline constexpr int kUart2 = 32;  // shared with SPI4 and I2C5
inline constexpr int kUart6 = 50;
}  // namespace vec

// The flag (and enable) register number of an IRQ, and its bit there.
constexpr int word_of(int irq) { return irq / 32; }
constexpr std::uint32_t mask_of(int irq) { return bit(static_cast<unsigned>(irq % 32)); }

// One interrupt source: its IRQ (flag and enable bit), its vector, and the names of its flag
// bit (the modules sharing the bit, slash-separated).
struct Source {
    int irq;
    int vector;
    const char* flag;
};

inline constexpr std::array kSources{
    Source{irq::kCoreTimer, vec::kCoreTimer, "CTIF"},
    Source{irq::kTimer2, vec::kTimer2, "T2IF"},
    Source{irq::kOc2, vec::kOc2, "OC2IF"},
    Source{irq::kTimer3, vec::kTimer3, "T3IF"},
    Source{irq::kTimer4, vec::kTimer4, "T4IF"},
    Source{irq::kTimer5, vec::kTimer5, "T5IF"},
    Source{irq::kU1Error, vec::kUart1, "U1EIF/SPI3EIF/I2C3BIF"},
    Source{irq::kU1Rx, vec::kUart1, "U1RXIF/SPI3RXIF/I2C3SIF"},
    Source{irq::kU1Tx, vec::kUart1, "U1TXIF/SPI3TXIF/I2C3MIF"},
    Source{irq::kI2c4Bus, vec::kI2c4, "U3EIF/SPI2EIF/I2C4BIF"},
    Source{irq::kI2c4Slave, vec::kI2c4, "U3RXIF/SPI2RXIF/I2C4SIF"},
    Source{irq::kI2c4Master, vec::kI2c4, "U3TXIF/SPI2TXIF/I2C4MIF"},
    Source{irq::kU2Error, vec::kUart2, "U2EIF/SPI4EIF/I2C5BIF"},
    Source{irq::kU2Rx, vec::kUart2, "U2RXIF/SPI4RXIF/I2C5SIF"},
    Source{irq::kU2Tx, vec::kUart2, "U2TXIF/SPI4TXIF/I2C5MIF"},
    Source{irq::kU6Error, vec::kUart6, "U6EIF"},
    Source{irq::kU6Rx, vec::kUart6, "U6RXIF"},
    Source{irq::kU6Tx, vec::kUart6, "U6TXIF"},
};

// The vector of each IRQ, -1 for an IRQ the table does not have.
inline constexpr auto kVectorOf = [] {
    std::array<int, kIrqCount> v{};
    for (int& x : v) x = -1;
    for (const Source& s : kSources) v[static_cast<std::size_t>(s.irq)] = s.vector;
    return v;
}();

// The table's flag (and enable) bits in IFS n / IEC n.
inline constexpr auto kKnownBits = [] {
    std::array<std::uint32_t, kFlagWords> bits{};
    for (const Source& s : kSources) bits[static_cast<std::size_t>(word_of(s.irq))] |= mask_of(s.irq);
    return bits;
}();

// The block's registers; a write that sets the flag or enable bit of a source the table does
// not have is a fault.
inline constexpr auto kLayout = [] {
    Layout<3 + 2 * kFlagWords + kPriorityWords> l{};
    std::size_t i = 0;
    l.registers[i++] = Register{INTCON};
    l.registers[i++] = Register{INTSTAT, false};
    l.registers[i++] = Register{IPTMR};
    for (int n = 0; n < kFlagWords; ++n) l.registers[i++] = Register{IFS(n), true, ~kKnownBits[std::size_t(n)]};
    for (int n = 0; n < kFlagWords; ++n) l.registers[i++] = Register{IEC(n), true, ~kKnownBits[std::size_t(n)]};
    for (int n = 0; n < kPriorityWords; ++n) l.registers[i++] = Register{IPC(n)};
    return l;
}();
static_assert(kLayout.fits(kSpan));

// The table's check: every IRQ once, inside the flag words; every vector a chip vector.
constexpr bool sources_consistent() {
    for (std::size_t i = 0; i < kSources.size(); ++i) {
        const Source& s = kSources[i];
        if (s.irq < 0 || s.irq >= kIrqCount || s.vector < 0 || s.vector > kLastVector) return false;
        if (ipc_of(s.vector) >= kPriorityWords) return false;
        for (std::size_t j = i + 1; j < kSources.size(); ++j) {
            if (kSources[j].irq == s.irq) return false;
        }
    }
    return true;
}
static_assert(sources_consistent());

inline constexpr Block kBlock{kBase, kSpan};
static_assert(in_sfr_window(kBlock.base) && in_sfr_window(kBlock.end() - 1));

}  // namespace sim::regmap::intc
