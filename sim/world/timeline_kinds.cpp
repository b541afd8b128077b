// Choosing the timeline's entries by kind.
#include "timeline_kinds.h"

namespace sim {

// Built once, at the first call; parse() both checks names against this list and prints it in its
// errors.
const std::vector<std::string>& TimelineKinds::all() {
    static const std::vector<std::string> kinds = {"console", "radio", "ground", "motors",   "servo",
                                                   "mux",     "gps",   "ble",    "scenario", "cpu"};
    return kinds;
}

// Searching back from position 0 tests only the start of the source, so "ble2" becomes "ble". A
// source outside all() comes back unchanged, and shows() is then false for it, since parse()
// admits only listed kinds.
std::string TimelineKinds::kind_of(const TimelineEntry& e) {
    if (e.source.rfind("ble", 0) == 0) return "ble";
    return e.source;
}

std::optional<TimelineKinds> TimelineKinds::parse(const std::string& list, std::string& why) {
    std::string names;
    for (const auto& k : all()) names += (names.empty() ? "" : ",") + k;
    TimelineKinds kinds;
    std::size_t at = 0;
    // "gps,,cpu" fails on its second name, which is empty; so do an empty list and a trailing
    // comma.
    for (;;) {
        std::size_t comma = list.find(',', at);
        std::string name = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        bool known = false;
        for (const auto& k : all()) known = known || k == name;
        if (!known) {
            why = (name.empty() ? std::string("an empty kind") : "unknown kind '" + name + "'") + " (kinds: " + names + ")";
            return std::nullopt;
        }
        // A set, so a kind named twice counts once.
        kinds.chosen_.insert(name);
        if (comma == std::string::npos) return kinds;
        at = comma + 1;
    }
}

}  // namespace sim
