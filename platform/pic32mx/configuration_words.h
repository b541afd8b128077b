// Device configuration words DEVCFG3..DEVCFG0 of the four builds: clock plan, watchdog, shadow
// register set, debugger enable and the debugger's pins. Each field is set by its name;
// every field not named keeps its erased value 1, and the words are checked at compile time
// against the values this board is known to need. configuration_words.cpp places them in boot
// flash; the bench's virtual chip reads the very same values (from the image, or from the host
// module, which carries them too), so a word changed here changes the clocks on the bench.
#pragma once

#include <stdint.h>

namespace rover_configuration {

constexpr uint32_t with_field(uint32_t word, unsigned shift, unsigned width, uint32_t value) {
    const uint32_t mask = ((1u << width) - 1u) << shift;
    return (word & ~mask) | ((value << shift) & mask);
}

constexpr uint32_t kErased = 0xFFFFFFFFu;

// DEVCFG3: FSRSSEL (18:16) = 7, priority-7 interrupts get shadow register set 1. USERID,
// Ethernet and USB pin ownership stay erased.
constexpr uint32_t kDevcfg3 = with_field(kErased, 16, 3, 7);

// DEVCFG2: system PLL from the 8 MHz FRC: input /2 (FPLLIDIV 2:0 = 001), x20 (FPLLMUL 6:4 = 101),
// output /1 (FPLLODIV 18:16 = 000): 8 MHz / 2 x 20 / 1 = 80 MHz. USB PLL left off (erased).
constexpr uint32_t kDevcfg2 = with_field(with_field(with_field(kErased, 0, 3, 0b001), 4, 3, 0b101), 16, 3, 0b000);

// DEVCFG1: FNOSC (2:0) = 001 FRC with PLL; FSOSCEN (5) = 0 secondary oscillator off;
// FPBDIV (13:12) = 11, peripheral bus clock = 80 MHz / 8 = 10 MHz; WDTPS (20:16) = 10100
// (1:1048576, written explicitly because the erased 11111 is not a documented value);
// FWDTEN (23) = 0, watchdog off. IESO, POSCMOD (primary oscillator off), OSCIOFNC and FCKSM
// stay erased.
constexpr uint32_t kDevcfg1 = with_field(
    with_field(with_field(with_field(with_field(kErased, 0, 3, 0b001), 5, 1, 0), 12, 2, 0b11), 16, 5, 0b10100), 23,
    1, 0);

// DEVCFG0: bit 31 is 0 (not erased-as-1 on this part); no code or write protection.
// Production: DEBUG (1:0) = 11, off; ICESEL (3) erased. In-circuit-debugger link: DEBUG = 10,
// and ICESEL = 0, the debugger on PGEC1/PGED1 (RB1/RB0), which the firmware leaves to it: the
// other pair, PGEC2/PGED2, is RB6/RB7, the serial multiplexer's select lines.
constexpr uint32_t kDevcfg0Base = 0x7FFFFFFFu;
constexpr uint32_t kDevcfg0Production = with_field(kDevcfg0Base, 0, 2, 0b11);
constexpr uint32_t kDevcfg0Debug = with_field(with_field(kDevcfg0Base, 0, 2, 0b10), 3, 1, 0);

static_assert(kDevcfg3 == 0xFFFFFFFFu);
static_assert(kDevcfg2 == 0xFFF8FFD9u);
static_assert(kDevcfg1 == 0xFF74FFD9u);
static_assert(kDevcfg0Production == 0x7FFFFFFFu);
static_assert(kDevcfg0Debug == 0x7FFFFFF6u);

// In address order, as boot flash holds them: DEVCFG3 at 0xBFC02FF0 ... DEVCFG0 at 0xBFC02FFC.
struct Words {
    uint32_t devcfg3, devcfg2, devcfg1, devcfg0;
};
constexpr Words kProduction{kDevcfg3, kDevcfg2, kDevcfg1, kDevcfg0Production};
constexpr Words kDebug{kDevcfg3, kDevcfg2, kDevcfg1, kDevcfg0Debug};

}  // namespace rover_configuration
