// Model of the ground station on the far side of the rover's LoRa link: it sends packets
// that the rover's radio module hears if it is listening, and records every packet the
// rover transmits. Runs in scenario scripts and scheduler callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "board/lora_air.h"
#include "board/lora_airtime.h"
#include "board/radio_module.h"
#include "board/timeline.h"
#include "chip/scheduler.h"

namespace sim {

class GroundStation {
public:
    // What became of a packet the ground station sent, known at its end.
    struct Uplink {
        AirPacket packet;
        bool delivered = false;
    };

    // Sends on `air` and records what the rover's module `radio` sends on it; records in
    // `timeline` under "ground". The air may carry other radios (the ground station's own
    // module on a pseudo-terminal): they hear its packets too, and what they send is not
    // taken for the rover's.
    GroundStation(Scheduler& sched, LoraAir& air, RadioModule& radio, Timeline& timeline);
    // The same on an air of its own, which `radio` joins.
    GroundStation(Scheduler& sched, RadioModule& radio, Timeline& timeline);
    ~GroundStation();
    GroundStation(const GroundStation&) = delete;
    GroundStation& operator=(const GroundStation&) = delete;

    // Starts a packet now (0..255 bytes; more throws std::invalid_argument). It is on the air
    // for its time on air at `settings()` and reaches the radio module at its end, but only if
    // the module was receiving when it began and stayed in that reception until it ended
    // (the receiver must hear the preamble). Other modules on the air may receive it as
    // well; "delivered" means the rover's. Returns false, sending nothing, while the
    // previous packet is still on the air.
    bool send(std::vector<std::uint8_t> payload);
    bool transmitting() const { return transmitting_; }

    // The ground station's radio settings (power-up values of the module by default). The
    // rover's module hears only packets with its own spreading factor and bandwidth.
    LoraSettings& settings() { return settings_; }

    // Every packet the rover transmitted, in order, with its time on the air.
    const std::vector<AirPacket>& packets() const { return packets_; }
    // Every packet the ground station sent, once it has ended, with its outcome.
    const std::vector<Uplink>& uplinks() const { return uplinks_; }
    // Drops both records above: for long runs whose reader has taken them, so memory stays flat.
    void forget_records() {
        packets_.clear();
        uplinks_.clear();
    }

    // Called with each packet from the rover as it is received (the world decodes position
    // reports here).
    std::function<void(const AirPacket&)> on_packet;

private:
    void received(const AirPacket& packet);

    Scheduler& sched_;
    std::unique_ptr<LoraAir> own_air_;
    LoraAir& air_;
    RadioModule& radio_;
    Timeline& timeline_;
    LoraSettings settings_;
    bool transmitting_ = false;
    std::vector<AirPacket> packets_;
    std::vector<Uplink> uplinks_;
};

}  // namespace sim
