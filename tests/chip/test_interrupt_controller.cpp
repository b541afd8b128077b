// The interrupt controller's rules: which request a CPU at a given running priority takes,
// flags pending while disabled, order among equals, the vector entered in single- and
// multi-vector mode, and companion writes to flag registers.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "chip/chip.h"

namespace {

using sim::Chip;
namespace irq = sim::irq;

constexpr std::uint32_t IFS0 = 0xBF881030, IFS1 = 0xBF881040, IFS2 = 0xBF881050;
constexpr std::uint32_t IEC0 = 0xBF881060, IEC1 = 0xBF881070, IEC2 = 0xBF881080;
constexpr std::uint32_t CLR = 4, SET = 8, INV = 12;

// The firmware's priorities: T2 5, T3/T4/T5 6, U2 7, U6 6, all subpriority 1.
void configure_like_the_firmware(Chip& chip) {
    chip.write32(0xBF881000 + SET, 1u << 12);                    // MVEC
    chip.write32(0xBF8810B0, (5u << 2) | 1u);                    // IPC2: T2
    chip.write32(0xBF8810C0, (6u << 2) | 1u);                    // IPC3: T3
    chip.write32(0xBF8810D0, (6u << 2) | 1u);                    // IPC4: T4
    chip.write32(0xBF8810E0, (6u << 2) | 1u);                    // IPC5: T5
    chip.write32(0xBF881110, (7u << 2) | 1u);                    // IPC8: U2
    chip.write32(0xBF881150, ((6u << 2) | 1u) << 16);            // IPC12: U6
}

TEST(InterruptController, AFlagRaisedWhileDisabledStaysPendingAndIsTakenWhenEnabled) {
    Chip chip;
    configure_like_the_firmware(chip);
    chip.intc.raise(irq::kU6Rx);
    EXPECT_FALSE(chip.pending_interrupt(0));
    EXPECT_EQ(chip.read32(IFS2) & (1u << 7), 1u << 7);
    chip.write32(IEC2 + SET, 1u << 7);
    auto req = chip.pending_interrupt(0);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->vector, 50);
    EXPECT_EQ(req->priority, 6);
}

TEST(InterruptController, OnlyAHigherPriorityThanTheRunningOneIsTaken) {
    Chip chip;
    configure_like_the_firmware(chip);
    chip.write32(IEC0 + SET, (1u << 8) | (1u << 16));
    chip.write32(IEC1 + SET, 1u << 9);
    chip.intc.raise(irq::kTimer4);
    ASSERT_TRUE(chip.pending_interrupt(5));
    EXPECT_FALSE(chip.pending_interrupt(6)) << "equal priorities never nest";
    chip.intc.raise(irq::kU2Rx);
    auto req = chip.pending_interrupt(6);
    ASSERT_TRUE(req);
    EXPECT_EQ(req->vector, 32);
    EXPECT_FALSE(chip.pending_interrupt(7));
    chip.intc.raise(irq::kTimer2);
    chip.write32(IFS0 + CLR, 1u << 16);
    chip.write32(IFS1 + CLR, 1u << 9);
    EXPECT_FALSE(chip.pending_interrupt(5)) << "Timer 2 (5) waits while a priority-5 or higher level runs";
    EXPECT_EQ(chip.pending_interrupt(4)->vector, 8);
}

TEST(InterruptController, EqualPrioritiesPendingTogetherAreServedLowestVectorFirst) {
    Chip chip;
    configure_like_the_firmware(chip);
    chip.write32(IEC0 + SET, (1u << 8) | (1u << 12) | (1u << 16) | (1u << 20));
    chip.write32(IEC2 + SET, 1u << 7);
    for (int n : {irq::kU6Rx, irq::kTimer5, irq::kTimer2, irq::kTimer4, irq::kTimer3}) chip.intc.raise(n);
    std::vector<int> order;
    for (int k = 0; k < 5; ++k) {
        auto req = chip.pending_interrupt(0);
        ASSERT_TRUE(req);
        order.push_back(req->vector);
        switch (req->vector) {  // each handler clears its own flag
        case 8: chip.write32(IFS0 + CLR, 1u << 8); break;
        case 12: chip.write32(IFS0 + CLR, 1u << 12); break;
        case 16: chip.write32(IFS0 + CLR, 1u << 16); break;
        case 20: chip.write32(IFS0 + CLR, 1u << 20); break;
        case 50: chip.write32(IFS2 + CLR, 1u << 7); break;
        }
    }
    EXPECT_EQ(order, (std::vector<int>{12, 16, 20, 50, 8}));
    EXPECT_FALSE(chip.pending_interrupt(0));
}

