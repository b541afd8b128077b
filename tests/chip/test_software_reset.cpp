// The chip's software reset: SYSKEY unlocked by its two keys in order, RSWRST.SWRST set while
// unlocked arms the reset, and the read of RSWRST that follows requests it. Anything else (keys
// out of order, a write between them, SWRST without the unlock, a CLR) leaves the chip running.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "chip/chip.h"

namespace {

using sim::Chip;

constexpr std::uint32_t SYSKEY = sim::regmap::kseg1(sim::regmap::sys::SYSKEY);
constexpr std::uint32_t RSWRST = sim::regmap::kseg1(sim::regmap::sys::RSWRST);
// Byte offsets from a register to the companions that clear, set or invert the bits written as 1,
// so RSWRST + SET is the address of RSWRSTSET.
constexpr std::uint32_t CLR = 4, SET = 8, INV = 12;
constexpr std::uint32_t KEY1 = 0xAA996655, KEY2 = 0x556699AA;

struct ResetCase {
    const char* story;
    std::vector<std::uint32_t> syskey_writes;
    std::uint32_t rswrst_address;  // RSWRST or one of its companions
    std::uint32_t rswrst_value;
    bool resets;
};

class SoftwareReset : public ::testing::TestWithParam<ResetCase> {};

TEST_P(SoftwareReset, TheReadOfRswrstRequestsTheResetOnlyAfterTheUnlockAndSwrst) {
    const ResetCase& c = GetParam();
    Chip chip;
    // An empty list leaves SYSKEY untouched, which is how the case without any unlock is made.
    for (std::uint32_t key : c.syskey_writes) chip.write32(SYSKEY, key);
    chip.write32(c.rswrst_address, c.rswrst_value);
    EXPECT_EQ(chip.software_reset.armed(), c.resets) << c.story;
    // Looked at with peek because read32 of RSWRST is itself the trigger; a read32 here would make
    // the next check fail in the cases that reset. Where the reset is not armed, the register must
    // hold 0, so a refused SWRST leaves no trace.
    EXPECT_EQ(chip.bus.peek(RSWRST), c.resets ? 1u : 0u) << c.story;
    EXPECT_FALSE(chip.software_reset.requested()) << "no reset before RSWRST is read: " << c.story;
    EXPECT_EQ(chip.read32(RSWRST), c.resets ? 1u : 0u) << c.story;
    EXPECT_EQ(chip.software_reset.requested(), c.resets) << c.story;
    // A refused write is not a fault either: the cases that leave the chip running must also
    // report nothing.
    EXPECT_TRUE(chip.faults.all().empty()) << "SYSKEY and RSWRST are the chip's registers: " << c.story;
}

// The CLR and INV cases write 1 after a proper unlock, so they fail to arm because of the
// companion used. INV would turn bit 0 from 0 to 1 by plain bit arithmetic, yet the register is
// expected to stay 0.
INSTANTIATE_TEST_SUITE_P(
    Sequences, SoftwareReset,
    ::testing::Values(
        ResetCase{"both keys, then SWRST written", {KEY1, KEY2}, RSWRST, 1, true},
        ResetCase{"both keys, then SWRST through RSWRSTSET", {KEY1, KEY2}, RSWRST + SET, 1, true},
        ResetCase{"the keys in the wrong order", {KEY2, KEY1}, RSWRST, 1, false},
        ResetCase{"another write between the keys", {KEY1, 0, KEY2}, RSWRST, 1, false},
        ResetCase{"only the first key", {KEY1}, RSWRST, 1, false},
        ResetCase{"a SYSKEY write after the unlock locks again", {KEY1, KEY2, 0}, RSWRST, 1, false},
        ResetCase{"SWRST without the unlock", {}, RSWRST, 1, false},
        ResetCase{"unlocked, but RSWRST written without SWRST", {KEY1, KEY2}, RSWRST, 0, false},
        ResetCase{"unlocked, but SWRST through RSWRSTCLR", {KEY1, KEY2}, RSWRST + CLR, 1, false},
        ResetCase{"unlocked, but SWRST through RSWRSTINV", {KEY1, KEY2}, RSWRST + INV, 1, false}));

TEST(SoftwareResetRegisters, SyskeyReadsBackWhatWasWrittenAndAPeekRequestsNothing) {
    Chip chip;
    chip.write32(SYSKEY, KEY1);
    // This read falls between the two keys, and the unlock below still succeeds: a write between
    // the keys breaks the sequence, a read of SYSKEY does not.
    EXPECT_EQ(chip.read32(SYSKEY), KEY1);
    EXPECT_FALSE(chip.software_reset.unlocked()) << "one key is not the unlock";
    chip.write32(SYSKEY, KEY2);
    EXPECT_TRUE(chip.software_reset.unlocked());
    chip.write32(RSWRST + SET, 1);
    EXPECT_EQ(chip.bus.peek(RSWRST), 1u);
    EXPECT_FALSE(chip.software_reset.requested()) << "a debugger's look at RSWRST does not reset";
    EXPECT_EQ(chip.read32(RSWRST), 1u);
    EXPECT_TRUE(chip.software_reset.requested());
}

}  // namespace
