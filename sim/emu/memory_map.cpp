// The emulated core's memory map: the regions behind Unicorn's mappings and how they are mapped.
#include "memory_map.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sim::emu {

std::string hex32(std::uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08X", v);
    return buf;
}

void check_setup(uc_err e, const char* what) {
    if (e != UC_ERR_OK) throw std::runtime_error(std::string("emulator setup: ") + what + ": " + uc_strerror(e));
}

Memory::Memory() : flash_(kFlashSize, 0xFF), boot_(kBootSize, 0xFF), ram_(kRamSize, 0), own_(kOwnSize, 0) {}

const std::uint8_t* Memory::at(std::uint32_t phys, std::size_t size) const {
    auto in = [&](std::uint32_t base, const std::vector<std::uint8_t>& region) -> const std::uint8_t* {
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
    if (const std::uint8_t* p = at(physical(vaddr), 4)) std::memcpy(&w, p, 4);
    return w;
}

void Memory::map_into(uc_engine* uc, uc_cb_mmio_read_t sfr_read, uc_cb_mmio_write_t sfr_write, void* user) {
    check_setup(uc_mem_map_ptr(uc, kFlashPhys, kFlashSize, UC_PROT_READ | UC_PROT_EXEC, flash_.data()), "program flash");
    check_setup(uc_mem_map_ptr(uc, kBootPhys, kBootSize, UC_PROT_READ | UC_PROT_EXEC, boot_.data()), "boot flash");
    check_setup(uc_mem_map_ptr(uc, kRamPhys, kRamSize, UC_PROT_ALL, ram_.data()), "RAM");
    check_setup(uc_mem_map_ptr(uc, kOwnPhys, kOwnSize, UC_PROT_READ | UC_PROT_EXEC, own_.data()), "stub page");
    check_setup(uc_mmio_map(uc, kSfrPhys, kSfrSize, sfr_read, user, sfr_write, user), "SFR window");
}

}  // namespace sim::emu
