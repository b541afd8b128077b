// Timeline entries as JSON objects: the fields of each kind, from the facts its device entered
// beside the text (board/timeline.h: TimelineFacts).
#include "timeline_json.h"

#include <string>

#include "board/motors.h"
#include "board/radio_module.h"
#include "ground_link.h"
#include "world/timeline_kinds.h"

namespace rover_sim {

namespace {

using json = nlohmann::ordered_json;
using What = sim::TimelineFacts::What;

// A width or period as milliseconds (Servo::format_ms shows whole nanoseconds).
double milliseconds(sim::Time t) { return static_cast<double>(t / sim::kNanosecond) / 1e6; }

// Each motor's direction for a named motion (left: A and D backward, B and C forward); a mixed
// motion names none.
void motor_fields(const sim::TimelineFacts& f, json& out) {
    struct Pattern {
        sim::Motion motion;
        const char* a;
        const char* b;
        const char* c;
        const char* d;
    };
    static const Pattern kPatterns[] = {{sim::Motion::Off, "off", "off", "off", "off"},
                                        {sim::Motion::Forward, "forward", "forward", "forward", "forward"},
                                        {sim::Motion::Backward, "backward", "backward", "backward", "backward"},
                                        {sim::Motion::Left, "backward", "forward", "forward", "backward"},
                                        {sim::Motion::Right, "forward", "backward", "backward", "forward"}};
    if (f.what == What::motor_fault) {
        out["fault"] = true;
        out["motor"] = std::string(1, f.motor);
        return;
    }
    if (f.what != What::motion) return;
    out["motion"] = sim::motion_name(f.motion);
    for (const auto& p : kPatterns) {
        if (f.motion == p.motion) out["motors"] = {{"A", p.a}, {"B", p.b}, {"C", p.c}, {"D", p.d}};
    }
}

void servo_fields(const sim::TimelineFacts& f, json& out) {
    if (f.what == What::servo_alternating) {
        if (f.period < 0) return;  // an alternation without its frame period has no fields
        out["alternating"] = true;
        out["widths_ms"] = {milliseconds(f.width), milliseconds(f.other_width)};
        out["frame_period_ms"] = milliseconds(f.period);
    } else if (f.what == What::servo_alternation_stopped) {
        out["alternation_stopped"] = true;
        out["width_ms"] = milliseconds(f.width);
    } else if (f.what == What::servo_width) {
        out["width_ms"] = milliseconds(f.width);
    }
}

void ground_fields(const sim::TimelineFacts& f, json& out) {
    if (f.what == What::packet_up) {
        out["direction"] = "up";
    } else if (f.what == What::packet_down) {
        out["direction"] = "down";
    } else if (f.what == What::packet_not_sent) {
        out["direction"] = "up";
        out["sent"] = false;
    } else {
        return;
    }
    out["bytes"] = sim::RadioModule::hex(f.bytes);
    if (f.what != What::packet_down || f.bytes.empty()) return;
    out["payload"] = std::string(f.bytes.begin(), f.bytes.end());
    if (auto p = ground::decode_position(f.bytes)) {
        out["position"] = {{"latitude", p->latitude}, {"longitude", p->longitude}};
        if (p->altitude) out["position"]["altitude_m"] = *p->altitude;
    }
}

// A line from the module to its host ("radio -> rover: ok", "(injected)" by a scenario), one
// from the host to the module ("rover -> radio: mac pause"), an event ("radio: reset").
void radio_fields(const sim::TimelineFacts& f, json& out) {
    if (f.what == What::radio_from_module) {
        out["direction"] = "from_module";
        out["host"] = f.host;
        if (f.injected) out["injected"] = true;
        out["line"] = f.line;
    } else if (f.what == What::radio_to_module) {
        out["direction"] = "to_module";
        out["host"] = f.host;
        out["line"] = f.line;
    } else if (f.what == What::radio_event) {
        out["event"] = f.line;
    }
}

// The multiplexer's select lines and the device they connect ("code 01: ble2").
void mux_fields(const sim::TimelineFacts& f, json& out) {
    if (f.what != What::mux_routing || f.channel.empty()) return;
    out["code"] = f.code;
    out["channel"] = f.channel;
}

}  // namespace

json timeline_event(const sim::TimelineEntry& e) {
    const std::string kind = sim::TimelineKinds::kind_of(e);
    json out = {{"time_s", sim::to_seconds(e.time)}, {"time_ps", e.time}, {"kind", kind}, {"source", e.source},
                {"text", e.text}};
    if (kind == "motors") motor_fields(e.facts, out);
    if (kind == "servo") servo_fields(e.facts, out);
    if (kind == "ground") ground_fields(e.facts, out);
    if (kind == "radio") radio_fields(e.facts, out);
    if (kind == "mux") mux_fields(e.facts, out);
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
