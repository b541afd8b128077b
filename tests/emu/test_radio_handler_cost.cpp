// What one byte from the radio module costs the image on the emulated core: the UART2 receive
// handler (vector 32, priority 7 on shadow register set 1, whose entry stub saves no register)
// over the radio handshake, from the vector slot to its eret, one run per byte the module sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "emu_guard.h"
#include "support/fixtures.h"

namespace {

using support::kMillisecond;
using sim::FirmwareBuild;

constexpr int kRadioVector = 32;
constexpr std::uint64_t kMostInstructionsPerByte = 64;

class RadioHandlerCost : public ::testing::TestWithParam<FirmwareBuild> {};

TEST_P(RadioHandlerCost, EachByteOfTheHandshakeTakesAtMost64Instructions) {
    REQUIRE_EMULATED_IMAGES();
    auto r = support::scripted("at 0s radio boot\n", GetParam(), sim::EngineKind::Emulator);
    r.run_until(300 * kMillisecond);
    ASSERT_FALSE(r->engine().halted()) << r->engine().halt_reason();
    // The handshake is through: configured, and listening after "radio rx 0".
    EXPECT_EQ(r->global<int>("lora_configuration_state"), 4) << "CONFIGURATION_COMPLETE";
    EXPECT_EQ(r->global<int>("lora_transceiver_state"), 5) << "RECEIVING";

    const auto profile = r->engine().instruction_profile();
    ASSERT_TRUE(profile);
    ASSERT_TRUE(profile->handlers.count(kRadioVector));
    const sim::HandlerProfile& radio = profile->handlers.at(kRadioVector);
    EXPECT_EQ(radio.name, "LoRa_UART_Interrupt_Event");
    // The version line, the answer to "mac pause" and three "ok", each with CR LF.
    const std::size_t sent = sim::RadioModule::kVersionLine.size() + 2 + sim::RadioModule::kMacPauseAnswer.size() +
                             2 + 3 * std::string("ok\r\n").size();
    EXPECT_EQ(radio.runs, sent);
    ASSERT_EQ(radio.instructions.size(), radio.runs);
    std::vector<std::uint64_t> runs = radio.instructions;
    std::sort(runs.begin(), runs.end());
    const std::uint64_t median = runs[runs.size() / 2];
    EXPECT_EQ(radio.instructions_min, runs.front());
    EXPECT_EQ(radio.instructions_max, runs.back());
    EXPECT_LE(radio.instructions_min, median);
    EXPECT_LE(median, kMostInstructionsPerByte);
    EXPECT_LE(radio.instructions_max, kMostInstructionsPerByte) << "min " << radio.instructions_min << ", median "
                                                                << median;
}

INSTANTIATE_TEST_SUITE_P(Builds, RadioHandlerCost,
                         ::testing::Values(FirmwareBuild{"rover_firmware", "production"},
                                           FirmwareBuild{"rover_firmware", "debug"},
                                           FirmwareBuild{"rover_firmware_two", "production"},
                                           FirmwareBuild{"rover_firmware_two", "debug"}),
                         [](const ::testing::TestParamInfo<FirmwareBuild>& info) {
                             std::string n = info.param.name();
                             std::replace(n.begin(), n.end(), '-', '_');
                             return n;
                         });

}  // namespace
