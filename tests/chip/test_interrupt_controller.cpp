// The interrupt controller's rules: which request a CPU at a given running priority takes,
// flags pending while disabled, order among equals, and companion writes to flag registers.
#include <gtest/gtest.h>

#include "chip/chip.h"
#include "support/addresses.h"

namespace {

using sim::Chip;
namespace irq = sim::irq;

namespace map = sim::regmap::intc;
namespace vec = map::vec;
using bench::reg::intc;
constexpr std::uint32_t INTCON = intc(map::INTCON);
constexpr std::uint32_t IFS0 = intc(map::IFS(0)), IFS1 = intc(map::IFS(1)), IFS2 = intc(map::IFS(2));
constexpr std::uint32_t IEC0 = intc(map::IEC(0)), IEC1 = intc(map::IEC(1)), IEC2 = intc(map::IEC(2));
constexpr std::uint32_t CLR = bench::reg::kClr, SET = bench::reg::kSet, INV = bench::reg::kInv;

// The IPC register of `vector`, and its priority and subpriority fields set to `ip` and `is`.
constexpr std::uint32_t ipc(int vector) { return intc(map::IPC(map::ipc_of(vector))); }
constexpr std::uint32_t priority(int vector, std::uint32_t ip, std::uint32_t is) {
    return map::IP(vector).put(ip) | map::IS(vector).put(is);
}

// The firmware's priorities: T2 5, T3/T4/T5 6, U2 7, U6 6, all subpriority 1.
void configure_like_the_firmware(Chip& chip) {
    chip.write32(INTCON + SET, map::INTCON_MVEC);
    for (auto [vector, ip] : {std::pair{vec::kTimer2, 5u}, {vec::kTimer3, 6u}, {vec::kTimer4, 6u}, {vec::kTimer5, 6u},
                              {vec::kUart2, 7u}, {vec::kUart6, 6u}}) {
        chip.write32(ipc(vector), priority(vector, ip, 1));
    }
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
    chip.write32(ipc(vec::kTimer5), priority(vec::kTimer5, 6, 3));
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
    chip.write32(INTCON + SET, map::INTCON_MVEC);
    chip.write32(IEC0 + SET, map::mask_of(irq::kTimer2));
    chip.intc.raise(irq::kTimer2);
    EXPECT_FALSE(chip.pending_interrupt(0));
    chip.write32(ipc(vec::kTimer2), priority(vec::kTimer2, 1, 0));
    EXPECT_EQ(chip.pending_interrupt(0)->priority, 1);
}

}  // namespace
