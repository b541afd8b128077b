// The image's CP0 sites: the instructions whose effect is the chip's or the front-end's rather
// than the core's (MipsCore reads Count as 0 and ignores writes to it: Count and Compare are the
// chip's core timer; Cause.RIPL, Cause.ExcCode and BadVAddr come from the interrupts and
// exceptions the front-end takes itself; the core has one general register set: SRSCtl,
// rdpgpr and wrpgpr are the front-end's) or that change whether an interrupt can be taken
// (Status writes, ei, eret), and the entry of main. Found by scanning the image's
// code once when it is loaded; the emulator hooks each one (emu_core.h).
#pragma once

#include <cstdint>
#include <map>

#include "elf_image.h"

namespace sim::emu {

enum class SiteKind {
    CountRead,
    CountWrite,
    CompareRead,
    CompareWrite,
    CauseRead,
    BadVAddrRead,
    StatusWrite,
    Enable,
    Eret,
    MainEntry,
    SrsctlRead,
    SrsctlWrite,
    Rdpgpr,  // rd = previous set's rt
    Wrpgpr,  // previous set's rd = rt
};

struct SiteInstruction {
    SiteKind kind;
    int reg;     // the mfc0/mtc0/ei register (rt)
    int rd = 0;  // rdpgpr/wrpgpr: the destination register
};

// Every site of the image's code by address, main's entry among them.
std::map<std::uint32_t, SiteInstruction> find_cp0_sites(const ElfImage& image);

// A site whose register is corrected after it runs, before the next instruction: a read's
// result, or the register a write lent the emulator its own value through.
constexpr bool is_read(SiteKind kind) {
    return kind == SiteKind::CountRead || kind == SiteKind::CompareRead || kind == SiteKind::CauseRead ||
           kind == SiteKind::BadVAddrRead ||
           kind == SiteKind::SrsctlRead || kind == SiteKind::SrsctlWrite || kind == SiteKind::Rdpgpr ||
           kind == SiteKind::Wrpgpr;
}

}  // namespace sim::emu
