// The same scenarios on both engines: the host build of the firmware and its cross-built image
// on the emulated core must send the same console and radio bytes, deliver the same packets
// to the ground station, and produce the same motor motions and servo widths, at times that
// differ only as instruction-level execution explains (kTolerance below).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "emu_guard.h"
#include "support/addresses.h"
#include "support/fixtures.h"
#include "world/demonstration.h"

namespace {

using support::kSecond;
using sim::EngineKind;
using sim::FirmwareBuild;
using sim::Time;

// The host engine charges 4 system clocks per register access and nothing for the code in
// between; the emulator charges one clock (12.5 ns) per instruction. Between a stimulus (a
// radio line, a timer period) and its effect (a pin, a byte) the firmware runs at most a few
// thousand instructions more than the host engine accounts for: measured up to 0.11 ms on the
// built-in demonstration. Effects that hardware timing alone sets (UART bytes once started,
// timer periods) carry that offset forward unchanged, so it does not accumulate.
constexpr Time kTolerance = 500 * support::kMicrosecond;
using support::reg::kOc2rs;  // OC2RS, the servo width the firmware writes
// A routine that changes motion writes the motor lines one at a time; between two writes the
// lines pass through a mixed state. On the host that lasts a few register accesses (under the
// board's 1 us settle time), on the emulator the instructions between the writes (about
// 1.8 us): such passages are not motions of the rover, and are left out of the comparison.
constexpr Time kPassage = 50 * support::kMicrosecond;

struct Trace {
    std::string console, radio;
    std::vector<sim::AirPacket> ground;
    std::vector<sim::Motors::MotionChange> motions;
    std::vector<sim::Servo::Frame> frames;
    std::vector<Time> width_writes;  // OC2RS writes
    std::vector<sim::HandlerEvent> handlers;
    std::string halt;
};

struct Case {
    const char* name;
    const char* variant;
    const char* link;
    std::string scenario;
    Time until;
    std::size_t min_ground_packets;
    std::size_t min_motions;
};

// The motions that held at least kPassage, consecutive repeats merged.
std::vector<sim::Motors::MotionChange> steady(const std::vector<sim::Motors::MotionChange>& all) {
    std::vector<sim::Motors::MotionChange> out;
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (i + 1 < all.size() && all[i + 1].time - all[i].time < kPassage) continue;
        if (out.empty() || out.back().motion != all[i].motion) out.push_back(all[i]);
    }
    return out;
}

// The write of OC2RS last before `t`.
Time write_before(const std::vector<Time>& writes, Time t) {
    Time last = -1;
    for (Time w : writes) {
        if (w < t) last = w;
    }
    return last;
}

Trace run(const Case& c, EngineKind kind) {
    auto r = support::scripted(c.scenario, FirmwareBuild{c.variant, c.link}, kind);
    Trace t;
    r->chip.bus.write_observer = [&](std::uint32_t addr, std::uint32_t) {
        if (addr == kOc2rs) t.width_writes.push_back(r->now());
    };
    r->engine().handler_observer = [&](const sim::HandlerEvent& e) { t.handlers.push_back(e); };
    r.run_until(c.until);
    t.console = r->console();
    t.radio = r->radio_tx();
    t.ground = r->ground.packets();
    t.motions = steady(r->motors.settled_motions());
    t.frames = r->servo.frames();
    if (r->engine().halted()) t.halt = r->engine().halt_reason();
    r->chip.bus.write_observer = nullptr;
    r->engine().handler_observer = nullptr;
    return t;
}

void PrintTo(const Case& c, std::ostream* os) { *os << c.variant << "-" << c.link << ", " << c.name; }

class EnginesAgree : public ::testing::TestWithParam<Case> {};

