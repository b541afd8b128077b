// The timeline of a run: what the board saw happen, each entry stamped with its simulated
// time and the name of the device or trace that reported it ("console", "radio", "ground",
// "motors", ...). Devices append; rover-sim prints; tests search it.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "chip/time.h"

namespace sim {

struct TimelineEntry {
    Time time;
    std::string source;
    std::string text;
};

class Timeline {
public:
    void add(Time time, std::string source, std::string text) {
        entries_.push_back(TimelineEntry{time, std::move(source), std::move(text)});
    }
    const std::vector<TimelineEntry>& entries() const { return entries_; }
    void clear() { entries_.clear(); }

private:
    std::vector<TimelineEntry> entries_;
};

}  // namespace sim
