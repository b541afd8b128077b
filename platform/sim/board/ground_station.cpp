// Ground station model: packets to the rover's radio module over the simulated air, and the
// record of the rover's transmissions. Runs in scenario scripts and scheduler callbacks.
#include "ground_station.h"

#include <stdexcept>
#include <string>

namespace sim {
namespace {

// The payload as text for the timeline, non-printable bytes as '.'.
std::string as_text(const std::vector<std::uint8_t>& bytes) {
    std::string out;
    // Only 0x20 to 0x7E pass through, so the bytes 0x4F 0x4B 0x0A come out as "OK.".
    for (std::uint8_t b : bytes) out += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
    return out;
}

}  // namespace

GroundStation::GroundStation(Scheduler& sched, RadioModule& radio, Timeline& timeline)
    : sched_(sched), radio_(radio), timeline_(timeline) {
    radio_.on_transmitted = [this](const AirPacket& packet) { received(packet); };
}

// The hook set in the constructor captures this, so it is cleared before the station goes away.
GroundStation::~GroundStation() { radio_.on_transmitted = nullptr; }

bool GroundStation::send(std::vector<std::uint8_t> payload) {
    // Checked before the busy test, so an oversized payload throws even during a transmission.
    if (payload.size() > RadioModule::kMaxPayload) {
        throw std::invalid_argument("a LoRa packet carries at most 255 bytes");
    }
    const std::string hex = RadioModule::hex(payload);
    // One packet is on the air at a time; a refused one is neither queued nor entered in uplinks_.
    if (transmitting_) {
        timeline_.add(sched_.now(), "ground", "ground: still transmitting, " + hex + " not sent");
        return false;
    }
    transmitting_ = true;
    timeline_.add(sched_.now(), "ground", "ground -> air: " + hex);
    const Time start = sched_.now();
    const Time end = start + lora_time_on_air(payload.size(), settings_);
    // Whether the radio listens is settled at the start of the packet and carried by value to its
    // end.
    const bool locked = radio_.begin_reception(settings_);
    sched_.at(end, [this, locked, packet = AirPacket{start, end, std::move(payload)}] {
        transmitting_ = false;
        // end_reception runs only if begin_reception succeeded; delivery needs both.
        const bool delivered = locked && radio_.end_reception(packet.payload);
        if (!delivered) {
            timeline_.add(sched_.now(), "ground",
                          "ground: " + RadioModule::hex(packet.payload) +
                              (locked ? " lost (radio left reception)" : " lost (radio not listening)"));
        }
        // Lost packets are recorded too, but none before its air time ends.
        uplinks_.push_back(Uplink{packet, delivered});
    });
    // True means the transmission started, not that it was delivered.
    return true;
}

void GroundStation::received(const AirPacket& packet) {
    timeline_.add(sched_.now(), "ground",
                  "ground <- air: " + RadioModule::hex(packet.payload) + " (\"" + as_text(packet.payload) + "\")");
    // Stored before the callback, so a handler already finds the packet in packets_.
    packets_.push_back(packet);
    if (on_packet) on_packet(packet);
}

}  // namespace sim