TEST(InterruptController, SubpriorityBreaksTiesBeforeTheNaturalOrder) {
    Chip chip;
    configure_like_the_firmware(chip);
    chip.write32(0xBF8810E0, (6u << 2) | 3u);  // Timer 5 subpriority 3
    chip.write32(IEC0 + SET, (1u << 12) | (1u << 20));
    chip.intc.raise(irq::kTimer3);
    chip.intc.raise(irq::kTimer5);
    EXPECT_EQ(chip.pending_interrupt(0)->vector, 20);
}

TEST(InterruptController, CompanionWritesChangeOnlyTheirBits) {
    Chip chip;
    chip.intc.raise(irq::kU2Rx);
    chip.intc.raise(irq::kU2Error);
    chip.write32(IFS1 + SET, 1u << 7);  // I2C4MIF, as software may
    chip.write32(IFS1 + CLR, 1u << 7);
    EXPECT_EQ(chip.read32(IFS1), (1u << 8) | (1u << 9));
    chip.write32(IFS1 + INV, (1u << 8) | (1u << 5));
    EXPECT_EQ(chip.read32(IFS1), (1u << 9) | (1u << 5));
    EXPECT_EQ(chip.read32(IFS1 + SET), 0u) << "companions read as 0";
}

TEST(InterruptController, PriorityZeroDisablesASource) {
    Chip chip;
    chip.write32(0xBF881000 + SET, 1u << 12);
    chip.write32(IEC0 + SET, 1u << 8);
    chip.intc.raise(irq::kTimer2);
    EXPECT_FALSE(chip.pending_interrupt(0));
    chip.write32(0xBF8810B0, 1u << 2);
    EXPECT_EQ(chip.pending_interrupt(0)->priority, 1);
}

// Single-vector mode (INTCON.MVEC clear) enters every source through vector 0, yet chooses
// among the sources by their own priorities and reports the winner's priority and source.
struct VectorModeCase {
    const char* story;
    bool multi_vector;
    std::vector<int> raised;  // IRQs, each enabled
    int running_priority;
    std::optional<sim::InterruptRequest> expected;  // vector, priority, subpriority, source
};

class InterruptVectorMode : public ::testing::TestWithParam<VectorModeCase> {};

TEST_P(InterruptVectorMode, TheControllerSaysWhichVectorTheCpuEnters) {
    const VectorModeCase& c = GetParam();
    Chip chip;
    configure_like_the_firmware(chip);
    if (!c.multi_vector) chip.write32(0xBF881000 + CLR, 1u << 12);
    ASSERT_EQ(chip.intc.multi_vector(), c.multi_vector);
    for (int n : c.raised) {
        chip.write32(IEC0 + 0x10 * static_cast<std::uint32_t>(n / 32) + SET, 1u << (n % 32));
        chip.intc.raise(n);
    }
    auto req = chip.pending_interrupt(c.running_priority);
    ASSERT_EQ(req.has_value(), c.expected.has_value()) << c.story;
    if (!req) return;
    EXPECT_EQ(req->vector, c.expected->vector) << c.story;
    EXPECT_EQ(req->priority, c.expected->priority) << c.story;
    EXPECT_EQ(req->subpriority, c.expected->subpriority) << c.story;
    EXPECT_EQ(req->source_vector, c.expected->source_vector) << c.story;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterruptVectorMode,
    ::testing::Values(
        VectorModeCase{"single: Timer 3 enters through vector 0 at its priority", false, {irq::kTimer3}, 0,
                       sim::InterruptRequest{0, 6, 1, 12}},
        VectorModeCase{"single: UART2 (7) wins over Timer 2 (5)", false, {irq::kTimer2, irq::kU2Rx}, 0,
                       sim::InterruptRequest{0, 7, 1, 32}},
        VectorModeCase{"single: equal priorities, lowest source vector first", false, {irq::kU6Rx, irq::kTimer4}, 0,
                       sim::InterruptRequest{0, 6, 1, 16}},
        VectorModeCase{"single: nothing above the running priority", false, {irq::kTimer3}, 6, std::nullopt},
        VectorModeCase{"multi: UART2 enters through its own vector", true, {irq::kTimer2, irq::kU2Rx}, 0,
                       sim::InterruptRequest{32, 7, 1, 32}},
        VectorModeCase{"multi: Timer 2 under a running priority 4", true, {irq::kTimer2}, 4,
                       sim::InterruptRequest{8, 5, 1, 8}}));

