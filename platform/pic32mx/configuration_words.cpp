// Device configuration words DEVCFG3..DEVCFG0, programmed into boot flash at 0xBFC02FF0..FFC
// with the image: clock plan, watchdog, shadow register set and debugger enable. Each field is
// written from its name; every field not named keeps its erased value 1, and the words are
// checked at compile time against the values this board is known to need.
#include <stdint.h>

namespace {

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

// DEVCFG0: bit 31 is 0 (not erased-as-1 on this part); ICESEL (3) = 1, debugger on PGEC2/PGED2;
// DEBUG (1:0) = 10 in the in-circuit-debugger link, 11 (off) in production. No code or write
// protection.
constexpr uint32_t kDevcfg0Base = 0x7FFFFFFFu;
#if defined(ROVER_DEBUG_LINK)
constexpr uint32_t kDevcfg0 = with_field(kDevcfg0Base, 0, 2, 0b10);
static_assert(kDevcfg0 == 0x7FFFFFFEu);
#else
constexpr uint32_t kDevcfg0 = with_field(kDevcfg0Base, 0, 2, 0b11);
static_assert(kDevcfg0 == 0x7FFFFFFFu);
#endif

static_assert(kDevcfg3 == 0xFFFFFFFFu);
static_assert(kDevcfg2 == 0xFFF8FFD9u);
static_assert(kDevcfg1 == 0xFF74FFD9u);

}  // namespace

// Lowest address first: DEVCFG3 at 0xBFC02FF0 ... DEVCFG0 at 0xBFC02FFC (placed by the linker
// script; nothing reads it at run time).
extern "C" {
__attribute__((section(".config_words"), used)) extern const uint32_t rover_configuration_words[4] = {
    kDevcfg3, kDevcfg2, kDevcfg1, kDevcfg0};
}
