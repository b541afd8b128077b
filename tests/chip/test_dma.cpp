// The DMA controller of the virtual chip: a channel started by UART6's receive IRQ moves each
// byte that arrives into a RAM ring (DPTR counting, the ring wrapping at the block end with
// CHAEN, the channel stopping there without), taking it from the receive FIFO so that no byte
// is lost while the CPU reads nothing; any source's event can start a channel; what the model
// does not do is reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chip/chip.h"
#include "support/addresses.h"

namespace {

using sim::Chip;
namespace map = sim::regmap;
namespace dma = map::dma;
namespace irq = map::intc::irq;
constexpr std::uint32_t SET = map::kSet, CLR = map::kClr;

constexpr std::uint32_t dch(int n, std::uint32_t reg) { return map::kseg1(dma::kBase + dma::channel(n) + reg); }
constexpr std::uint32_t DMACON = map::kseg1(dma::kBase + dma::CON);
using support::reg::uart;
constexpr std::uint32_t U6MODE = uart(6, map::uart::MODE), U6STA = uart(6, map::uart::STA),
                        U6BRG = uart(6, map::uart::BRG), U6RXREG = uart(6, map::uart::RXREG);
constexpr std::uint32_t IFS2 = support::reg::intc(map::intc::IFS(2));
constexpr std::uint32_t U6RXIF = map::intc::mask_of(irq::kU6Rx);

// 128 KB of RAM behind the physical addresses 0x00000000 up, as a front-end gives it.
struct Ram : sim::MemoryPort {
    std::vector<std::uint8_t> bytes = std::vector<std::uint8_t>(map::kDataRam.size, 0);
    bool write(std::uint32_t phys, std::uint8_t byte) override {
        if (phys >= bytes.size()) return false;
        bytes[phys] = byte;
        return true;
    }
    std::optional<std::uint8_t> read(std::uint32_t phys) override {
        if (phys >= bytes.size()) return std::nullopt;
        return bytes[phys];
    }
    std::string text(std::uint32_t phys, std::size_t n) const {
        return std::string(bytes.begin() + phys, bytes.begin() + static_cast<std::ptrdiff_t>(phys + n));
    }
};

constexpr std::uint32_t kRing = 0x2000;  // physical address of the ring
constexpr std::uint32_t kRingSize = 128;

struct Fixture {
    Chip chip;
    Ram ram;
    Fixture() {
        chip.dma.set_memory(&ram);
        // UART6 at 9600 baud (10 MHz / (16 x 65)), receiver on.
        chip.write32(U6BRG, 64);
        chip.write32(U6MODE + SET, map::uart::MODE_ON);
        chip.write32(U6STA + SET, map::uart::STA_URXEN);
    }
    // Channel 0 as the firmware sets it up: one byte per UART6 receive event into the ring.
    void ring_channel(bool auto_enable) {
        chip.write32(DMACON + SET, dma::CON_ON);
        chip.write32(dch(0, dma::CHSSA), map::physical(U6RXREG));
        chip.write32(dch(0, dma::CHSSIZ), 1);
        chip.write32(dch(0, dma::CHDSA), kRing);
        chip.write32(dch(0, dma::CHDSIZ), kRingSize);
        chip.write32(dch(0, dma::CHCSIZ), 1);
        chip.write32(dch(0, dma::CHECON), dma::CHECON_CHSIRQ.put(irq::kU6Rx) | dma::CHECON_SIRQEN);
        chip.write32(dch(0, dma::CHCON + SET), (auto_enable ? dma::CHCON_CHAEN : 0u) | dma::CHCON_CHEN);
    }
    // A GPS byte at 9600 baud: one frame (10 bits) after the last.
    void arrive(std::uint8_t byte) {
        chip.advance(10 * chip.uart6.bit_time());
        chip.uart6.receive(byte, chip.uart6.baud());
    }
    std::uint32_t dptr() { return chip.read32(dch(0, dma::CHDPTR)); }
};

TEST(Dma, EachByteArrivingOnUart6GoesIntoTheRingAtOnceAndDptrCountsIt) {
    Fixture f;
    f.ring_channel(true);
    const std::string sentence = "$GPGGA,1";
    for (std::size_t i = 0; i < sentence.size(); ++i) {
        f.arrive(static_cast<std::uint8_t>(sentence[i]));
        EXPECT_EQ(f.dptr(), i + 1) << "after byte " << i;
    }
    EXPECT_EQ(f.ram.text(kRing, sentence.size()), sentence);
    EXPECT_EQ(f.chip.read32(U6STA) & map::uart::STA_URXDA, 0u) << "the channel took every byte from the FIFO";
    // The receive flag went up with the first byte, and once cleared stays down: nothing waits.
    EXPECT_EQ(f.chip.read32(IFS2) & U6RXIF, U6RXIF);
    f.chip.write32(IFS2 + CLR, U6RXIF);
    EXPECT_EQ(f.chip.read32(IFS2) & U6RXIF, 0u);
    EXPECT_EQ(f.chip.read32(dch(0, dma::CHINT)) & dma::CHINT_CHBCIF, 0u);
}

TEST(Dma, TheRingWrapsAtTheBlockEndWithChaenAndTheChannelStopsThereWithout) {
    struct Case {
        bool chaen;
        std::uint32_t chen_after;    // DCH0CON.CHEN once the block has ended
        std::uint32_t dptr_after;    // after 140 bytes
        std::uint32_t lost;          // bytes lost to the UART's overrun
    };
    for (Case c : {Case{true, dma::CHCON_CHEN, 12, 0}, Case{false, 0, 0, 140 - kRingSize - 8}}) {
        Fixture f;
        f.ring_channel(c.chaen);
        for (std::uint32_t i = 0; i < kRingSize; ++i) f.arrive(static_cast<std::uint8_t>(i));
        EXPECT_EQ(f.dptr(), 0u) << "chaen " << c.chaen;
        EXPECT_EQ(f.chip.read32(dch(0, dma::CHSPTR)), 0u);
        EXPECT_EQ(f.chip.read32(dch(0, dma::CHINT)) & dma::CHINT_CHBCIF, dma::CHINT_CHBCIF);
        EXPECT_EQ(f.chip.read32(dch(0, dma::CHCON)) & dma::CHCON_CHEN, c.chen_after) << "chaen " << c.chaen;
        for (std::uint32_t i = 0; i < 12; ++i) f.arrive(static_cast<std::uint8_t>(0xA0 + i));
        EXPECT_EQ(f.dptr(), c.dptr_after) << "chaen " << c.chaen;
        EXPECT_EQ(f.chip.uart6.bytes_lost_to_overrun(), c.lost) << "chaen " << c.chaen;
        EXPECT_EQ(f.ram.bytes[kRing + 11], c.chaen ? 0xABu : 11u) << "the second lap overwrites the first";
        EXPECT_EQ(f.ram.bytes[kRing + 12], 12u);
        EXPECT_EQ(f.ram.bytes[kRing + kRingSize], 0u) << "nothing past the ring";
    }
}

TEST(Dma, NoTransferWhileTheControllerIsOffOrForAnotherSourcesEvent) {
    Fixture f;
    f.ring_channel(true);
    f.chip.write32(DMACON + CLR, dma::CON_ON);
    f.arrive('a');
    EXPECT_EQ(f.dptr(), 0u);
    EXPECT_EQ(f.chip.read32(U6RXREG), static_cast<std::uint32_t>('a')) << "the byte waits for the CPU";
    f.chip.write32(DMACON + SET, dma::CON_ON);
    f.chip.uart2.receive('b', f.chip.uart2.baud());  // UART2's receiver is off; its event is not 71's anyway
    f.chip.write32(map::kseg1(map::uart::base(2) + map::uart::MODE + SET), map::uart::MODE_ON);
    f.chip.write32(map::kseg1(map::uart::base(2) + map::uart::STA + SET), map::uart::STA_URXEN);
    f.chip.uart2.receive('c', f.chip.uart2.baud());
    EXPECT_EQ(f.dptr(), 0u);
    f.arrive('d');
    EXPECT_EQ(f.dptr(), 1u);
    EXPECT_EQ(f.ram.text(kRing, 2), std::string("d") + '\0');
}

// Any source's event starts a channel: Timer 2's period match moves cells of CSIZ bytes from a
// RAM block to another, the source pointer advancing as the destination's.
TEST(Dma, ATimersEventMovesOneCellFromRamToRamPerPeriod) {
    struct Case {
        std::uint32_t csiz;
        int periods;
        std::string moved;
        std::uint32_t sptr, dptr;
        bool block_done;
    };
    for (const Case& c : {Case{1, 2, "ab", 2, 2, false}, Case{2, 1, "ab", 2, 2, false}, Case{2, 2, "abcd", 0, 0, true},
                          Case{3, 2, "abcd", 0, 0, true}}) {
        Fixture f;
        constexpr std::uint32_t kFrom = 0x100, kTo = 0x200;
        for (int i = 0; i < 4; ++i) f.ram.bytes[kFrom + static_cast<std::uint32_t>(i)] = static_cast<std::uint8_t>('a' + i);
        f.chip.write32(DMACON + SET, dma::CON_ON);
        f.chip.write32(dch(3, dma::CHSSA), kFrom);
        f.chip.write32(dch(3, dma::CHSSIZ), 4);
        f.chip.write32(dch(3, dma::CHDSA), kTo);
        f.chip.write32(dch(3, dma::CHDSIZ), 4);
        f.chip.write32(dch(3, dma::CHCSIZ), c.csiz);
        f.chip.write32(dch(3, dma::CHECON), dma::CHECON_CHSIRQ.put(irq::kTimer2) | dma::CHECON_SIRQEN);
        f.chip.write32(dch(3, dma::CHCON), dma::CHCON_CHEN);
        f.chip.write32(support::reg::timer(2, map::timer::PR), 999);  // 100 us at 10 MHz
        f.chip.write32(support::reg::timer_con(2), map::timer::CON_ON);
        f.chip.advance_to(static_cast<sim::Time>(c.periods) * 100 * sim::kMicrosecond + sim::kMicrosecond);
        EXPECT_EQ(f.ram.text(kTo, 4).substr(0, c.moved.size()), c.moved) << "csiz " << c.csiz;
        EXPECT_EQ(f.ram.bytes[kTo + c.moved.size()], 0u) << "csiz " << c.csiz;
        EXPECT_EQ(f.chip.read32(dch(3, dma::CHSPTR)), c.sptr) << "csiz " << c.csiz;
        EXPECT_EQ(f.chip.read32(dch(3, dma::CHDPTR)), c.dptr) << "csiz " << c.csiz;
        EXPECT_EQ((f.chip.read32(dch(3, dma::CHINT)) & dma::CHINT_CHBCIF) != 0, c.block_done) << "csiz " << c.csiz;
        EXPECT_EQ((f.chip.read32(dch(3, dma::CHCON)) & dma::CHCON_CHEN) != 0, !c.block_done) << "csiz " << c.csiz;
    }
}

TEST(Dma, ADestinationNoRamIsBehindStopsTheChannelWithAnAddressError) {
    Fixture f;
    f.ring_channel(true);
    f.chip.write32(dch(0, dma::CHDSA), map::kDataRam.size);  // just past the RAM
    f.arrive('x');
    EXPECT_EQ(f.chip.read32(dch(0, dma::CHINT)) & dma::CHINT_CHERIF, dma::CHINT_CHERIF);
    EXPECT_EQ(f.chip.read32(dch(0, dma::CHCON)) & dma::CHCON_CHEN, 0u);
    ASSERT_EQ(f.chip.faults.all().size(), 1u);
    EXPECT_EQ(sim::describe(f.chip.faults.all()[0]), "write to an unmapped address at 0x00020000");
}

// What the model does not do, reached for by the firmware: each write reported with the bits
// it does not model, each read of a register it does not model reported.
TEST(Dma, WhatTheModelDoesNotDoIsReported) {
    struct Case {
        const char* what;
        std::uint32_t address;
        bool write;
        std::uint32_t value, bits;
    };
    const Case cases[] = {
        {"suspend", DMACON + SET, true, dma::CON_SUSPEND, dma::CON_SUSPEND},
        {"chaining", dch(0, dma::CHCON + SET), true, dma::CHCON_CHCHN, dma::CHCON_CHCHN},
        {"events while disabled", dch(2, dma::CHCON), true, dma::CHCON_CHAED | dma::CHCON_CHEN, dma::CHCON_CHAED},
        {"pattern match", dch(0, dma::CHECON + SET), true, dma::CHECON_PATEN, dma::CHECON_PATEN},
        {"forced transfer", dch(0, dma::CHECON + SET), true, dma::CHECON_CFORCE, dma::CHECON_CFORCE},
        {"abort IRQ", dch(7, dma::CHECON), true, dma::CHECON_AIRQEN, dma::CHECON_AIRQEN},
        {"block-done interrupt", dch(0, dma::CHINT + SET), true, dma::CHINT_ENABLES.put(dma::CHINT_CHBCIF),
         dma::CHINT_ENABLES.put(dma::CHINT_CHBCIF)},
        {"a size past 8 bits", dch(0, dma::CHDSIZ), true, 0x100, 0x100},
        {"no such IRQ", dch(0, dma::CHECON), true, dma::CHECON_CHSIRQ.put(200) | dma::CHECON_SIRQEN,
         dma::CHECON_CHSIRQ.mask()},
        {"pattern data", dch(0, dma::CHDAT), false, 0, 0},
        {"CRC", map::kseg1(dma::kBase + dma::CRCCON), false, 0, 0},
        {"CRC", map::kseg1(dma::kBase + dma::CRCDATA), true, 1, 0},
        {"status", map::kseg1(dma::kBase + dma::STAT), false, 0, 0},
    };
    for (const Case& c : cases) {
        Fixture f;
        if (c.write) {
            f.chip.write32(c.address, c.value);
        } else {
            f.chip.read32(c.address);
        }
        ASSERT_EQ(f.chip.faults.all().size(), 1u) << c.what;
        const sim::ChipFault& fault = f.chip.faults.all()[0];
        EXPECT_EQ(fault.what, "DMA controller") << c.what;
        EXPECT_EQ(fault.address, map::physical(c.address) & ~0xFu) << c.what;
        EXPECT_EQ(fault.write, c.write) << c.what;
        EXPECT_EQ(fault.bits, c.bits) << c.what;
    }
    // The registers the firmware sets up report nothing.
    Fixture f;
    f.ring_channel(true);
    f.dptr();
    EXPECT_TRUE(f.chip.faults.all().empty()) << sim::describe(f.chip.faults.all().front());
}

}  // namespace