TEST_P(EnginesAgree, SameBytesSameMotionsSameWidths) {
    REQUIRE_EMULATED_IMAGES();
    const Case& c = GetParam();
    Trace host = run(c, EngineKind::Host);
    Trace emu = run(c, EngineKind::Emulator);
    ASSERT_EQ(host.halt, "");
    ASSERT_EQ(emu.halt, "");

    EXPECT_FALSE(host.radio.empty());
    EXPECT_EQ(emu.console, host.console);
    EXPECT_EQ(emu.radio, host.radio);

    ASSERT_GE(host.ground.size(), c.min_ground_packets);
    ASSERT_EQ(emu.ground.size(), host.ground.size());
    for (std::size_t i = 0; i < host.ground.size(); ++i) {
        EXPECT_EQ(emu.ground[i].payload, host.ground[i].payload) << "packet " << i;
        EXPECT_NEAR(emu.ground[i].end, host.ground[i].end, kTolerance) << "packet " << i;
    }

    ASSERT_GE(host.motions.size(), c.min_motions);
    ASSERT_EQ(emu.motions.size(), host.motions.size());
    for (std::size_t i = 0; i < host.motions.size(); ++i) {
        EXPECT_EQ(emu.motions[i].motion, host.motions[i].motion) << "motion " << i;
        EXPECT_NEAR(emu.motions[i].time, host.motions[i].time, kTolerance) << "motion " << i;
    }

    // Servo: every frame starts at the same time within the tolerance and has the same width,
    // except where a width write fell within the tolerance of a frame's start: then the new
    // width may begin one frame apart on the two engines.
    const std::size_t frames = std::min(host.frames.size(), emu.frames.size());
    ASSERT_GT(frames, 10u);
    EXPECT_LE(std::max(host.frames.size(), emu.frames.size()) - frames, 1u);
    int shifted = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        const auto& h = host.frames[i];
        const auto& e = emu.frames[i];
        EXPECT_NEAR(e.rise, h.rise, kTolerance) << "frame " << i;
        if (e.width == h.width) continue;
        ++shifted;
        // The write that set the width of the later of the two frames came close to its start.
        Time hw = write_before(host.width_writes, h.rise);
        Time ew = write_before(emu.width_writes, e.rise);
        bool near_start = (h.rise - hw < kTolerance) || (e.rise - ew < kTolerance);
        bool neighbour = (i > 0 && emu.frames[i - 1].width == h.width) ||
                         (i + 1 < frames && emu.frames[i + 1].width == h.width) ||
                         (i > 0 && host.frames[i - 1].width == e.width) ||
                         (i + 1 < frames && host.frames[i + 1].width == e.width);
        EXPECT_TRUE(near_start && neighbour) << "frame " << i << " at " << sim::to_seconds(h.rise) << " s: host width "
                                             << h.width << " ps, emulator " << e.width << " ps";
    }
    EXPECT_LE(shifted, static_cast<int>(frames / 20)) << "widths one frame apart only now and then";

    // Each engine's record of the run: nesting only by higher priority. On the emulator each
    // vector is entered at EBase (0x9FC01000) + 0x200 + 32 x vector as the image's start-up set
    // EBase and IntCtl, on the register set its priority has; the host calls handlers as
    // functions, at no address.
    for (const Trace* t : {&host, &emu}) {
        const bool emulated = t == &emu;
        SCOPED_TRACE(emulated ? "emulator" : "host");
        ASSERT_FALSE(t->handlers.empty());
        std::vector<int> open;
        for (const auto& ev : t->handlers) {
            if (ev.entry) {
                for (int p : open) EXPECT_GT(ev.priority, p) << "vector " << ev.vector << " at " << ev.time;
                if (emulated) {
                    EXPECT_EQ(ev.address, 0x9FC01200u + 32u * static_cast<std::uint32_t>(ev.vector));
                    // The configuration words give priority 7 (the radio's UART2) shadow set 1.
                    EXPECT_EQ(ev.register_set, ev.priority == 7 ? 1 : 0) << "vector " << ev.vector;
                } else {
                    EXPECT_FALSE(ev.address);
                    EXPECT_FALSE(ev.register_set);
                }
                open.push_back(ev.priority);
            } else {
                ASSERT_FALSE(open.empty());
                EXPECT_EQ(open.back(), ev.priority);
                open.pop_back();
            }
        }
    }
}

const std::string kBoot = "at 0s radio boot\n";
const std::string kDrives = kBoot +
                            "at 0s lidar distance 300\n"
                            "at 2s ground send D1\n"
                            "at 5s ground send D2\n"
                            "at 6.5s lidar distance 80\n"
                            "at 8s lidar distance 250\n"
                            "at 9s ground send D3\n";
const std::string kFlight = kBoot +
                            "at 0s gps fix 5129.3051 N 00007.6543 W 41.7\n"
                            "at 2s ground send AF\n";

std::vector<Case> cases() {
    std::vector<Case> all;
    for (const char* variant : {"rover_firmware", "rover_firmware_two"}) {
        all.push_back(Case{"handshake", variant, "production", kBoot, 3 * kSecond, 0, 0});
        all.push_back(Case{"handshake_debug_link", variant, "debug", kBoot, 3 * kSecond, 0, 0});
        all.push_back(Case{"drives", variant, "production", kDrives, 11 * kSecond, 0, 6});
        all.push_back(Case{"flight", variant, "production", kFlight, 6 * kSecond, 1, 0});
        all.push_back(Case{"demonstration", variant, "production", sim::kDemonstration, 60 * kSecond, 2, 6});
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, EnginesAgree, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             return std::string(info.param.variant) + "_" + info.param.name;
                         });

}  // namespace
