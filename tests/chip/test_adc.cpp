// The ADC module's configuration registers: AD1PCFG at its own place on the bus, all pins
// analog at reset, sixteen writable bits, SET/CLR companions, and the model's view of them.
#include <gtest/gtest.h>

#include "chip/chip.h"

namespace {

using sim::Chip;
namespace map = sim::regmap;

constexpr std::uint32_t AD1PCFG = map::kseg1(map::adc::AD1PCFG);

TEST(Adc, Ad1pcfgMakesEveryPinAnalogAtReset) {
    Chip chip;
    EXPECT_EQ(chip.read32(AD1PCFG), 0u);
    for (int n = 0; n < 16; ++n) EXPECT_FALSE(chip.adc1.digital(n)) << "AN" << n;
}

TEST(Adc, Ad1pcfgHoldsSixteenBitsWrittenDirectlyOrThroughItsCompanions) {
    struct Step {
        std::uint32_t offset;
        std::uint32_t value;
        std::uint32_t after;
    };
    Chip chip;
    for (Step s : {Step{0, 0xFFFFFFFFu, 0xFFFFu}, Step{map::kClr, 0x0101u, 0xFEFEu}, Step{map::kSet, 0x0001u, 0xFEFFu},
                   Step{map::kInv, 0x8000u, 0x7EFFu}, Step{0, 0x12345u, 0x2345u}}) {
        chip.write32(AD1PCFG + s.offset, s.value);
        EXPECT_EQ(chip.read32(AD1PCFG), s.after) << std::hex << "after 0x" << s.value << " at +" << s.offset;
        EXPECT_EQ(chip.adc1.ad1pcfg(), s.after);
    }
    EXPECT_TRUE(chip.adc1.digital(0));
    EXPECT_FALSE(chip.adc1.digital(1));
    EXPECT_TRUE(chip.faults.all().empty());
}

TEST(Adc, Ad1pcfgIsTheAdcModelsNotTheSystemRegisters) {
    Chip chip;
    chip.write32(AD1PCFG, 0xFFFF);
    EXPECT_EQ(chip.adc1.ad1pcfg(), 0xFFFFu);
    EXPECT_EQ(chip.sysregs.peek(map::adc::AD1PCFG - map::sys::kSystemOrigin), 0u);
}

}  // namespace
