// A symbolic walk through straight-line MIPS32r2 code of an image: the start-up code, vector
// slots, entry stubs and the software reset. It follows jumps, treats conditional branches as
// not taken (each loop body runs once), keeps known register, CP0 and memory values, and records
// what the code does (CP0 writes, stores, loads, calls, shadow-set transfers) for the tests to
// check. Calls are not entered: they leave the registers a C function may clobber unknown.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "image_files.h"

namespace cross {

using Value = std::optional<std::uint32_t>;

struct Step {
    enum class Kind {
        Mtc0,      // reg, sel, value
        Store,     // addr, value, reg = source register, offset
        Load,      // addr, reg = destination register, offset
        Call,      // target, args = a0, a1
        Jump,      // target (j or jr)
        Rdpgpr,    // reg = rd, reg2 = rt, value = SRSCtl.PSS at the time
        Wrpgpr,    // reg = rd, reg2 = rt, value = SRSCtl.PSS at the time
        Di,
        Ei,
        Ehb,
        Mfhilo,    // reg = 0 hi, 1 lo
        Mthilo,    // reg = 0 hi, 1 lo
        Eret,
        SelfLoop,  // a branch to itself: the walk ends
        Unknown,   // an instruction the walker does not model: the walk ends
    };
    Kind kind = Kind::Unknown;
    std::uint32_t pc = 0;
    int reg = 0;
    int reg2 = 0;
    int sel = 0;
    std::int32_t offset = 0;
    Value addr;
    Value value;
    Value target;
    Value a0, a1;
    std::array<Value, 32> regs{};  // the register file when the step ran

    static Step at(Kind kind, std::uint32_t pc) {
        Step s;
        s.kind = kind;
        s.pc = pc;
        return s;
    }
};

class MipsWalker {
public:
    explicit MipsWalker(const ElfFile& elf) : elf_(elf) { regs_[0] = 0u; }

    void set_reg(int r, std::uint32_t v) { regs_[static_cast<std::size_t>(r)] = v; }
    Value reg(int r) const { return regs_[static_cast<std::size_t>(r)]; }
    // The register file of the previous shadow set, as rdpgpr sees it.
    void set_previous_set_reg(int r, std::uint32_t v) { previous_[static_cast<std::size_t>(r)] = v; }
    void set_cp0(int reg, int sel, std::uint32_t v) { cp0_[{reg, sel}] = v; }
    Value cp0(int reg, int sel) const;
    Value hi() const { return hi_; }
    Value lo() const { return lo_; }
    void set_hilo(std::uint32_t hi, std::uint32_t lo) {
        hi_ = hi;
        lo_ = lo;
    }

    // Walks from pc until eret, a self-loop, an unknown instruction or max_steps instructions.
    std::vector<Step> run(std::uint32_t pc, int max_steps = 400);

private:
    void execute(std::uint32_t pc, std::uint32_t insn, std::vector<Step>& steps, std::optional<std::uint32_t>& next,
                 bool& stop);
    void write(int r, Value v) {
        if (r != 0) regs_[static_cast<std::size_t>(r)] = v;
    }

    const ElfFile& elf_;
    std::array<Value, 32> regs_{};
    std::array<Value, 32> previous_{};
    std::map<std::pair<int, int>, std::uint32_t> cp0_;
    std::map<std::uint32_t, std::uint32_t> memory_;
    Value hi_, lo_;
};

// MIPS o32 register numbers used by the tests.
namespace reg {
inline constexpr int at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7, t0 = 8, t7 = 15, t8 = 24, t9 = 25;
inline constexpr int k0 = 26, k1 = 27, gp = 28, sp = 29, fp = 30, ra = 31;
}  // namespace reg

}  // namespace cross
