// The prefetch cache and bus matrix control registers the start-up writes: CHECON and BMXCON
// hold their reset values and the fields the chip's speed settings use, through the plain
// register and its SET/CLR companions; they change no timing of the virtual chip.
#include <gtest/gtest.h>

#include "chip/chip.h"

namespace {

constexpr std::uint32_t kChecon = 0xBF884000, kBmxcon = 0xBF882000;
constexpr std::uint32_t kClr = 4, kSet = 8;

TEST(SpeedRegisters, ResetValuesAndTheStartUpsWrites) {
    sim::Chip chip;
    EXPECT_EQ(chip.read32(kChecon), 7u) << "PFMWS 7, PREFEN 0";
    EXPECT_EQ(chip.read32(kBmxcon), 0x40u) << "BMXWSDRM";
    chip.write32(kChecon, 0x12);
    chip.write32(kBmxcon + kClr, 0x40);
    EXPECT_EQ(chip.read32(kChecon), 0x12u);
    EXPECT_EQ(chip.read32(kBmxcon), 0u);
    chip.write32(kChecon + kSet, 0x20);  // PREFEN 3: prefetch for all regions
    chip.write32(kBmxcon + kSet, 0x40);
    EXPECT_EQ(chip.read32(kChecon), 0x32u);
    EXPECT_EQ(chip.read32(kBmxcon), 0x40u);
    EXPECT_TRUE(chip.faults.all().empty());
}

// The blocks' other registers are not modelled: an access to them is a fault of the run.
TEST(SpeedRegisters, TheBlocksOtherRegistersAreFaults) {
    sim::Chip chip;
    chip.read32(kChecon + 0x10);  // CHEACC
    chip.write32(kBmxcon + 0x10, 1);  // BMXDKPBA
    ASSERT_EQ(chip.faults.all().size(), 2u);
    EXPECT_EQ(chip.faults.all()[0].address, 0x1F884010u);
    EXPECT_FALSE(chip.faults.all()[0].write);
    EXPECT_EQ(chip.faults.all()[1].address, 0x1F882010u);
    EXPECT_TRUE(chip.faults.all()[1].write);
}

}  // namespace
