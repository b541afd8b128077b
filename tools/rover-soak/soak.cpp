// The soak: random operator traffic in simulated time, the rover's records taken out at every
// pause and handed to the oracle (soak_checker.h).
#include "soak.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <random>
#include <stdexcept>

#include "board/radio_module.h"
#include "util/timeline_line.h"
#include "world/duration.h"
#include "world/rover.h"

namespace soak {
namespace {

using sim::kMicrosecond;
using sim::kMillisecond;
using sim::kSecond;
using sim::Motion;

// A moment's fault on the radio line (noise, a stray line) is counted as lasting this long: the
// bytes queue behind what the module is sending.
constexpr Time kLineFaultSpan = 100 * kMillisecond;

// One rover, its random world and the checker that judges it. Three self-rescheduling timers
// (command, fault, world) act on the rover and tell the checker what they did; run() advances
// simulated time slice by slice and take_records() passes on what the devices recorded. The
// members mirror the device state that the checker has to be told about, so a change to a device
// must update its mirror as well.
class Soak {
public:
    explicit Soak(const Config& config)
        : config_(config),
          rover_(sim::engine_maker(config.engine), config.build),
          checker_(config.build.payload_length()),
          rng_(config.seed),
          altitude_(config.build.variant_two() && !config.build.debug_link()) {}

    Result run();

private:
    // Both ends are included: draw(0, 3 * kMicrosecond) gives 0, 1, 2 or 3 µs. hi must not lie
    // below lo. Each call takes one value from rng_, so adding, dropping or reordering a draw
    // changes everything drawn after it for the same seed.
    Time draw(Time lo, Time hi) {  // microsecond steps
        auto span = static_cast<std::uint64_t>((hi - lo) / kMicrosecond) + 1;
        return lo + static_cast<Time>(rng_() % span) * kMicrosecond;
    }
    int draw_int(int lo, int hi) { return lo + static_cast<int>(rng_() % static_cast<std::uint64_t>(hi - lo + 1)); }
    // draw_int gives 0 to 99, so chance(10) holds for 0 to 9, chance(0) never does and chance(100)
    // always does.
    bool chance(int percent) { return draw_int(0, 99) < percent; }
    Time now() const { return rover_.now(); }

    void command();
    void fault();
    void world();
    void new_fix();
    void tell_range();
    void tell_gps();
    void take_records();
    void commit_motion(Time t, Motion m);

    // Held by reference, so the caller's Config must outlive the Soak.
    const Config& config_;
    sim::Rover rover_;
    Checker checker_;
    std::mt19937_64 rng_;
    bool altitude_;
    Result result_;

