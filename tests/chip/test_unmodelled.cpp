// Accesses the virtual chip does not model are faults, never silent zeros: each model reports
// a read and a write of an offset of its block that holds no register, under its own name;
// its registers, their companions included, report nothing; an address no model owns is
// reported as unmapped.
#include <gtest/gtest.h>

#include <string>

#include "chip/chip.h"
#include "support/addresses.h"

namespace {

using sim::Chip;
namespace map = sim::regmap;

struct Case {
    const char* model;        // the name the fault carries
    std::uint32_t unknown;    // physical address of an offset without a register
    std::uint32_t known;      // physical address of one of the model's registers
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.model; }

class EveryModel : public ::testing::TestWithParam<Case> {};

TEST_P(EveryModel, ReportsAReadAndAWriteOfAnOffsetWithoutARegister) {
    const Case& c = GetParam();
    Chip chip;
    EXPECT_EQ(chip.read32(map::kseg1(c.unknown)), 0u);
    chip.write32(map::kseg1(c.unknown), 0x5A5A5A5Au);
    ASSERT_EQ(chip.faults.all().size(), 2u);
    const sim::ChipFault& read = chip.faults.all()[0];
    const sim::ChipFault& write = chip.faults.all()[1];
    EXPECT_EQ(read.what, c.model);
    EXPECT_EQ(read.address, c.unknown);
    EXPECT_FALSE(read.write);
    EXPECT_EQ(write.what, c.model);
    EXPECT_EQ(write.address, c.unknown);
    EXPECT_TRUE(write.write);
    EXPECT_NE(sim::describe(read).find(std::string("the ") + c.model + " model does not have"), std::string::npos)
        << sim::describe(read);
    EXPECT_EQ(chip.bus.unmapped_accesses(), 0u) << "the model's own block, not an unmapped address";
}

TEST_P(EveryModel, ItsRegistersAndTheirCompanionsReportNothing) {
    const Case& c = GetParam();
    Chip chip;
    std::uint32_t value = chip.bus.peek(c.known);
    chip.write32(map::kseg1(c.known), value);
    for (std::uint32_t companion : {map::kClr, map::kSet, map::kInv}) {
        chip.read32(map::kseg1(c.known + companion));
        chip.write32(map::kseg1(c.known + companion), 0);
    }
    chip.read32(map::kseg1(c.known));
    EXPECT_TRUE(chip.faults.all().empty()) << sim::describe(chip.faults.all().front());
}

INSTANTIATE_TEST_SUITE_P(
    Chip, EveryModel,
    ::testing::Values(
        // A UART's block runs 0x200 past its five registers; TXREG has no companions.
        Case{"UART1", map::uart::base(1) + 0x100, map::uart::base(1) + map::uart::MODE},
        Case{"UART2", map::uart::base(2) + map::uart::TXREG + map::kSet, map::uart::base(2) + map::uart::STA},
        Case{"UART6", map::uart::base(6) + 0x1F0, map::uart::base(6) + map::uart::BRG},
        Case{"Timer 2", map::timer::base(2) + 0x30, map::timer::base(2) + map::timer::CON},
        Case{"Timer 3", map::timer::base(3) + 0x100, map::timer::base(3) + map::timer::PR},
        Case{"Timer 4", map::timer::base(4) + 0x1F0, map::timer::base(4) + map::timer::CON},
        Case{"Timer 5", map::timer::base(5) + 0x40, map::timer::base(5) + map::timer::PR},
        Case{"output compare 2", map::oc::base(2) + 0x30, map::oc::base(2) + map::oc::RS},
        // I2CxRCV has no companions.
        Case{"I2C4", map::i2c::base(4) + map::i2c::RCV + map::kClr, map::i2c::base(4) + map::i2c::BRG},
        Case{"I2C4", map::i2c::base(4) + 0x70, map::i2c::base(4) + map::i2c::TRN},
        // The part has no port A.
        Case{"ports", map::ports::base(0) + map::ports::TRIS, map::ports::base(1) + map::ports::LAT},
        // INTSTAT has no companions.
        Case{"interrupt controller", map::intc::kBase + map::intc::INTSTAT + map::kInv,
             map::intc::kBase + map::intc::IPC(7)},
        // DEVID has no companions; 0x1F80F210 lies between DDPCON and DEVID.
        Case{"system registers", map::sys::DEVID + map::kSet, map::sys::OSCCON},
        Case{"system registers", map::sys::DDPCON + 0x10, map::sys::OSCCON},
        // DCHxDAT (pattern match) and the CRC block are registers the model does not model.
        Case{"DMA controller", map::dma::kBase + map::dma::channel(0) + map::dma::CHDAT,
             map::dma::kBase + map::dma::channel(0) + map::dma::CHDPTR},
        Case{"DMA controller", map::dma::kBase + map::dma::CRCXOR, map::dma::kBase + map::dma::CON}),
    [](const ::testing::TestParamInfo<Case>& info) {
        std::string n = std::string(info.param.model) + "_" + std::to_string(info.index);
        for (char& ch : n) {
            if (ch == ' ') ch = '_';
        }
        return n;
    });

TEST(Chip, AnAddressNoModelOwnsIsReportedUnmapped) {
    Chip chip;
    const std::uint32_t beside_ad1pcfg = map::adc::AD1PCFG + map::kRegisterStride;
    EXPECT_EQ(chip.read32(map::kseg1(beside_ad1pcfg)), 0u);
    const std::uint32_t beside_rswrst = map::sys::RSWRST + map::kRegisterStride;
    chip.write32(map::kseg1(beside_rswrst), 1);
    ASSERT_EQ(chip.faults.all().size(), 2u);
    EXPECT_EQ(chip.faults.all()[0].what, "unmapped");
    EXPECT_EQ(chip.faults.all()[0].address, beside_ad1pcfg);
    EXPECT_EQ(chip.faults.all()[1].address, beside_rswrst);
    EXPECT_EQ(sim::describe(chip.faults.all()[1]), "write to an unmapped address at 0x1F80F620");
    EXPECT_EQ(chip.bus.unmapped_accesses(), 2u);
}

TEST(Chip, AFaultIsTimedAtTheSimulatedTimeOfTheAccess) {
    Chip chip;
    chip.advance_to(3 * sim::kMillisecond);
    chip.read32(support::reg::port(sim::Port::B, 0) - map::ports::kPortSpan);  // TRISA
    ASSERT_EQ(chip.faults.all().size(), 1u);
    EXPECT_EQ(chip.faults.all()[0].time, 3 * sim::kMillisecond);
}

}  // namespace
