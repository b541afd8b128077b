// The air between the bench's LoRa radios: lock-on at a packet's start, delivery at its end.
#include "lora_air.h"

#include <algorithm>

#include "board/radio_module.h"

namespace sim {

void LoraAir::join(RadioModule& module) {
    // A second entry would offer each packet to the module twice, so joining again only renews its
    // back pointer.
    if (std::find(modules_.begin(), modules_.end(), &module) == modules_.end()) modules_.push_back(&module);
    module.air_ = this;
}

void LoraAir::leave(RadioModule& module) {
    modules_.erase(std::remove(modules_.begin(), modules_.end(), &module), modules_.end());
    // A module that has since joined another air keeps its pointer to that one.
    if (module.air_ == this) module.air_ = nullptr;
}

LoraAir::Receivers LoraAir::begin(const RadioModule* sender, const LoraSettings& settings) {
    Receivers locked;
    for (RadioModule* m : modules_) {
        // The sender is skipped before it is asked, so it cannot lock on to its own packet.
        if (m != sender && m->begin_reception(settings)) locked.push_back(m);
    }
    return locked;
}

LoraAir::Receivers LoraAir::end(const RadioModule* sender, const Receivers& locked, const AirPacket& packet) {
    Receivers reached;
    for (RadioModule* m : locked) {
        // A module may have left, or been destroyed, since the packet began; membership is checked
        // by address before the pointer is used.
        if (std::find(modules_.begin(), modules_.end(), m) != modules_.end() && m->end_reception(packet.payload)) {
            reached.push_back(m);
        }
    }
    // Listeners run after all receptions, and even when no module was reached.
    if (sender) {
        for (const auto& l : listeners_) l(*sender, packet);
    }
    return reached;
}

// Listeners are not told, so a packet cut short never enters their records.
void LoraAir::abort(const Receivers& locked) {
    for (RadioModule* m : locked) {
        if (std::find(modules_.begin(), modules_.end(), m) != modules_.end()) m->lose_reception();
    }
}

}  // namespace sim
