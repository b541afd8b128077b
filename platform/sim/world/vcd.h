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
    // The whole dump of the run up to `end` (of a recorder whose changes were not written out).
    void write(std::ostream& out, Time end) const;
    // The same dump written as the run goes, so a long run's changes do not pile up: the
    // header and the levels at the start, then each time the changes so far (forgotten once
    // written), then the end.
    void write_header(std::ostream& out) const;
    void write_changes(std::ostream& out);
    void write_end(std::ostream& out, Time end) const;
    // Changes recorded and not yet written out.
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
    Time written_until_ = 0;  // the last time stamp write_changes wrote
};

}  // namespace sim
