// Simple registers of the virtual chip that hold a value and do nothing else: the
// oscillator control as the configuration words set it (oscillator.h; read-only without the
// unlock sequence, which this firmware never uses), the debug port
// control (JTAGEN), the device id and the unlock key. An access to an address of their
// stretches of the map that holds none of them is reported as a fault.
#pragma once

#include <cstdint>
#include <map>

#include "peripheral.h"
#include "regmap/system.h"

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
    std::uint32_t read(std::uint32_t reg) override {
        if (!regs_.count(reg)) unmodelled(reg, false);
        return peek(reg);
    }
    std::uint32_t peek(std::uint32_t reg) override {
        auto it = regs_.find(reg);
        return it == regs_.end() ? 0 : it->second.value;
    }
    bool write(std::uint32_t reg, WriteOp op, std::uint32_t value) override {
        auto it = regs_.find(reg);
        if (it == regs_.end()) {
            unmodelled(reg, true);
            return false;
        }
        Reg& r = it->second;
        std::uint32_t next = (r.value & ~r.writable) | (apply_write(op, r.value, value) & r.writable);
        if (next == r.value) return false;
        r.value = next;
        return true;
    }
    bool has_companions(std::uint32_t reg) const override {
        auto it = regs_.find(reg);
        return it != regs_.end() && it->second.companions;
    }
    // Test and board hook: sets a register's value regardless of its writable bits.
    void force(std::uint32_t reg, std::uint32_t value) { regs_[reg].value = value; }

private:
    std::map<std::uint32_t, Reg> regs_;
};

inline constexpr std::uint32_t kDevid = 0x04325053;  // PIC32MX695F512H, revision bits 0

}  // namespace sim
