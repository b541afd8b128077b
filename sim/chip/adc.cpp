// The ADC module of the virtual chip: configuration registers that hold their value.
#include "adc.h"

namespace sim {

const Adc::Reg* Adc::find(std::uint32_t reg) const {
    for (const Reg& r : regs_) {
        if (r.address == reg) return &r;
    }
    return nullptr;
}

Adc::Reg* Adc::find(std::uint32_t reg) { return const_cast<Reg*>(static_cast<const Adc*>(this)->find(reg)); }

std::uint32_t Adc::peek(std::uint32_t reg) {
    const Reg* r = find(reg);
    return r ? r->value : 0;
}

std::uint32_t Adc::read(std::uint32_t reg) {
    if (!find(reg)) unmodelled(reg, false);
    return peek(reg);
}

bool Adc::write(std::uint32_t reg, WriteOp op, std::uint32_t value) {
    Reg* r = find(reg);
    if (!r) {
        unmodelled(reg, true);
        return false;
    }
    std::uint32_t next = (r->value & ~r->writable) | (apply_write(op, r->value, value) & r->writable);
    if (next == r->value) return false;
    r->value = next;
    return true;
}

}  // namespace sim
