// MIPS32r2 for the emulator: the instruction encodings it builds its interrupt entry stub from
// and recognises the image's CP0 sites by, the decoding it needs while the core runs (delay
// slots, loads and stores, branch targets, the registers an instruction reads and writes), and
// the CP0 Status fields and registers it reads and writes.
#pragma once

#include <cstdint>

namespace sim::mips32 {

// CP0 Status bits.
inline constexpr std::uint32_t kStatusIe = 1u << 0, kStatusExl = 1u << 1, kStatusErl = 1u << 2;
inline constexpr std::uint32_t kStatusBev = 1u << 22;
inline constexpr unsigned kIplShift = 10;
inline constexpr std::uint32_t kIplMask = 0x3Fu << kIplShift;  // Status.IPL and Cause.RIPL, 15:10

// CP0 Cause: ExcCode 6:2 and BD 31, as the core sets them when it takes an exception, and the
// exception codes of the exceptions the emulated core raises.
inline constexpr unsigned kExcCodeShift = 2;
inline constexpr std::uint32_t kExcCodeMask = 0x1Fu << kExcCodeShift;
inline constexpr std::uint32_t kCauseBd = 1u << 31;
enum ExcCode : std::uint32_t {
    kExcInterrupt = 0,
    kExcAddressLoad = 4,   // AdEL: a load or an instruction fetch from an unaligned or forbidden address
    kExcAddressStore = 5,  // AdES
    kExcBusFetch = 6,      // IBE
    kExcBusData = 7,       // DBE
    kExcSyscall = 8,
    kExcBreak = 9,
    kExcReserved = 10,     // RI
    kExcCoprocessor = 11,  // CpU
    kExcOverflow = 12,
    kExcTrap = 13,
};
// General exception vector: EBase + 0x180, or the boot-flash one while Status.BEV = 1.
inline constexpr std::uint32_t kGeneralExceptionOffset = 0x180;
inline constexpr std::uint32_t kBootstrapExceptionVector = 0xBFC00380;

// General registers by number.
inline constexpr int kK0 = 26, kK1 = 27, kSp = 29, kRa = 31;

constexpr std::uint32_t mfc0(int rt, int rd, int sel) {
    return 0x40000000u | static_cast<std::uint32_t>(rt << 16 | rd << 11 | sel);
}
constexpr std::uint32_t mtc0(int rt, int rd, int sel) {
    return 0x40800000u | static_cast<std::uint32_t>(rt << 16 | rd << 11 | sel);
}
constexpr std::uint32_t ext(int rt, int rs, int pos, int size) {
    return 0x7C000000u | static_cast<std::uint32_t>(rs << 21 | rt << 16 | (size - 1) << 11 | pos << 6);
}
constexpr std::uint32_t ins(int rt, int rs, int pos, int size) {
    return 0x7C000004u | static_cast<std::uint32_t>(rs << 21 | rt << 16 | (pos + size - 1) << 11 | pos << 6);
}
// Branch offsets count words from the delay slot.
constexpr std::uint32_t beq(int rs, int rt, int offset_words) {
    return 0x10000000u | static_cast<std::uint32_t>(rs << 21 | rt << 16) | (static_cast<std::uint32_t>(offset_words) & 0xFFFFu);
}
constexpr std::uint32_t addiu(int rt, int rs, int imm) {
    return 0x24000000u | static_cast<std::uint32_t>(rs << 21 | rt << 16) | (static_cast<std::uint32_t>(imm) & 0xFFFFu);
}
constexpr std::uint32_t lui(int rt, std::uint32_t imm) { return 0x3C000000u | static_cast<std::uint32_t>(rt << 16) | (imm & 0xFFFFu); }
constexpr std::uint32_t addu(int rd, int rs, int rt) { return static_cast<std::uint32_t>(rs << 21 | rt << 16 | rd << 11 | 0x21); }
constexpr std::uint32_t subu(int rd, int rs, int rt) { return static_cast<std::uint32_t>(rs << 21 | rt << 16 | rd << 11 | 0x23); }
constexpr std::uint32_t sll(int rd, int rt, int sa) { return static_cast<std::uint32_t>(rt << 16 | rd << 11 | sa << 6); }
constexpr std::uint32_t sllv(int rd, int rt, int rs) { return static_cast<std::uint32_t>(rs << 21 | rt << 16 | rd << 11 | 0x04); }
constexpr std::uint32_t clz(int rd, int rs) { return 0x70000020u | static_cast<std::uint32_t>(rs << 21 | rd << 16 | rd << 11); }
constexpr std::uint32_t jr(int rs) { return static_cast<std::uint32_t>(rs << 21 | 0x08); }
inline constexpr std::uint32_t kNop = 0;
inline constexpr std::uint32_t kEret = 0x42000018;
// ei rt, with rt masked out.
inline constexpr std::uint32_t kEi = 0x41606020u;
inline constexpr std::uint32_t kRtMask = 0xFFE0FFFFu;  // everything but the rt field
// rdpgpr rd, rt and wrpgpr rd, rt, with rt and rd masked out.
inline constexpr std::uint32_t kRdpgpr = 0x41400000u, kWrpgpr = 0x41C00000u;
inline constexpr std::uint32_t kRtRdMask = 0xFFE007FFu;

// SRSCtl (CP0 12, 2): HSS 29:26 the highest set, PSS 9:6 the previous set, CSS 3:0 the current.
inline constexpr unsigned kSrsctlHssShift = 26, kSrsctlPssShift = 6;
inline constexpr std::uint32_t kSrsctlPssMask = 0xFu << kSrsctlPssShift;

// Branches and jumps that have a delay slot.
inline bool has_delay_slot(std::uint32_t w) {
    std::uint32_t op = w >> 26;
    if (op == 0) {
        std::uint32_t funct = w & 0x3F;
        return funct == 0x08 || funct == 0x09;  // jr, jalr
    }
    if (op == 1) {
        std::uint32_t rt = (w >> 16) & 0x1F;
        return rt <= 0x03 || (rt >= 0x10 && rt <= 0x13);  // bltz ... bgezall
    }
    return (op >= 2 && op <= 7) || (op >= 0x14 && op <= 0x17);  // j, jal, beq ... bgtzl
}

// The registers an instruction reads and writes, for following values through a stretch of
// code (wait_skip.cpp): bit n for general register n (bit 0, the zero register, is never set),
// kHiBit and kLoBit for the multiply unit's HI and LO. `followed` is false for an instruction
// whose effects go beyond its registers and memory in ways a skipped stretch of code must not
// contain (CP0 writes, ei/di, eret, syscall, break, cache operations, branch-likely
// instructions whose delay slot may not run, coprocessor 1 and 2) and for reserved encodings.
// mfc0 is followed; its CP0 register is the caller's to judge (`cp0_read`). A conditional trap
// (teq, tne, tge ..., the compiler's check after a division) reads its operands only: a
// stretch that ran to its end did not trap, and with the same operands it does not trap again.
struct RegisterUse {
    std::uint64_t reads = 0, writes = 0;
    bool followed = true;
    bool cp0_read = false;  // mfc0: rt written from CP0 register rd, select w & 7
};
inline constexpr int kHiBit = 32, kLoBit = 33;
constexpr std::uint64_t register_bit(int r) { return std::uint64_t{1} << r; }

inline RegisterUse register_use(std::uint32_t w) {
    const std::uint32_t op = w >> 26, rs = (w >> 21) & 0x1F, rt = (w >> 16) & 0x1F, rd = (w >> 11) & 0x1F;
    const std::uint32_t funct = w & 0x3F;
    auto bit = [](std::uint32_t r) { return r ? std::uint64_t{1} << r : std::uint64_t{0}; };
    constexpr std::uint64_t hi = std::uint64_t{1} << kHiBit, lo = std::uint64_t{1} << kLoBit;
    RegisterUse u;
    auto refuse = [&u] {
        u.followed = false;
        return u;
    };
    switch (op) {
    case 0x00:  // SPECIAL
        switch (funct) {
        case 0x00: case 0x02: case 0x03:  // sll (nop, ssnop, ehb), srl/rotr, sra
            u.reads = bit(rt); u.writes = bit(rd); return u;
        case 0x04: case 0x06: case 0x07:  // sllv, srlv/rotrv, srav
            u.reads = bit(rs) | bit(rt); u.writes = bit(rd); return u;
        case 0x08: u.reads = bit(rs); return u;                      // jr
        case 0x09: u.reads = bit(rs); u.writes = bit(rd); return u;  // jalr
        case 0x0A: case 0x0B:  // movz, movn: rd keeps its value when the condition fails
            u.reads = bit(rs) | bit(rt) | bit(rd); u.writes = bit(rd); return u;
        case 0x0F: return u;  // sync
        case 0x10: u.reads = hi; u.writes = bit(rd); return u;  // mfhi
        case 0x11: u.reads = bit(rs); u.writes = hi; return u;  // mthi
        case 0x12: u.reads = lo; u.writes = bit(rd); return u;  // mflo
        case 0x13: u.reads = bit(rs); u.writes = lo; return u;  // mtlo
        case 0x18: case 0x19: case 0x1A: case 0x1B:  // mult, multu, div, divu
            u.reads = bit(rs) | bit(rt); u.writes = hi | lo; return u;
        case 0x20: case 0x21: case 0x22: case 0x23: case 0x24: case 0x25: case 0x26: case 0x27:
        case 0x2A: case 0x2B:  // add ... nor, slt, sltu
            u.reads = bit(rs) | bit(rt); u.writes = bit(rd); return u;
        case 0x30: case 0x31: case 0x32: case 0x33: case 0x34: case 0x36:  // tge, tgeu, tlt, tltu, teq, tne
            u.reads = bit(rs) | bit(rt); return u;
        default: return refuse();  // syscall, break, reserved
        }
    case 0x01:  // REGIMM
        if (rt <= 0x01) { u.reads = bit(rs); return u; }  // bltz, bgez
        if (rt == 0x10 || rt == 0x11) { u.reads = bit(rs); u.writes = bit(31); return u; }  // bltzal, bgezal
        if ((rt >= 0x08 && rt <= 0x0C) || rt == 0x0E) { u.reads = bit(rs); return u; }  // tgei ... teqi, tnei
        return refuse();  // likely forms, synci
    case 0x02: return u;                          // j
    case 0x03: u.writes = bit(31); return u;      // jal
    case 0x04: case 0x05: u.reads = bit(rs) | bit(rt); return u;  // beq, bne
    case 0x06: case 0x07: u.reads = bit(rs); return u;           // blez, bgtz
    case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x0E:  // addi ... xori
        u.reads = bit(rs); u.writes = bit(rt); return u;
    case 0x0F: u.writes = bit(rt); return u;  // lui
    case 0x10:  // COP0
        if (rs == 0x00) {
            if (w & 0x7F8u) return refuse();
            u.writes = bit(rt);
            u.cp0_read = true;
            return u;
        }
        return refuse();  // mtc0, rdpgpr, wrpgpr, di/ei, eret, wait
    case 0x1C:  // SPECIAL2
        switch (funct) {
        case 0x00: case 0x01: case 0x04: case 0x05:  // madd, maddu, msub, msubu
            u.reads = bit(rs) | bit(rt) | hi | lo; u.writes = hi | lo; return u;
        case 0x02: u.reads = bit(rs) | bit(rt); u.writes = bit(rd); return u;  // mul (HI, LO left as they were)
        case 0x20: case 0x21: u.reads = bit(rs); u.writes = bit(rd); return u;  // clz, clo
        default: return refuse();
        }
    case 0x1F:  // SPECIAL3
        if (funct == 0x00) { u.reads = bit(rs); u.writes = bit(rt); return u; }            // ext
        if (funct == 0x04) { u.reads = bit(rs) | bit(rt); u.writes = bit(rt); return u; }  // ins
        if (funct == 0x20) {  // bshfl: wsbh, seb, seh
            const std::uint32_t sa = (w >> 6) & 0x1F;
            if (sa != 0x02 && sa != 0x10 && sa != 0x18) return refuse();
            u.reads = bit(rt); u.writes = bit(rd); return u;
        }
        return refuse();
    case 0x20: case 0x21: case 0x23: case 0x24: case 0x25:  // lb, lh, lw, lbu, lhu
        u.reads = bit(rs); u.writes = bit(rt); return u;
    case 0x22: case 0x26:  // lwl, lwr merge into rt
        u.reads = bit(rs) | bit(rt); u.writes = bit(rt); return u;
    case 0x28: case 0x29: case 0x2B:  // sb, sh, sw (swl and swr, partial words, are not followed)
        u.reads = bit(rs) | bit(rt); return u;
    case 0x33: return u;  // pref
    default: return refuse();  // branch-likely forms, COP1/COP2, ll/sc, cache, reserved
    }
}

// The target of a branch or jump at `address` (word `w`), if it is one with a fixed target.
inline bool fixed_target(std::uint32_t address, std::uint32_t w, std::uint32_t& target) {
    const std::uint32_t op = w >> 26;
    const bool branch = op == 0x04 || op == 0x05 || op == 0x06 || op == 0x07 ||
                        (op == 0x01 && (((w >> 16) & 0x1F) <= 0x01 || ((w >> 16) & 0x1F) == 0x10 || ((w >> 16) & 0x1F) == 0x11));
    if (branch) {
        target = address + 4 + (static_cast<std::uint32_t>(static_cast<std::int16_t>(w & 0xFFFF)) << 2);
        return true;
    }
    if (op == 0x02 || op == 0x03) {
        target = ((address + 4) & 0xF0000000u) | ((w & 0x03FFFFFFu) << 2);
        return true;
    }
    return false;
}

// Bytes of a load or store that must be aligned to its size (1 for byte accesses and for the
// unaligned-word forms lwl, lwr, swl, swr, which never raise an address error).
inline std::uint32_t access_alignment(std::uint32_t w) {
    switch (w >> 26) {
    case 0x21: case 0x25: case 0x29: return 2;             // lh, lhu, sh
    case 0x23: case 0x2B: case 0x30: case 0x38: return 4;  // lw, sw, ll, sc
    default: return 1;
    }
}

// Conditional traps (tge ... tne, tgei ... tnei) and whether one traps with these operands.
inline bool is_trap(std::uint32_t w) {
    const std::uint32_t op = w >> 26, rt = (w >> 16) & 0x1F, funct = w & 0x3F;
    return (op == 0 && funct >= 0x30 && funct <= 0x36 && funct != 0x35) ||
           (op == 1 && ((rt >= 0x08 && rt <= 0x0C) || rt == 0x0E));
}
inline bool traps(std::uint32_t w, std::uint32_t rs_value, std::uint32_t rt_value) {
    const std::uint32_t op = w >> 26;
    const std::uint32_t cond = op == 0 ? (w & 0x3F) - 0x30 : ((w >> 16) & 0x1F) - 0x08;
    const std::uint32_t b = op == 0 ? rt_value : static_cast<std::uint32_t>(static_cast<std::int16_t>(w & 0xFFFF));
    const auto sa = static_cast<std::int32_t>(rs_value), sb = static_cast<std::int32_t>(b);
    switch (cond) {
    case 0: return sa >= sb;           // tge
    case 1: return rs_value >= b;      // tgeu
    case 2: return sa < sb;            // tlt
    case 3: return rs_value < b;       // tltu
    case 4: return rs_value == b;      // teq
    case 6: return rs_value != b;      // tne
    default: return false;
    }
}
// Signed additions and subtractions that raise an overflow exception (add, addi, sub), and
// whether one overflows with these operands.
inline bool is_trapping_arithmetic(std::uint32_t w) {
    const std::uint32_t op = w >> 26, funct = w & 0x3F;
    return (op == 0 && (funct == 0x20 || funct == 0x22)) || op == 0x08;
}
inline bool overflows(std::uint32_t w, std::uint32_t rs_value, std::uint32_t rt_value) {
    const bool immediate = (w >> 26) == 0x08;
    const std::int64_t a = static_cast<std::int32_t>(rs_value);
    const std::int64_t b = immediate ? static_cast<std::int16_t>(w & 0xFFFF) : static_cast<std::int32_t>(rt_value);
    const std::int64_t r = (!immediate && (w & 0x3F) == 0x22) ? a - b : a + b;
    return r != static_cast<std::int32_t>(r);
}

// Loads and stores: does the instruction access memory in the given direction?
inline bool is_access(std::uint32_t w, bool write) {
    std::uint32_t op = w >> 26;
    if (write) return op == 0x28 || op == 0x29 || op == 0x2A || op == 0x2B || op == 0x2E || op == 0x38;
    return (op >= 0x20 && op <= 0x26) || op == 0x30;
}

}  // namespace sim::mips32