    // command() files a reason, empty when the module was receiving, and take_records() looks it
    // up by the packet's start and erases it.
    std::map<Time, std::string> send_reasons_;  // by packet start: why it will not be delivered
    bool silent_ = false;
    bool gps_on_ = true, gps_fix_ = true;
    // run() announces these values to the checker without a set_fix call, so they must match the
    // fix the receiver starts with.
    std::string lat_ = "5129.3051", lon_ = "00007.6543", alt_ = "41.7";
    char ns_ = 'N', ew_ = 'W';
    bool lidar_present_ = true, lidar_stuck_ = false;
    int distance_ = 250;
    std::optional<Checker::Range> told_range_;
    // Each motor's last seen state, so that an overlap is reported once when it begins and not
    // again at each later port change.
    std::array<bool, sim::kMotorCount> both_high_{};
    bool pin_re0_ = false, pin_re1_ = false;
    // Times of the newest records already handed on; -1 lets a record at time 0 through.
    Time last_motion_ = -1, last_rise_ = -1;
    // The newest motion, not yet known to have lasted kTransient; it is carried over from one
    // pause to the next.
    std::optional<sim::Motors::MotionChange> held_motion_;
    Motion committed_motion_ = Motion::Off;
    std::size_t chip_faults_seen_ = 0;
};

// Operator traffic: every ground command, some with trailing bytes, and garbage payloads.
void Soak::command() {
    // The weights add up to 85, so garbage, marked by byte 0x00, makes up 15 in 85 of the traffic.
    // A pick of 30 becomes 18 after 0xD1 and 4 after 0xD2, and 4 is below 10, so 0xD3 is chosen.
    static const struct {
        std::uint8_t byte;
        int weight;
    } kCommands[] = {{0xD1, 12}, {0xD2, 14}, {0xD3, 10}, {0xA1, 6}, {0xA5, 7}, {0xAD, 6},
                     {0xA9, 5},  {0xAF, 6},  {0xC1, 2},  {0xC2, 2}, {0x00, 15}};
    int total = 0;
    for (const auto& c : kCommands) total += c.weight;
    int pick = draw_int(0, total - 1);
    std::uint8_t chosen = 0;
    for (const auto& c : kCommands) {
        if (pick < c.weight) {
            chosen = c.byte;
            break;
        }
        pick -= c.weight;
    }
    std::array<std::uint8_t, 3> bytes{};
    std::size_t length = 0;
    if (chosen == 0) {  // garbage: one to three bytes of anything
        length = static_cast<std::size_t>(draw_int(1, 3));
        for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(rng_());
    } else {
        bytes[length++] = chosen;
        if (chance(10)) bytes[length++] = static_cast<std::uint8_t>(rng_());  // the firmware reads the first byte only
    }
    std::vector<std::uint8_t> payload(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    ++result_.commands_sent;
    // The attempt still counts in commands_sent, so it has to be entered under lost here: no
    // packet goes out, and take_records() will not see one.
    if (rover_.ground.transmitting()) {
        ++result_.lost["the ground station was still sending the one before"];
    } else {
        std::string reason;
        // This is the state at the packet's start, only a likely reason. Whether the packet was
        // lost is decided by its uplink record, and the reason is dropped if it was delivered
        // after all.
        switch (rover_.radio.state()) {
        case sim::RadioModule::State::receiving: break;
        case sim::RadioModule::State::transmitting: reason = "the module was transmitting"; break;
        case sim::RadioModule::State::booting: reason = "the module was restarting"; break;
        case sim::RadioModule::State::idle: reason = "the module was between operations"; break;
        }
        if (silent_ && reason.empty()) reason = "the module was silenced";
        send_reasons_[now()] = reason;
        rover_.ground.send(payload);
    }
    rover_.chip.sched.after(draw(1500 * kMillisecond, 12 * kSecond), [this] { command(); });
}

// Faults of the radio and its line: resets, silences, noise bytes, stray lines.
void Soak::fault() {
    Time next = draw(20 * kSecond, 120 * kSecond);
    int kind = draw_int(0, 99);
    // With silences off, their share is redrawn among noise and stray lines, so module resets keep
    // their 25 percent. The extra draw shifts the random sequence, so the same seed gives
    // different traffic with and without silences.
    if (!config_.silences && kind >= 25 && kind < 45) kind = draw_int(45, 99);
    ++result_.faults_injected;
    if (kind < 25) {
        rover_.radio.boot();
        // The checker excuses a disobeyed command near a fault, so the span given has to cover the
        // whole restart.
        checker_.radio_fault(now(), now() + sim::RadioModule::kBootTime, "module resets");
    } else if (kind < 45) {
        Time length = draw(1 * kSecond, 10 * kSecond);
        silent_ = true;
        rover_.radio.set_silent(true);
        rover_.chip.sched.after(length, [this] {
            silent_ = false;
            rover_.radio.set_silent(false);
        });
        checker_.radio_fault(now(), now() + length, "silences");
        // The next fault must not come before the silence has been lifted. With the present ranges
        // it cannot: the wait is at least 20 s, the silence at most 10 s.
        next = std::max(next, length + kSecond);
    } else if (kind < 75) {
        std::vector<std::uint8_t> noise(static_cast<std::size_t>(draw_int(1, 16)));
        for (auto& b : noise) b = static_cast<std::uint8_t>(rng_());
        rover_.radio.send_raw_bytes(noise);
        checker_.radio_fault(now(), now() + kLineFaultSpan, "noise bytes on the line");
    } else {
        std::string line(static_cast<std::size_t>(draw_int(1, 40)), ' ');
        // Printable characters without the space, so no line ending can split the text into
        // several lines.
        for (auto& c : line) c = static_cast<char>(draw_int(0x21, 0x7E));
        rover_.radio.send_raw_line(line);
        checker_.radio_fault(now(), now() + kLineFaultSpan, "stray lines on the line");
    }
    rover_.chip.sched.after(next, [this] { fault(); });
}

// Sets the receiver and the mirrored fields together, because tell_gps() builds the expected
// report from the fields. The caller must call tell_gps() afterwards.
void Soak::new_fix() {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02d%02d.%04d", draw_int(0, 89), draw_int(0, 59), draw_int(0, 9999));
    lat_ = buf;
    std::snprintf(buf, sizeof buf, "%03d%02d.%04d", draw_int(0, 179), draw_int(0, 59), draw_int(0, 9999));
    lon_ = buf;
    ns_ = chance(50) ? 'N' : 'S';
    ew_ = chance(50) ? 'E' : 'W';
    int decimetres = chance(10) ? -draw_int(1, 999) : draw_int(0, 30000);  // 3 to 6 characters
    // The sign is printed apart because integer division loses it: -5 decimetres gives -5 / 10 =
    // 0, yet must read "-0.5".
    std::snprintf(buf, sizeof buf, "%s%d.%d", decimetres < 0 ? "-" : "", std::abs(decimetres) / 10, std::abs(decimetres) % 10);
    alt_ = buf;
    rover_.gps.set_fix(lat_, ns_, lon_, ew_, alt_);
    gps_fix_ = true;
}

// A fix counts only while the receiver is powered. One set during a power cut is kept in the
// fields and announced when the power returns.
void Soak::tell_gps() {
    if (gps_on_ && gps_fix_) {
        checker_.gps(now(), expected_payload(lat_, ns_, lon_, ew_, alt_, config_.build.payload_length(), altitude_));
    } else {
        checker_.gps(now(), std::nullopt);
    }
}

// A missing or busy range finder outranks the distance, so when both failures overlap the range
// stays NoReading until the second one ends.
void Soak::tell_range() {
    Checker::Range r = !lidar_present_ || lidar_stuck_ ? Checker::Range::NoReading
                       : distance_ < 100              ? Checker::Range::Obstacle
                                                      : Checker::Range::Clear;
    // Only changes are passed on. The checker judges a span of time only if no new range began
    // within it, so repeating Clear when the distance goes from 250 to 300 would make it skip
    // checks. The first call always reports, as told_range_ is still empty.
    if (told_range_ != r) checker_.range(now(), r);
    told_range_ = r;
}

// The world around the rover: obstacles, range-finder failures, fixes and their loss.
void Soak::world() {
    int kind = draw_int(0, 99);
    // Counts the draws, including those that change nothing because the range finder or the
    // receiver is already out.
    ++result_.world_changes;
    if (kind < 45) {
        // Half the distances fall below 100, the limit at which tell_range() speaks of an
        // obstacle.
        distance_ = chance(50) ? draw_int(10, 99) : draw_int(100, 800);
        rover_.lidar.set_distance(distance_);
        tell_range();
    } else if (kind < 53) {
        // Without this test a second outage could start during the first, and the first one's
        // timer would end it early.
        if (lidar_present_) {  // the range finder drops off the bus for a while
            lidar_present_ = false;
            rover_.lidar.set_present(false);
            tell_range();
            rover_.chip.sched.after(draw(2 * kSecond, 40 * kSecond), [this] {
                lidar_present_ = true;
                rover_.lidar.set_present(true);
                tell_range();
            });
        }
    } else if (kind < 57) {
        if (!lidar_stuck_) {  // or stays busy for a while
            lidar_stuck_ = true;
            rover_.lidar.set_stuck_busy(true);
            tell_range();
            rover_.chip.sched.after(draw(1 * kSecond, 20 * kSecond), [this] {
                lidar_stuck_ = false;
                rover_.lidar.set_stuck_busy(false);
                tell_range();
            });
        }
    } else if (kind < 82) {
        new_fix();
        tell_gps();
    } else if (kind < 90) {
        rover_.gps.set_no_fix(chance(50));
        // Stays false until new_fix() runs; switching the receiver off and on does not bring the
        // fix back.
        gps_fix_ = false;
        tell_gps();
    } else if (gps_on_) {
        rover_.gps.power_off();
        gps_on_ = false;
        tell_gps();
        rover_.chip.sched.after(draw(2 * kSecond, 20 * kSecond), [this] {
            rover_.gps.power_on();
            gps_on_ = true;
            tell_gps();
        });
    }
    rover_.chip.sched.after(draw(3 * kSecond, 30 * kSecond), [this] { world(); });
}

// A motion counts once it has held kTransient: a motion function preempted half-way by the
// radio's receive handler passes through a mixed state for microseconds.
constexpr Time kTransient = 100 * kMicrosecond;

// t is when the motion began, not when it proved lasting. Dropping a short state can leave the
// same motion on both sides of it, and the comparison keeps that from being reported twice.
void Soak::commit_motion(Time t, Motion m) {
    if (m == committed_motion_) return;
    committed_motion_ = m;
    checker_.motion(t, m);
}

// Runs at every pause. All records must be read before they are forgotten below, and everything
// must reach the checker before settle(), which sorts by time and then judges what is due; a
// record handed over later would miss checks already made.
void Soak::take_records() {
    if (config_.at_pause) config_.at_pause(rover_);
    for (const auto& u : rover_.ground.uplinks()) {
        auto reason = send_reasons_.find(u.packet.start);
        // Copied first, because erasing the entry ends the life of the string it holds.
        std::string why = reason != send_reasons_.end() ? reason->second : std::string();
        if (reason != send_reasons_.end()) send_reasons_.erase(reason);
        if (u.delivered) {
            checker_.delivered(u.packet.end, u.packet.payload);
        } else {
            ++result_.lost[why.empty() ? "the module left reception during the packet" : why];
        }
    }
    for (const auto& mc : rover_.motors.settled_motions()) {
        if (mc.time <= last_motion_) continue;
        last_motion_ = mc.time;
        // A motion's length is known once the next begins. With Left at 50000 µs, Forward at 50040
        // and Off at 50900, Left lasted 40 µs and is dropped, Forward lasted 860 µs and is
        // committed with time 50040, and Off is held.
        if (held_motion_ && mc.time - held_motion_->time >= kTransient) commit_motion(held_motion_->time, held_motion_->motion);
        held_motion_ = mc;
    }
    // The last motion has no successor to end it, so it is measured against the present. If it is
    // still too young it waits for the next pause.
    if (held_motion_ && now() - held_motion_->time >= kTransient) {
        commit_motion(held_motion_->time, held_motion_->motion);
        held_motion_.reset();
    }
    for (const auto& f : rover_.servo.frames()) {
        if (f.rise <= last_rise_) continue;
        last_rise_ = f.rise;
        checker_.servo_frame(f.rise, f.width);
    }
    const auto& faults = rover_.chip.faults.all();
    // This list is not cleared here, so the index goes on from the last pause.
    for (; chip_faults_seen_ < faults.size(); ++chip_faults_seen_) {
        const auto& f = faults[chip_faults_seen_];
        char buf[96];
        std::snprintf(buf, sizeof buf, "chip fault: %s of 0x%08X (%s)", f.write ? "write" : "read", f.address, f.what.c_str());
        checker_.violation(f.time, buf);
    }
    // Reception is sampled once per pause, so the slice sets how finely the checker sees the
    // module's return.
    checker_.listening(now(), rover_.radio.receiving());
    // What nobody reads again goes, so memory stays flat.
    rover_.ground.forget_records();
    rover_.forget_device_records();
    for (const auto& report : rover_.console_reports()) {
        if (report.obstacle_check()) checker_.obstacle_check(report.time);
    }
    rover_.forget_console_reports();
    if (config_.trace) {
        for (const auto& e : rover_.timeline.entries()) {
            // Both ends are included. Entries outside the span are discarded with the rest, so
            // they cannot be printed later.
            if (e.time < config_.trace_from || e.time > config_.trace_to) continue;
            std::fputs(sim::util::timeline_line(e.time, e.source, e.text).c_str(), config_.trace);
        }
    }
    rover_.timeline.clear();
    (void)rover_.take_console();
    (void)rover_.take_radio_tx();
    // Frames end within 2 ms of their rise, motions count kTransient after they began.
    checker_.settle(now() - 5 * kMillisecond);
}

// The observers are installed and the starting range and fix announced before time moves, so the
// checker knows the state of the world from time 0.
Result Soak::run() {
    auto& sched = rover_.chip.sched;
    rover_.ground.on_packet = [this](const sim::AirPacket& p) { checker_.report(now(), p.payload); };
    rover_.chip.ports.observe([this](sim::Port port, std::uint32_t, std::uint32_t) {
        if (port != sim::Port::B && port != sim::Port::E && port != sim::Port::F) return;
        const auto& ports = rover_.chip.ports;
        for (int m = 0; m < sim::kMotorCount; ++m) {
            const auto& lines = sim::Motors::kLines[static_cast<std::size_t>(m)];
            bool both = ports.pin(lines.forward.port, lines.forward.bit) && ports.pin(lines.backward.port, lines.backward.bit);
            if (both && !both_high_[static_cast<std::size_t>(m)]) {
                checker_.violation(now(), std::string("motor ") + sim::motor_name(static_cast<sim::Motor>(m)) +
                                              ": both direction lines high");
            }
            both_high_[static_cast<std::size_t>(m)] = both;
        }
        bool re0 = ports.pin(sim::Port::E, 0), re1 = ports.pin(sim::Port::E, 1);
        // Only changes are sent on; both pins are taken to start low.
        if (re0 != pin_re0_) checker_.pin(now(), "RE0", re0);
        if (re1 != pin_re1_) checker_.pin(now(), "RE1", re1);
        pin_re0_ = re0;
        pin_re1_ = re1;
    });

    // The bench at power-up: the module starts, the way is clear, the receiver has its fix.
    rover_.lidar.set_distance(distance_);
    tell_range();
    tell_gps();
    sched.at(0, [this] { rover_.radio.boot(); });
    sched.at(draw(2 * kSecond, 5 * kSecond), [this] { command(); });
    sched.at(draw(20 * kSecond, 60 * kSecond), [this] { fault(); });
    sched.at(draw(3 * kSecond, 10 * kSecond), [this] { world(); });

    const Time end = config_.duration;
    for (Time p = config_.slice;; p += config_.slice) {
        // The last slice is cut to fit: 250 ms in slices of 100 ms pauses at 100, 200 and 250.
        Time t = std::min(p, end);
        rover_.run_slice_until(t);
        take_records();
        // Tested after the records are taken, so what happened up to the halt is still judged.
        if (rover_.engine().halted()) {
            checker_.violation(now(), "the firmware halted: " + rover_.engine().halt_reason());
            break;
        }
        if (t >= end) break;
    }
    // Settles right up to the end and judges the command still open, so the outcomes may be copied
    // only after this.
    checker_.finish(now());
    result_.simulated = now();
    result_.checked = checker_.outcomes();
    return result_;
}

}  // namespace

Result run_soak(const Config& config) {
    // With a slice of zero the loop in run() would never advance.
    if (config.slice <= 0 || config.duration <= 0) throw std::invalid_argument("a soak needs a duration and a slice");
    Soak soak(config);
    return soak.run();
}

std::string format_result(const Config& config, const Result& r) {
    const auto& c = r.checked;
    char line[512];
    std::snprintf(line, sizeof line,
                  "rover-soak: %.3f h, %s on %s, seed %llu: commands %lld sent / %lld delivered / %lld obeyed, "
                  "%lld reports, %lld faults, %lld violations\n",
                  sim::to_seconds(r.simulated) / 3600.0, config.build.name().c_str(), sim::engine_name(config.engine),
                  static_cast<unsigned long long>(config.seed), static_cast<long long>(r.commands_sent),
                  static_cast<long long>(c.delivered), static_cast<long long>(c.obeyed),
                  static_cast<long long>(c.reports), static_cast<long long>(r.faults_injected),
                  static_cast<long long>(c.violation_count));
    std::string out = line;
    auto list = [&out](const char* title, const std::map<std::string, std::int64_t>& counts) {
        if (counts.empty()) return;
        out += std::string("  ") + title + ":\n";
        for (const auto& [why, n] : counts) out += "    " + std::to_string(n) + "  " + why + "\n";
    };
    list("sent, not delivered", r.lost);
    list("delivered, not counted as obeyed", c.not_obeyed);
    for (const auto& which : c.not_obeyed_commands) out += "      " + which + "\n";
    list("notes", c.notes);
    for (const auto& v : c.violations) out += "  violation: " + v + "\n";
    // The checker counts every violation but keeps the text of a limited number; if 50 of 60 were
    // kept, this line reports 10 more.
    if (c.violation_count > static_cast<std::int64_t>(c.violations.size())) {
        out += "  ... and " + std::to_string(c.violation_count - static_cast<std::int64_t>(c.violations.size())) +
               " more violations\n";
    }
    return out;
}

}  // namespace soak
