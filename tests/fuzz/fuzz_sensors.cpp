// Sensors: the I2C devices' values at their extremes, devices absent, stuck or slow, while the
// firmware reads them. The input is a list of steps, each chosen by its first byte:
//   0x00-0x0F  lidar: distance (any int), measurement time (0..65535 us), stuck busy, present
//   0x10-0x1F  accelerometer: raw X, Y, Z (any 16 bits), never ready, present
//   0x20-0x2F  altimeter: altitude (+-2^31 / 16 m), pressure, temperature, a register that
//              refuses writes (count or forever), present
//   0x30-0x3F  readLidar, as the deploy drive calls it
//   0x40-0x4F  initializeGAM then readGAM
//   0x50-0x5F  initializeAlt then readAlt
//   0x60-0x6F  the deploy drive (D2) from the ground, its lidar checks every 16 ms (once)
//   other      a pause of 1..64 x 2 ms
// The routines are called only while the deploy drive's timer is off (else the step pauses);
// the steps end after 0.8 s of simulated time.
// Checked: a distance printed is the lidar's distance; a readGAM ends in one of its outcomes
// (no answer, no new sample, or the three axes, each the raw value's reading); an altitude
// printed is the altimeter's output registers read as the firmware's conversion gives them;
// no motor had both lines high, the chip saw no unmodelled access, the rover obeys D3 and D1.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_rover.h"

