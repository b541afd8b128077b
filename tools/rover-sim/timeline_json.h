// The timeline as data: each entry as a JSON object with its time, kind, source, text and the
// fields its kind carries (motor directions, servo widths, packet bytes, decoded positions),
// from the facts the devices entered with it. rover-sim --json writes these objects one a
// line (JSON Lines) and --plot draws from them; the schema is in docs/json.md.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "board/timeline.h"
#include "world/summary.h"

namespace rover_sim {

nlohmann::ordered_json timeline_event(const sim::TimelineEntry& e);

// The run's last line: {"kind": "summary", ...} with what format_summary prints.
nlohmann::ordered_json summary_event(const sim::RunSummary& s, const std::string& build, const std::string& scenario,
                             sim::Time end, bool emulated);

// One object as a line of JSON Lines; bytes that are not UTF-8 become U+FFFD.
std::string json_line(const nlohmann::ordered_json& j);

}  // namespace rover_sim
