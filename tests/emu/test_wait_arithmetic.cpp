// The arithmetic and the decoding the emulator's skipping of waits rests on (wait_skip.h,
// mips32.h), on their own: when a time-out test on Count answers otherwise, and which registers
// each instruction reads and writes. Neither needs the emulator: built in every build.
#include <gtest/gtest.h>

#include <cstdint>

#include "emu/mips32.h"
#include "emu/wait_skip.h"

namespace {

struct TicksCase {
    std::uint32_t elapsed, limit;
    bool elapsed_first;
    std::uint64_t ticks;
};

TEST(EmuWaitSkip, ATimeOutTestAnswersOtherwiseOnlyAtItsLimitOrAtTheWrap) {
    constexpr std::uint64_t kWrap = std::uint64_t{1} << 32;
    const TicksCase cases[] = {
        {0, 3000, true, 3000},              // elapsed < limit: true until the limit
        {2999, 3000, true, 1},              // the next tick reaches it
        {3000, 3000, true, kWrap - 3000},   // past it: false until the difference wraps
        {0, 0, true, kWrap},                // elapsed < 0 is never true
        {0, 3000, false, 3001},             // limit < elapsed: false until one past the limit
        {3000, 3000, false, 1},
        {3001, 3000, false, kWrap - 3001},  // true until the wrap
        {0xFFFFFFFFu, 5, true, 1},          // the wrap itself: 0 < 5 on the next tick
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sim::emu::ticks_until_other_answer(c.elapsed, c.limit, c.elapsed_first), c.ticks)
            << c.elapsed << (c.elapsed_first ? " < " : " > ") << c.limit;
    }
    // Reads of Count up to (ticks - 1) x 2 instructions later are still fewer than `ticks` ticks
    // on, whichever the phase of the tick.
    EXPECT_EQ(sim::emu::instructions_within_ticks(1, 2), 0u);
    EXPECT_EQ(sim::emu::instructions_within_ticks(3000, 2), 5998u);
}

struct UseCase {
    const char* text;
    std::uint32_t word;
    std::uint64_t reads, writes;
    bool followed;
};

constexpr std::uint64_t r(int n) { return std::uint64_t{1} << n; }

TEST(EmuWaitSkip, TheDecoderKnowsWhatEachInstructionReadsAndWrites) {
    using sim::mips32::kHiBit;
    using sim::mips32::kLoBit;
    const UseCase cases[] = {
        {"lw $1, 0($2)", 0x8C410000, r(2), r(1), true},
        {"sw $4, 0($1)", 0xAC240000, r(1) | r(4), 0, true},
        {"andi $1, $1, 512", 0x30210200, r(1), r(1), true},
        {"bnez $1, -8", 0x1420FFFE, r(1), 0, true},
        {"subu $1, $4, $3", 0x00830823, r(4) | r(3), r(1), true},
        {"sltu $1, $1, $2", 0x0022082B, r(1) | r(2), r(1), true},
        {"mfc0 $4, $9, 0", 0x40044800, 0, r(4), true},
        {"multu $2, $16", 0x00500019, r(2) | r(16), r(kHiBit) | r(kLoBit), true},
        {"mfhi $2", 0x00001010, r(kHiBit), r(2), true},
        {"movn $3, $5, $2", 0x00A2180B, r(5) | r(2) | r(3), r(3), true},
        {"jal", 0x0C000000, 0, r(31), true},
        {"jr $ra", 0x03E00008, r(31), 0, true},
        {"sll $0, $0, 1 (ssnop)", 0x00000040, 0, 0, true},
        {"mtc0 $3, $11, 0", 0x40835800, 0, 0, false},
        {"ei", 0x41606020, 0, 0, false},
        {"eret", 0x42000018, 0, 0, false},
        {"break", 0x0000000D, 0, 0, false},
        {"teq $1, $zero, 7 (division by zero)", 0x002001F4, r(1), 0, true},
        {"tne $4, $5", 0x00850036, r(4) | r(5), 0, true},
        {"teqi $3, 0", 0x046C0000, r(3), 0, true},
        {"syscall", 0x0000000C, 0, 0, false},
        {"beql $1, $2 (likely)", 0x50220001, 0, 0, false},
        {"swl $2, 0($1)", 0xA8220000, 0, 0, false},
    };
    for (const auto& c : cases) {
        const auto u = sim::mips32::register_use(c.word);
        EXPECT_EQ(u.followed, c.followed) << c.text;
        if (!c.followed) continue;
        EXPECT_EQ(u.reads, c.reads) << c.text;
        EXPECT_EQ(u.writes, c.writes) << c.text;
    }
}

}  // namespace
