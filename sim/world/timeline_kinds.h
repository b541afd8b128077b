// The kinds of timeline entry a reader can choose to see (rover-sim --show): each kind covers
// the entries of one device or trace, named after its timeline source ("ble" covers the three
// Bluetooth modules, ble1 to ble3).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "board/timeline.h"

namespace sim {

class TimelineKinds {
public:
    // Every kind, in the order a list of them is written.
    static const std::vector<std::string>& all();
    // "console,radio,servo": the kinds named, separated by commas. On an empty or unknown
    // name, nothing, and `why` says which and lists the kinds.
    static std::optional<TimelineKinds> parse(const std::string& list, std::string& why);

    // The kind `e` belongs to.
    static std::string kind_of(const TimelineEntry& e);
    bool shows(const TimelineEntry& e) const { return chosen_.count(kind_of(e)) != 0; }

private:
    std::set<std::string> chosen_;
};

}  // namespace sim
