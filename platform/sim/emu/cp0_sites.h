// The image's CP0 sites: the instructions this Unicorn does not emulate as the core does (Count
// reads 0 and ignores writes, Cause.RIPL cannot be written) or that change whether an interrupt
// can be taken (Status writes, ei, eret), and the entry of main. Found by scanning the image's
// code once when it is loaded; the emulator hooks each one (emu_core.h).
#pragma once

#include <cstdint>
#include <map>

#include "elf_image.h"

namespace sim::emu {

enum class SiteKind { CountRead, CountWrite, CompareRead, CompareWrite, CauseRead, StatusWrite, Enable, Eret, MainEntry };

struct SiteInstruction {
    SiteKind kind;
    int reg;  // the mfc0/mtc0/ei register (rt)
};

// Every site of the image's code by address, main's entry among them.
std::map<std::uint32_t, SiteInstruction> find_cp0_sites(const ElfImage& image);

// A read site's result goes into its register before the next instruction runs.
constexpr bool is_read(SiteKind kind) {
    return kind == SiteKind::CountRead || kind == SiteKind::CompareRead || kind == SiteKind::CauseRead;
}

}  // namespace sim::emu
