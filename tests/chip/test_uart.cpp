// A UART of the virtual chip: baud rate from BRG and BRGH, the transmit FIFO and shift
// register (TRMT, UTXBF), the 8-level receive FIFO with URXDA and OERR, and the receive
// interrupt condition that raises the flag again while data waits.
#include <gtest/gtest.h>

#include <vector>

#include "chip/chip.h"
#include "support/addresses.h"

namespace {

using sim::Chip;
using sim::kMicrosecond;

namespace map = sim::regmap;
using support::reg::uart;
constexpr std::uint32_t U2MODE = uart(2, map::uart::MODE), U2STA = uart(2, map::uart::STA),
                        U2TXREG = uart(2, map::uart::TXREG), U2RXREG = uart(2, map::uart::RXREG),
                        U2BRG = uart(2, map::uart::BRG);
constexpr std::uint32_t IFS1 = support::reg::intc(map::intc::IFS(1));
constexpr std::uint32_t SET = support::reg::kSet, CLR = support::reg::kClr;
constexpr std::uint32_t URXDA = map::uart::STA_URXDA, OERR = map::uart::STA_OERR, TRMT = map::uart::STA_TRMT,
                        UTXBF = map::uart::STA_UTXBF;

// Switches on UART 2 with its transmitter and receiver. BRGH selects 4 peripheral clocks a bit, so
// a byte of ten bits takes 10 * 4 * 43 * 100 ns = 172 us, the time the transmit tests count in.
void console_rate(Chip& chip) {
    chip.write32(U2MODE + SET, map::uart::MODE_ON | map::uart::MODE_BRGH);
    chip.write32(U2STA + SET, map::uart::STA_URXEN | map::uart::STA_UTXEN);
    chip.write32(U2BRG, 42);  // 10 MHz / (4 * 43) = 58140 baud
}

// A byte lasts 10 * (BRG + 1) * 4 clocks of 100 ns with BRGH set, and 16 in place of 4 without it.
// BRG 42 therefore gives 172 us or 688 us.
TEST(Uart, ByteTakesTenBitsAtTheConfiguredRate) {
    struct Case {
        bool brgh;
        std::uint32_t brg;
        sim::Time byte_time;
    };
    for (Case c : {Case{true, 42, 172 * kMicrosecond}, Case{true, 259, 1040 * kMicrosecond},
                   Case{false, 42, 688 * kMicrosecond}}) {
        Chip chip;
        chip.write32(U2MODE + SET, map::uart::MODE_ON | (c.brgh ? map::uart::MODE_BRGH : 0u));
        chip.write32(U2STA + SET, map::uart::STA_UTXEN);
        chip.write32(U2BRG, c.brg);
        std::vector<sim::Time> done;
        chip.uart2.on_transmit = [&](std::uint8_t) { done.push_back(chip.now()); };
        chip.write32(U2TXREG, 'a');
        EXPECT_EQ(chip.read32(U2STA) & TRMT, 0u);
        // One unit of simulated time short of the end, so the byte may not be reported early even
        // by the smallest step.
        chip.advance_to(c.byte_time - 1);
        EXPECT_TRUE(done.empty());
        chip.advance_to(c.byte_time);
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0], c.byte_time);
        EXPECT_EQ(chip.read32(U2STA) & TRMT, TRMT);
    }
}

TEST(Uart, TransmitFifoHoldsEightBehindTheShiftRegister) {
    Chip chip;
    console_rate(chip);
    std::string sent;
    chip.uart2.on_transmit = [&](std::uint8_t b) { sent.push_back(static_cast<char>(b)); };
    // No time passes between these writes. The first character moves straight into the shift
    // register and the other eight fill the FIFO, which is why nine fit.
    for (char c : std::string("012345678")) chip.write32(U2TXREG, static_cast<std::uint8_t>(c));
    EXPECT_EQ(chip.read32(U2STA) & UTXBF, UTXBF) << "one shifting, eight waiting";
    chip.write32(U2TXREG, 'X');  // written while full: lost
    // Ten byte times for nine bytes: had the extra character been kept, it would have been sent by
    // now and would show up in the comparison.
    chip.advance_to(10 * 172 * kMicrosecond);
    EXPECT_EQ(sent, "012345678");
    EXPECT_EQ(chip.read32(U2STA) & (TRMT | UTXBF), TRMT);
}

