// Ground station model: packets to the rover's radio module over the simulated air, and the
// record of the rover's transmissions. Runs in scenario scripts and scheduler callbacks.
#include "ground_station.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace sim {
namespace {

// The payload as text for the timeline, non-printable bytes as '.'.
std::string as_text(const std::vector<std::uint8_t>& bytes) {
    // One character comes out per input byte, so the text lines up with the hex: the bytes 4F 4B
    // 0A give "OK.".
    std::string out;
    for (std::uint8_t b : bytes) out += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
    return out;
}

}  // namespace

GroundStation::GroundStation(Scheduler& sched, LoraAir& air, RadioModule& radio, Timeline& timeline)
    : sched_(sched), air_(air), radio_(radio), timeline_(timeline) {
    air_.listen([this](const RadioModule& sender, const AirPacket& packet) {
        // On a shared air this listener also hears packets from other modules; comparing addresses
        // keeps those out of the rover's record.
        if (&sender == &radio_) received(packet);
    });
}

// own_air_ is declared before air_ in the class and so is built first; the reference needs that
// order to bind to an existing object.
GroundStation::GroundStation(Scheduler& sched, RadioModule& radio, Timeline& timeline)
    : sched_(sched), own_air_(std::make_unique<LoraAir>()), air_(*own_air_), radio_(radio), timeline_(timeline) {
    air_.join(radio_);
    air_.listen([this](const RadioModule& sender, const AirPacket& packet) {
        if (&sender == &radio_) received(packet);
    });
}

GroundStation::~GroundStation() {
    // own_air_ is null when the air was passed in, and the radio's membership there is left alone.
    // On an own air, leaving clears the radio's pointer to it before the air is destroyed.
    if (own_air_) own_air_->leave(radio_);
}

bool GroundStation::send(std::vector<std::uint8_t> payload) {
    // Checked before anything changes: 255 bytes pass, while 256 throw and leave neither a
    // timeline entry nor a busy transmitter.
    if (payload.size() > RadioModule::kMaxPayload) {
        throw std::invalid_argument("a LoRa packet carries at most 255 bytes");
    }
    const std::string hex = RadioModule::hex(payload);
    TimelineFacts f;
    f.what = transmitting_ ? TimelineFacts::What::packet_not_sent : TimelineFacts::What::packet_up;
    f.bytes = payload;
    // A refused packet shows up in the timeline only; uplinks_ gets no entry for it.
    if (transmitting_) {
        timeline_.add(sched_.now(), "ground", "ground: still transmitting, " + hex + " not sent", std::move(f));
        return false;
    }
    transmitting_ = true;
    timeline_.add(sched_.now(), "ground", "ground -> air: " + hex, std::move(f));
    const Time start = sched_.now();
    // Settings are read now, so changing them later does not affect this packet. With the
    // defaults, 10 bytes take 12.25 preamble and 18 payload symbols of 32.768 ms, 991.232 ms in
    // all.
    const Time end = start + lora_time_on_air(payload.size(), settings_);
    // The null sender excludes no module from reception, and at the end it keeps LoraAir from
    // calling the listeners, so the station's own packets never reach received().
    LoraAir::Receivers receivers = air_.begin(nullptr, settings_);
    // Kept for the end of the packet, where it tells a radio that never locked on from one that
    // lost the packet later.
    const bool locked = std::find(receivers.begin(), receivers.end(), &radio_) != receivers.end();
    // The payload is moved only here, after its size has set the end time and its bytes have gone
    // into the hex text and the facts.
    sched_.at(end, [this, locked, receivers = std::move(receivers), packet = AirPacket{start, end, std::move(payload)}] {
        // Cleared before receptions complete, so a send made from the code they run would be
        // accepted.
        transmitting_ = false;
        LoraAir::Receivers reached = air_.end(nullptr, receivers, packet);
        const bool delivered = std::find(reached.begin(), reached.end(), &radio_) != reached.end();
        // Only a loss gets a second timeline entry; a delivered packet is visible here through
        // uplinks_ alone.
        if (!delivered) {
            timeline_.add(sched_.now(), "ground",
                          "ground: " + RadioModule::hex(packet.payload) +
                              (!locked              ? " lost (radio not listening)"
                               : radio_.silent() ? " lost (radio took it but sent no line)"
                                                 : " lost (radio left reception)"));
        }
        uplinks_.push_back(Uplink{packet, delivered});
    });
    return true;
}

// Reached through the listener from LoraAir::end, so the clock stands at the end of the rover's
// packet.
void GroundStation::received(const AirPacket& packet) {
    TimelineFacts f;
    f.what = TimelineFacts::What::packet_down;
    f.bytes = packet.payload;
    timeline_.add(sched_.now(), "ground",
                  "ground <- air: " + RadioModule::hex(packet.payload) + " (\"" + as_text(packet.payload) + "\")",
                  std::move(f));
    packets_.push_back(packet);
    // Called last, so the callback already finds the packet in packets(). It gets the caller's
    // object and not the stored copy, which keeps the reference valid if the callback calls
    // forget_records().
    if (on_packet) on_packet(packet);
}

}  // namespace sim
