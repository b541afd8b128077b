// Loading a cross-built image into the emulated memory as a programmer would: every segment at
// its load address in flash, and initialised data also at its run address in RAM, so globals
// read before the image's start-up has run show their initial values.
#pragma once

#include <string>

#include "elf_image.h"
#include "memory_map.h"

namespace sim::emu {

// Throws std::runtime_error (naming `path`) when a segment lies outside the chip's memory or
// its data does not fit in RAM.
void program_image(const ElfImage& image, Memory& memory, const std::string& path);

}  // namespace sim::emu
