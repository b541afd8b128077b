// Interrupts of the firmware on the virtual rover: a flag raised while its source is
// disabled fires when the source is enabled, priority 7 nests inside priority 6, equal
// priorities wait for each other, and handler output never lands inside a radio command.
#include <gtest/gtest.h>

#include <vector>

#include "support/addresses.h"
#include "support/fixtures.h"

namespace {

using support::kMillisecond;
using support::kSecond;
using support::scripted;

TEST(Interrupts, AGpsCharacterWhileTheCaptureIsDisarmedWaitsAndIsTakenWhenArmed) {
    // rover_firmware_two leaves the GPS receive interrupt off until AF.
    auto r = scripted("at 0s radio boot\nat 0s gps off", {"rover_firmware_two", "production"});
    std::vector<sim::HandlerEvent> events;
    r->engine().handler_observer = [&](const sim::HandlerEvent& e) { events.push_back(e); };
    r.run_until(500 * kMillisecond);
    r->chip.uart6.receive('$', 9600.0);
    r.run_until(600 * kMillisecond);
    EXPECT_TRUE(r->chip.intc.flag(sim::irq::kU6Rx)) << "U6RXIF raised";
    for (const auto& e : events) EXPECT_NE(e.vector, 50) << "no GPS interrupt while U6RXIE is clear";
    std::size_t console_before = r->console().size();
    // Arming by hand, as AF does: the pending flag causes the interrupt at once.
    std::uint32_t u6rxie = sim::regmap::intc::mask_of(sim::irq::kU6Rx);
    sim::Time armed = r->now();
    r->chip.write32(support::reg::kIec2 + support::reg::kSet, u6rxie);
    r.run_until(armed + 2 * kMillisecond);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().vector, 50);
    EXPECT_LT(events.back().time - armed, 100 * sim::kMicrosecond);
    EXPECT_EQ(r->console().substr(console_before), "$") << "the character was echoed";
}

TEST(Interrupts, ARadioByteIsTakenAtOnceInsideTheObstacleCheckAndTimer5WaitsForItsEnd) {
    // D2: the measure-timer handler (priority 6) reads the range finder and prints, ~5 ms.
    auto r = scripted("at 0s radio boot\nat 0s lidar distance 300\nat 1s ground send D2",
                      {"rover_firmware_two", "production"});
    std::vector<sim::HandlerEvent> events;
    r->engine().handler_observer = [&](const sim::HandlerEvent& e) { events.push_back(e); };
    r.run_until(2 * kSecond);
    // A radio byte in the middle of a measure-timer run.
    sim::Time measure_entry = -1;
    for (const auto& e : events) {
        if (e.vector == 16 && e.entry) measure_entry = e.time;
    }
    ASSERT_GT(measure_entry, 0);
    sim::Time next_check = measure_entry + 64025600 * sim::kNanosecond;  // 64.0256 ms later
    events.clear();
    r.run_until(next_check + 1 * kMillisecond);
    r->chip.uart2.receive('x', 57600.0);
    r.run_until(next_check + 20 * kMillisecond);
    int depth6 = 0;
    bool radio_nested = false, deploy_nested = false;
    for (const auto& e : events) {
        if (e.vector == 16) depth6 += e.entry ? 1 : -1;
        if (e.vector == 32 && e.entry && depth6 > 0) radio_nested = true;
        if (e.vector == 20 && e.entry && depth6 > 0) deploy_nested = true;
    }
    EXPECT_TRUE(radio_nested) << "priority 7 preempts the priority-6 handler";
    EXPECT_FALSE(deploy_nested) << "priority 6 never preempts priority 6";
}

TEST(Interrupts, HandlerOutputGoesToTheConsoleEvenWhileTheSelectorPointsAtTheRadio) {
    // The main loop holds the selector at 2 for the length of each radio command; the
    // obstacle check prints from its handler every 64 ms. Hold the selector at 2 as a command
    // would, for long enough that several checks print.
    auto r = scripted("at 0s radio boot\nat 0s lidar distance 300\nat 1s ground send D2",
                      {"rover_firmware_two", "production"});
    r.run_until(2 * kSecond);
    std::size_t radio_before = r->radio_tx().size();
    std::size_t console_before = r->console().size();
    int to_radio = 2;
    r->engine().write_global("__XC_UART", &to_radio, sizeof to_radio);
    r.run_until(2300 * kMillisecond);
    int to_console = 1;
    r->engine().write_global("__XC_UART", &to_console, sizeof to_console);
    EXPECT_EQ(r->radio_tx().substr(radio_before), "") << "nothing a handler printed reached the radio module";
    EXPECT_GE(support::count_of(r->console().substr(console_before), "Current distance from target is 300 cm \n\r"), 4);
}

TEST(Interrupts, MainLoopOutputFollowsTheSelector) {
    // The same selector at 2 sends main-loop text to the radio module: how commands reach it.
    auto r = scripted("at 0s radio boot", {"rover_firmware_two", "production"});
    r.run_until(1 * kSecond);
    std::size_t radio_before = r->radio_tx().size();
    int to_radio = 2;
    r->engine().write_global("__XC_UART", &to_radio, sizeof to_radio);
    ASSERT_TRUE(r->engine().call("configure_drive_timer"));
    int to_console = 1;
    r->engine().write_global("__XC_UART", &to_console, sizeof to_console);
    r.run_until(r->now() + 1 * kMillisecond);  // the last byte leaves the wire
    EXPECT_EQ(r->radio_tx().substr(radio_before), "\r\nconfigure_timer_3()");
}

}  // namespace
