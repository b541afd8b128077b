// Simple registers of the virtual chip that hold a value and do nothing else: the
// oscillator control as the configuration words set it (FRC + PLL = 80 MHz, PBCLK = /8,
// read-only without the unlock sequence, which this firmware never uses), the debug port
// control (JTAGEN), the device id and the analog pin configuration.
#pragma once

#include <cstdint>
#include <map>

#include "peripheral.h"

namespace sim {

class RegisterBlock : public Peripheral {
public:
    struct Reg {
        std::uint32_t value;
        std::uint32_t writable;  // bits software may change
        bool companions;
    };
    void add(std::uint32_t phys, std::uint32_t reset, std::uint32_t writable, bool companions = true) {
        regs_[phys] = Reg{reset, writable, companions};
    }
    std::uint32_t read(std::uint32_t reg) override { return peek(reg); }
    std::uint32_t peek(std::uint32_t reg) override {
        auto it = regs_.find(reg);
        return it == regs_.end() ? 0 : it->second.value;
    }
    bool write(std::uint32_t reg, WriteOp op, std::uint32_t value) override {
        auto it = regs_.find(reg);
        if (it == regs_.end()) return false;
        Reg& r = it->second;
        std::uint32_t next = (r.value & ~r.writable) | (apply_write(op, r.value, value) & r.writable);
        if (next == r.value) return false;
        r.value = next;
        return true;
    }
    bool has_companions(std::uint32_t reg) const override {
        auto it = regs_.find(reg);
        return it == regs_.end() || it->second.companions;
    }
    // Test and board hook: sets a register's value regardless of its writable bits.
    void force(std::uint32_t reg, std::uint32_t value) { regs_[reg].value = value; }

private:
    std::map<std::uint32_t, Reg> regs_;
};

// OSCCON fields as the configuration words leave them: PLLODIV /1 (29:27 = 0), PBDIV /8
// (20:19 = 3), PLLMULT x20 (18:16 = 5), COSC = NOSC = FRC with PLL (1), SLOCK (PLL locked).
inline constexpr std::uint32_t kOsccon = (3u << 19) | (5u << 16) | (1u << 12) | (1u << 8) | (1u << 5);
inline constexpr std::uint32_t kOscconPhys = 0x1F80F000;
inline constexpr std::uint32_t kDdpconPhys = 0x1F80F200;
inline constexpr std::uint32_t kDevidPhys = 0x1F80F220;
inline constexpr std::uint32_t kAd1pcfgPhys = 0x1F809060;
inline constexpr std::uint32_t kDevid = 0x04325053;
// CHECON: PFMWS 2:0 (7 at reset), PREFEN 5:4 (0 at reset). BMXCON: BMXWSDRM bit 6 (1 at reset).
inline constexpr std::uint32_t kCheconPhys = 0x1F884000;
inline constexpr std::uint32_t kCheconReset = 7, kCheconModelled = 0x37;
inline constexpr std::uint32_t kBmxconPhys = 0x1F882000;
inline constexpr std::uint32_t kBmxconReset = 1u << 6, kBmxconModelled = 1u << 6;  // PIC32MX695F512H, revision bits 0

}  // namespace sim
