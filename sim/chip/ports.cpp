// I/O ports of the virtual chip.
#include "ports.h"

#include <cstdio>

namespace sim {

// Derives each pin's level from its direction, latch, owning peripheral and outside driver.
// Register writes, device inputs, peripheral outputs and reset() change those sources and then
// call update(), which recomputes the whole port, stores the result and tells the observers. A
// pin's stored bit alone cannot show an undefined or floating level, so separate masks hold these
// and level() checks them first.
Level Ports::level(Port p, int n) const {
    const State& s = state_[idx(p)];
    const std::uint32_t bit = 1u << n;
    if (s.undefined & bit) return Level::Undefined;
    if (s.floating & bit) return Level::Floating;
    return (s.pins & bit) ? Level::High : Level::Low;
}

void Ports::update(Port p, std::uint32_t cause) {
    State& s = state_[idx(p)];
    const std::uint32_t mask = regmap::ports::kPinMask;
    std::uint32_t outputs = ~s.tris & mask;
    // The three terms never overlap: an owning peripheral wins whatever TRIS says, then an output
    // shows its latch, then an input shows the outside level. An owned pin with owned_level 0 is
    // low even if its latch bit is 1.
    std::uint32_t level = (s.lat & outputs & ~s.owned) | (s.owned_level & s.owned) | (s.inputs & ~outputs & ~s.owned);
    level &= mask;
    const std::uint32_t undefined = outputs & ~s.owned & ~s.lat_known & mask;
    const std::uint32_t floating = ~outputs & ~s.owned & ~s.driven & mask;
    // Includes changes that leave the stored bit alone: a floating pin that a device starts
    // driving low stays 0 in `pins`, so only the level observers hear of it.
    const std::uint32_t changed = (level ^ s.pins) | (undefined ^ s.undefined) | (floating ^ s.floating);
    // Only the change to undefined counts, so a pin that stays undefined is reported once and not
    // at every update.
    const std::uint32_t newly_undefined = undefined & ~s.undefined & s.listened;
    const std::uint32_t before = s.pins;
    // Stored before any report or observer runs, so a callback that reads the port sees the new
    // levels.
    s.pins = level;
    s.undefined = undefined;
    s.floating = floating;
    // Stops once no set bit is left at or above n: for 0x12 it visits bits 0 to 4 and reports 1
    // and 4.
    for (int n = 0; newly_undefined >> n; ++n) {
        if (!((newly_undefined >> n) & 1u)) continue;
        char text[160];
        std::snprintf(text, sizeof text, "R%c%d drives an undefined level into the %s: an output whose latch bit no write has set",
                      port_letter(p), n, s.listener[static_cast<std::size_t>(n)].c_str());
        report_fault(cause ? cause : offset(p, regmap::ports::LAT), cause != 0, text);
    }
    if (level != before) {
        for (auto& obs : observers_) obs(p, before, level);
    }
    if (changed) {
        for (auto& obs : level_observers_) obs(p, changed);
    }
}

// The outside level is remembered even while the pin is an output and shows again when it becomes
// an input. Nothing clears the `driven` bit, so a pin driven once no longer floats as an input,
// even after reset().
void Ports::drive_input(Port p, int n, bool level) {
    State& s = state_[idx(p)];
    s.inputs = level ? (s.inputs | (1u << n)) : (s.inputs & ~(1u << n));
    s.driven |= 1u << n;
    update(p);
}

// Releasing a pin hands it back to TRIS and the latch, which kept taking writes while the
// peripheral owned it.
void Ports::peripheral_output(Port p, int n, bool owned, bool level) {
    State& s = state_[idx(p)];
    std::uint32_t bit = 1u << n;
    s.owned = owned ? (s.owned | bit) : (s.owned & ~bit);
    s.owned_level = level ? (s.owned_level | bit) : (s.owned_level & ~bit);
    update(p);
}

void Ports::listen(Port p, int n, std::string device) {
    State& s = state_[idx(p)];
    s.listened |= 1u << n;
    s.listener[static_cast<std::size_t>(n)] = std::move(device);
}

// Ownership by a peripheral also survives, so an owned pin keeps its level here until the
// peripheral itself changes it.
void Ports::reset() {
    for (int p = 0; p < kPortCount; ++p) {
        State& s = state_[static_cast<std::size_t>(p)];
        s.tris = regmap::ports::kPinMask;
        s.lat = 0;
        s.lat_known = 0;
        s.odc = 0;
        update(static_cast<Port>(p));
    }
}

void Ports::reserve_for_debugger(Port p, std::uint32_t pins, std::string why) {
    state_[idx(p)].debugger = pins;
    debugger_why_ = std::move(why);
}

void Ports::check_debugger_pins(Port p, std::uint32_t offset, std::uint32_t tris_before, std::uint32_t tris_after) {
    // Picks the bits going from 1 to 0: with debugger pins 0x0003, TRISB going from 0xFFFF to
    // 0xFFFC names RB0 and RB1, and repeating that write reports nothing.
    const std::uint32_t driven = tris_before & ~tris_after & state_[idx(p)].debugger;
    if (!driven) return;
    std::string pins;
    for (int n = 0; n < 16; ++n) {
        if (driven & (1u << n)) pins += std::string(pins.empty() ? "" : ", ") + "R" + port_letter(p) + std::to_string(n);
    }
    report_fault(offset, true, std::string("TRIS") + port_letter(p) + " write drives " + pins +
                      " as outputs, pins the debugger owns (" + debugger_why_ + ")");
}

std::uint32_t Ports::peek(std::uint32_t offset) {
    const State& s = state_[idx(port_of(offset))];
    switch (register_of(offset)) {
    case regmap::ports::TRIS: return s.tris;
    case regmap::ports::PORT: return s.pins;
    case regmap::ports::LAT: return s.lat;
    default: return s.odc;
    }
}

std::uint32_t Ports::written_value(std::uint32_t offset) {
    // With LAT at 0x0001 and all pins reading 0, setting bit 1 through PORT must give 0x0003;
    // combining with the pins would lose bit 0.
    if (register_of(offset) == regmap::ports::PORT) return state_[idx(port_of(offset))].lat;
    return peek(offset);
}

bool Ports::write(std::uint32_t offset, const Write& w) {
    const Port p = port_of(offset);
    State& s = state_[idx(p)];
    std::uint32_t* target = nullptr;
    switch (register_of(offset)) {
    case regmap::ports::TRIS: target = &s.tris; break;
    case regmap::ports::PORT: target = &s.lat; break;  // a write to PORT goes to the latch
    case regmap::ports::LAT: target = &s.lat; break;
    default: target = &s.odc; break;
    }
    std::uint32_t old = *target;
    *target = w.value & regmap::ports::kPinMask;
    bool known_changed = false;
    if (target == &s.lat) {
        // Uses w.bits for SET and CLR because w.value also carries latch bits the write did not
        // name.
        const std::uint32_t known = w.op == WriteOp::Write                            ? regmap::ports::kPinMask
                                    : w.op == WriteOp::Set || w.op == WriteOp::Clr ? w.bits & regmap::ports::kPinMask
                                                                                    : 0u;
        known_changed = (known & ~s.lat_known) != 0;
        s.lat_known |= known;
    }
    if (target == &s.tris) check_debugger_pins(p, offset, old, s.tris);
    // Clearing an unknown latch bit leaves its value at 0 but makes it known, so an output goes
    // from undefined to low and update() still has to run.
    if (*target == old && !known_changed) return false;
    update(p, offset);
    return true;
}

}  // namespace sim
