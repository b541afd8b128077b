// The image reader (elf_image.h) on files that are no image of this core: each refused with
// its reason. The reader needs no emulator: built in every build.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/elf_image.h"

namespace {

struct BadFile {
    const char* story;
    std::vector<std::uint8_t> bytes;
    const char* error;
};

// A minimal ELF header: 32-bit, little-endian, MIPS, no program or section headers.
std::vector<std::uint8_t> elf_header() {
    std::vector<std::uint8_t> h(52, 0);
    h[0] = 0x7F, h[1] = 'E', h[2] = 'L', h[3] = 'F', h[4] = 1, h[5] = 1, h[6] = 1;
    h[18] = 8;  // EM_MIPS
    return h;
}

class ElfImageRefuses : public ::testing::TestWithParam<BadFile> {};

TEST_P(ElfImageRefuses, WhatIsNotAnImageOfThisCore) {
    try {
        sim::ElfImage::parse(GetParam().bytes, "image.elf");
        ADD_FAILURE() << GetParam().story;
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), std::string("image.elf: ") + GetParam().error) << GetParam().story;
    }
}

std::vector<BadFile> bad_files() {
    auto big_endian = elf_header();
    big_endian[5] = 2;
    auto sixty_four = elf_header();
    sixty_four[4] = 2;
    auto arm = elf_header();
    arm[18] = 40;
    auto no_segments = elf_header();
    auto truncated = elf_header();
    truncated[28] = 0x40, truncated[42] = 32, truncated[44] = 1;  // one program header past the end
    return {
        BadFile{"text", {'h', 'e', 'l', 'l', 'o'}, "not an ELF file"},
        BadFile{"big-endian", big_endian, "not a little-endian ELF file"},
        BadFile{"64-bit", sixty_four, "not a 32-bit ELF file"},
        BadFile{"another machine", arm, "not a MIPS image"},
        BadFile{"nothing to load", no_segments, "no loadable segment"},
        BadFile{"program header beyond the file", truncated, "truncated or corrupt ELF file"},
    };
}

INSTANTIATE_TEST_SUITE_P(Files, ElfImageRefuses, ::testing::ValuesIn(bad_files()));

}  // namespace
