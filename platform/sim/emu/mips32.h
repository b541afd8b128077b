// MIPS32r2 for the emulator: the instruction encodings it builds its interrupt entry stub from
// and recognises the image's CP0 sites by, the decoding it needs while the core runs (delay
// slots, loads and stores), and the CP0 Status fields and registers it reads and writes.
#pragma once

#include <cstdint>

namespace sim::mips32 {

// CP0 Status bits.
inline constexpr std::uint32_t kStatusIe = 1u << 0, kStatusExl = 1u << 1, kStatusErl = 1u << 2;
inline constexpr std::uint32_t kStatusBev = 1u << 22;
inline constexpr unsigned kIplShift = 10;
inline constexpr std::uint32_t kIplMask = 0x3Fu << kIplShift;  // Status.IPL and Cause.RIPL, 15:10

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

// Loads and stores: does the instruction access memory in the given direction?
inline bool is_access(std::uint32_t w, bool write) {
    std::uint32_t op = w >> 26;
    if (write) return op == 0x28 || op == 0x29 || op == 0x2A || op == 0x2B || op == 0x2E || op == 0x38;
    return (op >= 0x20 && op <= 0x26) || op == 0x30;
}

}  // namespace sim::mips32
