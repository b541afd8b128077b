// The air between the LoRa radios of the bench: the rover's radio module, the ground station,
// and (when rover-sim exposes one on a pseudo-terminal) the ground station's own radio module.
// A packet begins and ends in simulated time; every radio module on the air other than its
// sender may lock on to it as it begins (RadioModule::begin_reception decides) and gets it at
// its end if still locked on. Listeners hear every packet a module finished sending (the
// ground station's record of the rover's transmissions). Runs in scheduler callbacks and in
// scenario actions.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "board/lora_airtime.h"

namespace sim {

class RadioModule;
struct AirPacket;

class LoraAir {
public:
    // The modules that locked on to one packet as it began.
    using Receivers = std::vector<RadioModule*>;
    using Listener = std::function<void(const RadioModule& sender, const AirPacket& packet)>;

    LoraAir() = default;
    LoraAir(const LoraAir&) = delete;
    LoraAir& operator=(const LoraAir&) = delete;

    // A module hears (and is heard) on this air from now on; it leaves when it is destroyed.
    void join(RadioModule& module);
    void leave(RadioModule& module);
    void listen(Listener listener) { listeners_.push_back(std::move(listener)); }

    // A packet sent with `settings` begins now; `sender` is the module sending it (nullptr for
    // a transmitter that is no module on this air). Returns the modules that locked on.
    Receivers begin(const RadioModule* sender, const LoraSettings& settings);
    // The packet ends now: each of `locked` still locked on receives it. Returns those it
    // reached. A module's own packets then go to the listeners.
    Receivers end(const RadioModule* sender, const Receivers& locked, const AirPacket& packet);
    // The packet was cut short (the sender's watchdog or reset): the receivers locked on lose it.
    void abort(const Receivers& locked);

private:
    std::vector<RadioModule*> modules_;
    std::vector<Listener> listeners_;
};

}  // namespace sim
