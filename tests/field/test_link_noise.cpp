// Noise on the radio line in flight mode, as the operator meets it: bytes of no line arriving
// while the link waits for the GPS capture, and a stray line that ends a receive window early
// so that the next command comes while the link believes it is transmitting. In both the link
// goes on and the ground's traffic is served.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "emu_guard.h"
#include "support/fixtures.h"

namespace {

using support::count_of;
using support::first_event;
using support::kMillisecond;
using support::kSecond;
using support::Time;
using sim::EngineKind;
using sim::FirmwareBuild;

using NoiseRun = support::BuildOnEngine;

const std::vector<NoiseRun> kNoiseRuns = {
    {{"rover_firmware", "production"}, EngineKind::Host},
    {{"rover_firmware_two", "production"}, EngineKind::Host},
    {{"rover_firmware", "production"}, EngineKind::Emulator},
    {{"rover_firmware_two", "production"}, EngineKind::Emulator},
};

class LinkNoise : public ::testing::TestWithParam<NoiseRun> {
protected:
    void SetUp() override {
        if (GetParam().engine == EngineKind::Emulator) REQUIRE_EMULATED_IMAGES();
    }
};

// AF is delivered at 1.827 s; the link then waits for a GPS capture (the burst at 2 s) before
// its first transmission. Three noise bytes without a line feed arrive meanwhile: a half line.
TEST_P(LinkNoise, BytesOfNoLineWhileWaitingForTheCaptureCostTheTimeOfAnAnswer) {
    auto r = support::scripted(
        "at 0s radio boot\n"
        "at 1s ground send AF\n"
        "at 1.9s radio bytes 5A5A5A\n",
        GetParam().build, GetParam().engine);
    r.run_until(12 * kSecond);
    EXPECT_EQ(count_of(r->console(), "\t...LoRa time-out waiting for the end of a stray line...\n\r"), 1) << r->console();
    auto timed_out = first_event(*r, "console", "time-out waiting for the end of a stray line");
    auto sent = first_event(*r, "radio", "rover -> radio: radio tx ");
    ASSERT_TRUE(timed_out && sent) << "the link stood still with the half line";
    // The half line is given the answer time-out (2 s from the capture), then dropped; the
    // transmission follows after its 250 ms pause.
    EXPECT_GT(*timed_out, 1900 * kMillisecond + 2000 * kMillisecond);
    EXPECT_GT(*sent - *timed_out, 250 * kMillisecond);
    EXPECT_LT(*sent - *timed_out, 300 * kMillisecond);
    // The dropped bytes are not glued to the module's answer: the transmission is acknowledged
    // and its report reaches the ground.
    ASSERT_EQ(r->ground.packets().size(), 1u);
    EXPECT_EQ(r->ground.packets()[0].payload.size(), static_cast<std::size_t>(GetParam().build.payload_length()));
    EXPECT_NE(r->console().find("[LoRa -> PIC32]:\tradio_tx_ok\r\n"), std::string::npos);
}

// The first report goes out at 4.4 s, the receive window opens at 5.9 s. A stray line at 7 s
// ends it early in the rover's eyes; its transmission meets "busy", the module still listening,
// and delivers the D1 sent at 7.5 s.
TEST_P(LinkNoise, ACommandDeliveredWhileTheLinkBelievesItTransmitsIsObeyed) {
    auto r = support::scripted(
        "at 0s radio boot\n"
        "at 1s ground send AF\n"
        "at 7s radio line x\n"
        "at 7.5s ground send D1\n",
        GetParam().build, GetParam().engine);
    r.run_until(12 * kSecond);
    auto busy = first_event(*r, "radio", "radio -> rover: busy", 7 * kSecond);
    auto delivered = first_event(*r, "radio", "radio -> rover: radio_rx  D1");
    ASSERT_TRUE(busy && delivered) << "the scene: a transmission refused, then the command delivered";
    ASSERT_LT(*busy, *delivered);
    EXPECT_NE(r->console().find("[LoRa -> PIC32]:\tradio_rx  D1\r\n"), std::string::npos);
    // The timed drive: forward from the command on, off 1.5360256 s later.
    Time forward_at = 0;
    for (const auto& c : r->motors.settled_motions()) {
        if (c.motion == sim::Motion::Forward && c.time > *delivered) {
            forward_at = c.time;
            break;
        }
    }
    ASSERT_GT(forward_at, 0) << "D1 was dropped";
    EXPECT_LT(forward_at - *delivered, 20 * kMillisecond);
    EXPECT_EQ(r->motors.settled_motion_at(forward_at + 1500 * kMillisecond), sim::Motion::Forward);
    EXPECT_EQ(r->motors.settled_motion_at(forward_at + 1540 * kMillisecond), sim::Motion::Off);
    // And the link goes on with a receive window.
    EXPECT_NE(r->radio_tx().find("radio rx 333\r\n", r->radio_tx().rfind("radio tx ")), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Runs, LinkNoise, ::testing::ValuesIn(kNoiseRuns), support::build_on_engine_name);

}  // namespace
