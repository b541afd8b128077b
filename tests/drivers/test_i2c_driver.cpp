// The firmware's I2C master driver on its own, called directly with arguments, against the
// virtual chip's I2C4: the platform calls of the driver go straight to a chip owned by the
// test (no interrupts are involved, the driver only polls).
#include <gtest/gtest.h>

#include <vector>

#include "chip/chip.h"
#include "chip/regmap/regmap.h"
#include "i2c_function.h"
#include "pic32mx/registers.h"

namespace {
namespace map = sim::regmap;
sim::Chip* chip = nullptr;
// IFS1 at its KSEG1 address, as the driver writes it.
constexpr std::uint32_t kIfs1 = map::kseg1(map::intc::kBase + map::intc::IFS(1));
constexpr sim::Time kAccess = 4 * sim::kSysclkPeriod;  // what a register access costs
}  // namespace

extern "C" {
uint32_t platform_sfr_read(uint32_t addr) {
    chip->advance(kAccess);
    return chip->read32(addr);
}
void platform_sfr_write(uint32_t addr, uint32_t value) {
    chip->advance(kAccess);
    chip->write32(addr, value);
}
uint32_t platform_core_timer() {
    chip->advance(2 * sim::kSysclkPeriod);
    return chip->core_timer.count();
}
void platform_nop() { chip->advance(sim::kSysclkPeriod); }
void platform_wait_core_timer(uint32_t, uint32_t) {}  // every pass of a wait read by read
void console_write_byte(unsigned char) {}
}

namespace {

// A device that acknowledges everything and sends 0x5A for every byte read.
class Echo : public sim::I2cDevice {
public:
    bool address(bool) override { return true; }
    bool write_byte(std::uint8_t b) override {
        written.push_back(b);
        return true;
    }
    std::uint8_t read_byte() override { return 0x5A; }
    void master_ack(bool ack) override { acks.push_back(ack); }
    std::vector<std::uint8_t> written;
    std::vector<bool> acks;
};

class I2cDriver : public ::testing::Test {
protected:
    void SetUp() override {
        chip = &the_chip;
        the_chip.i2c4.attach(0x50, &echo);
        I2C4BRG.write(47);
        I2C4CON.set(I2CxCON_ON);
    }
    void TearDown() override { chip = nullptr; }
    sim::Chip the_chip;
    Echo echo;
};

TEST_F(I2cDriver, OnlyBitZeroOfTheAcknowledgeArgumentCounts) {
    startI2C();
    EXPECT_EQ(putI2C(0xA1), 0);
    for (int ack2send : {0, 1, 2, 3, 0}) EXPECT_EQ(getI2C(ack2send), 0x5A);
    stopI2C();
    // ACK for 0 and 2, NACK for 1 and 3, ACK again after a NACK.
    EXPECT_EQ(echo.acks, (std::vector<bool>{true, false, true, false, true}));
    std::vector<bool> sent;
    for (const auto& e : the_chip.i2c4.trace()) {
        if (e.kind == sim::I2cMaster::TraceEntry::Kind::AckSent) sent.push_back(e.ack);
    }
    EXPECT_EQ(sent, echo.acks);
}

TEST_F(I2cDriver, PutSendsOnlyTheLowEightBitsAndReturnsTheAcknowledge) {
    startI2C();
    EXPECT_EQ(putI2C(0x1A0), 0);  // address byte 0xA0: device 0x50, write
    EXPECT_EQ(putI2C(0x3C7), 0);
    stopI2C();
    EXPECT_EQ(echo.written, (std::vector<std::uint8_t>{0xC7}));
    startI2C();
    EXPECT_EQ(putI2C(0xC4), 1) << "nobody at 0x62";
    stopI2C();
}

TEST_F(I2cDriver, TheFlagIsClearedThroughIfs1ClrOnlySoUart2FlagsStay) {
    std::vector<std::uint32_t> ifs1_writes;
    the_chip.bus.write_observer = [&](std::uint32_t addr, std::uint32_t value) {
        if ((addr & ~0xFu) != kIfs1) return;
        ifs1_writes.push_back(addr);
        EXPECT_EQ(value, map::intc::mask_of(map::intc::irq::kI2c4Master)) << "only I2C4MIF";
    };
    the_chip.intc.raise(sim::irq::kU2Rx);
    startI2C();
    putI2C(0xA1);
    getI2C(1);
    stopI2C();
    EXPECT_TRUE(the_chip.intc.flag(sim::irq::kU2Rx));
    for (std::uint32_t addr : ifs1_writes) EXPECT_EQ(addr, kIfs1 + map::kClr) << "IFS1CLR";
    EXPECT_EQ(ifs1_writes.size(), 5u) << "one clear per event: S, W, R, ACK, P";
}

TEST_F(I2cDriver, AnEventThatNeverEndsIsGivenUpAfterItsTimeOut) {
    I2C4CON.clr(I2CxCON_ON);  // a module that is off never ends an event
    i2c_timed_out = false;
    sim::Time before = the_chip.now();
    startI2C();
    EXPECT_TRUE(i2c_timed_out);
    sim::Time waited = the_chip.now() - before;
    EXPECT_GE(waited, 1000 * sim::kMicrosecond);
    EXPECT_LT(waited, 1010 * sim::kMicrosecond);
}

}  // namespace
