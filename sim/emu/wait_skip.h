// The places in an image's code where the emulator may skip repetitions of a wait (a main-loop
// pass that finds nothing to do, a poll of a status register, a busy delay on the core timer),
// found by scanning the code once when the image is loaded, and the arithmetic that bounds a
// skip. What is done with them while the core runs is in wait_skip.cpp.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "elf_image.h"

namespace sim::emu {

// A time-out test on the core timer: `mfc0 rC, Count`, then in the same straight-line stretch of
// code `subu rD, rC, rS` (ticks since a start rS) and a `sltu` or `sltiu` that compares rD with
// a limit: rF = rD < limit (`elapsed_first`) or rF = limit < rD. What the firmware writes as
// `(uint32_t)(platform_core_timer() - start) < limit` (or >=, or >) compiles to it.
struct TimeoutComparison {
    std::uint32_t read;     // the mfc0
    std::uint32_t elapsed;  // the subu
    std::uint32_t compare;  // the sltu / sltiu
    int count_reg;          // rC
    int elapsed_reg;        // rD
    bool elapsed_first;
    int limit_reg;             // the sltu's other operand; -1 for sltiu
    std::uint32_t limit_imm;   // sltiu: its sign-extended immediate
};

struct WaitSites {
    // Targets of backward branches and jumps: the first instruction of each loop's body, where
    // one repetition of the loop ends and the next begins.
    std::vector<std::uint32_t> loop_heads;
    // Every Count read that is a time-out test, by the address of its mfc0. A Count read not
    // listed here (one that keeps the start of a wait, say) makes a stretch of code unskippable.
    std::map<std::uint32_t, TimeoutComparison> comparisons;
};

WaitSites find_wait_sites(const ElfImage& image);

// Core-timer ticks that may pass after a time-out test saw `elapsed` against `limit` before the
// test can give the other answer: the ticks to the limit, or, once past it, to the wrap of the
// 32-bit difference (about 107 s).
std::uint64_t ticks_until_other_answer(std::uint32_t elapsed, std::uint32_t limit, bool elapsed_first);

// Instructions after a Count read (one system clock each) during which every further read,
// whatever the phase of the core timer's tick against the instructions, still lies fewer than
// `ticks` ticks on: Count may tick once more than the elapsed time holds whole ticks.
constexpr std::uint64_t instructions_within_ticks(std::uint64_t ticks, std::uint64_t tick_clocks) {
    return ticks == 0 ? 0 : (ticks - 1) * tick_clocks;
}

}  // namespace sim::emu
