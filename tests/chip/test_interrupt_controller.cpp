// The interrupt controller's rules: which request a CPU at a given running priority takes,
// flags pending while disabled, order among equals, the vector entered in single- and
// multi-vector mode, companion writes to flag registers, the chip's source table (each source
// taken at its vector, at the priority of its IPC field), and the fault a source outside the
// table gives.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "chip/bus.h"
#include "chip/chip.h"
#include "support/addresses.h"

namespace {

using sim::Chip;
namespace irq = sim::irq;

namespace map = sim::regmap::intc;
namespace vec = map::vec;
using support::reg::intc;
constexpr std::uint32_t INTCON = intc(map::INTCON);
constexpr std::uint32_t IFS0 = intc(map::IFS(0)), IFS1 = intc(map::IFS(1)), IFS2 = intc(map::IFS(2));
constexpr std::uint32_t IEC0 = intc(map::IEC(0)), IEC1 = intc(map::IEC(1)), IEC2 = intc(map::IEC(2));
constexpr std::uint32_t CLR = support::reg::kClr, SET = support::reg::kSet, INV = support::reg::kInv;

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
    if (!c.multi_vector) chip.write32(INTCON + CLR, 1u << 12);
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
    chip.write32(INTCON + CLR, 1u << 12);
    EXPECT_EQ(chip.pending_interrupt(0)->vector, 0);
    chip.write32(INTCON + SET, 1u << 12);
    EXPECT_EQ(chip.pending_interrupt(0)->vector, 50);
}

// The chip's interrupt table, as its rows read: flag bit (IRQ), vector, and
// the IPC register and bit where the vector's priority field starts.
struct SourceRow {
    const char* source;
    int irq;
    int vector;
    int ipc;
    unsigned ip_shift;
};

TEST(InterruptController, EverySourceOfTheChipsTableIsTakenAtItsVectorAndItsIpcPriority) {
    const SourceRow rows[] = {
        {"core timer", 0, 0, 0, 2},       {"Timer2", 8, 8, 2, 2},          {"OC2", 10, 10, 2, 18},
        {"Timer3", 12, 12, 3, 2},         {"Timer4", 16, 16, 4, 2},        {"Timer5", 20, 20, 5, 2},
        {"UART1 error", 26, 24, 6, 2},    {"UART1 RX", 27, 24, 6, 2},      {"UART1 TX", 28, 24, 6, 2},
        {"I2C4 bus", 37, 31, 7, 26},      {"I2C4 slave", 38, 31, 7, 26},   {"I2C4 master", 39, 31, 7, 26},
        {"UART2 error", 40, 32, 8, 2},    {"UART2 RX", 41, 32, 8, 2},      {"UART2 TX", 42, 32, 8, 2},
        {"UART6 error", 70, 50, 12, 18},  {"UART6 RX", 71, 50, 12, 18},    {"UART6 TX", 72, 50, 12, 18},
    };
    for (const SourceRow& row : rows) {
        Chip chip;
        const std::uint32_t bit = 1u << (row.irq % 32);
        chip.write32(INTCON + SET, map::INTCON_MVEC);
        chip.write32(intc(map::IPC(row.ipc)), 3u << row.ip_shift);  // priority 3, subpriority 0
        chip.write32(intc(map::IFS(row.irq / 32)) + SET, bit);  // raised by software
        EXPECT_FALSE(chip.pending_interrupt(0)) << row.source << ": disabled";
        chip.write32(intc(map::IEC(row.irq / 32)) + SET, bit);
        auto req = chip.pending_interrupt(0);
        ASSERT_TRUE(req) << row.source;
        EXPECT_EQ(req->vector, row.vector) << row.source;
        EXPECT_EQ(req->priority, 3) << row.source;
        EXPECT_FALSE(chip.pending_interrupt(3)) << row.source << ": not above its own priority";
        EXPECT_TRUE(chip.faults.all().empty()) << row.source << ": " << sim::describe(chip.faults.all().front());
    }
}

TEST(InterruptController, SettingTheFlagOrEnableOfASourceOutsideTheTableIsAFault) {
    Chip chip;
    chip.advance_to(2 * sim::kMillisecond);
    chip.write32(INTCON + SET, map::INTCON_MVEC);
    const std::uint32_t irq4 = 1u << 4;  // no row of the table uses IFS0 bit 4
    chip.write32(IEC0 + SET, irq4 | map::mask_of(irq::kTimer2));
    ASSERT_EQ(chip.faults.all().size(), 1u);
    const sim::ChipFault& f = chip.faults.all()[0];
    EXPECT_EQ(f.what, "interrupt controller");
    EXPECT_EQ(f.address, map::kBase + map::IEC(0));
    EXPECT_EQ(f.bits, irq4) << "the Timer 2 enable is the table's";
    EXPECT_EQ(f.time, 2 * sim::kMillisecond);
    EXPECT_EQ(sim::describe(f),
              "write of bits 0x00000010 the interrupt controller model does not have to the register at 0x1F881060");
    EXPECT_EQ(chip.read32(IEC0) & irq4, irq4) << "kept as written";

    chip.write32(IFS0 + SET, irq4);
    ASSERT_EQ(chip.faults.all().size(), 2u);
    EXPECT_EQ(chip.faults.all()[1].address, map::kBase + map::IFS(0));
    chip.write32(intc(map::IPC(1)), 0x1F1F1F1Fu);  // every vector of IPC1 at priority 7
    EXPECT_FALSE(chip.pending_interrupt(0)) << "a source outside the table is never taken";

    chip.write32(IEC0 + SET, irq4);  // already set: nothing new
    chip.write32(IEC0 + CLR, irq4);  // clearing is not reported
    chip.write32(IFS0 + CLR, irq4);
    EXPECT_EQ(chip.faults.all().size(), 2u);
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
        const std::uint32_t flags = map::IFS(c.source / 32);  // the model's offset
        const std::uint32_t bit = 1u << (c.source % 32);
        auto clear = [&](std::uint32_t which) {
            std::uint32_t value = c.op == sim::WriteOp::Write ? intc.peek(flags) & ~which : which;
            sim::Bus::write_register(intc, flags, c.op, value);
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
