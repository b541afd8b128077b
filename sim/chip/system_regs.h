// Simple registers of the virtual chip that hold a value and do nothing else: the
// oscillator control as the configuration words set it (oscillator.h; read-only without the
// unlock sequence, which this firmware never uses), the debug port
// control (JTAGEN), the device id; the prefetch cache's and the bus matrix's controls. Each
// block sees offsets (regmap/system.h gives the layouts the bus maps them with).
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
    };
    // Register at `offset` (of the layout the bus maps the block with), its reset value and the
    // bits software may change.
    void add(std::uint32_t offset, std::uint32_t reset, std::uint32_t writable) {
        regs_[offset] = Reg{reset, writable};
    }
    std::uint32_t read(std::uint32_t offset) override { return peek(offset); }
    std::uint32_t peek(std::uint32_t offset) override {
        auto it = regs_.find(offset);
        return it == regs_.end() ? 0 : it->second.value;
    }
    bool write(std::uint32_t offset, const Write& w) override {
        auto it = regs_.find(offset);
        if (it == regs_.end()) return false;
        Reg& r = it->second;
        std::uint32_t next = (r.value & ~r.writable) | (w.value & r.writable);
        if (next == r.value) return false;
        r.value = next;
        return true;
    }
    // Where the register's value lives (it stays there as long as the block does), or null
    // for a register the block does not have: for a reader that looks at it on every event.
    const std::uint32_t* value_of(std::uint32_t offset) const {
        auto it = regs_.find(offset);
        return it == regs_.end() ? nullptr : &it->second.value;
    }
    // Test and board hook: sets a register's value regardless of its writable bits.
    void force(std::uint32_t offset, std::uint32_t value) { regs_[offset].value = value; }

private:
    std::map<std::uint32_t, Reg> regs_;
};

inline constexpr std::uint32_t kDevid = 0x04325053;  // PIC32MX695F512H, revision bits 0

}  // namespace sim
