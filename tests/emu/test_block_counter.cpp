// The core's block counter (MipsCore::BlockCounter): the blocks it counts and the blocks it
// sends to the block hook must together be the blocks a hook on every block hears, in order,
// with the same instruction count; the hook hears the blocks the filter marks, the block after
// `hear_next` was set and the first block at or past `limit`, and a stop there leaves the core
// where a hook on every block would have stopped it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "emu/mips_core.h"

namespace {

using Core = sim::emu::MipsCore;
using Record = Core::BlockRecord;

constexpr std::uint32_t kFlashPhys = 0x1D000000, kRamPhys = 0x00000000;
constexpr std::uint32_t kCode = 0x9D000000;  // KSEG0 program flash

constexpr std::uint32_t I(std::uint32_t op, std::uint32_t rs, std::uint32_t rt, std::uint32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
constexpr std::uint32_t addiu(std::uint32_t rt, std::uint32_t rs, int imm) { return I(9, rs, rt, static_cast<std::uint32_t>(imm)); }
constexpr std::uint32_t bne(std::uint32_t rs, std::uint32_t rt, int words) { return I(5, rs, rt, static_cast<std::uint32_t>(words)); }
constexpr std::uint32_t jal(std::uint32_t address) { return 3u << 26 | ((address >> 2) & 0x03FFFFFF); }
constexpr std::uint32_t jr(std::uint32_t rs) { return rs << 21 | 8; }
constexpr std::uint32_t kNop = 0;

// Fifty passes of a loop that calls a routine: blocks of 4, 2 and 3 instructions.
const std::vector<std::uint32_t> kProgram = {
    addiu(2, 0, 50),       // 0
    addiu(3, 3, 1),        // 1: the loop
    jal(kCode + 4 * 9),    // 2
    kNop,                  // 3
    addiu(2, 2, -1),       // 4
    bne(2, 0, -5),         // 5: to 1
    kNop,                  // 6
    kNop,                  // 7: the end of the run
    kNop,                  // 8
    addiu(4, 4, 3),        // 9: the routine
    jr(31),                // 10
    kNop,                  // 11
};
constexpr std::uint32_t kEnd = kCode + 4 * 7;
constexpr std::uint32_t kRoutine = kCode + 4 * 9;

struct Machine {
    std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(0x1000, 0xFF);
    std::vector<std::uint8_t> ram = std::vector<std::uint8_t>(0x1000, 0);
    Core core;
    Machine() {
        std::memcpy(flash.data(), kProgram.data(), 4 * kProgram.size());
        core.map_memory(kFlashPhys, static_cast<std::uint32_t>(flash.size()), flash.data(), false);
        core.map_memory(kRamPhys, static_cast<std::uint32_t>(ram.size()), ram.data(), true);
    }
};

// A hook on every block: what it hears, and where the count stood before each block.
struct EveryBlock {
    std::vector<Record> blocks;
    std::vector<std::uint64_t> before;
    std::uint64_t executed = 0;
    std::uint64_t stop_at = ~std::uint64_t{0};  // stop before the first block that starts there or later
    static void hook(Core& core, std::uint32_t a, std::uint32_t size, void* user) {
        auto& e = *static_cast<EveryBlock*>(user);
        if (e.executed >= e.stop_at) {
            core.stop();
            return;
        }
        e.blocks.push_back(Record{a, size});
        e.before.push_back(e.executed);
        e.executed += size / 4;
    }
};

// The counter and its hook, which counts and logs what it hears as the counter does.
struct Counted {
    static constexpr std::size_t kLog = 512;
    std::vector<Record> log = std::vector<Record>(kLog);
    std::uint64_t sequence = 0;
    Core::BlockCounter counter;
    std::set<std::uint32_t> marked;
    std::vector<Record> heard;
    bool hear_after_routine = false;  // sets hear_next in the routine's block
    Counted() {
        counter.log = log.data();
        counter.log_mask = kLog - 1;
        counter.log_sequence = &sequence;
        counter.limit = ~std::uint64_t{0};
    }
    static bool filter(std::uint32_t a, void* user) { return static_cast<Counted*>(user)->marked.count(a) != 0; }
    static void hook(Core& core, std::uint32_t a, std::uint32_t size, void* user) {
        auto& c = *static_cast<Counted*>(user);
        c.counter.hear_next = c.hear_after_routine && a == kRoutine;
        if (c.counter.executed >= c.counter.limit) {
            core.stop();
            return;
        }
        c.heard.push_back(Record{a, size});
        c.counter.block_pc = a;
        c.counter.block_end = a + size;
        c.counter.block_count = c.counter.executed;
        c.counter.executed += size / 4;
        c.log[c.sequence++ & c.counter.log_mask] = Record{a, size};
    }
    std::vector<Record> all() const {
        std::vector<Record> out;
        for (std::uint64_t k = 0; k < sequence; ++k) out.push_back(log[k & counter.log_mask]);
        return out;
    }
};

TEST(MipsCoreBlockCounter, CountsAndHearsTogetherWhatAHookOnEveryBlockHears) {
    Machine reference;
    EveryBlock every;
    reference.core.add_block_hook(&EveryBlock::hook, &every);
    ASSERT_EQ(reference.core.run(kCode, kEnd), Core::Result::Stopped);
    ASSERT_EQ(reference.core.reg(4), 150u);
    ASSERT_EQ(every.blocks.size(), 150u);  // the first, then 50 calls, 50 returns and 49 loops

    struct Case {
        const char* story;
        std::set<std::uint32_t> marked;
        bool hear_after_routine;
        std::size_t heard;  // blocks the hook hears
    };
    const Case cases[] = {
        {"nothing marked: only the first block (hear_next starts set)", {}, false, 1},
        {"the routine marked: the first block and each call", {kRoutine}, false, 51},
        {"hear_next set in the routine: also the block after each call", {kRoutine}, true, 101},
        {"every block start marked", {kCode, kCode + 4, kRoutine, kCode + 16}, false, 150},
    };
    for (const Case& c : cases) {
        Machine m;
        Counted counted;
        counted.marked = c.marked;
        counted.hear_after_routine = c.hear_after_routine;
        m.core.add_block_hook(&Counted::hook, &counted);
        m.core.set_block_counter(&counted.counter, &Counted::filter, &counted);
        ASSERT_EQ(m.core.run(kCode, kEnd), Core::Result::Stopped) << c.story;
        EXPECT_EQ(m.core.pc(), kEnd) << c.story;
        EXPECT_EQ(m.core.reg(3), 50u) << c.story;
        EXPECT_EQ(m.core.reg(4), 150u) << c.story;
        EXPECT_EQ(counted.all(), every.blocks) << c.story;
        EXPECT_EQ(counted.counter.executed, every.executed) << c.story;
        EXPECT_EQ(counted.heard.size(), c.heard) << c.story;
        for (const Record& r : counted.heard) {
            if (r.pc != kCode && r.pc != kRoutine && !c.marked.count(r.pc)) {
                EXPECT_TRUE(c.hear_after_routine && r.pc == kCode + 16) << c.story << ": heard " << std::hex << r.pc;
            }
        }
        // The last block counted is the one the `block_` fields describe.
        const Record& last = every.blocks.back();
        EXPECT_EQ(counted.counter.block_pc, last.pc) << c.story;
        EXPECT_EQ(counted.counter.block_end, last.pc + last.size) << c.story;
        EXPECT_EQ(counted.counter.block_count, every.before.back()) << c.story;
    }
}

TEST(MipsCoreBlockCounter, TheFirstBlockAtTheLimitGoesToTheHookWhichStopsTheCoreThere) {
    for (std::uint64_t limit : {1ull, 2ull, 4ull, 5ull, 100ull, 101ull, 300ull, 451ull, 1000ull}) {
        Machine reference;
        EveryBlock every;
        every.stop_at = limit;
        reference.core.add_block_hook(&EveryBlock::hook, &every);
        ASSERT_EQ(reference.core.run(kCode, kEnd), Core::Result::Stopped);

        Machine m;
        Counted counted;
        counted.counter.limit = limit;
        m.core.add_block_hook(&Counted::hook, &counted);
        m.core.set_block_counter(&counted.counter, &Counted::filter, &counted);
        ASSERT_EQ(m.core.run(kCode, kEnd), Core::Result::Stopped);
        EXPECT_EQ(m.core.pc(), reference.core.pc()) << "limit " << limit;
        if (limit <= 451) {
            EXPECT_GE(counted.counter.executed, limit) << "limit " << limit;
        } else {
            EXPECT_EQ(m.core.pc(), kEnd) << "limit " << limit;  // never reached: the run's end
        }
        EXPECT_EQ(counted.counter.executed, every.executed) << "limit " << limit;
        EXPECT_EQ(counted.all(), every.blocks) << "limit " << limit;
        EXPECT_EQ(m.core.reg(3), reference.core.reg(3)) << "limit " << limit;
    }
}

}  // namespace
