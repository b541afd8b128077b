// The SFR bus: SET/CLR/INV companions, narrow accesses, KSEG1 and physical addresses.
#include <gtest/gtest.h>

#include "chip/chip.h"
#include "support/addresses.h"

namespace {

using sim::Chip;
using sim::Port;

namespace map = sim::regmap;
constexpr std::uint32_t LATE = support::reg::port(Port::E, map::ports::LAT);
constexpr std::uint32_t TRISE = support::reg::port(Port::E, map::ports::TRIS);
constexpr std::uint32_t PORTE = support::reg::port(Port::E, map::ports::PORT);

TEST(Bus, CompanionsSetClearAndInvertOnlyTheGivenBits) {
    Chip chip;
    chip.write32(LATE, 0x00F0);
    chip.write32(LATE + 8, 0x0003);
    EXPECT_EQ(chip.read32(LATE), 0x00F3u);
    chip.write32(LATE + 4, 0x0030);
    EXPECT_EQ(chip.read32(LATE), 0x00C3u);
    chip.write32(LATE + 12, 0x0101);
    EXPECT_EQ(chip.read32(LATE), 0x01C2u);
}

TEST(Bus, PhysicalAndKseg1AddressesReachTheSameRegister) {
    Chip chip;
    chip.write32(map::physical(LATE), 0x55);
    EXPECT_EQ(chip.read32(LATE), 0x55u);
}

TEST(Bus, NarrowWritesMergeIntoTheirLanes) {
    Chip chip;
    chip.write32(LATE, 0x1234);
    chip.bus.write_sized(LATE + 1, 0xAB, 1);
    EXPECT_EQ(chip.read32(LATE), 0xAB34u);
    EXPECT_EQ(chip.bus.read_sized(LATE, 1), 0x34u);
    chip.bus.write_sized(LATE + 8, 0x01, 1);  // byte store to LATESET
    EXPECT_EQ(chip.read32(LATE), 0xAB35u);
}

TEST(Bus, ChangesAreCountedOnlyWhenAModelChanges) {
    Chip chip;
    std::uint64_t before = chip.bus.changes();
    chip.write32(LATE + 8, 0x1);
    EXPECT_EQ(chip.bus.changes(), before + 1);
    chip.write32(LATE + 8, 0x1);  // already set
    EXPECT_EQ(chip.bus.changes(), before + 1);
}

TEST(Ports, OutputsShowTheirLatchInputsTheOutsideLevel) {
    Chip chip;
    chip.write32(LATE, 0x3);
    EXPECT_EQ(chip.ports.pins(Port::E), 0u) << "all pins are inputs after reset";
    chip.write32(TRISE, 0xFFFE);  // RE0 output
    EXPECT_EQ(chip.ports.pins(Port::E), 0x1u);
    chip.ports.drive_input(Port::E, 1, true);
    EXPECT_EQ(chip.read32(PORTE), 0x3u);
    chip.write32(PORTE, 0);  // a write to PORT goes to the latch
    EXPECT_EQ(chip.read32(LATE), 0u);
}

}  // namespace
