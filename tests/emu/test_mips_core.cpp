// The emulator's own MIPS32r2 core (sim/emu/mips_core.h) against the Unicorn engine it replaces:
// every instruction form on a table of edge operands, the CP0 registers' reset values and
// writable bits, random straight-line and branchy programs, how blocks are formed and where a
// stop from each kind of hook leaves the core, and the firmware image's start-up. Both run the
// same code on the same memory map with the same hooks (core_pair.h); the block sequence, the
// stores, the SFR accesses, the exceptions, the registers and RAM must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core_pair.h"
#include "emu/elf_image.h"
#include "emu_guard.h"

namespace {

using namespace core_pair;
using Core = sim::emu::MipsCore;

// Encodings.
constexpr std::uint32_t R(std::uint32_t fn, std::uint32_t rs, std::uint32_t rt, std::uint32_t rd, std::uint32_t sa = 0) {
    return rs << 21 | rt << 16 | rd << 11 | sa << 6 | fn;
}
constexpr std::uint32_t I(std::uint32_t op, std::uint32_t rs, std::uint32_t rt, std::uint32_t imm) {
    return op << 26 | rs << 21 | rt << 16 | (imm & 0xFFFF);
}
constexpr std::uint32_t S2(std::uint32_t fn, std::uint32_t rs, std::uint32_t rt, std::uint32_t rd) {
    return 28u << 26 | R(fn, rs, rt, rd);
}
constexpr std::uint32_t S3(std::uint32_t fn, std::uint32_t rs, std::uint32_t rt, std::uint32_t rd, std::uint32_t sa) {
    return 31u << 26 | R(fn, rs, rt, rd, sa);
}
constexpr std::uint32_t RI(std::uint32_t rt, std::uint32_t rs, std::uint32_t imm) { return I(1, rs, rt, imm); }
constexpr std::uint32_t mfc0(std::uint32_t rt, std::uint32_t rd, std::uint32_t sel) { return 0x40000000u | rt << 16 | rd << 11 | sel; }
constexpr std::uint32_t mtc0(std::uint32_t rt, std::uint32_t rd, std::uint32_t sel) { return 0x40800000u | rt << 16 | rd << 11 | sel; }
constexpr std::uint32_t addiu(std::uint32_t rt, std::uint32_t rs, std::uint32_t imm) { return I(9, rs, rt, imm); }
constexpr std::uint32_t kNop = 0, kSyscall = 0x0000000C, kWait = 0x42000020, kEi = 0x41606020, kDi = 0x41606000;
constexpr std::uint32_t kEret = 0x42000018;
constexpr std::uint32_t beq(std::uint32_t rs, std::uint32_t rt, int words) { return I(4, rs, rt, static_cast<std::uint32_t>(words)); }
constexpr std::uint32_t sw(std::uint32_t rt, std::uint32_t base, std::uint32_t off) { return I(43, base, rt, off); }
constexpr std::uint32_t lui(std::uint32_t rt, std::uint32_t imm) { return I(15, 0, rt, imm); }

// Both sides with the same program in the flash at kCode.
struct Pair {
    UnicornSide uc;
    CoreSide mc;
    std::vector<std::uint32_t> code;
    explicit Pair(const std::vector<std::uint32_t>& words, std::uint32_t phys = kFlash) : code(words) {
        uc.load(phys, bytes_of(words));
        mc.load(phys, bytes_of(words));
    }
    std::uint32_t word_at(std::uint32_t pc) const {
        const std::uint32_t k = (pc - kCode) / 4;
        return k < code.size() ? code[k] : 0;
    }
    void set_state(const State& s) {
        uc.set_state(s);
        mc.set_state(s);
    }
    void stops(const Stops& s) {
        uc.stops = s;
        mc.stops = s;
    }
    void add_code_hook(std::uint32_t b, std::uint32_t e) {
        uc.add_code_hook(b, e);
        mc.add_code_hook(b, e);
    }
    // Runs both; expects the same outcome, trace, registers and RAM (and PC where the run
    // stopped, not on an exception: Unicorn is at the vector then).
    void run_and_compare(std::uint32_t begin, std::uint32_t until, const std::string& what, bool compare_pc = true) {
        uc.trace.clear();
        mc.trace.clear();
        Outcome a = uc.run(begin, until), b = mc.run(begin, until);
        ASSERT_EQ(a.how, b.how) << what << " (the core at " << hex(b.pc) << ": " << hex(word_at(b.pc)) << ")";
        ASSERT_EQ(uc.trace, mc.trace) << what;
        State x = uc.state(), y = mc.state();
        for (int r = 1; r < 32; ++r) ASSERT_EQ(x.gpr[r], y.gpr[r]) << what << ": $" << r;
        ASSERT_EQ(x.hi, y.hi) << what << ": hi";
        ASSERT_EQ(x.lo, y.lo) << what << ": lo";
        ASSERT_TRUE(uc.ram() == mc.ram()) << what << ": RAM";
        if (!compare_pc || a.how != "stopped") return;
        // Stopped at `until`, Unicorn reports the start of the block it stopped in, or the last
        // instruction a code hook saw, as its PC; the core is at `until`.
        if (b.pc != until) {
            ASSERT_EQ(a.pc, b.pc) << what << ": pc";
        }
    }
};

// --- (a) every instruction form on edge operands --------------------------------------------

const std::uint32_t kEdges[] = {0, 1, 2, 31, 32, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
                                0xFFFFFFFE, 0x12345678, 0x87654321, 0xFFFF8000};

struct Form {
    const char* name;
    std::uint32_t word;
};

// Reads $1 and $2, writes $3 (or HI/LO, or $2 for immediate forms).
const Form kAluForms[] = {
    {"sll 31", R(0x00, 0, 2, 3, 31)}, {"sll 1", R(0x00, 0, 2, 3, 1)},   {"srl 0", R(0x02, 0, 2, 3, 0)},
    {"srl 31", R(0x02, 0, 2, 3, 31)}, {"sra 31", R(0x03, 0, 2, 3, 31)}, {"sra 4", R(0x03, 0, 2, 3, 4)},
    {"rotr 0", R(0x02, 1, 2, 3, 0)},  {"rotr 7", R(0x02, 1, 2, 3, 7)},  {"rotr 31", R(0x02, 1, 2, 3, 31)},
    {"sllv", R(0x04, 1, 2, 3)},       {"srlv", R(0x06, 1, 2, 3)},       {"srav", R(0x07, 1, 2, 3)},
    {"rotrv", R(0x06, 1, 2, 3, 1)},   {"movz", R(0x0A, 1, 2, 3)},       {"movn", R(0x0B, 1, 2, 3)},
    {"mfhi", R(0x10, 0, 0, 3)},       {"mflo", R(0x12, 0, 0, 3)},       {"mthi", R(0x11, 1, 0, 0)},
    {"mtlo", R(0x13, 1, 0, 0)},       {"mult", R(0x18, 1, 2, 0)},       {"multu", R(0x19, 1, 2, 0)},
    {"div", R(0x1A, 1, 2, 0)},        {"divu", R(0x1B, 1, 2, 0)},       {"add", R(0x20, 1, 2, 3)},
    {"addu", R(0x21, 1, 2, 3)},       {"sub", R(0x22, 1, 2, 3)},        {"subu", R(0x23, 1, 2, 3)},
    {"and", R(0x24, 1, 2, 3)},        {"or", R(0x25, 1, 2, 3)},         {"xor", R(0x26, 1, 2, 3)},
    {"nor", R(0x27, 1, 2, 3)},        {"slt", R(0x2A, 1, 2, 3)},        {"sltu", R(0x2B, 1, 2, 3)},
    {"add to $0", R(0x20, 1, 2, 0)},  {"tge", R(0x30, 1, 2, 0)},        {"tgeu", R(0x31, 1, 2, 0)},
    {"tlt", R(0x32, 1, 2, 0)},        {"tltu", R(0x33, 1, 2, 0)},       {"teq", R(0x34, 1, 2, 0)},
    {"tne", R(0x36, 1, 2, 0)},        {"teq same", R(0x34, 1, 1, 0)},   {"tne same", R(0x36, 2, 2, 0)},
    {"madd", S2(0x00, 1, 2, 0)},      {"madd ac1", S2(0x00, 1, 2, 1)},  {"mfhi ac2", R(0x10, 2, 0, 3)},
    {"mtlo ac3", R(0x13, 1, 0, 3)},      {"maddu", S2(0x01, 1, 2, 0)},     {"mul", S2(0x02, 1, 2, 3)},
    {"msub", S2(0x04, 1, 2, 0)},      {"msubu", S2(0x05, 1, 2, 0)},     {"clz", S2(0x20, 1, 3, 3)},
    {"clo", S2(0x21, 1, 3, 3)},       {"ext 0,32", S3(0x00, 1, 2, 31, 0)}, {"ext 5,3", S3(0x00, 1, 2, 2, 5)},
    {"ext 31,1", S3(0x00, 1, 2, 0, 31)}, {"ins 0,32", S3(0x04, 1, 2, 31, 0)}, {"ins 4,8", S3(0x04, 1, 2, 11, 4)},
    {"ins 31,1", S3(0x04, 1, 2, 31, 31)}, {"wsbh", S3(0x20, 0, 2, 3, 0x02)}, {"seb", S3(0x20, 0, 2, 3, 0x10)},
    {"seh", S3(0x20, 0, 2, 3, 0x18)}, {"addi +1", I(8, 1, 2, 1)},       {"addi -1", I(8, 1, 2, 0xFFFF)},
    {"addi 0x7FFF", I(8, 1, 2, 0x7FFF)}, {"addi 0x8000", I(8, 1, 2, 0x8000)}, {"addiu", I(9, 1, 2, 0x8001)},
    {"slti", I(10, 1, 2, 0x8000)},    {"slti 1", I(10, 1, 2, 1)},       {"sltiu", I(11, 1, 2, 0xFFFF)},
    {"sltiu 1", I(11, 1, 2, 1)},      {"andi", I(12, 1, 2, 0x8F0F)},    {"ori", I(13, 1, 2, 0x8F0F)},
    {"xori", I(14, 1, 2, 0xFFFF)},    {"lui", I(15, 0, 2, 0x8001)},     {"tgei", RI(8, 1, 0x8000)},
    {"tgeiu", RI(9, 1, 0xFFFF)},      {"tlti", RI(10, 1, 1)},           {"tltiu", RI(11, 1, 0x8000)},
    {"teqi", RI(12, 1, 0)},           {"tnei", RI(14, 1, 0)},           {"teqi $0,0", RI(12, 0, 0)},
    {"tnei $0,0", RI(14, 0, 0)},      {"syscall", kSyscall},            {"break", 0x0000000D | (5u << 6)},
    {"sdbbp", S2(0x3F, 0, 0, 0)},     {"reserved", 0xFC000000u},
    {"cop1", 0x44000000u},            {"lwc1", I(49, 1, 2, 0)},         {"sync", 0x0000000F},
    {"pref", I(51, 1, 2, 0)},         {"cache", I(47, 1, 2, 0)},        {"ehb", R(0x00, 0, 0, 0, 3)},
    {"ssnop", R(0x00, 0, 0, 0, 1)},   {"di", kDi | (3u << 16)},         {"ei", kEi | (3u << 16)},
    {"rdpgpr", 0x41400000u | (2u << 16) | (3u << 11)}, {"wrpgpr", 0x41C00000u | (2u << 16) | (3u << 11)},
    {"rdhwr 0", S3(0x3B, 0, 3, 0, 0)}, {"rdhwr 1", S3(0x3B, 0, 3, 1, 0)}, {"rdhwr 2", S3(0x3B, 0, 3, 2, 0)},
    {"rdhwr 3", S3(0x3B, 0, 3, 3, 0)}, {"rdhwr 29", S3(0x3B, 0, 3, 29, 0)}, {"rdhwr 5", S3(0x3B, 0, 3, 5, 0)},
    {"synci", RI(0x1F, 1, 0)},        {"deret", 0x4200001F},            {"tlbwi", 0x42000002},
};

TEST(MipsCoreDifferential, EveryAluFormOnEdgeOperandsAsUnicorn) {
    for (const Form& f : kAluForms) {
        Pair p({f.word, kNop, kNop, kNop});
        for (std::uint32_t a : kEdges) {
            for (std::uint32_t b : kEdges) {
                State s;
                s.gpr[1] = a;
                s.gpr[2] = b;
                s.gpr[3] = 0x13579BDF;
                s.hi = 0x0F0F0F0F ^ a;
                s.lo = 0xF0F0F0F0 ^ b;
                p.set_state(s);
                p.run_and_compare(kCode, kCode + 12,
                                  std::string(f.name) + " a=" + hex(a) + " b=" + hex(b));
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

// Loads and stores: $1 the base (RAM, flash, the SFR window, nothing), $2 the value.
const Form kMemForms[] = {
    {"lb", I(32, 1, 2, 1)},  {"lbu", I(36, 1, 2, 3)}, {"lh", I(33, 1, 2, 2)},  {"lhu", I(37, 1, 2, 0)},
    {"lh odd", I(33, 1, 2, 1)}, {"lw", I(35, 1, 2, 4)}, {"lw odd", I(35, 1, 2, 2)}, {"lwl 0", I(34, 1, 2, 0)},
    {"lwl 1", I(34, 1, 2, 1)}, {"lwl 2", I(34, 1, 2, 2)}, {"lwl 3", I(34, 1, 2, 3)}, {"lwr 0", I(38, 1, 2, 0)},
    {"lwr 1", I(38, 1, 2, 1)}, {"lwr 2", I(38, 1, 2, 2)}, {"lwr 3", I(38, 1, 2, 3)}, {"sb", I(40, 1, 2, 3)},
    {"sh", I(41, 1, 2, 2)},  {"sh odd", I(41, 1, 2, 1)}, {"sw", I(43, 1, 2, 8)}, {"sw odd", I(43, 1, 2, 6)},
    {"swl 0", I(42, 1, 2, 0)}, {"swl 1", I(42, 1, 2, 1)}, {"swl 2", I(42, 1, 2, 2)}, {"swl 3", I(42, 1, 2, 3)},
    {"swr 0", I(46, 1, 2, 0)}, {"swr 1", I(46, 1, 2, 1)}, {"swr 2", I(46, 1, 2, 2)}, {"swr 3", I(46, 1, 2, 3)},
    {"ll", I(48, 1, 2, 0)},  {"ll odd", I(48, 1, 2, 2)},
};

TEST(MipsCoreDifferential, EveryLoadAndStoreOnEachKindOfMemoryAsUnicorn) {
    const std::uint32_t bases[] = {0x80000100, 0xA0000200, 0x9D000100, 0xBF800010, 0xBF800000, 0x00000100,
                                   0x80020000, 0xA0000FFC, 0x7FFFFFFC};
    for (const Form& f : kMemForms) {
        std::vector<std::uint32_t> code = {f.word, kNop, kNop, kNop};
        code.resize(0x200 / 4, 0x01234567);
        code[0x100 / 4] = 0x89ABCDEF;
        code[0x104 / 4] = 0x76543210;
        Pair p(code);
        for (std::uint32_t base : bases) {
            for (std::uint32_t v : {0x11223344u, 0xFFFFFF80u}) {
                // RAM holds a pattern where the accesses go.
                for (std::uint32_t k = 0; k < 0x1000; ++k) {
                    p.uc.ram()[k] = p.mc.ram()[k] = static_cast<std::uint8_t>(k * 7 + 3);
                }
                State s;
                s.gpr[1] = base;
                s.gpr[2] = v;
                p.set_state(s);
                p.run_and_compare(kCode, kCode + 12, std::string(f.name) + " base=" + hex(base) + " v=" + hex(v));
                if (::testing::Test::HasFatalFailure()) return;
            }
        }
    }
}

TEST(MipsCoreDifferential, LlAndScAsUnicorn) {
    // ll; sc (succeeds); sc again (the word changed: fails); sc elsewhere (fails); a store between
    // an ll and its sc of the same value (succeeds), of another value (fails).
    const std::vector<std::uint32_t> code = {
        I(48, 1, 2, 0), I(56, 1, 3, 0), I(56, 1, 4, 0), I(56, 1, 5, 4), I(48, 1, 6, 0), sw(6, 1, 0), I(56, 1, 7, 0),
        I(48, 1, 8, 0), sw(9, 1, 0),    I(56, 1, 10, 0), kEret, kNop, kNop};
    Pair p(code);
    State s;
    s.gpr[1] = 0x80000100;
    for (int r = 3; r < 11; ++r) s.gpr[r] = 0x1000u * static_cast<std::uint32_t>(r) + 0x55;
    p.set_state(s);
    p.run_and_compare(kCode, kCode + 40, "ll/sc");
}

TEST(MipsCoreDifferential, KusegReachesRamOneToOneWhileErlIsSetAsUnicorn) {
    // RAM at physical 0: KUSEG 0x100 is RAM while Status.ERL = 1 (reset).
    const std::vector<std::uint32_t> code = {I(35, 0, 2, 0x100), I(35, 0, 3, 0x7F04), sw(3, 0, 0x204), kNop, kNop};
    Pair p(code);
    for (std::uint32_t k = 0; k < 0x8000; ++k) p.uc.ram()[k] = p.mc.ram()[k] = static_cast<std::uint8_t>(k);
    p.run_and_compare(kCode, kCode + 12, "KUSEG");
    EXPECT_EQ(p.mc.state().gpr[2], 0x03020100u);
    EXPECT_EQ(p.mc.ram()[0x204], 0x04u);
    EXPECT_EQ(p.mc.ram()[0x207], 0x07u);
}

TEST(MipsCore, KusegIsAbove0x40000000WhileErlIsClear) {
    // Unicorn reads zeros there without an unmapped report; the core finds no memory.
    CoreSide mc;
    mc.load(kFlash, bytes_of({mfc0(5, 12, 0), S3(0x04, 0, 5, 2, 2), mtc0(5, 12, 0), I(35, 0, 3, 0x2104), kNop}));
    EXPECT_EQ(mc.run(kCode, kCode + 16).how, "unmapped");
    const std::vector<std::string> seen = {"B 9d000000 12", "B 9d00000c 4", "U read 00002104 4"};
    EXPECT_EQ(mc.trace, seen);
}

// Branches and jumps: $1 and $2 the operands; the delay slot counts in $4, the instruction it
// skips when taken in $5; the target is 3 words on.
const Form kBranchForms[] = {
    {"beq", I(4, 1, 2, 2)},     {"bne", I(5, 1, 2, 2)},     {"blez", I(6, 1, 0, 2)},    {"bgtz", I(7, 1, 0, 2)},
    {"bltz", RI(0, 1, 2)},      {"bgez", RI(1, 1, 2)},      {"bltzal", RI(0x10, 1, 2)}, {"bgezal", RI(0x11, 1, 2)},
    {"bal", RI(0x11, 0, 2)},    {"beql", I(20, 1, 2, 2)},   {"bnel", I(21, 1, 2, 2)},   {"blezl", I(22, 1, 0, 2)},
    {"bgtzl", I(23, 1, 0, 2)},  {"bltzl", RI(2, 1, 2)},     {"bgezl", RI(3, 1, 2)},     {"bltzall", RI(0x12, 1, 2)},
    {"bgezall", RI(0x13, 1, 2)}, {"bne same", I(5, 1, 1, 2)}, {"bnel same", I(21, 2, 2, 2)}, {"bltz $0", RI(0, 0, 2)},
    {"bgtzl $0", I(23, 0, 0, 2)}, {"bltzal $0", RI(0x10, 0, 2)}, {"bltzall $0", RI(0x12, 0, 2)}, {"beq same", I(4, 2, 2, 2)},
    {"blez $0", I(6, 0, 0, 2)}, {"j", (2u << 26) | (((kCode + 12) >> 2) & 0x3FFFFFF)},
    {"jal", (3u << 26) | (((kCode + 12) >> 2) & 0x3FFFFFF)}, {"jr", R(0x08, 3, 0, 0)}, {"jr.hb", R(0x08, 3, 0, 0, 16)},
    {"jalr", R(0x09, 3, 0, 31)}, {"jalr $7", R(0x09, 3, 0, 7)}, {"jalr.hb", R(0x09, 3, 0, 31, 16)},
};

TEST(MipsCoreDifferential, EveryBranchAndJumpTakenAndNotAsUnicorn) {
    for (const Form& f : kBranchForms) {
        // Also with the delay slot across a page end (the branch on the page's last word).
        for (std::uint32_t at : {kCode, kCode + 0xFF8, kCode + 0xFFC}) {
            std::vector<std::uint32_t> code((at - kCode) / 4 + 6, kNop);
            std::uint32_t w = f.word;
            if ((w >> 26) == 2 || (w >> 26) == 3) w = (w & 0xFC000000u) | (((at + 12) >> 2) & 0x3FFFFFF);
            const std::size_t k = (at - kCode) / 4;
            code[k] = w;
            code[k + 1] = addiu(4, 4, 1);
            code[k + 2] = addiu(5, 5, 1);
            code[k + 3] = addiu(6, 6, 1);
            Pair p(code);
            for (std::uint32_t a : {0u, 1u, 0x80000000u, 0x7FFFFFFFu}) {
                for (std::uint32_t b : {0u, 1u}) {
                    State s;
                    s.gpr[1] = a;
                    s.gpr[2] = b;
                    s.gpr[3] = at + 12;
                    p.set_state(s);
                    p.run_and_compare(at, at + 16, std::string(f.name) + " at " + hex(at) + " a=" + hex(a) + " b=" + hex(b));
                    if (::testing::Test::HasFatalFailure()) return;
                }
            }
        }
    }
}

TEST(MipsCoreDifferential, JumpToAnUnalignedOrUnmappedAddressAsUnicorn) {
    for (std::uint32_t target : {kCode + 2, 0x9E000000u, 0x00001000u}) {
        Pair p({R(0x08, 3, 0, 0), addiu(4, 4, 1), kNop, kNop});
        State s;
        s.gpr[3] = target;
        p.set_state(s);
        p.run_and_compare(kCode, kCode + 12, "jr " + hex(target));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// --- CP0 ------------------------------------------------------------------------------------

TEST(MipsCoreDifferential, EveryCp0RegisterResetsWritesAndEndsBlocksAsUnicorn) {
    // Reads at reset, after writing all ones, after writing zeros, after writing the reset
    // value back; which of mfc0 and mtc0 end their block shows in the block sizes.
    for (std::uint32_t reg = 0; reg < 32; ++reg) {
        for (std::uint32_t sel = 0; sel < 8; ++sel) {
            Pair p({mfc0(2, reg, sel), addiu(1, 0, 0xFFFF), mtc0(1, reg, sel), mfc0(3, reg, sel), mtc0(0, reg, sel),
                    mfc0(4, reg, sel), mtc0(2, reg, sel), mfc0(5, reg, sel), kNop, kNop, kNop});
            p.run_and_compare(kCode, kCode + 40, "cp0 " + std::to_string(reg) + "," + std::to_string(sel));
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

TEST(MipsCore, Cp0ResetValuesAndWritableBitsOfTheRegistersTheFirmwareUses) {
    Core core;
    struct Case {
        int reg, sel;
        std::uint32_t reset, ones, zeros;
    };
    const Case cases[] = {
        {12, 0, 0x00400004, 0x1258FF17, 0x00000000},  // Status: BEV and ERL at reset
        {12, 1, 0xE0000000, 0xE00003E0, 0xE0000000},  // IntCtl: VS
        {12, 2, 0x00000000, 0x0000F3C0, 0x00000000},  // SRSCtl: ESS, PSS
        {13, 0, 0x00000000, 0x08C00300, 0x00000000},  // Cause: DC, IV, WP, IP1..0
        {14, 0, 0x00000000, 0xFFFFFFFF, 0x00000000},  // EPC
        {15, 0, 0x00019B00, 0x00019B00, 0x00019B00},  // PRId
        {15, 1, 0x800003FF, 0xBFFFF3FF, 0x800003FF},  // EBase
        {16, 0, 0xA4000582, 0x80000587, 0x80000580},  // Config: K0
        {9, 0, 0, 0, 0},                              // Count: the front-end's
        {11, 0, 0, 0, 0},                             // Compare: the front-end's
        {30, 0, 0x00000000, 0xFFFFFFFF, 0x00000000},  // ErrorEPC
        {8, 0, 0, 0, 0},                              // BadVAddr: read-only
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.reg) + "," + std::to_string(c.sel));
        EXPECT_EQ(core.cp0(c.reg, c.sel), c.reset);
        core.set_cp0(c.reg, c.sel, 0xFFFFFFFF);
        EXPECT_EQ(core.cp0(c.reg, c.sel), c.ones);
        core.set_cp0(c.reg, c.sel, 0);
        EXPECT_EQ(core.cp0(c.reg, c.sel), c.zeros);
    }
}

// --- (b) random programs ----------------------------------------------------------------------

// A program of `length` instructions from a seed: ALU operations on $1..$12, loads and stores
// through $20 (a RAM window) and $21 (the SFR window), forward branches (also likely ones) and
// a counted backward loop, ending at the returned address.
std::vector<std::uint32_t> random_program(std::uint32_t seed, int length, bool branches) {
    std::mt19937 rng(seed);
    auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    auto reg = [&] { return 1 + pick(12); };
    std::vector<std::uint32_t> code;
    code.push_back(addiu(22, 0, 3 + pick(4)));  // the loop counter
    auto alu = [&]() -> std::uint32_t {
        const std::uint32_t a = reg(), b = reg(), d = reg(), sa = pick(32), imm = rng() & 0xFFFF;
        switch (pick(30)) {
        case 0: return R(0x21, a, b, d);
        case 1: return R(0x23, a, b, d);
        case 2: return R(0x24, a, b, d);
        case 3: return R(0x25, a, b, d);
        case 4: return R(0x26, a, b, d);
        case 5: return R(0x27, a, b, d);
        case 6: return R(0x2A, a, b, d);
        case 7: return R(0x2B, a, b, d);
        case 8: return R(0x00, 0, b, d, sa);
        case 9: return R(0x02, pick(2), b, d, sa);
        case 10: return R(0x03, 0, b, d, sa);
        case 11: return R(0x04 + pick(2) * 2 + (pick(2) ? 3 : 0) * 0, a, b, d);
        case 12: return R(0x0A + pick(2), a, b, d);
        case 13: return R(0x18 + pick(4), a, b, 0);
        case 14: return R(0x10 + 2 * pick(2), 0, 0, d);
        case 15: return S2(pick(2) ? 0x02 : pick(2), a, b, d);
        case 16: return S2(0x20 + pick(2), a, d, d);
        case 17: return I(9, a, b, imm);
        case 18: return I(10 + pick(5), a, b, imm);
        case 19: return lui(b, imm);
        case 20: {
            const std::uint32_t pos = pick(32), size = 1 + pick(32 - pos);
            return pick(2) ? S3(0x00, a, b, size - 1, pos) : S3(0x04, a, b, pos + size - 1, pos);
        }
        case 21: return S3(0x20, 0, b, d, pick(2) ? 0x10 : pick(2) ? 0x18 : 0x02);
        case 22: return R(0x20 + 2 * pick(2), a, b, d);  // add/sub: may overflow
        case 23: return I(32 + pick(7), 20, b, (pick(64) * 4 + (pick(4) == 0 ? pick(4) : 0)) & 0xFFFF);  // loads
        case 24: return I(40 + pick(4), 20, b, (pick(64) * 4 + (pick(4) == 0 ? pick(4) : 0)) & 0xFFFF);  // stores
        case 25: return I(pick(2) ? 35 : 43, 21, b, pick(16) * 4);                                    // SFR
        case 26: return I(pick(2) ? 36 : 40, 21, b, pick(64));
        case 27: return I(pick(2) ? 46 : 38, 20, b, pick(256));
        case 28: return mfc0(b, 12, 0);
        default: return R(0x06, a, b, d, pick(2));
        }
    };
    const int loop_at = 1;
    for (int k = 0; k < length; ++k) {
        if (branches && pick(6) == 0 && k + 4 < length) {
            const std::uint32_t a = reg(), b = reg(), skip = 1 + pick(3);
            switch (pick(6)) {
            case 0: code.push_back(I(4, a, b, skip)); break;
            case 1: code.push_back(I(5, a, b, skip)); break;
            case 2: code.push_back(RI(pick(4), a, skip)); break;
            case 3: code.push_back(I(20 + pick(4), a, b, skip)); break;
            case 4: code.push_back(RI(0x10 + pick(4), a, skip)); break;
            default: code.push_back(I(6 + pick(2), a, 0, skip)); break;
            }
            code.push_back(alu());  // its delay slot
            continue;
        }
        code.push_back(alu());
    }
    if (branches) {
        // The loop back to the start while the counter runs down.
        code.push_back(addiu(22, 22, 0xFFFF));
        const int back = loop_at - static_cast<int>(code.size()) - 1;
        code.push_back(I(5, 22, 0, static_cast<std::uint32_t>(back)));
        code.push_back(alu());
    }
    code.push_back(kNop);
    code.push_back(kNop);
    return code;
}

TEST(MipsCoreDifferential, RandomProgramsGiveTheSameBlocksStoresAndStateAsUnicorn) {
    for (std::uint32_t seed = 1; seed <= 3000; ++seed) {
        const bool branches = seed % 3 != 0;
        const int length = 8 + static_cast<int>(seed % 97);
        auto code = random_program(seed, length, branches);
        Pair p(code);
        State s;
        std::mt19937 rng(seed * 7919);
        for (int r = 1; r <= 12; ++r) s.gpr[r] = (rng() % 4 == 0) ? kEdges[rng() % std::size(kEdges)] : rng();
        s.gpr[20] = 0x80000400;
        s.gpr[21] = 0xBF800000;
        s.hi = rng();
        s.lo = rng();
        p.set_state(s);
        const std::uint32_t end = kCode + 4 * static_cast<std::uint32_t>(code.size() - 2);
        std::string listing;
        for (std::uint32_t w : code) listing += " " + hex(w);
        p.run_and_compare(kCode, end, "seed " + std::to_string(seed) + ":" + listing);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// --- (c) block boundaries and stops -----------------------------------------------------------

TEST(MipsCoreDifferential, BlocksEndWhereUnicornEndsThem) {
    struct Case {
        const char* story;
        std::vector<std::uint32_t> code;
        std::uint32_t until_word;
    };
    std::vector<std::uint32_t> long_run(700, addiu(2, 2, 1));
    long_run.push_back(kNop);
    const Case cases[] = {
        {"mtc0 Status, Cause, IntCtl, SRSCtl, Config end blocks; Compare, EPC, EBase do not",
         {mfc0(1, 12, 0), mtc0(1, 12, 0), addiu(2, 2, 1), mtc0(0, 13, 0), addiu(2, 2, 1), mtc0(0, 12, 1),
          addiu(2, 2, 1), mtc0(0, 12, 2), addiu(2, 2, 1), mtc0(0, 11, 0), mtc0(0, 14, 0), mtc0(0, 15, 1),
          mtc0(0, 30, 0), mfc0(1, 16, 0), mtc0(1, 16, 0), addiu(2, 2, 1), kNop},
         16},
        {"mfc0 Count ends its block", {addiu(2, 2, 1), mfc0(3, 9, 0), addiu(2, 2, 1), mtc0(0, 9, 0), kNop, kNop}, 5},
        {"ei and di end blocks", {kDi, addiu(2, 2, 1), kEi, addiu(2, 2, 1), kNop}, 4},
        {"at most 512 instructions in a block", long_run, 700},
        {"a syscall ends its block", {addiu(2, 2, 1), kSyscall, kNop}, 2},
        {"a reserved instruction ends its block", {addiu(2, 2, 1), 0xFC000000u, kNop}, 2},
        {"a trap that always traps ends its block", {addiu(2, 2, 1), R(0x34, 3, 3, 0), kNop}, 2},
        {"a wait ends its block and the run", {addiu(2, 2, 1), kWait, addiu(2, 2, 1), kNop}, 3},
        {"an add that overflows stops in the block", {lui(1, 0x7FFF), R(0x20, 1, 1, 3), addiu(2, 2, 1), kNop}, 3},
    };
    for (const Case& c : cases) {
        Pair p(c.code);
        p.run_and_compare(kCode, kCode + 4 * c.until_word, c.story);
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_FALSE(p.mc.trace.empty());
    }
}

TEST(MipsCoreDifferential, ABranchOnAPagesLastWordRunsItsSlotAsABlockOfItsOwn) {
    std::vector<std::uint32_t> code(0x1000 / 4 + 8, addiu(2, 2, 1));
    code[0xFFC / 4] = beq(0, 0, 2);
    code[0x1000 / 4] = addiu(2, 2, 100);
    Pair p(code);
    p.run_and_compare(kCode + 0xFF0, kCode + 0x1010, "branch on the last word");
    const std::vector<std::string> blocks = {"B 9d000ff0 16", "B 9d001000 4", "B 9d001008 8"};
    EXPECT_EQ(p.mc.trace, blocks);
    EXPECT_EQ(p.mc.state().gpr[2], 3u + 100u + 2u);
    // Stopped at the slot by `until`, the branch is still to be taken after it.
    Pair q(code);
    q.run_and_compare(kCode + 0xFF0, kCode + 0x1000, "until the slot");
    EXPECT_EQ(q.mc.pc(), kCode + 0x1000);
    Core::Context ctx;
    q.mc.core.save(ctx);
    EXPECT_TRUE(ctx.branch_pending);
    q.run_and_compare(kCode + 0x1000, kCode + 0x1010, "from the slot on");
    EXPECT_EQ(q.mc.state().gpr[2], 3u + 100u + 2u);
}

// A program with a store to the SFR window, a store to RAM and a taken branch whose slot is
// counted: where each kind of stop leaves the core.
const std::vector<std::uint32_t> kStopProgram = {
    addiu(2, 0, 1),   // 00
    addiu(2, 2, 1),   // 04
    lui(7, 0xBF80),   // 08
    sw(2, 7, 16),     // 0c  SFR store
    addiu(2, 2, 1),   // 10
    sw(2, 29, 0),     // 14  RAM store
    addiu(2, 2, 1),   // 18
    addiu(2, 2, 1),   // 1c
    beq(0, 0, 2),     // 20
    addiu(2, 2, 1),   // 24  slot
    addiu(2, 2, 100), // 28  skipped
    addiu(2, 2, 1),   // 2c  target
    addiu(2, 2, 1),   // 30
    kNop, kNop,       // 34, 38
};

TEST(MipsCoreDifferential, StopsFromEachKindOfHookLeaveTheCoreWhereUnicornDoes) {
    struct Case {
        const char* story;
        Stops stops;
        std::uint32_t code_hook;  // 0: none
        std::uint32_t until;
        std::uint32_t r2;  // $2 afterwards: how much of the program ran
        std::uint32_t pc;  // where the core is afterwards
        bool unicorn_pc;   // whether Unicorn reports that PC too
    };
    const Case cases[] = {
        {"from the first block hook: nothing runs", {1, 0, 0, 0, 0}, 0, 0, 0, kCode, true},
        {"from the second block hook: the first block ran", {2, 0, 0, 0, 0}, 0, 0, 6, kCode + 0x2c, true},
        {"from a code hook: before its instruction", {0, 1, 0, 0, 0}, kCode + 4, 0, 1, kCode + 4, true},
        {"from a code hook on a delay slot: after the branch", {0, 1, 0, 0, 0}, kCode + 0x24, 0, 6, kCode + 0x2c, true},
        // Unicorn reports the block's start as the PC after these two; the core is after the store.
        {"from an SFR write: after the store", {0, 0, 0, 1, 0}, 0, 0, 2, kCode + 0x10, false},
        {"from the store hook: after the store", {0, 0, 2, 0, 0}, 0, 0, 3, kCode + 0x18, false},
        {"until inside a block: before it", {}, 0, kCode + 0x10, 2, kCode + 0x10, false},
        {"until on a branch", {}, 0, kCode + 0x20, 5, kCode + 0x20, false},
        {"until at the start", {}, 0, kCode, 0, kCode, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.story);
        Pair p(kStopProgram);
        State s;
        s.gpr[29] = 0x80001000;
        p.set_state(s);
        p.stops(c.stops);
        if (c.code_hook) p.add_code_hook(c.code_hook, c.code_hook);
        p.run_and_compare(kCode, c.until ? c.until : kCode + 0x34, c.story, c.unicorn_pc);
        if (::testing::Test::HasFatalFailure()) return;
        EXPECT_EQ(p.mc.state().gpr[2], c.r2);
        EXPECT_EQ(p.mc.pc(), c.pc);
        if (c.unicorn_pc) {
            EXPECT_EQ(p.uc.pc(), c.pc);
        }
    }
}

TEST(MipsCoreDifferential, CodeHooksRunInTheOrderAddedAndAStopSkipsTheRest) {
    Pair p(kStopProgram);
    p.add_code_hook(kCode + 4, kCode + 4);
    p.add_code_hook(kCode + 4, kCode + 4);
    p.add_code_hook(1, 0);  // every address
    p.run_and_compare(kCode, kCode + 0x34, "three code hooks");
    Pair q(kStopProgram);
    q.add_code_hook(kCode + 4, kCode + 4);
    q.add_code_hook(kCode + 4, kCode + 4);
    q.stops({0, 1, 0, 0, 0});
    q.run_and_compare(kCode, kCode + 0x34, "the first of two stops");
    const std::vector<std::string> seen = {"B 9d000000 40", "C1 9d000004"};
    EXPECT_EQ(q.mc.trace, seen);
}

// --- (d) the firmware image -------------------------------------------------------------------

// The front-end keeps the core's SRSCtl.PSS at 0 (it serves the shadow register sets itself), so
// that rdpgpr and wrpgpr reach the current set: here a code hook at each of the image's writes of
// SRSCtl clears PSS in the register written, on both sides alike.
constexpr std::uint32_t kPssBits = 0xFu << 6;
void uc_clear_pss(uc_engine* uc, std::uint64_t address, std::uint32_t, void* user) {
    const auto* code = static_cast<const sim::ElfImage*>(user);
    (void)code;
    std::uint32_t w;
    uc_mem_read(uc, address, &w, 4);
    const int rt = static_cast<int>((w >> 16) & 31);
    std::uint32_t v;
    uc_reg_read(uc, UC_MIPS_REG_0 + rt, &v);
    v &= ~kPssBits;
    uc_reg_write(uc, UC_MIPS_REG_0 + rt, &v);
}
void core_clear_pss(Core& core, std::uint32_t, void* user) {
    const int rt = *static_cast<const int*>(user);
    core.set_reg(rt, core.reg(rt) & ~kPssBits);
}

TEST(MipsCoreDifferential, FirmwareStartUpRunsTheSameBlocksAndSfrWritesAsUnicorn) {
    REQUIRE_EMULATED_IMAGES();
    auto image = sim::ElfImage::load(sim::image_path(sim::FirmwareBuild{"rover_firmware", "production"}));
    UnicornSide uc;
    CoreSide mc;
    for (const auto& seg : image.segments()) {
        if (seg.bytes.empty()) continue;
        const std::uint32_t phys = seg.load_address & 0x1FFFFFFFu;
        uc.load(phys, seg.bytes);
        mc.load(phys, seg.bytes);
    }
    std::vector<std::unique_ptr<int>> rts;
    for (const auto& range : image.code()) {
        for (std::size_t k = 0; k + 4 <= range.bytes.size(); k += 4) {
            std::uint32_t w;
            std::memcpy(&w, range.bytes.data() + k, 4);
            if ((w & 0xFFE0F807u) != mtc0(0, 12, 2)) continue;
            const std::uint32_t at = range.address + static_cast<std::uint32_t>(k);
            uc_hook h;
            uc_hook_add(uc.uc(), &h, UC_HOOK_CODE, reinterpret_cast<void*>(&uc_clear_pss), &image, at, at);
            rts.push_back(std::make_unique<int>(static_cast<int>((w >> 16) & 31)));
            mc.core.add_code_hook(at, at, &core_clear_pss, rts.back().get());
        }
    }
    ASSERT_FALSE(rts.empty());
    for (Side* s : {static_cast<Side*>(&uc), static_cast<Side*>(&mc)}) {
        s->trace_stores = false;
        s->stops.instructions = 2'000'000;
    }
    Outcome a = uc.run(image.entry(), 0), b = mc.run(image.entry(), 0);
    EXPECT_EQ(a.how, b.how);
    ASSERT_EQ(uc.trace.size(), mc.trace.size());
    for (std::size_t k = 0; k < uc.trace.size(); ++k) ASSERT_EQ(uc.trace[k], mc.trace[k]) << "event " << k;
    EXPECT_GE(mc.executed, 2'000'000u);
    EXPECT_GT(std::count_if(mc.trace.begin(), mc.trace.end(), [](const std::string& e) { return e[0] == 'M'; }), 10);
    State x = uc.state(), y = mc.state();
    for (int r = 1; r < 32; ++r) EXPECT_EQ(x.gpr[r], y.gpr[r]) << "$" << r;
    EXPECT_EQ(x.hi, y.hi);
    EXPECT_EQ(x.lo, y.lo);
    EXPECT_TRUE(uc.ram() == mc.ram());
    // Stopped from the block hook, the core is at the block that did not run (Unicorn may report
    // an earlier block's start).
    std::string last;
    for (const auto& e : mc.trace) {
        if (e[0] == 'B') last = e;
    }
    EXPECT_EQ("B " + hex(mc.pc()), last.substr(0, 10));
}

}  // namespace
