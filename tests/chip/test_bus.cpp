// The SFR bus: SET/CLR/INV companions, narrow accesses, KSEG1 and physical addresses; a block
// mapped with its layout (on a toy model): offsets handed to the model, companions applied by
// the bus to the register's written value, and what the model leaves out reported by the bus;
// the registers whose reads take data.
#include <gtest/gtest.h>

#include <vector>

#include "chip/bus.h"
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

// A model that records what reaches it, mapped at a free stretch of the window: a register
// with companions and an unmodelled bit (0x00), one without companions whose read takes data
// (0x10), one the model leaves out (0x20), nothing at 0x30; and a register of the model's
// second block, 0x100 on from the first block's base, which is its origin: a port-like one
// whose writes go to a latch while it reads the pins.
struct Toy : sim::Peripheral {
    struct Access {
        std::uint32_t offset;
        sim::WriteOp op;     // Write for reads too
        std::uint32_t bits;  // as written; 0 for reads
        std::uint32_t value;  // the register's new value; 0 for reads
        bool operator==(const Access&) const = default;
    };
    std::vector<Access> accesses;
    std::uint32_t reg0 = 0;
    std::uint32_t latch = 0, pins = 0;
    std::uint32_t read(std::uint32_t offset) override {
        accesses.push_back({offset, sim::WriteOp::Write, 0, 0});
        return peek(offset);
    }
    std::uint32_t peek(std::uint32_t offset) override {
        return offset == 0 ? reg0 : offset == 0x100 ? pins : 0x11;
    }
    std::uint32_t written_value(std::uint32_t offset) override { return offset == 0x100 ? latch : peek(offset); }
    bool write(std::uint32_t offset, const sim::Write& w) override {
        accesses.push_back({offset, w.op, w.bits, w.value});
        if (offset == 0) reg0 = w.value;
        if (offset == 0x100) latch = w.value;
        return true;
    }
    bool read_takes_data(std::uint32_t offset) const override { return offset == 0x10; }
};

class ToyBus : public ::testing::Test {
protected:
    static constexpr std::uint32_t kBase = 0x1F8F0000;
    static constexpr auto kLayout =
        map::layout(map::Register{0x00, true, 0x80}, map::Register{0x10, false},
                    map::Register{.offset = 0x20, .modelled = false}, map::Register{0x100});
    ToyBus() {
        bus.set_fault_log(&log);
        bus.map(map::Block{kBase, 0x40}, kLayout, toy, "toy", kBase);
        bus.map(map::Block{kBase + 0x100, 0x10}, kLayout, toy, "toy", kBase);
    }
    std::uint32_t at(std::uint32_t offset) const { return map::kseg1(kBase + offset); }
    sim::Scheduler sched;
    sim::FaultLog log{sched};
    sim::Bus bus;
    Toy toy;
};

using Access = Toy::Access;
using sim::WriteOp;

TEST_F(ToyBus, CompanionWritesReachTheModelAsOneWriteOfTheirRegister) {
    bus.write(at(0x00), 0x0F);
    bus.write(at(0x04), 0x03);
    bus.write(at(0x08), 0x30);
    bus.write(at(0x0C), 0x11);
    EXPECT_EQ(bus.read(at(0x08)), 0u) << "a companion reads 0";
    EXPECT_EQ(bus.read(at(0x00)), 0x2Du);
    bus.write(at(0x100), 7);  // the second block: offsets from the model's origin
    EXPECT_EQ(toy.accesses, (std::vector<Access>{{0x00, WriteOp::Write, 0x0F, 0x0F},
                                                 {0x00, WriteOp::Clr, 0x03, 0x0C},
                                                 {0x00, WriteOp::Set, 0x30, 0x3C},
                                                 {0x00, WriteOp::Inv, 0x11, 0x2D},
                                                 {0x00, WriteOp::Write, 0, 0},
                                                 {0x100, WriteOp::Write, 7, 7}}));
    EXPECT_TRUE(log.all().empty());
}

// A register whose reads show something else than its writes set (a port's pins against its
// latch): the companions combine with what the model says writes combine with, never with the
// value read.
TEST_F(ToyBus, CompanionsCombineWithTheWrittenValueNotTheValueRead) {
    toy.latch = 0x0F;
    toy.pins = 0xF0;
    bus.write(at(0x108), 0x30);
    bus.write(at(0x104), 0x01);
    bus.write(at(0x10C), 0x101);
    EXPECT_EQ(bus.read(at(0x100)), 0xF0u) << "reads still show the pins";
    bus.write_sized(at(0x109), 0x02, 1);  // a byte store to the SET companion: its own lane
    EXPECT_EQ(toy.accesses, (std::vector<Access>{{0x100, WriteOp::Set, 0x30, 0x3F},
                                                 {0x100, WriteOp::Clr, 0x01, 0x3E},
                                                 {0x100, WriteOp::Inv, 0x101, 0x13F},
                                                 {0x100, WriteOp::Write, 0, 0},
                                                 {0x100, WriteOp::Set, 0x200, 0x33F}}));
    EXPECT_EQ(toy.latch, 0x33Fu);
    EXPECT_TRUE(sim::Bus::write_register(toy, 0x100, WriteOp::Inv, 0x0F)) << "what boards and tests use";
    EXPECT_EQ(toy.accesses.back(), (Access{0x100, WriteOp::Inv, 0x0F, 0x330}));
}