TEST(InterruptController, SwitchingToSingleVectorModeChangesTheVectorOfAPendingRequest) {
    Chip chip;
    configure_like_the_firmware(chip);
    chip.write32(IEC2 + SET, 1u << 7);
    chip.intc.raise(irq::kU6Rx);
    EXPECT_EQ(chip.pending_interrupt(0)->vector, 50);
    chip.write32(0xBF881000 + CLR, 1u << 12);
    EXPECT_EQ(chip.pending_interrupt(0)->vector, 0);
    chip.write32(0xBF881000 + SET, 1u << 12);
    EXPECT_EQ(chip.pending_interrupt(0)->vector, 50);
}

// A level source (a receive FIFO holding data) in each flag register: software clearing its flag,
// by a plain write, a CLR or an INV, finds it raised again while the condition holds, and only
// then; clearing another flag of the same register leaves it as it is.
TEST(InterruptController, AClearedLevelFlagIsRaisedAgainWhileItsConditionHolds) {
    struct Case {
        int source;
        sim::WriteOp op;
    };
    const Case cases[] = {{irq::kU1Rx, sim::WriteOp::Clr}, {irq::kU2Rx, sim::WriteOp::Write},
                          {irq::kU6Tx, sim::WriteOp::Inv}, {irq::kU2Tx, sim::WriteOp::Clr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        sim::InterruptController intc;
        bool holds = true;
        int checks = 0;
        intc.set_level_source(c.source, [&] {
            ++checks;
            return holds;
        });
        const int other = c.source == irq::kU2Tx ? irq::kU2Error : irq::kU2Tx;  // another flag of IFS1 in the kU2 cases
        const std::uint32_t flags = sim::InterruptController::kBase + 0x30 + 0x10 * static_cast<std::uint32_t>(c.source / 32);
        const std::uint32_t bit = 1u << (c.source % 32);
        auto clear = [&](std::uint32_t which) {
            std::uint32_t value = c.op == sim::WriteOp::Write ? intc.peek(flags) & ~which : which;
            intc.write(flags, c.op, value);
        };
        intc.reevaluate(c.source);
        EXPECT_TRUE(intc.flag(c.source));
        clear(bit);
        EXPECT_TRUE(intc.flag(c.source)) << "raised again at once";
        if (other / 32 == c.source / 32) {
            intc.raise(other);
            int before = checks;
            clear(1u << (other % 32));
            EXPECT_FALSE(intc.flag(other));
            EXPECT_TRUE(intc.flag(c.source));
            EXPECT_EQ(checks, before) << "a flag this write did not clear is not looked at";
        }
        holds = false;
        clear(bit);
        EXPECT_FALSE(intc.flag(c.source)) << "the condition is gone";
        holds = true;
        intc.reevaluate(c.source);  // the model tells the controller its condition holds again
        EXPECT_TRUE(intc.flag(c.source));
    }
}

}  // namespace
