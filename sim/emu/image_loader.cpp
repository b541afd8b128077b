// Loading a cross-built image into the emulated memory.
#include "image_loader.h"

#include <algorithm>
#include <stdexcept>

namespace sim::emu {

// Writes each segment at its load address and, when its run address lies below the end of RAM,
// there too; a throw leaves the segments before it written.
void program_image(const ElfImage& image, Memory& memory, const std::string& path) {
    for (const auto& seg : image.segments()) {
        std::uint32_t lma = physical(seg.load_address), vma = physical(seg.run_address);
        // Memory also backs the emulator's own page, so a segment loading there has to be refused
        // explicitly.
        std::uint8_t* at = in_own_page(lma) ? nullptr : memory.at(lma, seg.bytes.size());
        if (!at) throw std::runtime_error(path + ": segment at " + hex32(seg.load_address) + " lies outside the chip's memory");
        std::copy(seg.bytes.begin(), seg.bytes.end(), at);
        if (vma < kRamPhys + kRamSize) {
            std::uint8_t* run = memory.at(vma, seg.memory_size);
            if (!run) throw std::runtime_error(path + ": data at " + hex32(seg.run_address) + " does not fit in RAM");
            std::copy(seg.bytes.begin(), seg.bytes.end(), run);
            // With 0x10 stored bytes and a memory size of 0x40, the last 0x30 bytes become zero.
            std::fill(run + seg.bytes.size(), run + seg.memory_size, 0);
        }
    }
}

}  // namespace sim::emu
