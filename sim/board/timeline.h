// The timeline of a run: what the board saw happen, each entry stamped with its simulated
// time and the name of the device or trace that reported it ("console", "radio", "ground",
// "motors", ...). Devices append; rover-sim prints; tests search it. Beside its text an entry
// may carry the facts it reports as values (TimelineFacts), for the readers that must know
// what happened without reading the text back (rover-sim's JSON, its timeline filter).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "chip/time.h"

namespace sim {

enum class Motion;  // board/motors.h

// The facts of one entry. `what` says which fields hold them; an entry without facts has
// What::none.
struct TimelineFacts {
    enum class What : std::uint8_t {
        none,
        motion,                     // motors: the settled motion `motion`
        motor_fault,                // motors: both lines of motor `motor` high
        servo_width,                // servo: the pulse width `width`
        servo_alternating,          // servo: alternating between `width` and `other_width` (frame period `period`)
        servo_alternation_stopped,  // servo: the alternation stopped at `width`
        packet_up,                  // ground: the ground station sent `bytes`
        packet_not_sent,            // ground: `bytes` not sent, the station still transmitting
        packet_down,                // ground: the ground station received `bytes`
        radio_from_module,          // radio: the module sent `line` to `host` (`injected`: put there by a scenario)
        radio_to_module,            // radio: `host` sent `line` to the module
        radio_event,                // radio: `line` happened to the module (reset, silent, ...)
        mux_routing,                // mux: select lines `code` ("01") connect `channel`
        gps_power,                  // gps: the receiver powered on or off
    };
    What what = What::none;
    Motion motion{};
    char motor = 0;  // 'A' to 'D'
    Time width = 0, other_width = 0, period = -1;  // period -1: not known
    std::vector<std::uint8_t> bytes;
    std::string host, line;
    bool injected = false;
    std::string code, channel;
};

struct TimelineEntry {
    Time time;
    std::string source;
    std::string text;
    TimelineFacts facts;
};

class Timeline {
public:
    void add(Time time, std::string source, std::string text, TimelineFacts facts = {}) {
        entries_.push_back(TimelineEntry{time, std::move(source), std::move(text), std::move(facts)});
    }
    const std::vector<TimelineEntry>& entries() const { return entries_; }
    void clear() { entries_.clear(); }

private:
    std::vector<TimelineEntry> entries_;
};

}  // namespace sim
