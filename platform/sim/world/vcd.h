// Value-change dump (IEEE 1364 VCD, as GTKWave opens it) of chosen pins: the motor lines,
// the multiplexer lines and the servo pulse, each signal named by its pin (RE6, RD1, ...),
// with a 1 ps timescale so every edge keeps its exact simulated time.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "chip/ports.h"
#include "chip/scheduler.h"

namespace sim {

struct PinName {
    Port port;
    int bit;
    std::string name() const { return std::string("R") + port_letter(port) + std::to_string(bit); }
};

class VcdRecorder {
public:
    // The rover's traced pins: motor lines, multiplexer lines and the servo pulse.
    static std::vector<PinName> rover_pins();

    VcdRecorder(Ports& ports, const Scheduler& sched, std::vector<PinName> pins);
    void write(std::ostream& out, Time end) const;
    std::size_t changes() const { return changes_.size(); }

private:
    struct Change {
        Time time;
        int pin;
        bool level;
    };
    const Scheduler& sched_;
    std::vector<PinName> pins_;
    std::vector<bool> initial_;
    std::vector<bool> level_;
    std::vector<Change> changes_;
};

}  // namespace sim
