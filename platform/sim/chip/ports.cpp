// I/O ports of the virtual chip.
#include "ports.h"

namespace sim {

// Works out the pin levels of a port from its latch, direction bits, outside inputs and peripheral
// outputs, and tells the observers when they change. Firmware writes, drive_input() and
// peripheral_output() each store their part and then call update(). A pin owned by a peripheral
// shows that peripheral's level whatever its direction bit says. New levels are stored before the
// observers run.
void Ports::update(Port p) {
    State& s = state_[idx(p)];
    std::uint32_t outputs = ~s.tris & 0xFFFFu;
    std::uint32_t level = (s.lat & outputs & ~s.owned) | (s.owned_level & s.owned) | (s.inputs & ~outputs & ~s.owned);
    level &= 0xFFFFu;
    if (level == s.pins) return;
    std::uint32_t before = s.pins;
    s.pins = level;
    for (auto& obs : observers_) obs(p, before, level);
}

void Ports::drive_input(Port p, int n, bool level) {
    State& s = state_[idx(p)];
    // Remembered even while the pin is an output, and seen once it becomes an input.
    s.inputs = level ? (s.inputs | (1u << n)) : (s.inputs & ~(1u << n));
    update(p);
}

void Ports::peripheral_output(Port p, int n, bool owned, bool level) {
    State& s = state_[idx(p)];
    std::uint32_t bit = 1u << n;
    s.owned = owned ? (s.owned | bit) : (s.owned & ~bit);
    s.owned_level = level ? (s.owned_level | bit) : (s.owned_level & ~bit);
    update(p);
}

std::uint32_t Ports::peek(std::uint32_t reg) {
    std::uint32_t off = reg - kBase;
    const State& s = state_[off / 0x40];
    switch (off % 0x40) {
    case 0x00: return s.tris;
    case 0x10: return s.pins;
    case 0x20: return s.lat;
    case 0x30: return s.odc;
    default: return 0;
    }
}

bool Ports::write(std::uint32_t reg, WriteOp op, std::uint32_t value) {
    std::uint32_t off = reg - kBase;
    Port p = static_cast<Port>(off / 0x40);
    State& s = state_[off / 0x40];
    std::uint32_t* target = nullptr;
    switch (off % 0x40) {
    case 0x00: target = &s.tris; break;
    case 0x10: target = &s.lat; break;  // a write to PORT goes to the latch
    case 0x20: target = &s.lat; break;
    case 0x30: target = &s.odc; break;
    default: return false;
    }
    // A SET, CLR or INV write to PORT therefore combines with the latch, not with the pin levels.
    std::uint32_t old = *target;
    *target = apply_write(op, old, value) & 0xFFFFu;
    if (*target == old) return false;
    update(p);
    // True even if no pin moved, as for the latch bit of an input.
    return true;
}

}  // namespace sim