TEST(Uart, ReceiveFifoOverrunStopsReceptionUntilOerrIsClearedWhichEmptiesIt) {
    Chip chip;
    console_rate(chip);
    // Eight of the ten characters fit; the ninth and tenth are lost, and the ninth sets OERR.
    for (int i = 0; i < 10; ++i) chip.uart2.receive(static_cast<std::uint8_t>('a' + i), 57600.0);
    EXPECT_EQ(chip.read32(U2STA) & (URXDA | OERR), URXDA | OERR);
    EXPECT_EQ(chip.uart2.bytes_lost_to_overrun(), 2u);
    EXPECT_EQ(chip.read32(U2RXREG), static_cast<std::uint32_t>('a')) << "the FIFO keeps what came before";
    // The read above freed one place, so this character is refused because of OERR and not for
    // lack of room.
    chip.uart2.receive('z', 57600.0);
    EXPECT_EQ(chip.uart2.bytes_lost_to_overrun(), 3u) << "nothing is taken while OERR is set";
    // Seven unread characters still wait here and are thrown away with the flag. Software that
    // wants them has to read them before it clears OERR.
    chip.write32(U2STA + CLR, OERR);
    EXPECT_EQ(chip.read32(U2STA) & (URXDA | OERR), 0u) << "clearing OERR empties the FIFO";
    chip.uart2.receive('k', 57600.0);
    EXPECT_EQ(chip.read32(U2RXREG), static_cast<std::uint32_t>('k'));
    chip.write32(U2STA + SET, OERR);
    EXPECT_EQ(chip.read32(U2STA) & OERR, 0u) << "software cannot set OERR";
}

TEST(Uart, ReceiveFlagIsRaisedAgainWhileCharactersWait) {
    Chip chip;
    console_rate(chip);
    chip.uart2.receive('o', 57600.0);
    chip.uart2.receive('k', 57600.0);
    EXPECT_TRUE(chip.intc.flag(sim::irq::kU2Rx));
    chip.read32(U2RXREG);
    // The clear takes effect, but the receive condition still holds with one character in the
    // FIFO, so the flag is up again at once. It stays down after the second clear because the FIFO
    // has been emptied first.
    chip.write32(IFS1 + CLR, map::intc::mask_of(sim::irq::kU2Rx));
    EXPECT_TRUE(chip.intc.flag(sim::irq::kU2Rx)) << "one character still waits";
    chip.read32(U2RXREG);
    chip.write32(IFS1 + CLR, map::intc::mask_of(sim::irq::kU2Rx));
    EXPECT_FALSE(chip.intc.flag(sim::irq::kU2Rx));
}

TEST(Uart, ReceiveInterruptThresholdsFollowUrxisel) {
    for (auto [code, threshold] : {std::pair{0u, 1}, {1u, 4}, {2u, 6}}) {
        Chip chip;
        console_rate(chip);
        chip.write32(U2STA + SET, map::uart::STA_URXISEL.put(code));
        // Eight characters fill the FIFO without an overrun. The flag is not cleared on the way,
        // so it must rise exactly at the threshold and stay up; a new chip for each code keeps one
        // code's flag out of the next.
        for (int i = 1; i <= 8; ++i) {
            chip.uart2.receive('x', 57600.0);
            EXPECT_EQ(chip.intc.flag(sim::irq::kU2Rx), i >= threshold) << "URXISEL " << code << ", " << i << " waiting";
        }
    }
}

TEST(Uart, ARateFarFromTheReceiversGivesAFramingError) {
    Chip chip;
    console_rate(chip);
    chip.uart2.receive('a', 57600.0);  // 0.9 % off: fine
    EXPECT_EQ(chip.read32(U2STA) & map::uart::STA_FERR, 0u);
    // Takes the first character out, so that the badly timed one is alone in the FIFO when FERR is
    // looked at.
    chip.read32(U2RXREG);
    chip.uart2.receive('b', 9600.0);
    EXPECT_EQ(chip.read32(U2STA) & map::uart::STA_FERR, map::uart::STA_FERR);
    EXPECT_TRUE(chip.intc.flag(sim::irq::kU2Error));
}

// The UART is left in its reset state, without console_rate, so neither ON nor URXEN has been set.
TEST(Uart, AReceiverThatIsOffSeesNothing) {
    Chip chip;
    chip.uart2.receive('a', 57600.0);
    EXPECT_EQ(chip.read32(U2STA) & URXDA, 0u);
}

}  // namespace
