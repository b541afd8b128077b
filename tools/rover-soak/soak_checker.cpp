// The soak's oracle: what each command, fault and change of the world must bring, checked in
// time order (see soak_checker.h).
#include "soak_checker.h"

#include <algorithm>
#include <cstdio>

#include "board/radio_module.h"
#include "board/servo.h"
#include "util/timeline_line.h"
#include "world/duration.h"

namespace soak {
namespace {

using sim::kMicrosecond;
using sim::kMillisecond;
using sim::kNever;
using sim::kSecond;
using sim::Motion;

std::string at_time(Time t) { return sim::util::seconds_text(t); }

// "15 s", "0.1 s": a span as the summary's reasons name it.
std::string span_text(Time t) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g s", sim::to_seconds(t));
    return buf;
}

std::string ms_text(Time width) { return sim::Servo::format_ms(width); }

std::string motions_text(const std::set<Motion>& motions) {
    std::string s;
    for (Motion m : motions) s += std::string(s.empty() ? "" : " or ") + sim::motion_name(m);
    return s;
}

std::string widths_text(const std::set<Time>& widths) {
    std::string s;
    for (Time w : widths) s += std::string(s.empty() ? "" : " or ") + ms_text(w);
    return s;
}

const char* range_name(Checker::Range r) {
    switch (r) {
    case Checker::Range::Clear: return "clear";
    case Checker::Range::Obstacle: return "obstacle";
    case Checker::Range::NoReading: return "no reading";
    }
    return "?";
}

// A delivered command counts as delivered at a fault when one lies this close to its delivery.
constexpr Time kFaultMargin = 500 * kMillisecond;
// A fault can throw the link out of step for this long: a line from the noise ends a receive
// window early, the transmission that follows meets "busy", and the command the module then
// delivers waits for the GPS capture (up to 3.5 s), or for the window's time-out (13 s).
constexpr Time kOutOfStep = 15 * kSecond;
// A report may come this long after the fix it carries went out of force (the capture, the
// report's pause and its time on air).
constexpr Time kReportLag = 20 * kSecond;
// Observations older than this are of no further use to any check.
constexpr Time kHistory = 5 * 60 * kSecond;

}  // namespace

// The report a receiver's fix must give: coordinates cut to four decimals (what the ground
// station reads), then, while the payload cannot hold it all, the altitude's decimals (and its
// point with the last of them), then coordinate decimals down to one each, the coordinate with
// more decimals first (the latitude on a tie). Zeros after the fields.
std::vector<std::uint8_t> expected_payload(const std::string& latitude, char north_south, const std::string& longitude,
                                           char east_west, const std::string& altitude, int payload_length,
                                           bool captures_altitude) {
    auto decimals = [](const std::string& field) {
        const std::size_t point = field.find('.');
        return point == std::string::npos ? 0 : static_cast<int>(field.size() - point - 1);
    };
    std::string lat = latitude, lon = longitude, alt = captures_altitude ? altitude : "";
    while (decimals(lat) > 4) lat.pop_back();
    while (decimals(lon) > 4) lon.pop_back();
    auto total = [&] { return static_cast<int>(lat.size() + lon.size() + alt.size() + 2); };
    while (total() > payload_length && decimals(alt) > 0) {
        alt.pop_back();
        if (!alt.empty() && alt.back() == '.') alt.pop_back();
    }
    while (total() > payload_length && std::max(decimals(lat), decimals(lon)) > 1) {
        (decimals(lon) > decimals(lat) ? lon : lat).pop_back();
    }
    std::string text = lat + north_south + lon + east_west + alt;
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.resize(static_cast<std::size_t>(payload_length), 0);
    return bytes;
}


Checker::Checker(int payload_length) : payload_length_(payload_length) {
    // From power-up: motors off, servo at rest, until the first command.
    window_.command = "power-up";
    at(kGrace, [this] { check_motion_now(kGrace, "after power-up"); });
}

void Checker::add(Time t, int order, std::function<void()> apply) {
    pending_.push_back(Observation{t, order, seq_++, std::move(apply)});
}

