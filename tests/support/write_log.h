// A record of the firmware's register writes, with their simulated time and the processor's
// running priority, for tests that check which code wrote what and how (SET/CLR companions,
// order, main program or handler).
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "world/rover.h"

namespace support {

struct BusWrite {
    sim::Time time;
    std::uint32_t addr;
    std::uint32_t value;
    int priority;  // the processor's running priority when the write was made
};

// Records the register writes that `keep` selects.
class WriteLog {
public:
    using Filter = std::function<bool(std::uint32_t addr, int priority)>;
    using Write = std::pair<std::uint32_t, std::uint32_t>;  // address, value

    WriteLog(sim::Rover& rover, Filter keep) : rover_(rover), keep_(std::move(keep)) {
        rover.chip.bus.write_observer = [this](std::uint32_t addr, std::uint32_t value) {
            int priority = rover_.engine().running_priority();
            if (keep_(addr, priority)) writes.push_back({rover_.now(), addr, value, priority});
            if (on_write) on_write(addr, value);
        };
    }
    std::vector<BusWrite> writes;
    std::function<void(std::uint32_t, std::uint32_t)> on_write;

    // The kept writes to `addr` at or after `after`.
    std::vector<BusWrite> to(std::uint32_t addr, sim::Time after = 0) const {
        std::vector<BusWrite> out;
        for (const auto& w : writes) {
            if (w.addr == addr && w.time >= after) out.push_back(w);
        }
        return out;
    }
    // Main-program writes in [from, to).
    std::vector<Write> main_writes(sim::Time from, sim::Time to) const {
        std::vector<Write> out;
        for (const auto& w : writes) {
            if (w.priority == 0 && w.time >= from && w.time < to) out.push_back({w.addr, w.value});
        }
        return out;
    }

private:
    sim::Rover& rover_;
    Filter keep_;
};

}  // namespace support
