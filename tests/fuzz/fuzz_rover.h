// What the fuzz targets share: a rover powered up from a module loaded once per process (a
// fresh power-up per input, all globals at their initial values), a reader of the input's
// bytes, the checks every target ends with, and the report of a broken invariant (printed,
// then abort(): libFuzzer saves the input that did it).
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engines/engine_factory.h"
#include "host/host_engine.h"
#include "support/addresses.h"
#include "world/duration.h"
#include "world/rover.h"

namespace fuzz {

using sim::kMicrosecond;
using sim::kMillisecond;
using sim::kSecond;
using sim::Rover;
using sim::Time;
namespace reg = support::reg;

[[noreturn]] inline void fail(const Rover* rover, const std::string& what) {
    std::fprintf(stderr, "\n==== invariant broken%s%s: %s\n", rover ? " at " : "",
                 rover ? (sim::format_time(rover->now()) + " s").c_str() : "", what.c_str());
    if (rover) {
        // ROVER_FUZZ_TIMELINE=N shows the last N entries instead (replaying a finding).
        const char* shown = std::getenv("ROVER_FUZZ_TIMELINE");
        const std::size_t n = shown ? std::strtoul(shown, nullptr, 10) : 60;
        std::fprintf(stderr, "---- timeline (last %zu entries)\n", n);
        const auto& entries = rover->timeline.entries();
        std::size_t from = entries.size() > n ? entries.size() - n : 0;
        for (std::size_t i = from; i < entries.size(); ++i) {
            std::fprintf(stderr, "%s %s %s\n", sim::format_time(entries[i].time).c_str(), entries[i].source.c_str(),
                         entries[i].text.c_str());
        }
        if (shown) {
            // And the exact bytes to and from the radio module's UART, control bytes escaped.
            std::string bytes;
            for (unsigned char c : rover->radio_tx()) {
                char esc[8];
                std::snprintf(esc, sizeof esc, c >= 0x20 && c < 0x7F ? "%c" : "\\x%02X", c);
                bytes += esc;
            }
            std::fprintf(stderr, "---- UART2 bytes the rover sent\n%s\n", bytes.c_str());
        }
    }
    std::abort();
}

// A power-up of `build` from its module, loaded on first use and kept for the process.
inline std::unique_ptr<Rover> power_up(const sim::FirmwareBuild& build = {}) {
    static std::map<std::string, std::unique_ptr<sim::HostModule>> modules;
    auto& module = modules[build.name()];
    if (!module) module = std::make_unique<sim::HostModule>(sim::host_module_path(build));
    sim::HostModule* m = module.get();
    return std::make_unique<Rover>(
        [m](sim::Chip& chip, const sim::FirmwareBuild&) { return std::make_unique<sim::HostEngine>(chip, *m); },
        build);
}

// The input, read front to back; past its end every read gives 0.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::vector<std::uint8_t> bytes(std::size_t n) {
        std::vector<std::uint8_t> out;
        while (n-- > 0 && pos_ < size_) out.push_back(data_[pos_++]);
        return out;
    }
    std::uint16_t u16() { return static_cast<std::uint16_t>(byte() | (byte() << 8)); }
    std::uint32_t u32() { return u16() | (static_cast<std::uint32_t>(u16()) << 16); }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// The rover's own safety and the bench's: no motor ever had both lines high, the chip met no
// access it does not model, the firmware did not stop.
inline void check_board(const Rover& rover) {
    if (!rover.motors.faults().empty()) {
        const auto& f = rover.motors.faults().front();
        fail(&rover, std::string("motor ") + sim::motor_name(f.motor) + " had both lines high at " +
                         sim::format_time(f.time) + " s");
    }
    if (!rover.chip.faults.all().empty()) {
        fail(&rover, "chip fault: " + sim::describe(rover.chip.faults.all().front()));
    }
    if (rover.engine().halted()) fail(&rover, "the firmware stopped: " + rover.engine().halt_reason());
}

// Sends `byte` from the ground station until the rover's radio module hands it to the rover
// (a reception line carrying it), for at most `limit` of simulated time; returns when that line
// began. A packet is sent only while the module is in a receive window: one begun outside it is
// lost unheard and the firmware never learns of it, so waiting for the window changes nothing
// the rover sees and spares the lost packet's airtime (0.8 s) before the next try. `waiting`,
// if given, is called before every try (a target's way of moving the link on meanwhile).
inline Time deliver(Rover& rover, std::uint8_t byte, Time limit, const std::function<void()>& waiting = {}) {
    static const char* digits = "0123456789ABCDEF";
    const std::string line = std::string("radio -> rover: radio_rx  ") + digits[byte >> 4] + digits[byte & 15];
    const Time start = rover.now();
    std::size_t seen = rover.timeline.entries().size();
    while (rover.now() < start + limit) {
        if (waiting) waiting();
        if (!rover.ground.transmitting() && rover.radio.receiving()) rover.ground.send({byte});
        Time until = rover.now() + 20 * kMillisecond;
        rover.run_until(until);
        const auto& entries = rover.timeline.entries();
        for (; seen < entries.size(); ++seen) {
            if (entries[seen].source == "radio" && entries[seen].text.rfind(line, 0) == 0) return entries[seen].time;
        }
    }
    fail(&rover, std::string("command ") + digits[byte >> 4] + digits[byte & 15] + " never reached the rover in " +
                     sim::format_time(limit) + " s");
}

// The settled motion at the end of the run so far.
inline sim::Motion motion_now(const Rover& rover) { return rover.motors.motion(); }

// The rover obeys a D3 and then a D1 from the ground, whatever came before: D3 stops the motors
// and Timers 4 and 5 within 50 ms of its reception line; D1 starts the timed drive (Timer 4 on
// with a period of 60000 ticks) with all four motors forward, whatever a deploy drive left in
// SLOW_MOTOR.
inline void check_obeys_d3_then_d1(Rover& rover, Time limit = 40 * kSecond, const std::function<void()>& waiting = {}) {
    Time d3 = deliver(rover, 0xD3, limit, waiting);
    rover.run_until(std::max(rover.now(), d3 + 50 * kMillisecond));
    if (motion_now(rover) != sim::Motion::Off) {
        fail(&rover, std::string("after D3 the motors are ") + sim::motion_name(motion_now(rover)));
    }
    if (rover.chip.bus.peek(reg::timer_con(4)) & reg::kOn) fail(&rover, "after D3 Timer 4 still runs");
    if (rover.chip.bus.peek(reg::timer_con(5)) & reg::kOn) fail(&rover, "after D3 Timer 5 still runs");

    Time d1 = deliver(rover, 0xD1, limit, waiting);
    rover.run_until(std::max(rover.now(), d1 + 50 * kMillisecond));
    if (!(rover.chip.bus.peek(reg::timer_con(4)) & reg::kOn)) fail(&rover, "after D1 Timer 4 is off");
    if (rover.chip.bus.peek(reg::timer(4, reg::kPrOffset)) != 60000) fail(&rover, "after D1 PR4 is not 60000");
    if (motion_now(rover) != sim::Motion::Forward) {
        fail(&rover, std::string("after D1 the motors are ") + sim::motion_name(motion_now(rover)) + ", not forward");
    }
    check_board(rover);
}

}  // namespace fuzz