void Checker::at(Time t, std::function<void()> check) { due_.push_back(Due{t, seq_++, window_.id, std::move(check)}); }

void Checker::run_due(Time until) {
    while (true) {
        auto next = std::min_element(due_.begin(), due_.end(), [](const Due& a, const Due& b) {
            return a.at != b.at ? a.at < b.at : a.seq < b.seq;
        });
        if (next == due_.end() || next->at > until) return;
        Due d = std::move(*next);
        due_.erase(next);
        if (d.window == window_.id) d.check();
    }
}

void Checker::settle(Time until) {
    std::stable_sort(pending_.begin(), pending_.end(), [](const Observation& a, const Observation& b) {
        if (a.t != b.t) return a.t < b.t;
        if (a.order != b.order) return a.order < b.order;
        return a.seq < b.seq;
    });
    std::size_t n = 0;
    for (; n < pending_.size() && pending_[n].t <= until; ++n) {
        // Checks due strictly before the observation see the state before it.
        if (pending_[n].t > 0) run_due(pending_[n].t - 1);
        pending_[n].apply();
    }
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
    run_due(until);
    settled_ = std::max(settled_, until);
    // Forget what no check can reach any more (the last range and fix always stay).
    Time old = std::min(until, window_.start) - kHistory;  // the open command may still be judged
    while (ranges_.size() > 1 && ranges_[1].from < old) ranges_.erase(ranges_.begin());
    while (fixes_.size() > 1 && fixes_.front().to != kNever && fixes_.front().to < old) fixes_.erase(fixes_.begin());
    while (!faults_.empty() && faults_.front().to < old) faults_.erase(faults_.begin());
}

void Checker::finish(Time end) {
    settle(end);
    close_window(end);
}

void Checker::fail(Time t, const std::string& what) {
    if (window_.first_miss.empty()) window_.first_miss = at_time(t) + ": " + what;
    window_.failures.push_back(at_time(t) + ": " + what + " (" + window_.command + " delivered at " +
                               at_time(window_.start) + ")");
}

void Checker::violate(Time t, const std::string& what) {
    ++outcomes_.violation_count;
    if (outcomes_.violations.size() < kKeptViolations) outcomes_.violations.push_back(at_time(t) + ": " + what);
}

std::optional<Checker::Miss> Checker::fault_near(Time t) const {
    bool at_delivery = std::any_of(faults_.begin(), faults_.end(), [t](const FaultSpan& f) {
        return t + kFaultMargin >= f.from && t <= f.to + kFaultMargin;
    });
    if (at_delivery) return Miss{"at a fault", "a fault on the radio or its line as it was delivered"};
    bool before = std::any_of(faults_.begin(), faults_.end(),
                              [t](const FaultSpan& f) { return f.to < t && t <= f.to + kOutOfStep; });
    if (before) {
        return Miss{"out of step", "the link out of step after a fault on the radio or its line in the " +
                                       span_text(kOutOfStep) + " before (taken late or not at all)"};
    }
    return std::nullopt;
}

std::optional<Checker::Range> Checker::range_throughout(Time from, Time to) const {
    // The span in force at `from`, and no other beginning by `to`.
    for (std::size_t i = ranges_.size(); i-- > 0;) {
        if (ranges_[i].from > to) continue;
        if (ranges_[i].from > from) return std::nullopt;
        return ranges_[i].range;
    }
    return std::nullopt;
}

std::optional<std::set<Motion>> Checker::allowed_motions(Time t) const {
    const Time start = window_.start;
    switch (window_.motors) {
    case Motors::Stop:
        if (t >= start + kGrace) return std::set<Motion>{Motion::Off};
        return std::nullopt;
    case Motors::TimedDrive:
        if (t >= start + kGrace && t <= start + kTimedDrive - kGrace) return std::set<Motion>{Motion::Forward};
        if (t >= start + kTimedDrive + kGrace) return std::set<Motion>{Motion::Off};
        return std::nullopt;
    case Motors::Deploy: {
        // Each obstacle check decides from what it read; before the first, the motion of the
        // command before goes on.
        if (window_.last_check < 0) return std::nullopt;
        auto r = range_throughout(window_.last_check - kCheckReading, window_.last_check);
        if (!r) return std::nullopt;
        switch (*r) {
        case Range::Clear: return std::set<Motion>{Motion::Forward, Motion::Off};  // on and off in turn
        case Range::Obstacle: return std::set<Motion>{Motion::Left};
        case Range::NoReading: return std::set<Motion>{Motion::Off};
        }
        return std::nullopt;
    }
    }
    return std::nullopt;
}

