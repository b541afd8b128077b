// The serial device multiplexer's selection routines on the virtual rover: the pin writes of
// setGPS and setBLE1/2/3 (one SET or CLR write per pin, in order), the codes the multiplexer
// passes through on the way, and the other pins of ports B and D left alone.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "support/addresses.h"
#include "support/fixtures.h"
#include "world/rover.h"

namespace {

using sim::kMillisecond;
using sim::kNanosecond;
using sim::Port;
using sim::Rover;

namespace map = sim::regmap;
using support::reg::kClr;
using support::reg::kSet;
using support::reg::port;
constexpr std::uint32_t kLatB = port(Port::B, map::ports::LAT), kLatBClr = kLatB + kClr, kLatBSet = kLatB + kSet;
constexpr std::uint32_t kLatD = port(Port::D, map::ports::LAT), kLatDClr = kLatD + kClr;
constexpr std::uint32_t kRb6 = 1u << 6, kRb7 = 1u << 7, kRb9 = 1u << 9, kRd0 = 1u << 0;
// One SFR write on the host engine: 4 system clocks.
constexpr sim::Time kOneWrite = 50 * kNanosecond;

// Latch patterns the routines must leave alone (apart from their own pins): RB3 and RB4 are
// motor lines the timer handlers drive on the same port.
constexpr std::uint32_t kOtherB = 0xA41Du;  // bits 0, 2, 3, 4, 10, 13, 15
constexpr std::uint32_t kOtherD = 0x0F0Cu;  // bits 2, 3, 8 to 11

struct Write {
    std::uint32_t addr;
    std::uint32_t value;
    bool operator==(const Write&) const = default;
};

struct Route {
    int code;
    std::string device;
    bool operator==(const Route&) const = default;
};

void PrintTo(const Route& r, std::ostream* os) { *os << r.code << " " << r.device; }

void PrintTo(const Write& w, std::ostream* os) { *os << std::hex << "0x" << w.addr << " <- 0x" << w.value; }

bool is_port_b_or_d(std::uint32_t addr) {
    // TRIS, PORT and LAT of the two ports, with their companions.
    return (addr >= port(Port::B, map::ports::TRIS) && addr < port(Port::B, map::ports::ODC)) ||
           (addr >= port(Port::D, map::ports::TRIS) && addr < port(Port::D, map::ports::ODC));
}

// A rover past start-up (setGPS done) whose ports B and D carry the given latch patterns.
class Selection : public ::testing::Test {
protected:
    Selection() { rover.run_until(100 * kMillisecond); }

    void preset(std::uint32_t latb, std::uint32_t latd) {
        rover.chip.bus.write(kLatB, latb);
        rover.chip.bus.write(kLatD, latd);
    }

    // Calls a selection routine and returns its writes to the registers of ports B and D.
    std::vector<Write> call(const std::string& routine) {
        std::vector<Write> writes;
        rover.chip.bus.write_observer = [&](std::uint32_t addr, std::uint32_t value) {
            if (is_port_b_or_d(addr)) writes.push_back({addr, value});
        };
        EXPECT_TRUE(rover.engine().call(routine)) << routine;
        rover.chip.bus.write_observer = nullptr;
        return writes;
    }

    // What the multiplexer connected, change by change, from history entry `from` on.
    std::vector<Route> routes_since(std::size_t from) const {
        std::vector<Route> routes;
        const auto& h = rover.mux.routing_history();
        for (std::size_t i = from; i < h.size(); ++i) routes.push_back({h[i].code, h[i].device});
        return routes;
    }

