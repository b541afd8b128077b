// Start-up of every firmware build on the virtual rover: the console lines and their order,
// the pin set-up and its order, the interrupt configuration, and the first main-loop passes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/addresses.h"
#include "support/fixtures.h"
#include "world/rover.h"

namespace {

using support::build_name;
const std::vector<sim::FirmwareBuild>& kBuilds = support::kAllBuilds;
using sim::FirmwareBuild;
using sim::kMillisecond;
using sim::Port;
using sim::Rover;
namespace map = sim::regmap;
using support::reg::intc;
using support::reg::port;

class EveryBuild : public ::testing::TestWithParam<FirmwareBuild> {};

TEST_P(EveryBuild, PrintsTheStartUpLinesInOrder) {
    Rover rover(sim::host_engine, GetParam());
    EXPECT_FALSE(rover.engine().main_reached_at());
    rover.run_until(2 * sim::kSecond);
    // The host build has no start-up code of the chip's: main runs from power-up.
    EXPECT_EQ(rover.engine().main_reached_at(), sim::Time{0});
    const std::string expected =
        "Configure UART Complete \n\r"
        "Setup Devices Complete\n\r"
        "Configure I2C Complete\n\r"
        "\n\rvoid configure_interrupts()"
        "\r\nconfigure_timer_2()"
        "\r\nconfigure_timer_4()"
        "\r\nconfigure_timer_3()"
        "\r\nconfigure_timer_5()";
    ASSERT_GE(rover.console().size(), expected.size());
    EXPECT_EQ(rover.console().substr(0, expected.size()), expected);
}

TEST_P(EveryBuild, ConfiguresTheInterruptControllerTheSameWay) {
    Rover rover(sim::host_engine, GetParam());
    rover.run_until(100 * kMillisecond);
    auto reg = [&](std::uint32_t addr) { return rover.chip.bus.peek(addr); };
    EXPECT_TRUE(reg(intc(map::intc::INTCON)) & map::intc::INTCON_MVEC) << "INTCON.MVEC";
    // IEC0: Timers 2, 3, 4, 5 enabled.
    EXPECT_EQ(reg(intc(map::intc::IEC(0))) & 0x00111100u, 0x00111100u);
    // IEC1: UART2 receive only.
    EXPECT_EQ(reg(intc(map::intc::IEC(1))) & 0x700u, 0x200u);
    // Priorities and subpriorities: T2 5/1, T3 6/1, T4 6/1, T5 6/1, U2 7/1, U6 6/1.
    for (auto [vector, ip] : {std::pair{8, 5u}, {12, 6u}, {16, 6u}, {20, 6u}, {32, 7u}, {50, 6u}}) {
        std::uint32_t ipc = reg(intc(map::intc::IPC(map::intc::ipc_of(vector))));
        EXPECT_EQ(map::intc::IP(vector).get(ipc), ip) << "vector " << vector;
        EXPECT_EQ(map::intc::IS(vector).get(ipc), 1u) << "vector " << vector;
    }
    // UART2 and UART6: UTXISEL = 1 (all sent), URXISEL = 0 (not empty).
    for (std::uint32_t sta : {support::reg::uart(2, map::uart::STA), support::reg::uart(6, map::uart::STA)}) {
        EXPECT_EQ(map::uart::STA_UTXISEL.get(reg(sta)), 1u);
        EXPECT_EQ(map::uart::STA_URXISEL.get(reg(sta)), 0u);
    }
    // UART6 transmit and error interrupts stay off; receive is armed only by rover_firmware.
    std::uint32_t iec2 = reg(intc(map::intc::IEC(2)));
    EXPECT_EQ(iec2 & ((1u << 6) | (1u << 8)), 0u);
    EXPECT_EQ((iec2 >> 7) & 1u, GetParam().variant_two() ? 0u : 1u);
}

TEST_P(EveryBuild, SetsUpPinsWithEveryLatchWrittenBeforeItsOutputs) {
    Rover rover(sim::host_engine, GetParam());
    // Any output pin of ports B, E, F driven high before the set-up line is printed is a fault,
    // but for RF5 (U2TX), which idles high from the set-up on; so is any pin left undefined.
    std::vector<std::string> highs, undefined;
    bool setup_done = false;
    rover.chip.ports.observe([&](Port p, std::uint32_t, std::uint32_t after) {
        if (p == Port::F) after &= ~(1u << sim::kU2TxPin.bit);
        if (setup_done || after == 0) return;
        if (p == Port::B || p == Port::E || p == Port::F) highs.push_back(std::string(1, sim::port_letter(p)));
    });
    rover.chip.ports.observe_levels([&](Port p, std::uint32_t changed) {
        for (int n = 0; n < 16; ++n) {
            if (((changed >> n) & 1u) && rover.chip.ports.level(p, n) == sim::Level::Undefined) {
                undefined.push_back(sim::port_letter(p) + std::to_string(n));
            }
        }
    });
    std::vector<std::uint32_t> writes;
    rover.chip.bus.write_observer = [&](std::uint32_t addr, std::uint32_t) {
        if (!setup_done) writes.push_back(addr);
    };
    rover.chip.uart1.on_transmit = [&, previous = rover.chip.uart1.on_transmit](std::uint8_t b) {
        previous(b);
        if (rover.console().find("Setup Devices Complete") != std::string::npos) setup_done = true;
    };
    rover.run_until(50 * kMillisecond);
    ASSERT_TRUE(setup_done);
    EXPECT_TRUE(highs.empty());
    EXPECT_TRUE(undefined.empty()) << undefined.front();
    // The UART transmit pins rest high (the serial line's idle level) while the port drives
    // them; the rest of port G too; the multiplexer's enable RD0 and the servo pin RD1 low.
    EXPECT_EQ(rover.chip.ports.level(sim::kU2TxPin.port, sim::kU2TxPin.bit), sim::Level::High);
    // (RF1 aside: the main loop of rover_firmware_two raises it.)
    EXPECT_EQ(rover.chip.ports.lat(Port::F) & ~(1u << 1), 1u << sim::kU2TxPin.bit);
    EXPECT_EQ(rover.chip.ports.level(sim::kU6TxPin.port, sim::kU6TxPin.bit), sim::Level::High);
    EXPECT_EQ(rover.chip.ports.lat(Port::G), 0xFFFFu);
    EXPECT_EQ(rover.chip.ports.lat(Port::D) & 3u, 0u);
    EXPECT_EQ(rover.chip.ports.lat(Port::C), 0u);
    for (Port p : {Port::B, Port::C, Port::D, Port::E, Port::F, Port::G}) {
        EXPECT_EQ(rover.chip.ports.lat_unknown(p), 0u) << sim::port_letter(p);
    }
    EXPECT_EQ(rover.chip.ports.tris(Port::B), 0x8003u) << "RB0, RB1 (PGED1/PGEC1) left as inputs to the debugger";
    EXPECT_EQ(rover.chip.ports.tris(Port::C), 0x6000u);
    EXPECT_EQ(rover.chip.ports.tris(Port::D), 0x00F0u);
    EXPECT_EQ(rover.chip.ports.tris(Port::E), 0u);
    EXPECT_EQ(rover.chip.ports.tris(Port::F), 0u);
    EXPECT_EQ(rover.chip.ports.tris(Port::G), 0u);
    EXPECT_EQ(rover.chip.bus.peek(map::kseg1(map::adc::AD1PCFG)), 0xFFFFu) << "AD1PCFG";
    EXPECT_EQ(rover.chip.adc1.ad1pcfg(), 0xFFFFu) << "all of port B digital";
    EXPECT_EQ(rover.chip.bus.peek(map::kseg1(map::sys::DDPCON)) & map::sys::DDPCON_JTAGEN, 0u) << "DDPCON.JTAGEN";
    // Each latch is written before its port's direction register.
    auto first = [&](std::uint32_t addr) {
        for (std::size_t i = 0; i < writes.size(); ++i) {
            if (writes[i] == addr) return static_cast<long>(i);
        }
        return -1L;
    };
    for (Port p : {Port::B, Port::C, Port::D, Port::E, Port::F, Port::G}) {
        ASSERT_GE(first(port(p, map::ports::LAT)), 0) << sim::port_letter(p);
        EXPECT_LT(first(port(p, map::ports::LAT)), first(port(p, map::ports::TRIS)));
    }
}

TEST_P(EveryBuild, RoutesTheSerialPortToTheGpsReceiver) {
    Rover rover(sim::host_engine, GetParam());
    rover.run_until(100 * kMillisecond);
    std::uint32_t b = rover.chip.ports.lat(Port::B);
    EXPECT_EQ(b & ((1u << 6) | (1u << 7) | (1u << 9)), (1u << 6) | (1u << 7) | (1u << 9));
    EXPECT_EQ(rover.chip.ports.lat(Port::D) & 1u, 0u);
}

INSTANTIATE_TEST_SUITE_P(Builds, EveryBuild, ::testing::ValuesIn(kBuilds), build_name);

TEST(StartUp, RoverFirmwareTwoRaisesRf1OnTheFirstMainLoopPass) {
    Rover rover(sim::host_engine, {"rover_firmware_two", "production"});
    sim::Time rf1_high = -1;
    rover.chip.ports.observe([&](Port p, std::uint32_t before, std::uint32_t after) {
        if (p == Port::F && !(before & 2u) && (after & 2u) && rf1_high < 0) rf1_high = rover.now();
    });
    rover.run_until(200 * kMillisecond);
    ASSERT_GE(rf1_high, 0);
    // Right after start-up: the last start-up line has just been printed.
    std::string tail = "\r\nconfigure_timer_5()";
    ASSERT_NE(rover.console().find(tail), std::string::npos);
    EXPECT_LT(rf1_high, 50 * kMillisecond);
}

TEST(Console, ByteTimeAt58140Baud) {
    Rover rover{sim::host_engine};
    std::vector<sim::Time> times;
    rover.chip.uart1.on_transmit = [&, previous = rover.chip.uart1.on_transmit](std::uint8_t b) {
        previous(b);
        times.push_back(rover.now());
    };
    rover.run_until(10 * kMillisecond);
    ASSERT_GT(times.size(), 20u);
    // Each byte is written after the previous one has left the wire: 10 bits of 17.2 us,
    // plus the few cycles of the writer's poll and store.
    for (std::size_t i = 1; i < 20; ++i) {
        sim::Time gap = times[i] - times[i - 1];
        EXPECT_GE(gap, 172 * sim::kMicrosecond);
        EXPECT_LT(gap, 173 * sim::kMicrosecond);
    }
}

struct SelectorCase {
    int selector;
    bool to_uart1;
};

class ConsoleSelector : public ::testing::TestWithParam<SelectorCase> {};

TEST_P(ConsoleSelector, OneSendsToUart1EveryOtherValueToUart2) {
    Rover rover{sim::host_engine};
    rover.run_until(50 * kMillisecond);
    std::size_t console_before = rover.console().size();
    std::size_t radio_before = rover.radio_tx().size();
    int selector = GetParam().selector;
    ASSERT_TRUE(rover.engine().write_global("__XC_UART", &selector, sizeof selector));
    ASSERT_TRUE(rover.engine().call("configure_PWM_timer"));  // prints "\r\nconfigure_timer_2()"
    rover.run_for(20 * kMillisecond);
    const std::string text = "\r\nconfigure_timer_2()";
    std::string on_uart1 = rover.console().substr(console_before);
    std::string on_uart2 = rover.radio_tx().substr(radio_before);
    EXPECT_EQ(on_uart1.find(text) != std::string::npos, GetParam().to_uart1);
    EXPECT_EQ(on_uart2.find(text) != std::string::npos, !GetParam().to_uart1);
}

INSTANTIATE_TEST_SUITE_P(Values, ConsoleSelector,
                         ::testing::Values(SelectorCase{1, true}, SelectorCase{0, false}, SelectorCase{2, false},
                                           SelectorCase{3, false}, SelectorCase{-1, false}));

TEST(PowerUp, EachRoverStartsFromFreshGlobals) {
    for (int round = 0; round < 2; ++round) {
        Rover rover{sim::host_engine};
        EXPECT_EQ(rover.global<bool>("newDataRead"), true);
        int mode = rover.global<int>("MEASURE_TIMER_CONDITION");
        EXPECT_EQ(mode, 1);
        int changed = 3;
        rover.engine().write_global("MEASURE_TIMER_CONDITION", &changed, sizeof changed);
        rover.run_until(10 * kMillisecond);
        EXPECT_EQ(rover.global<int>("__XC_UART"), 1);
    }
}

}  // namespace