std::optional<std::set<Time>> Checker::allowed_widths(Time rise) const {
    // A frame carries the width written last before it began.
    const Time start = window_.start;
    if (rise < start + kGrace) return std::nullopt;
    switch (window_.servo) {
    case Servo::Rest: return std::set<Time>{kWidthRest};
    case Servo::Low: return std::set<Time>{kWidthLow};
    case Servo::Flight: return std::set<Time>{kWidthLow, kWidthRest};
    case Servo::HighThenRest:
        if (rise <= start + window_.servo_high_for) return std::set<Time>{kWidthHigh};
        if (rise >= start + window_.servo_high_for + kGrace) return std::set<Time>{kWidthRest};
        return std::nullopt;
    }
    return std::nullopt;
}

void Checker::check_motion_now(Time t, const char* when) {
    auto allowed = allowed_motions(t);
    if (!allowed) return;
    ++window_.checks;
    if (!allowed->count(motion_)) {
        fail(t, std::string("motors ") + sim::motion_name(motion_) + " " + when + ", expected " + motions_text(*allowed));
    }
}

void Checker::close_window(Time end) {
    if (window_.id == 0) return;  // power-up: no command to account for
    if (window_.motors == Motors::Deploy) {
        if (window_.saw_left) ++outcomes_.notes["deploy drives that turned away from an obstacle"];
        if (window_.last_forward >= 0) ++outcomes_.notes["deploy drives that drove forward"];
        if (!window_.saw_left && window_.last_forward < 0) {
            ++outcomes_.notes[window_.last_check < 0 ? "deploy drives stopped before their first obstacle check"
                                                      : "deploy drives that stood still: no range reading"];
        }
    }
    if (window_.failures.empty()) {
        if (window_.checks > 0) {
            ++outcomes_.obeyed;
        } else {
            not_obeyed({"superseded", "superseded by the next command within " + span_text(kGrace) + " (nothing to check)"});
        }
        return;
    }
    if (auto miss = fault_near(window_.start)) {
        not_obeyed(*miss);
        return;
    }
    for (const auto& f : window_.failures) {
        ++outcomes_.violation_count;
        if (outcomes_.violations.size() < kKeptViolations) outcomes_.violations.push_back(f);
    }
    (void)end;
}

void Checker::not_obeyed(const Miss& miss) {
    ++outcomes_.not_obeyed[miss.why];
    if (outcomes_.not_obeyed_commands.size() < kKeptViolations) {
        outcomes_.not_obeyed_commands.push_back(window_.command + " delivered at " + at_time(window_.start) + " (" +
                                                miss.tag + ")" +
                                                (window_.first_miss.empty() ? "" : ": " + window_.first_miss));
    }
}

void Checker::open_window(Time t, const std::string& command) {
    close_window(t);
    window_ = Window{};
    window_.id = next_window_++;
    window_.start = t;
    window_.command = command;
}