TEST_F(ToyBus, WhatTheModelLeavesOutIsReportedAndNeverReachesIt) {
    struct Case {
        std::uint32_t offset;
        bool write;
        std::uint32_t reported_at;  // offset of the fault's address
    };
    const Case cases[] = {
        {0x30, false, 0x30}, {0x30, true, 0x30},  // no register
        {0x14, true, 0x14}, {0x1C, false, 0x1C},  // a companion of a register that has none
        {0x20, false, 0x20}, {0x28, true, 0x20},  // a register the model leaves out: at the register
    };
    std::size_t reported = 0;
    for (const Case& c : cases) {
        if (c.write) {
            bus.write(at(c.offset), 1);
        } else {
            EXPECT_EQ(bus.read(at(c.offset)), 0u) << std::hex << c.offset;
        }
        ASSERT_EQ(log.all().size(), reported + 1) << std::hex << c.offset;
        const sim::ChipFault& f = log.all().back();
        EXPECT_EQ(f.address, kBase + c.reported_at) << std::hex << c.offset;
        EXPECT_EQ(f.write, c.write) << std::hex << c.offset;
        EXPECT_EQ(f.what, "toy");
        EXPECT_EQ(f.bits, 0u);
        ++reported;
    }
    EXPECT_EQ(bus.read(at(0x24)), 0u) << "the companion of a register left out reads 0, unreported";
    EXPECT_EQ(log.all().size(), reported);
    EXPECT_TRUE(toy.accesses.empty());
    EXPECT_EQ(bus.peek(at(0x20)), 0u);
    EXPECT_EQ(bus.peek(at(0x30)), 0u);
    EXPECT_EQ(bus.unmapped_accesses(), 0u);
}

TEST_F(ToyBus, SettingAnUnmodelledBitIsReportedOnceTheWriteGoesAhead) {
    bus.write(at(0x08), 0x81);  // SET: bit 7 set from clear
    ASSERT_EQ(log.all().size(), 1u);
    EXPECT_EQ(log.all()[0].address, kBase);
    EXPECT_EQ(log.all()[0].bits, 0x80u);
    EXPECT_EQ(sim::describe(log.all()[0]),
              "write of bits 0x00000080 the toy model does not have to the register at 0x1F8F0000");
    EXPECT_EQ(toy.reg0, 0x81u) << "the model keeps what it keeps";
    bus.write(at(0x00), 0xFF);  // already set: nothing new
    bus.write(at(0x04), 0x80);  // clearing it is no fault
    EXPECT_EQ(log.all().size(), 1u);
    bus.write(at(0x0C), 0x80);  // INV sets it again
    ASSERT_EQ(log.all().size(), 2u);
    EXPECT_EQ(log.all()[1].bits, 0x80u);
}

TEST_F(ToyBus, TheModelSaysWhichReadsTakeData) {
    EXPECT_TRUE(bus.read_takes_data(at(0x10)));
    EXPECT_TRUE(bus.read_takes_data(kBase + 0x13)) << "any byte of it, physical or KSEG1";
    EXPECT_FALSE(bus.read_takes_data(at(0x00)));
    EXPECT_FALSE(bus.read_takes_data(at(0x14))) << "no register there";
    EXPECT_FALSE(bus.read_takes_data(at(0x200))) << "unmapped";
}

// The registers whose reads take data in the chip: the receive buffers, each model saying so
// for its own; what the host engine and the emulator ask before they let a wait poll one.
TEST(Bus, ReceiveBuffersAreTheRegistersWhoseReadsTakeData) {
    Chip chip;
    struct Case {
        std::uint32_t phys;
        bool takes;
    };
    const Case cases[] = {
        {map::uart::base(1) + map::uart::RXREG, true},
        {map::uart::base(2) + map::uart::RXREG, true},
        {map::uart::base(6) + map::uart::RXREG, true},
        {map::i2c::base(4) + map::i2c::RCV, true},
        {map::uart::base(1) + map::uart::STA, false},
        {map::uart::base(1) + map::uart::TXREG, false},
        {map::i2c::base(4) + map::i2c::STAT, false},
        {map::intc::kBase + map::intc::IFS(0), false},
        {map::timer::base(2) + map::timer::TMR, false},  // moves by itself, which the chip says
        {map::sys::RSWRST, false},
    };
    for (const auto& c : cases) EXPECT_EQ(chip.bus.read_takes_data(map::kseg1(c.phys)), c.takes) << std::hex << c.phys;
    EXPECT_TRUE(chip.bus.moves_between_events(map::kseg1(map::timer::base(2) + map::timer::TMR)));
}

}  // namespace
