// The ADC module (ADC1) of the virtual chip: its configuration registers, which hold what
// software writes (no conversions are modelled: nothing on the board is analog). Of them the
// bench's map has AD1PCFG, the analog/digital choice of the sixteen port B pins (1 = digital;
// 0, all analog, at reset); the others join the register table (and regmap::adc::kLayout) as
// the map gets them. It sees offsets within its block.
#pragma once

#include <array>
#include <cstdint>

#include "peripheral.h"
#include "regmap/adc.h"

namespace sim {

class Adc : public Peripheral {
public:
    // AD1PCFG: whether port B pin `n` (ANn) is digital.
    std::uint32_t ad1pcfg() const { return regs_[kPcfg].value; }
    bool digital(int n) const { return (ad1pcfg() >> n) & 1u; }

    std::uint32_t read(std::uint32_t offset) override { return peek(offset); }
    std::uint32_t peek(std::uint32_t offset) override;
    bool write(std::uint32_t offset, const Write& w) override;

private:
    struct Reg {
        std::uint32_t offset;
        std::uint32_t value;     // the reset value, then what software wrote
        std::uint32_t writable;  // bits software may change
    };
    Reg* find(std::uint32_t offset);

    static constexpr std::size_t kPcfg = 0;
    std::array<Reg, 1> regs_{{
        {regmap::adc::AD1PCFG - regmap::adc::kBlock.base, 0, regmap::adc::AD1PCFG_PCFG.mask()},
    }};
};

}  // namespace sim
