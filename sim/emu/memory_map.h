// The emulated core's memory map, in physical addresses: program flash, boot flash and RAM as
// byte arrays the core runs from and the loader and the globals reach, the SFR window (every
// access a call into the chip's bus), and the emulator's own page outside the chip's map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chip/regmap/memory.h"
#include "emu_engine.h"
#include "mips_core.h"

namespace sim::emu {

inline constexpr std::uint32_t kFlashPhys = regmap::kProgramFlash.base, kFlashSize = regmap::kProgramFlash.size;
inline constexpr std::uint32_t kBootPhys = regmap::kBootFlash.base, kBootSize = regmap::kBootFlash.size;
inline constexpr std::uint32_t kRamPhys = regmap::kDataRam.base, kRamSize = regmap::kDataRam.size;
inline constexpr std::uint32_t kSfrPhys = regmap::kSfrWindow.base, kSfrSize = regmap::kSfrWindow.size;
inline constexpr std::uint32_t kOwnPhys = EmuEngine::kOwnPage & 0x1FFFFFFFu, kOwnSize = 0x1000;

using regmap::physical;
// The chip's bus hears SFR accesses at their KSEG1 addresses, as the firmware writes them;
// code is translated from either view (KSEG0, KSEG1) of the same bytes.
using regmap::kseg0;
using regmap::kseg1;
constexpr bool in_own_page(std::uint32_t vaddr) { return (physical(vaddr) & ~(kOwnSize - 1)) == kOwnPhys; }

// An address as the emulator's messages show it: 0x9FC01200.
std::string hex32(std::uint32_t v);

class Memory {
public:
    // Power-up contents: both flashes erased (0xFF), RAM and the own page zero.
    Memory();

    // The bytes at [phys, phys + size) inside one region; null outside every region.
    const std::uint8_t* at(std::uint32_t phys, std::size_t size) const;
    std::uint8_t* at(std::uint32_t phys, std::size_t size) {
        return const_cast<std::uint8_t*>(static_cast<const Memory*>(this)->at(phys, size));
    }
    // The instruction word at a virtual address (0 outside memory).
    std::uint32_t fetch(std::uint32_t vaddr) const;
    // Whether [phys, phys + size) lies in RAM, the only memory software may write.
    static bool in_ram(std::uint32_t phys, std::size_t size) { return phys < kRamSize && size <= kRamSize - phys; }

    // Maps every region into the core: the flashes and the own page read-only, RAM writable,
    // the SFR window to the two callbacks (offsets from kSfrPhys).
    void map_into(MipsCore& cpu, MipsCore::MmioRead sfr_read, MipsCore::MmioWrite sfr_write, void* user);

private:
    std::vector<std::uint8_t> flash_, boot_, ram_, own_;
};

}  // namespace sim::emu
