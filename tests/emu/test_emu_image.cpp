// A cross-built image on the emulator from power-up: initial values of its globals before the
// start-up runs, main reached from the reset vector, the console's first lines, a firmware
// function called by name (the console selector the host tests use too); where images are
// looked for. (The files the image reader refuses: test_elf_image.cpp, in every build.)
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "emu/elf_image.h"
#include "emu/emu_engine.h"
#include "emu_guard.h"
#include "support/addresses.h"
#include "support/fixtures.h"

namespace {

using support::kMillisecond;
using sim::FirmwareBuild;
using sim::Rover;

TEST(EmuImage, ResetVectorIsTheImagesResetCodeAndMainIsReached) {
    REQUIRE_EMULATED_IMAGES();
    const FirmwareBuild build{"rover_firmware", "production"};
    auto image = sim::ElfImage::load(sim::image_path(build));
    auto reset = image.find("_reset");
    ASSERT_TRUE(reset);
    EXPECT_EQ(reset->value, sim::EmuEngine::kResetVector);

    Rover rover(sim::emu_engine, build);
    sim::Engine& emu = rover.engine();
    // Before the start-up has run: the initial values the image holds for its data.
    EXPECT_EQ(rover.global<bool>("newDataRead"), true);
    EXPECT_EQ(rover.global<int>("MEASURE_TIMER_CONDITION"), 1);
    EXPECT_FALSE(emu.main_reached_at());
    rover.run_until(20 * kMillisecond);
    ASSERT_TRUE(emu.main_reached_at());
    EXPECT_LT(*emu.main_reached_at(), 1 * kMillisecond);
    EXPECT_EQ(rover.console().rfind("Configure UART Complete", 0), 0u) << rover.console();
    EXPECT_FALSE(rover.engine().halted()) << rover.engine().halt_reason();
    EXPECT_TRUE(rover.chip.faults.all().empty()) << "chip faults in the run:" << support::chip_faults_text(rover.chip);
}

// The image's start-up leaves the chip's speed settings for 80 MHz in the virtual chip's
// registers, and the core's KSEG0 cacheable; nothing it wrote was unmodelled.
TEST(EmuImage, StartUpLeavesTheSpeedSettingsInTheChip) {
    REQUIRE_EMULATED_IMAGES();
    const std::uint32_t kChecon = support::reg::sys(sim::regmap::sys::CHECON);
    const std::uint32_t kBmxcon = support::reg::sys(sim::regmap::sys::BMXCON);
    Rover rover(sim::emu_engine, FirmwareBuild{});
    EXPECT_EQ(rover.chip.bus.peek(kChecon), 7u) << "CHECON at reset: PFMWS 7, no prefetch";
    EXPECT_EQ(rover.chip.bus.peek(kBmxcon) & 0x40u, 0x40u) << "BMXCON.BMXWSDRM at reset";
    rover.run_until(5 * kMillisecond);
    EXPECT_EQ(rover.chip.bus.peek(kChecon), 0x12u) << "PFMWS 2, PREFEN 1";
    EXPECT_EQ(rover.chip.bus.peek(kBmxcon) & 0x40u, 0u) << "no data RAM wait state";
    EXPECT_TRUE(rover.chip.faults.all().empty()) << sim::describe(rover.chip.faults.all().front());
    EXPECT_FALSE(rover.engine().halted()) << rover.engine().halt_reason();
}

struct SelectorCase {
    int selector;
    bool to_uart1;
};

class EmuConsoleSelector : public ::testing::TestWithParam<SelectorCase> {};

TEST_P(EmuConsoleSelector, ACalledFunctionPrintsWhereTheSelectorSays) {
    REQUIRE_EMULATED_IMAGES();
    Rover rover(sim::emu_engine);
    rover.run_until(50 * kMillisecond);
    std::size_t console_before = rover.console().size();
    std::size_t radio_before = rover.radio_tx().size();
    int selector = GetParam().selector;
    ASSERT_TRUE(rover.engine().write_global("__XC_UART", &selector, sizeof selector));
    const sim::Time before = rover.now();
    ASSERT_TRUE(rover.engine().call("configure_PWM_timer"));  // prints "\r\nconfigure_timer_2()"
    EXPECT_GT(rover.now(), before) << "the call ran in simulated time";
    rover.run_for(20 * kMillisecond);
    const std::string text = "\r\nconfigure_timer_2()";
    EXPECT_EQ(rover.console().substr(console_before).find(text) != std::string::npos, GetParam().to_uart1);
    EXPECT_EQ(rover.radio_tx().substr(radio_before).find(text) != std::string::npos, !GetParam().to_uart1);
    EXPECT_FALSE(rover.engine().halted()) << rover.engine().halt_reason();
}

INSTANTIATE_TEST_SUITE_P(Values, EmuConsoleSelector, ::testing::Values(SelectorCase{1, true}, SelectorCase{0, false}));

TEST(EmuImage, TheImageDirectoryComesFromRoverImageDir) {
    REQUIRE_EMULATED_IMAGES();
    const std::string dir = ::testing::TempDir() + "no-images-here";
    ::setenv("ROVER_IMAGE_DIR", dir.c_str(), 1);
    const std::string expected = dir + "/rover_firmware_two-debug.elf";
    EXPECT_EQ(sim::image_path(FirmwareBuild{"rover_firmware_two", "debug"}), expected);
    try {
        Rover rover(sim::emu_engine, FirmwareBuild{"rover_firmware_two", "debug"});
        ADD_FAILURE() << "a missing image must be refused";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read firmware image " + expected);
    }
    ::unsetenv("ROVER_IMAGE_DIR");
}

}  // namespace
