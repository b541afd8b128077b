// The emulated core's memory map: the regions behind the core's mappings and how they are mapped.
#include "memory_map.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sim::emu {

std::string hex32(std::uint32_t v) {
    // Ten characters and the terminator take 11 of the 16 bytes.
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

Memory::Memory() : flash_(kFlashSize, 0xFF), boot_(kBootSize, 0xFF), ram_(kRamSize, 0), own_(kOwnSize, 0) {}

const std::uint8_t* Memory::at(std::uint32_t phys, std::size_t size) const {
    auto in = [&](std::uint32_t base, const std::vector<std::uint8_t>& region) -> const std::uint8_t* {
        // Subtracting instead of adding phys + size keeps the test from wrapping at 32 bits. With
        // two bytes left in the region, a size of 4 gives 4 > 2 and so null, even if another
        // region follows.
        if (phys < base || phys - base > region.size() || size > region.size() - (phys - base)) return nullptr;
        return region.data() + (phys - base);
    };
    if (auto* p = in(kFlashPhys, flash_)) return p;
    if (auto* p = in(kBootPhys, boot_)) return p;
    if (auto* p = in(kRamPhys, ram_)) return p;
    return in(kOwnPhys, own_);
}

std::uint32_t Memory::fetch(std::uint32_t vaddr) const {
    std::uint32_t w = 0;
    // The 0 left when nothing is found is also the encoding of nop, so a caller cannot tell the
    // two apart.
    if (const std::uint8_t* p = at(physical(vaddr), 4)) std::memcpy(&w, p, 4);
    return w;
}

void Memory::map_into(MipsCore& cpu, MipsCore::MmioRead sfr_read, MipsCore::MmioWrite sfr_write, void* user) {
    // The core keeps these raw pointers, so the vectors must not be resized or destroyed while it
    // runs. Bytes changed through at() bypass its cache of decoded blocks, which then needs
    // invalidate().
    cpu.map_memory(kFlashPhys, kFlashSize, flash_.data(), false);
    cpu.map_memory(kBootPhys, kBootSize, boot_.data(), false);
    cpu.map_memory(kRamPhys, kRamSize, ram_.data(), true);
    cpu.map_memory(kOwnPhys, kOwnSize, own_.data(), false);
    cpu.map_mmio(kSfrPhys, kSfrSize, sfr_read, sfr_write, user);
}

}  // namespace sim::emu