namespace {

using namespace fuzz;

constexpr std::size_t kMaxSteps = 12;

bool contains(const std::string& s, const std::string& what) { return s.find(what) != std::string::npos; }

// The firmware's reading of one axis (2 g full scale, sign and magnitude), as printed by %f.
std::string axis_text(std::uint16_t raw) {
    float value = static_cast<float>(raw & 0x7FFF) * 2.0f / 32767.0f;
    if (raw & 0x8000) value = -value;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", static_cast<double>(value));
    return buf;
}

// The firmware's conversion of the altimeter's OUT_P bytes (altimeter mode: signed metres in
// the first two, 1/256 m in the third), as printed by %f.
std::string altitude_text(int msb, int csb, int lsb) {
    float total = static_cast<float>((msb << 8) | csb);
    float low = static_cast<float>(lsb);
    for (int i = 0; i < 8; ++i) low = low / 2.0f;
    float value = msb >= 128 ? (total - 65536.0f) + low : total + low;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", static_cast<double>(value));
    return buf;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto rover = power_up();
    Rover& r = *rover;
    r.gps.power_off();
    r.radio.boot();
    r.run_until(200 * kMillisecond);
    std::uint16_t accel_raw[3] = {0, 0, 0};
    bool accel_raw_set = false;

    Input in(data, size);
    // The deploy drive reads the lidar every 16 ms for as long as it runs: one per input, and
    // the input's part of the run held to 0.8 s of simulated time.
    bool deployed = false;
    const Time input_end = r.now() + 800 * kMillisecond;
    for (std::size_t step = 0; step < kMaxSteps && !in.empty() && r.now() < input_end; ++step) {
        std::uint8_t op = in.byte();
        const std::size_t mark = r.console().size();
        // The routines are called as the bus's only user: not while the deploy drive's timer
        // runs, whose handler reads the lidar on the same bus (and prints in between).
        const bool bus_busy = r.chip.bus.peek(reg::timer_con(4)) & reg::kOn;
        if ((bus_busy && op >= 0x30 && op < 0x60) || (deployed && op >= 0x60 && op < 0x70)) op = 0xC0;
        switch (op >> 4) {
        case 0x0: {
            r.lidar.set_distance(static_cast<int>(in.u32()));
            r.lidar.set_measurement_time(in.u16() * kMicrosecond);
            r.lidar.set_stuck_busy(op & 1);
            r.lidar.set_present(!(op & 2));
            break;
        }
        case 0x1: {
            for (auto& a : accel_raw) a = in.u16();
            r.accelerometer.set_raw(accel_raw[0], accel_raw[1], accel_raw[2]);
            accel_raw_set = true;
            r.accelerometer.set_never_ready(op & 1);
            r.accelerometer.set_present(!(op & 2));
            break;
        }
        case 0x2: {
            r.altimeter.set_altitude(static_cast<std::int32_t>(in.u32()) / 16.0);
            r.altimeter.set_pressure(in.u32() / 4.0);
            r.altimeter.set_temperature(static_cast<std::int16_t>(in.u16()) / 256.0);
            const std::uint8_t reg = in.byte(), count = in.byte();
            if (op & 1) r.altimeter.set_refuse_writes(reg, count == 0xFF ? sim::Altimeter::kForever : count % 8);
            r.altimeter.set_present(!(op & 2));
            break;
        }
        case 0x3: {
            r.engine().call("readLidar");
            const std::string out = r.console().substr(mark);
            const std::string prefix = "Current distance from target is ";
            for (auto p = out.find(prefix); p != std::string::npos; p = out.find(prefix, p + 1)) {
                const std::string expected = prefix + std::to_string(r.lidar.distance()) + " cm";
                if (out.compare(p, expected.size(), expected) != 0 || !r.lidar.present()) {
                    fail(&r, "readLidar printed \"" + out.substr(p, 48) + "\"; the lidar holds " +
                                 std::to_string(r.lidar.distance()) + " cm");
                }
            }
            break;
        }
        case 0x4: {
            r.engine().call("initializeGAM");
            const std::size_t read_mark = r.console().size();
            r.engine().call("readGAM");
            const std::string out = r.console().substr(read_mark);
            const bool silent = contains(out, "Accelerometer did not answer");
            const bool no_sample = contains(out, "Accelerometer has no new sample");
            const bool axes = contains(out, "the acceleration in the x direction is ");
            if (silent + no_sample > 1 || (axes && (silent || no_sample))) {
                fail(&r, "readGAM printed more than one outcome: \"" + out + "\"");
            }
            if (axes && accel_raw_set) {
                const char* names[3] = {"x", "y", "z"};
                for (int i = 0; i < 3; ++i) {
                    const std::string line = std::string("the acceleration in the ") + names[i] + " direction is " +
                                             axis_text(accel_raw[i]) + " ";
                    if (!contains(out, line)) fail(&r, "readGAM printed \"" + out + "\", expected \"" + line + "\"");
                }
            }
            break;
        }
        case 0x5: {
            r.engine().call("initializeAlt");
            const std::size_t read_mark = r.console().size();
            int before[3], after[3];
            for (int i = 0; i < 3; ++i) before[i] = r.altimeter.peek_register(static_cast<std::uint8_t>(1 + i));
            r.engine().call("readAlt");
            for (int i = 0; i < 3; ++i) after[i] = r.altimeter.peek_register(static_cast<std::uint8_t>(1 + i));
            const std::string out = r.console().substr(read_mark);
            const std::string prefix = "Current Altitude = ";
            auto p = out.find(prefix);
            const bool same_sample = before[0] == after[0] && before[1] == after[1] && before[2] == after[2];
            if (p != std::string::npos && same_sample) {
                const std::string expected = prefix + altitude_text(after[0], after[1], after[2]) + " meters";
                if (out.compare(p, expected.size(), expected) != 0) {
                    fail(&r, "readAlt printed \"" + out.substr(p, 60) + "\", the registers give \"" + expected + "\"");
                }
            }
            if (p == std::string::npos && !contains(out, "Altimeter did not answer")) {
                fail(&r, "readAlt printed neither an altitude nor that the altimeter did not answer: \"" + out + "\"");
            }
            break;
        }
        case 0x6:
            deployed = true;
            deliver(r, 0xD2, 3 * kSecond);
            r.run_for(100 * kMillisecond);
            break;
        default:
            r.run_for(((op & 0x3F) + 1) * 2 * kMillisecond);
            break;
        }
        check_board(r);
    }
    check_obeys_d3_then_d1(r);
    return 0;
}
