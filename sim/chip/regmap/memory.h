// The PIC32MX695F512H memory map as the bench lays it out (physical addresses; the CPU sees
// them through KSEG0 and KSEG1): program flash, boot flash, data RAM and the SFR window the
// virtual chip's bus decodes. Read by the emulator, which maps the regions, and by the tests.
#pragma once

#include <cstdint>

namespace sim::regmap {

struct Region {
    std::uint32_t base;  // physical
    std::uint32_t size;
};

inline constexpr Region kProgramFlash{0x1D000000, 0x80000};  // 512 KB
inline constexpr Region kBootFlash{0x1FC00000, 0x3000};      // 12 KB, configuration words at its end
inline constexpr Region kDataRam{0x00000000, 0x20000};       // 128 KB
inline constexpr Region kSfrWindow{0x1F800000, 0x100000};    // 1 MB of special function registers

// KSEG1 (uncached) and KSEG0 (cached) views of a physical address, and back.
constexpr std::uint32_t physical(std::uint32_t address) { return address & 0x1FFFFFFFu; }
constexpr std::uint32_t kseg1(std::uint32_t phys) { return phys | 0xA0000000u; }
constexpr std::uint32_t kseg0(std::uint32_t phys) { return phys | 0x80000000u; }

// The core starts at the boot flash's first word (KSEG1).
inline constexpr std::uint32_t kResetVector = kseg1(kBootFlash.base);

constexpr bool in_sfr_window(std::uint32_t phys) { return phys - kSfrWindow.base < kSfrWindow.size; }

}  // namespace sim::regmap