void Checker::delivered(Time t, const std::vector<std::uint8_t>& payload) {
    add(t, 1, [this, t, payload] {
        ++outcomes_.delivered;
        // The firmware reads the first two hex digits of the reception line: the first byte.
        std::string hex = sim::RadioModule::hex(payload);
        char group = hex.size() >= 2 ? hex[0] : '\0';
        char which = hex.size() >= 2 ? hex[1] : '\0';
        std::string command = hex.substr(0, 2);
        bool acting = (group == 'C' && (which == '1' || which == '2')) ||
                      (group == 'D' && (which == '1' || which == '2' || which == '3')) || group == 'A';
        if (!acting) {
            ++outcomes_.obeyed;
            ++outcomes_.notes["commands ignored, as they must be (no such command)"];
            return;
        }
        open_window(t, command);
        if (group == 'D' && which == '1') window_.motors = Motors::TimedDrive;
        if (group == 'D' && which == '2') window_.motors = Motors::Deploy;
        if (group == 'A') {
            if (which == '1') window_.servo = Servo::Low;
            if (which == '5' || which == 'D') {
                window_.servo = Servo::HighThenRest;
                window_.servo_high_for = which == '5' ? kServoMoveA5 : kServoMoveAD;
            }
            if (which == 'F') window_.servo = Servo::Flight;
        }
        // The motors' state once the command has had its time, and at the timed drive's end.
        at(t + kGrace, [this, t] { check_motion_now(t + kGrace, "a grace time after the command"); });
        if (window_.motors == Motors::TimedDrive) {
            at(t + kTimedDrive + kGrace, [this, t] { check_motion_now(t + kTimedDrive + kGrace, "after the timed drive's end"); });
        }
        if (window_.motors == Motors::Deploy) {
            at(t + kFirstCheckBound, [this, t] {
                ++window_.checks;
                if (window_.last_check < 0) fail(t + kFirstCheckBound, "no obstacle check since the deploy drive began");
            });
        }
        if (group == 'C') {
            std::string pin_name = which == '1' ? "RE0" : "RE1";
            pin_wanted_.emplace(pin_name, t);
            at(t + kGrace, [this, t, pin_name] {
                ++window_.checks;
                if (!pins_[pin_name]) fail(t + kGrace, pin_name + " is not high");
            });
        }
        if (window_.servo == Servo::Flight) {
            // The servo alternates between its two flight widths: both show within two seconds.
            Time by = t + kGrace + 2 * kSecond;
            at(by, [this, by] {
                ++window_.checks;
                if (!window_.saw_low || !window_.saw_rest)
                    fail(by, "the servo did not alternate between " + ms_text(kWidthLow) + " and " + ms_text(kWidthRest));
            });
            // Position reports come while a fix holds and no fault intervenes.
            schedule_report_watch(t + kReportBound);
        }
    });
}

void Checker::schedule_report_watch(Time when) {
    at(when, [this, when] {
        if (window_.servo != Servo::Flight) return;
        Time since = std::max({window_.start, last_report_, fix_since_, last_fault_end_});
        if (fix_since_ >= 0 && fixes_.back().payload && when - since >= kReportBound) {
            ++window_.checks;
            fail(when, "no position report for " + span_text(when - since) + " in flight mode with a fix");
            last_report_ = when;  // once per stretch
        }
        schedule_report_watch(when + 10 * kSecond);
    });
}

void Checker::motion(Time t, Motion m) {
    add(t, 2, [this, t, m] {
        motion_ = m;
        if (m == Motion::Forward) window_.last_forward = t;
        if (m == Motion::Left) window_.saw_left = true;
        if (window_.motors == Motors::Deploy) {
            // A check that finds no reading stops the motors before its message: the motion is
            // judged by the check in force then or by one whose message ends just after it.
            Time check_then = window_.last_check;
            at(t + kCheckMessage, [this, t, m, check_then] {
                auto now_allowed = allowed_motions(t);
                Time latest = window_.last_check;
                window_.last_check = check_then;
                auto then_allowed = allowed_motions(t);
                window_.last_check = latest;
                if (!now_allowed || !then_allowed) return;
                ++window_.checks;
                if (!now_allowed->count(m) && !then_allowed->count(m)) {
                    fail(t, std::string("motors ") + sim::motion_name(m) + ", expected " + motions_text(*now_allowed));
                }
            });
            return;
        }
        auto allowed = allowed_motions(t);
        if (allowed) {
            ++window_.checks;
            if (!allowed->count(m)) fail(t, std::string("motors ") + sim::motion_name(m) + ", expected " + motions_text(*allowed));
        }
    });
}

