// Accesses the virtual chip does not model: an address that no peripheral owns, or an offset
// inside a peripheral for which its model has no register; and writes the board cannot take
// (a pin driven against the debugger that owns it). Each is a fault of the run (the
// firmware reached for hardware the bench cannot stand in for, so what it read was not what
// the chip would give); the world lists them and the tests fail on them. So is a level the
// bench cannot tell (an output driven from a latch bit never written) reaching a device.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "scheduler.h"

namespace sim {

struct ChipFault {
    Time time;
    std::uint32_t address;  // physical
    bool write;
    std::string what;  // "unmapped", or the model that has no such register
    // For a register the model has: the bits of the write that the model does not model (an
    // interrupt controller's flag or enable of a source it does not know); 0 otherwise.
    std::uint32_t bits = 0;
    // A fault that is no unmodelled access (an undefined level driven into a device, a pin
    // driven against the debugger that owns it): what happened, in words; `address` is the
    // register whose access caused it.
    std::string detail = {};
};

class FaultLog {
public:
    explicit FaultLog(const Scheduler& sched) : sched_(sched) {}
    void report(std::uint32_t address, bool write, std::string what, std::uint32_t bits = 0,
                std::string detail = {}) {
        faults_.push_back({sched_.now(), address, write, std::move(what), bits, std::move(detail)});
        if (on_fault) on_fault(faults_.back());
    }
    const std::vector<ChipFault>& all() const { return faults_; }
    // Hears each fault as it is reported.
    std::function<void(const ChipFault&)> on_fault;

private:
    const Scheduler& sched_;
    std::vector<ChipFault> faults_;
};

// One line for a fault, as rover-sim and test messages show it.
std::string describe(const ChipFault& f);

}  // namespace sim
