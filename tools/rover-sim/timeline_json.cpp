// Timeline entries as JSON objects: the fields of each kind, read back from the text its
// device wrote (board/*.cpp), so the text timeline and the JSON one cannot disagree.
#include "timeline_json.h"

#include <cstdlib>
#include <optional>
#include <string_view>

#include "ground_link.h"
#include "world/timeline_kinds.h"

namespace rover_sim {

namespace {

using json = nlohmann::ordered_json;

bool starts(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// "1.497600 ms" (Servo::format_ms) as milliseconds; nothing for anything else.
std::optional<double> milliseconds(std::string_view text) {
    const std::string s(text);
    char* end = nullptr;
    double ms = std::strtod(s.c_str(), &end);
    if (end == s.c_str() || std::string_view(end) != " ms") return std::nullopt;
    return ms;
}

// Each motor's direction for a named motion (left: A and D backward, B and C forward); a mixed
// motion names none.
void motor_fields(const std::string& text, json& out) {
    struct Pattern {
        const char* motion;
        const char* a;
        const char* b;
        const char* c;
        const char* d;
    };
    static const Pattern kPatterns[] = {{"off", "off", "off", "off", "off"},
                                        {"forward", "forward", "forward", "forward", "forward"},
                                        {"backward", "backward", "backward", "backward", "backward"},
                                        {"left", "backward", "forward", "forward", "backward"},
                                        {"right", "forward", "backward", "backward", "forward"}};
    if (starts(text, "fault: motor ")) {
        out["fault"] = true;
        out["motor"] = text.substr(13, 1);
        return;
    }
    out["motion"] = text;
    for (const auto& p : kPatterns) {
        if (text == p.motion) out["motors"] = {{"A", p.a}, {"B", p.b}, {"C", p.c}, {"D", p.d}};
    }
}

void servo_fields(const std::string& text, json& out) {
    static constexpr std::string_view kAlternating = "servo alternating between ";
    static constexpr std::string_view kStopped = "servo alternation stopped at ";
    const std::string_view t(text);
    if (starts(t, kAlternating)) {
        // "servo alternating between X ms and Y ms, frame period Z ms"
        const std::string_view rest = t.substr(kAlternating.size());
        const auto and_at = rest.find(" and "), period_at = rest.find(", frame period ");
        if (and_at == std::string_view::npos || period_at == std::string_view::npos) return;
        auto low = milliseconds(rest.substr(0, and_at));
        auto high = milliseconds(rest.substr(and_at + 5, period_at - and_at - 5));
        auto period = milliseconds(rest.substr(period_at + 15));
        if (!low || !high || !period) return;
        out["alternating"] = true;
        out["widths_ms"] = {*low, *high};
        out["frame_period_ms"] = *period;
    } else if (starts(t, kStopped)) {
        if (auto w = milliseconds(t.substr(kStopped.size()))) {
            out["alternation_stopped"] = true;
            out["width_ms"] = *w;
        }
    } else if (starts(t, "servo ")) {
        if (auto w = milliseconds(t.substr(6))) out["width_ms"] = *w;
    }
}

void ground_fields(const std::string& text, json& out) {
    static constexpr std::string_view kUp = "ground -> air: ";
    static constexpr std::string_view kDown = "ground <- air: ";
    static constexpr std::string_view kBusy = "ground: still transmitting, ";
    const std::string_view t(text);
    std::string hex;
    if (starts(t, kUp)) {
        out["direction"] = "up";
        hex = text.substr(kUp.size());
    } else if (starts(t, kDown)) {
        out["direction"] = "down";
        hex = text.substr(kDown.size(), text.find(' ', kDown.size()) - kDown.size());
    } else if (starts(t, kBusy)) {
        out["direction"] = "up";
        out["sent"] = false;
        hex = text.substr(kBusy.size(), text.find(' ', kBusy.size()) - kBusy.size());
    } else {
        return;
    }
    out["bytes"] = hex;
    auto bytes = ground::parse_hex(hex);
    if (!bytes) return;
    if (starts(t, kDown)) {
        out["payload"] = std::string(bytes->begin(), bytes->end());
        if (auto p = ground::decode_position(*bytes)) {
            out["position"] = {{"latitude", p->latitude}, {"longitude", p->longitude}};
            if (p->altitude) out["position"]["altitude_m"] = *p->altitude;
        }
    }
}

// "rover -> radio: mac pause", "radio -> rover: ok", "radio -> rover (injected): ...",
// "radio: reset".
void radio_fields(const std::string& text, json& out) {
    const auto colon = text.find(": ");
    if (colon == std::string::npos) return;
    const std::string head = text.substr(0, colon), line = text.substr(colon + 2);
    if (starts(head, "radio -> ")) {
        out["direction"] = "from_module";
        out["host"] = head.substr(9, head.find(' ', 9) - 9);
        if (head.find("(injected") != std::string::npos) out["injected"] = true;
        out["line"] = line;
    } else if (head.size() > 9 && head.compare(head.size() - 9, 9, " -> radio") == 0) {
        out["direction"] = "to_module";
        out["host"] = head.substr(0, head.size() - 9);
        out["line"] = line;
    } else if (head == "radio") {
        out["event"] = line;
    }
}

// "code 01: ble2" (the multiplexer's select lines and the device they connect), "RD0 low".
void mux_fields(const std::string& text, json& out) {
    if (starts(text, "code ") && text.size() > 9 && text.compare(7, 2, ": ") == 0) {
        out["code"] = text.substr(5, 2);
        out["channel"] = text.substr(9);
    }
}

}  // namespace

json timeline_event(const sim::TimelineEntry& e) {
    const std::string kind = sim::TimelineKinds::kind_of(e);
    json out = {{"time_s", sim::to_seconds(e.time)}, {"time_ps", e.time}, {"kind", kind}, {"source", e.source},
                {"text", e.text}};
    if (kind == "motors") motor_fields(e.text, out);
    if (kind == "servo") servo_fields(e.text, out);
    if (kind == "ground") ground_fields(e.text, out);
    if (kind == "radio") radio_fields(e.text, out);
    if (kind == "mux") mux_fields(e.text, out);
    return out;
}

json summary_event(const sim::RunSummary& s, const std::string& build, const std::string& scenario, sim::Time end,
                   bool emulated) {
    return {{"time_s", sim::to_seconds(end)},
            {"time_ps", end},
            {"kind", "summary"},
            {"build", build},
            {"scenario", scenario},
            {"engine", emulated ? "emu" : "host"},
            {"commands_sent", s.commands_sent},
            {"commands_delivered", s.commands_delivered},
            {"commands_lost", s.commands_lost},
            {"reports", s.reports},
            {"faults", s.faults}};
}

std::string json_line(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace) + "\n"; }

}  // namespace rover_sim