void Checker::obstacle_check(Time t) {
    add(t, 1, [this, t] {
        if (window_.motors != Motors::Deploy) {
            if (t < window_.start + kGrace) return;  // the drive's last check, before the command was taken
            fail(t, "an obstacle check ran outside a deploy drive");
            return;
        }
        window_.last_check = t;
        // The decision shows at once, the next check comes in its period, and on a clear way
        // the rover drives.
        at(t + sim::kMillisecond, [this, t] {
            auto read = range_throughout(t - kCheckReading, t);
            std::string when = std::string("after an obstacle check (") + (read ? range_name(*read) : "changing") + ")";
            check_motion_now(t + sim::kMillisecond, when.c_str());
        });
        at(t + kCheckPeriod + kCheckLate, [this, t] {
            ++window_.checks;
            if (window_.last_check == t) fail(t + kCheckPeriod + kCheckLate, "no obstacle check since " + at_time(t));
        });
        Time by = t + kDeployStall;
        at(by, [this, t, by] {
            if (range_throughout(t - kCheckReading, by) != Range::Clear) return;
            ++window_.checks;
            if (window_.last_forward < t) fail(by, "the deploy drive stood still on a clear way since " + at_time(t));
        });
    });
}

void Checker::servo_frame(Time rise, Time width) {
    add(rise, 2, [this, rise, width] {
        if (rise >= window_.start + kGrace) {
            if (width == kWidthLow) window_.saw_low = true;
            if (width == kWidthRest) window_.saw_rest = true;
        }
        auto allowed = allowed_widths(rise);
        if (!allowed) return;
        ++window_.checks;
        if (!allowed->count(width)) {
            fail(rise, "servo pulse " + ms_text(width) + ", expected " + widths_text(*allowed));
        }
    });
}

void Checker::pin(Time t, const std::string& name, bool high) {
    add(t, 2, [this, t, name, high] {
        pins_[name] = high;
        auto wanted = pin_wanted_.find(name);
        if (!high && wanted != pin_wanted_.end() && t >= wanted->second + kGrace) {
            violate(t, name + " went low; nothing drives it low after the command set it");
        }
    });
}

void Checker::report(Time t, const std::vector<std::uint8_t>& payload) {
    add(t, 2, [this, t, payload] {
        ++outcomes_.reports;
        last_report_ = t;
        bool known = std::any_of(fixes_.begin(), fixes_.end(), [&](const FixSpan& f) {
            return f.payload && *f.payload == payload && f.from <= t && (f.to == kNever || t <= f.to + kReportLag);
        });
        if (!known) {
            std::string text;
            for (auto b : payload) text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
            violate(t, "position report \"" + text + "\" (" + sim::RadioModule::hex(payload) +
                           ") is no position the GPS receiver sent");
        }
        (void)payload_length_;
    });
}

void Checker::gps(Time t, std::optional<std::vector<std::uint8_t>> payload) {
    add(t, 0, [this, t, payload = std::move(payload)] {
        if (!fixes_.empty() && fixes_.back().to == kNever) fixes_.back().to = t;
        fixes_.push_back(FixSpan{t, kNever, payload});
        fix_since_ = payload ? t : -1;
    });
}

void Checker::range(Time t, Range r) {
    add(t, 0, [this, t, r] { ranges_.push_back(RangeSpan{t, r}); });
}

void Checker::radio_fault(Time t, Time end, const std::string& kind) {
    add(t, 0, [this, t, end, kind] {
        faults_.push_back(FaultSpan{t, end});
        last_fault_end_ = std::max(last_fault_end_, end);
        ++outcomes_.notes["radio faults: " + kind];
    });
}

void Checker::listening(Time t, bool receiving) {
    add(t, 3, [this, t, receiving] {
        if (receiving) {
            last_heard_ = t;
            recovery_reported_ = false;
            return;
        }
        if (t <= last_fault_end_) return;  // the fault is still on
        Time since = std::max(last_heard_, last_fault_end_);
        if (t - since > kRecoveryBound && !recovery_reported_) {
            violate(t, "the radio module has not been back in reception since " + at_time(since) + " (more than " +
                           span_text(kRecoveryBound) + ")");
            recovery_reported_ = true;
        }
    });
}

void Checker::violation(Time t, const std::string& what) {
    add(t, 2, [this, t, what] { violate(t, what); });
}

}  // namespace soak
