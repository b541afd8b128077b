// The bench's rovers fail their test when a run meets a chip fault, with the fault's text in
// the failure, and stay quiet for a test that says it provokes faults on purpose.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/addresses.h"
#include "support/fixtures.h"

namespace {

using support::kMillisecond;
namespace map = sim::regmap;

// An offset of UART2's block without a register, where the firmware never reaches.
constexpr std::uint32_t kUnknown = map::kseg1(map::uart::base(2) + 0x100);

TEST(BenchFaults, AScriptedRunThatMeetsAChipFaultFailsWithTheFaultsText) {
    EXPECT_NONFATAL_FAILURE(
        {
            auto r = support::scripted("at 0s gps off");
            r.run_until(5 * kMillisecond);
            r->chip.read32(kUnknown);
        },
        "0.005000000 s read of a register the UART2 model does not have at 0x1F806900");
}

TEST(BenchFaults, AScriptedRunThatProvokesFaultsOnPurposeChecksThemItself) {
    auto r = support::scripted("at 0s gps off");
    r.allow_chip_faults();
    r.run_until(5 * kMillisecond);
    r->chip.write32(kUnknown, 1);
    ASSERT_EQ(r->chip.faults.all().size(), 1u);
    EXPECT_EQ(r->chip.faults.all()[0].what, "UART2");
}

TEST(BenchFaults, ARadioRoverThatMeetsAChipFaultFailsWithTheFaultsText) {
    EXPECT_NONFATAL_FAILURE(
        {
            support::RadioRover bench;
            bench.rover.chip.write32(kUnknown, 1);
        },
        "write to a register the UART2 model does not have at 0x1F806900");
}

TEST(BenchFaults, AScriptedRoverReplacedByAnotherChecksTheRunItHeld) {
    EXPECT_NONFATAL_FAILURE(
        {
            auto r = support::scripted("at 0s gps off");
            r->chip.read32(kUnknown);
            r = support::scripted("at 0s gps off");
        },
        "read of a register the UART2 model does not have");
}

}  // namespace
