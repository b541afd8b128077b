// The LoRa link when stray bytes are glued to the module's lines: a reception line that arrives
// while the link waits for the answer to its receive command is a reception, even when the
// stray bytes before it begin with the 'o' of an "ok". Found by the radio fuzz target
// (tests/fuzz/corpus/radio/link-stops-listening).
#include <gtest/gtest.h>

#include <string>

#include "support/fixtures.h"

namespace {

using support::count_of;
using support::first_event;
using support::kMillisecond;
using support::Time;

TEST(LinkStrayBytes, AReceptionLineAfterAStrayOWhileTheReceiveCommandIsRetriedIsTakenAndTheLinkListensAgain) {
    support::RadioRover bench;
    sim::Rover& rover = bench.rover;
    // A stray line while listening ends the reception on the rover's side; its receive command
    // finds the module still listening ("busy"), and the rover waits to ask again.
    rover.radio.send_raw_line("x");
    rover.run_for(50 * kMillisecond);
    ASSERT_EQ(count_of(rover.radio_tx(), "radio rx 0\r\n"), 2);
    ASSERT_TRUE(first_event(rover, "radio", "radio -> rover: busy"));
    ASSERT_TRUE(rover.radio.receiving());

    // A stray 'o', then the packet the module was listening for: one line, "oradio_rx  D1".
    rover.radio.send_raw_bytes({'o'});
    rover.run_for(5 * kMillisecond);
    const Time sent = rover.now();
    ASSERT_TRUE(rover.ground.send({0xD1}));
    rover.run_for(1000 * kMillisecond);
    auto line = first_event(rover, "radio", "radio -> rover: radio_rx  D1", sent);
    ASSERT_TRUE(line);

    EXPECT_EQ(rover.motors.settled_motion_at(*line + 20 * kMillisecond), sim::Motion::Forward) << "D1 was obeyed";
    auto again = first_event(rover, "radio", "rover -> radio: radio rx 0", *line);
    ASSERT_TRUE(again) << "the link asks for the next reception";
    EXPECT_LT(*again - *line, 20 * kMillisecond);
    EXPECT_TRUE(rover.radio.receiving());
}

}  // namespace
