// The ADC module of the virtual chip: configuration registers that hold their value.
#include "adc.h"

namespace sim {

Adc::Reg* Adc::find(std::uint32_t offset) {
    for (Reg& r : regs_) {
        if (r.offset == offset) return &r;
    }
    return nullptr;
}

std::uint32_t Adc::peek(std::uint32_t offset) {
    const Reg* r = find(offset);
    return r ? r->value : 0;
}

bool Adc::write(std::uint32_t offset, const Write& w) {
    Reg* r = find(offset);
    if (!r) return false;
    std::uint32_t next = (r->value & ~r->writable) | (w.value & r->writable);
    if (next == r->value) return false;
    r->value = next;
    return true;
}

}  // namespace sim