    Rover rover{sim::host_engine};
};

TEST(MultiplexerStartUp, SetGpsPassesThroughCode01ForOneWriteOnItsWayFrom00To11) {
    Rover rover{sim::host_engine};
    rover.run_until(100 * kMillisecond);
    const auto& h = rover.mux.routing_history();
    ASSERT_EQ(h.size(), 3u);
    EXPECT_EQ(h[0].code, 0) << "power-up: all of LATB low";
    EXPECT_EQ(h[1].code, 1);
    EXPECT_EQ(h[1].device, "ble2");
    EXPECT_EQ(h[2].code, 3);
    EXPECT_EQ(h[2].device, "gps");
    // RB6 then RB7, two consecutive single writes.
    EXPECT_EQ(h[2].time - h[1].time, kOneWrite);
    EXPECT_TRUE(rover.chip.ports.pin(Port::B, 9));
    EXPECT_FALSE(rover.chip.ports.pin(Port::D, 0));
}

TEST_F(Selection, SetGpsWritesRb9Rd0Rb6Rb7OnceEachAndKeepsEveryOtherBit) {
    call("setBLE1");
    preset(kOtherB | kRb9, kOtherD | kRd0);
    const std::size_t before = rover.mux.routing_history().size();
    std::vector<Write> writes = call("setGPS");
    EXPECT_EQ(writes, (std::vector<Write>{{kLatBSet, kRb9}, {kLatDClr, kRd0}, {kLatBSet, kRb6}, {kLatBSet, kRb7}}));
    EXPECT_EQ(rover.chip.ports.lat(Port::B), kOtherB | kRb9 | kRb6 | kRb7);
    EXPECT_EQ(rover.chip.ports.lat(Port::D), kOtherD);
    // RD0 low connects module 1 (code 00); then through 01 to 11.
    EXPECT_EQ(routes_since(before), (std::vector<Route>{{0, "ble1"}, {1, "ble2"}, {3, "gps"}}));
}

struct BleCase {
    const char* routine;
    std::uint32_t rb6_write;  // LATBSET or LATBCLR
    std::uint32_t rb7_write;
    int code;
    // What the multiplexer connects, change by change, starting from code 11 with RD0 high.
    std::vector<Route> path_from_gps;
};

class BleSelection : public Selection, public ::testing::WithParamInterface<BleCase> {};

TEST_P(BleSelection, GivesItsCodeWithRb9HighAndRd0LowAndTouchesNothingElse) {
    const BleCase& c = GetParam();
    preset(kOtherB | kRb6 | kRb7 | kRb9, kOtherD | kRd0);
    const std::size_t before = rover.mux.routing_history().size();
    std::vector<Write> writes = call(c.routine);
    EXPECT_EQ(writes, (std::vector<Write>{{kLatDClr, kRd0}, {c.rb6_write, kRb6}, {c.rb7_write, kRb7}}));
    const std::uint32_t select = static_cast<std::uint32_t>(c.code) << 6;
    EXPECT_EQ(rover.chip.ports.lat(Port::B), kOtherB | kRb9 | select);
    EXPECT_EQ(rover.chip.ports.lat(Port::D), kOtherD);
    EXPECT_EQ(rover.mux.select_code(), c.code);
    EXPECT_EQ(routes_since(before), c.path_from_gps);
}

TEST_P(BleSelection, CalledASecondTimeChangesNoPinAndNoRouting) {
    const BleCase& c = GetParam();
    call(c.routine);
    const std::uint32_t latb = rover.chip.ports.lat(Port::B), latd = rover.chip.ports.lat(Port::D);
    const std::size_t routings = rover.mux.routing_history().size();
    int pin_changes = 0;
    rover.chip.ports.observe([&](Port p, std::uint32_t before, std::uint32_t after) {
        if ((p == Port::B || p == Port::D) && before != after) ++pin_changes;
    });
    std::vector<Write> writes = call(c.routine);
    EXPECT_EQ(writes.size(), 3u) << "the routine writes its pins again";
    EXPECT_EQ(pin_changes, 0);
    EXPECT_EQ(rover.chip.ports.lat(Port::B), latb);
    EXPECT_EQ(rover.chip.ports.lat(Port::D), latd);
    EXPECT_EQ(rover.mux.routing_history().size(), routings);
}

INSTANTIATE_TEST_SUITE_P(
    Modules, BleSelection,
    ::testing::Values(BleCase{"setBLE1", kLatBClr, kLatBClr, 0, {{3, "gps"}, {2, "ble3"}, {0, "ble1"}}},
                      BleCase{"setBLE2", kLatBSet, kLatBClr, 1, {{3, "gps"}, {1, "ble2"}}},
                      BleCase{"setBLE3", kLatBClr, kLatBSet, 2, {{3, "gps"}, {2, "ble3"}}}),
                         [](const auto& info) { return std::string(info.param.routine); });

TEST_F(Selection, SetGpsCalledTwiceChangesNothingTheSecondTime) {
    preset(kOtherB | kRb6 | kRb7 | kRb9, kOtherD);
    const std::size_t routings = rover.mux.routing_history().size();
    std::vector<Write> writes = call("setGPS");
    EXPECT_EQ(writes.size(), 4u);
    EXPECT_EQ(rover.chip.ports.lat(Port::B), kOtherB | kRb6 | kRb7 | kRb9);
    EXPECT_EQ(rover.chip.ports.lat(Port::D), kOtherD);
    EXPECT_EQ(rover.mux.routing_history().size(), routings);
}

}  // namespace
