// A fault on the emulated core as the operator sees it: the probe image's bad load on a rover
// (board and all) is an exception line and a reset line in the timeline, both named in the
// summary, and the run goes on from the image's restart.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "probe_support.h"
#include "world/rover.h"
#include "world/summary.h"

namespace {

TEST(EmuExceptionTimeline, TheTimelineAndTheSummaryNameTheExceptionAndTheReset) {
    REQUIRE_PROBE_IMAGE();
    sim::Rover rover([](sim::Chip& chip, const sim::FirmwareBuild&) -> std::unique_ptr<sim::Engine> {
        return std::make_unique<sim::EmuEngine>(chip, probe::image_path());
    });
    std::uint32_t mode = probe::kBadAddress;
    ASSERT_TRUE(rover.engine().write_global("probe_mode", &mode, sizeof mode));
    rover.run_until(1 * sim::kMillisecond);

    std::vector<std::string> cpu;
    for (const auto& e : rover.timeline.entries()) {
        if (e.source == "cpu") cpu.push_back(e.text);
    }
    ASSERT_EQ(cpu.size(), 2u);
    EXPECT_EQ(cpu[0].rfind("exception: address error on load or fetch (AdEL), EPC 0x9D", 0), 0u) << cpu[0];
    EXPECT_NE(cpu[0].find(", bad address 0xA0000001"), std::string::npos) << cpu[0];
    EXPECT_EQ(cpu[1], "software reset: the chip restarts at 0xBFC00000");

    const std::string summary = sim::format_summary(sim::summarize(rover));
    EXPECT_NE(summary.find(" s exception: address error on load or fetch (AdEL), EPC 0x9D"), std::string::npos) << summary;
    EXPECT_NE(summary.find("(1 exceptions in all)"), std::string::npos) << summary;
    EXPECT_NE(summary.find(" s software reset: the chip restarts at 0xBFC00000 (1 resets in all)"), std::string::npos)
        << summary;
    EXPECT_EQ(summary.find("firmware halted"), std::string::npos) << summary;
    EXPECT_GT(rover.global<std::uint32_t>("probe_main_loops"), 0u) << "main runs again after the restart";
}

}  // namespace
