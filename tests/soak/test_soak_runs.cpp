// Short soaks of the real firmware on the host engine: both variants pass, a seed repeats
// exactly, and a rover made to misbehave in the middle of a soak is caught.
#include <gtest/gtest.h>

#include <string>

#include "soak.h"
#include "world/rover.h"

namespace {

using sim::kSecond;

soak::Config quarter_hour(const char* variant, std::uint64_t seed) {
    soak::Config c;
    c.build = {variant, "production"};
    c.duration = 900 * kSecond;
    c.seed = seed;
    return c;
}

class ShortSoak : public ::testing::TestWithParam<const char*> {};

TEST_P(ShortSoak, AQuarterHourPasses) {
    soak::Config config = quarter_hour(GetParam(), 3);
    soak::Result r = soak::run_soak(config);
    std::string summary = soak::format_result(config, r);
    EXPECT_TRUE(r.passed()) << summary;
    EXPECT_EQ(r.simulated, 900 * kSecond);
    // The traffic reached the rover and was checked: commands delivered and obeyed, reports
    // received, faults injected.
    EXPECT_GT(r.commands_sent, 50) << summary;
    EXPECT_GT(r.checked.delivered, r.commands_sent / 2) << summary;
    EXPECT_GT(r.checked.obeyed, r.checked.delivered * 9 / 10) << summary;
    EXPECT_GT(r.checked.reports, 0) << summary;
    EXPECT_GT(r.faults_injected, 0) << summary;
    EXPECT_EQ(summary.rfind("rover-soak: 0.250 h, " + std::string(GetParam()) + "-production on host, seed 3: commands ", 0), 0u)
        << summary;
}

INSTANTIATE_TEST_SUITE_P(Variants, ShortSoak, ::testing::Values("rover_firmware", "rover_firmware_two"));

TEST(SoakRuns, ASeedRepeatsExactlyAndAnotherDiffers) {
    auto run = [](std::uint64_t seed) {
        soak::Config c = quarter_hour("rover_firmware", seed);
        c.duration = 300 * kSecond;
        return soak::format_result(c, soak::run_soak(c));
    };
    std::string first = run(11);
    EXPECT_EQ(run(11), first);
    std::string other = run(12);
    EXPECT_NE(other.substr(other.find(':', 12)), first.substr(first.find(':', 12)));
}

TEST(SoakRuns, AMotionNoCommandAskedForIsCaught) {
    // Every 40 s the rover turns right by itself: no command turns right, so whatever the
    // command in force, the oracle finds the motion wrong.
    soak::Config c = quarter_hour("rover_firmware", 3);
    c.duration = 300 * kSecond;
    sim::Time next = 40 * kSecond;
    c.at_pause = [&next](sim::Rover& rover) {
        if (rover.now() < next) return;
        next += 40 * kSecond;
        rover.engine().call("turnRight");
    };
    soak::Result r = soak::run_soak(c);
    EXPECT_FALSE(r.passed());
    std::string all;
    for (const auto& v : r.checked.violations) all += v + "\n";
    EXPECT_NE(all.find(": motors right"), std::string::npos) << all;
}

}  // namespace
